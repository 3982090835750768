# The 32-bit Windows build, included by the top-level CMakeLists.txt when the toolchain targets
# Windows (cmake/toolchain-mingw-i686.cmake). COM, Win32, DirectShow and the video renderers are the
# system's, reached through MinGW-w64's SDK headers and import libraries; what is built here is the
# host library (bass.dll, bassmix.dll), the DSPack base classes, the filter-graph component and the
# add-on vidgraph.dll, and their tests, which run under Wine (scripts/test-windows).

if(VG_SANITIZE OR VG_TSAN OR VG_FUZZ OR VG_THREAD_SAFETY)
  message(FATAL_ERROR "the sanitizers and the lock analysis belong to the Linux build")
endif()

# The runtime (libgcc, libstdc++, winpthread) is linked into each binary, so that they need only the
# system's DLLs. The import libraries of the system DLLs are unaffected by -static.
add_link_options(-static -static-libgcc -static-libstdc++)
# The DLLs carry their plain names (vidgraph.dll, bass.dll), as the hosts load them.
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_IMPORT_LIBRARY_PREFIX "")
# UNICODE: the W forms of the Win32 calls; no min/max macros in the way of the standard library.
# The SDK's COM interfaces have public non-virtual destructors by design (objects die through
# Release), which -Wnon-virtual-dtor would report for every class that implements one.
add_compile_options(-Wno-non-virtual-dtor)
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)

# Tests run under Wine: each test program is one CTest test, run through the emulator that
# scripts/test-windows sets up (a 32-bit prefix of the build's own).
if(VG_TESTS)
  enable_testing()
  set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)
  set(INSTALL_GTEST OFF)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
# The 64-bit variant (toolchain-mingw-x86_64.cmake) runs in 64-bit Wine, the 32-bit build in 32-bit Wine.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  # Debian keeps the 64-bit loader out of PATH.
  find_program(VG_WINE64 NAMES wine64 PATHS /usr/lib/wine REQUIRED)
  set(VG_WINE ${VG_WINE64})
  set(vg_wine_arch win64)
else()
  find_program(VG_WINE wine)
  set(vg_wine_arch win32)
endif()
set(VG_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "The Wine prefix the tests run in")
# Wine 8's EVR crashes when it is released (32-bit) or on its first frame (64-bit), so tests start on
# VMR-9, as on a system without the EVR (the EVR's own case runs with it on, in a test of its own:
# tests/windows/addon); a crash must not start the debugger, which would wait for a user.
set(VG_WINE_DLL_OVERRIDES "evr,winedbg.exe=d" CACHE STRING "WINEDLLOVERRIDES of the tests")

# What every test under Wine runs with; a test adds its own after these.
set(VG_WINE_TEST_ENVIRONMENT WINEARCH=${vg_wine_arch} WINEPREFIX=${VG_WINE_PREFIX} WINEDEBUG=-all
  WINEDLLOVERRIDES=${VG_WINE_DLL_OVERRIDES} VG_FIXTURE_DIR=${CMAKE_BINARY_DIR}/fixtures)

# vg_add_windows_test(NAME SOURCES ... LIBS ... [LABELS ...])
# One GoogleTest program in the build's bin folder (beside the DLLs it loads), run under Wine as one
# test. Fixture media are made by the tests' own set-up with the ffmpeg command line.
function(vg_add_windows_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${VG_WINE} $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES TIMEOUT 300 LABELS "windows;${ARG_LABELS}"
    ENVIRONMENT "${VG_WINE_TEST_ENVIRONMENT}")
endfunction()

include(cmake/VgTesting.cmake)

add_subdirectory(platform)
add_subdirectory(vidgraph)
add_subdirectory(demoplayer)
if(VG_TESTS)
  add_subdirectory(tests/windows)
endif()
