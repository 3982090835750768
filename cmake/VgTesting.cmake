# vg_add_gtest(NAME SOURCES ... LIBS ... [LABELS ...] [SERIAL])
# One GoogleTest executable; each of its cases becomes a CTest test. LABELS mark tests that need the
# X server ("x11") or the sound server ("pulse"); scripts/test provides both.
function(vg_add_gtest name)
  cmake_parse_arguments(ARG "SERIAL" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vg_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # Tests that play into or record from the null sink run alone: they never hear each other, and
  # their real-time feeders are not starved by a decoding test on the other core, which would put
  # gaps into the recording that the sound path itself does not make.
  # SERIAL: tests that send real X input (a pointer click lands on whatever window is on top there)
  # run alone too, so no other test's window can be in the way, and so do tests of state that the
  # whole X server shares (the screen saver).
  set(lock "")
  if(ARG_SERIAL OR "pulse" IN_LIST ARG_LABELS)
    set(lock RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 ${lock})
  # gtest_discover_tests flattens list-valued properties (two labels, two variables) into its
  # key-value list, so those are set by a script that ctest reads after the discovered tests.
  set(properties_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  file(WRITE ${properties_file}
    "foreach(test IN LISTS ${name}_TESTS)\n"
    "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${ARG_LABELS}\"\n"
    "    ENVIRONMENT \"VG_BIN_DIR=${CMAKE_BINARY_DIR}/bin;VG_FIXTURE_DIR=${CMAKE_BINARY_DIR}/fixtures\")\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${properties_file})
endfunction()

# vg_gtest_costs(NAME PATTERN SECONDS [PATTERN SECONDS ...]): the cases of test program NAME
# (added by vg_add_gtest in the same folder) whose names match the regular expression PATTERN take
# about SECONDS each. ctest starts the costliest tests first; without a stated cost it knows a
# test's time only from an earlier run in the same build tree, so on a fresh machine (CI) a long
# test might start last and run on while the other job slots have nothing left to do.
function(vg_gtest_costs name)
  set(pairs ${ARGN})
  set(properties_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  while(pairs)
    list(POP_FRONT pairs pattern seconds)
    file(APPEND ${properties_file}
      "foreach(test IN LISTS ${name}_TESTS)\n"
      "  if(test MATCHES [=[${pattern}]=])\n"
      "    set_tests_properties(\"\${test}\" PROPERTIES COST ${seconds})\n"
      "  endif()\n"
      "endforeach()\n")
  endwhile()
endfunction()

# vg_add_subdirectories(): adds every direct subfolder that has a CMakeLists.txt, in name order, so
# that a new unit needs no edit of its parent.
function(vg_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
