# Which tests a tree builds and registers: "all"; "window", the tests of the real window
# and the browser (CI's build/window); "unit", the rest (the sanitizer tree, where the
# window's tests would only lengthen the run).
set(BM_TEST_SET all CACHE STRING "Tests this tree builds: all, window or unit")
set_property(CACHE BM_TEST_SET PROPERTY STRINGS all window unit)
if(NOT BM_TEST_SET MATCHES "^(all|window|unit)$")
  message(FATAL_ERROR "BM_TEST_SET is all, window or unit, not ${BM_TEST_SET}")
endif()

# bm_test_set_has(KIND OUT): whether this tree's set holds tests of KIND (window or unit).
function(bm_test_set_has kind out)
  if(BM_TEST_SET STREQUAL "all" OR BM_TEST_SET STREQUAL kind)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

if(BM_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
elseif(BM_BUILD_BENCH)
  # The test support the benchmarks share links GoogleMock.
  find_package(GTest REQUIRED)
endif()

# bm_add_test(name SOURCES ... LIBS ...): one GoogleTest executable per area, so areas
# link in parallel and a change in one area relinks only its own tests.
function(bm_add_test name)
  if(NOT BM_BUILD_TESTS)
    return()
  endif()
  # HEAVY: tests that drive real daemons, terminals and agent tools; WINDOW: tests of the
  # real window under Xvfb, labelled "window". Both take two of the run's slots, so fewer
  # run beside them, and they run side by side with the rest: each waits for what it
  # needs, never for an idle machine.
  # LOCK: a resource the tests hold alone while they run (chromium: one browser-driving
  # test at a time, since several at once starve each other's pages). Window tests run
  # side by side, each on a display of its own, and look at the screen once it has settled.
  # TIMEOUT: seconds, for tests whose program rightly waits for the machine (the default is
  # the preset's).
  cmake_parse_arguments(T "HEAVY;WINDOW" "LOCK;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} bm_test_support bm_warnings)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set(slots 1)
  set(label unit)
  if(T_HEAVY OR T_WINDOW)
    set(slots 2)
  endif()
  if(T_WINDOW)
    set(label window)
  endif()
  # A test of the other set is still defined, so the lines that set its properties hold,
  # but it is neither built by default nor registered.
  bm_test_set_has(${label} wanted)
  if(NOT wanted)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    return()
  endif()
  set(lock)
  if(T_LOCK)
    set(lock RESOURCE_LOCK ${T_LOCK})
  endif()
  if(T_TIMEOUT)
    list(APPEND lock TIMEOUT ${T_TIMEOUT})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    # Two single-valued properties: the discovery script splits a list value apart.
    PROPERTIES ENVIRONMENT "BM_TEST_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
               ENVIRONMENT_MODIFICATION "BM_SOURCE_DIR=set:${CMAKE_SOURCE_DIR}"
               PROCESSORS ${slots}
               LABELS ${label}
               ${lock})
endfunction()
