# What `cmake --install` puts under the prefix, and the Debian package made from it.
#
# Every library and the demo sit together in a folder of their own, ${VG_INSTALL_PKGLIBDIR}
# (lib/vidgraph, or lib/<multiarch>/vidgraph for the /usr prefix), so the host library installed
# here never shadows another copy on the system. Each installed ELF file carries RUNPATH $ORIGIN and
# nothing else: they find one another in that folder. bin/demoplayer is a relative symbolic link to
# the demo in that folder; the demo resolves its own path, so it still finds the add-on beside it.
# Hosts find the headers, the host library and the add-on through vidgraph.pc or
# find_package(vidgraph); both give the folder as a run path.

set(vg_shared_libraries win32 bass bassmix basswasapi dshow vidgraph)
set_target_properties(${vg_shared_libraries} PROPERTIES
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})

install(TARGETS bass bassmix basswasapi vg_platform_headers EXPORT vidgraphTargets
  LIBRARY DESTINATION ${VG_INSTALL_PKGLIBDIR})
install(TARGETS win32 dshow vidgraph demoplayer
  LIBRARY DESTINATION ${VG_INSTALL_PKGLIBDIR}
  RUNTIME DESTINATION ${VG_INSTALL_PKGLIBDIR})

file(RELATIVE_PATH vg_demo_link_target /${CMAKE_INSTALL_BINDIR} /${VG_INSTALL_PKGLIBDIR}/demoplayer)
install(CODE "
  set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/demoplayer\")
  message(STATUS \"Installing: \${link} -> ${vg_demo_link_target}\")
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(CREATE_LINK \"${vg_demo_link_target}\" \"\${link}\" SYMBOLIC)")

install(FILES
  platform/include/bass.h platform/include/bassmix.h platform/include/basswasapi.h
  platform/include/win32_types.h platform/include/win32.h vidgraph/include/vidgraph.h
  DESTINATION ${VG_INSTALL_INCLUDEDIR})
install(FILES README.md docs/architecture.md docs/host_example.cpp DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The demo's manual page and the changelog (in Debian's form, signed by the package's maintainer),
# compressed as Debian keeps them.
set(VG_PACKAGE_MAINTAINER "vidgraph maintainers <vidgraph@localhost>" CACHE STRING
  "Maintainer of the Debian package: a name and a mail address that reaches them")
configure_file(docs/changelog.in ${CMAKE_BINARY_DIR}/changelog @ONLY)
foreach(document ${CMAKE_CURRENT_SOURCE_DIR}/docs/demoplayer.1 ${CMAKE_BINARY_DIR}/changelog)
  get_filename_component(name ${document} NAME)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${name}.gz
    COMMAND gzip -9nc ${document} > ${CMAKE_BINARY_DIR}/${name}.gz
    DEPENDS ${document} VERBATIM)
  list(APPEND vg_compressed_documents ${CMAKE_BINARY_DIR}/${name}.gz)
endforeach()
add_custom_target(vg_compressed_documents ALL DEPENDS ${vg_compressed_documents})
install(FILES ${CMAKE_BINARY_DIR}/demoplayer.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# pkg-config: the prefix is the one installed to (cmake --install --prefix, or the package's /usr
# with CPack's DESTDIR), so the file is written when installing, from a template filled in here.
set(vg_pc_prefix "@vg_installed_prefix@")
configure_file(cmake/vidgraph.pc.in ${CMAKE_BINARY_DIR}/vidgraph.pc.in @ONLY)
install(CODE "
  set(vg_installed_prefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(pc \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/vidgraph.pc\")
  message(STATUS \"Installing: \${pc}\")
  configure_file(\"${CMAKE_BINARY_DIR}/vidgraph.pc.in\" \"\${pc}\" @ONLY)")

# CMake package: imported targets vidgraph::bass, vidgraph::bassmix, vidgraph::basswasapi and the
# add-on module vidgraph::addon.
include(CMakePackageConfigHelpers)
set(vg_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/vidgraph)
install(EXPORT vidgraphTargets NAMESPACE vidgraph:: DESTINATION ${vg_cmake_dir})
configure_package_config_file(cmake/vidgraphConfig.cmake.in ${CMAKE_BINARY_DIR}/vidgraphConfig.cmake
  INSTALL_DESTINATION ${vg_cmake_dir} PATH_VARS VG_INSTALL_PKGLIBDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/vidgraphConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/vidgraphConfig.cmake ${CMAKE_BINARY_DIR}/vidgraphConfigVersion.cmake
  DESTINATION ${vg_cmake_dir})

# cpack -G DEB. dpkg-shlibdeps derives the dependencies on the FFmpeg, XCB, PulseAudio and Qt
# libraries from the installed files; a sound server is recommended, as the output needs one.
set(CPACK_PACKAGE_NAME vidgraph)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "media files as audio streams of a BASS-style host, video in a window")
set(CPACK_PACKAGE_DESCRIPTION "vidgraph is an add-on module for a host audio library with the
BASS family API. It opens media files through a DirectShow-style filter graph
built on FFmpeg, hands their audio to the host as an ordinary stream and paints
their video into an X11 window. The package holds the add-on, the host library
with its mixer and sound-server output, their headers, pkg-config and CMake
files, and the demoplayer program.")
set(CPACK_PACKAGE_CONTACT ${VG_PACKAGE_MAINTAINER})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_INSTALL_PREFIX}/${VG_INSTALL_PKGLIBDIR})
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse")
set(CPACK_SET_DESTDIR ON)
include(CPack)
