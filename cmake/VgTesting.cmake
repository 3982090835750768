# Tests share the machine through one resource of ctest's, "machine", of which each test takes a
# number of shares (RESOURCE_GROUPS; the resource spec is written into the build tree, and the top
# CMakeLists.txt names it for ctest):
#  - an ordinary test takes VG_TEST_SHARE;
#  - a test that mostly waits (on real-time playback, a clock or a timeout) with little CPU and owns
#    no window and no sound (WAITS) takes VG_TEST_SHARE_WAITING, a third of that;
#  - a test that must have the screen or the sound server to itself (ALONE, or labelled "pulse")
#    takes all shares but two waiting ones: no ordinary test runs beside it, at most two waiting
#    ones, which neither cover its windows nor play into its sink, and leave it most of a core.
# A test added with add_test names its share itself (RESOURCE_GROUPS machine:${VG_TEST_SHARE}): one
# that names none is not held back by the alone tests.
# Six shares a core, so an ordinary test takes half a core's worth, as the default of twice the
# cores in jobs gave before. Under the sanitizers a waiting test costs as much CPU as any, so there
# every test takes an ordinary share and the alone tests the whole machine.
cmake_host_system_information(RESULT vg_cores QUERY NUMBER_OF_LOGICAL_CORES)
math(EXPR VG_TEST_SHARES "6 * ${vg_cores}")
set(VG_TEST_SHARE 3)
if(VG_SANITIZE OR VG_TSAN)
  set(VG_TEST_SHARE_WAITING ${VG_TEST_SHARE})
  set(VG_TEST_SHARE_ALONE ${VG_TEST_SHARES})
else()
  set(VG_TEST_SHARE_WAITING 1)
  math(EXPR VG_TEST_SHARE_ALONE "${VG_TEST_SHARES} - 2 * ${VG_TEST_SHARE_WAITING}")
endif()
file(WRITE ${CMAKE_BINARY_DIR}/test_resources.json
  "{\"version\": {\"major\": 1, \"minor\": 0},\n"
  " \"local\": [{\"machine\": [{\"id\": \"0\", \"slots\": ${VG_TEST_SHARES}}]}]}\n")

# vg_add_gtest(NAME SOURCES ... LIBS ... [LABELS ...] [ALONE | SERIAL | WAITS])
# One GoogleTest executable; each of its cases becomes a CTest test. LABELS mark tests that need the
# X server ("x11") or the sound server ("pulse"); scripts/test provides both.
function(vg_add_gtest name)
  cmake_parse_arguments(ARG "ALONE;SERIAL;WAITS" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vg_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # Tests that play into or record from the null sink run alone: they never hear each other, and
  # their real-time feeders are not starved by a decoding test on the other core, which would put
  # gaps into the recording that the sound path itself does not make.
  # ALONE: tests that send real X input (a pointer click lands on whatever window is on top there)
  # run alone too, so no other test's window can be in the way.
  # SERIAL: tests of state that the whole X server shares (the screen saver, which every program
  # that loads the add-on switches off) run with no other test at all.
  # The alone tests come first (their cost), so that the waiting tests can keep them company. After
  # a run with failures ctest starts the failed tests first; the alone tests then wait until the
  # ordinary ones have drained, and the run takes longer (119 s against 101 s here).
  set(share RESOURCE_GROUPS machine:${VG_TEST_SHARE})
  if(ARG_SERIAL)
    list(APPEND share RUN_SERIAL TRUE)
  elseif(ARG_ALONE OR "pulse" IN_LIST ARG_LABELS)
    set(share RESOURCE_GROUPS machine:${VG_TEST_SHARE_ALONE} COST 100)
  elseif(ARG_WAITS)
    set(share RESOURCE_GROUPS machine:${VG_TEST_SHARE_WAITING})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 ${share})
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
