if(BM_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# bm_add_test(name SOURCES ... LIBS ...): one GoogleTest executable per area, so areas
# link in parallel and a change in one area relinks only its own tests.
function(bm_add_test name)
  if(NOT BM_BUILD_TESTS)
    return()
  endif()
  # SERIAL: tests that time real daemons and terminals run alone, never beside the
  # rest of the suite, so machine load cannot change what they see. WINDOW: serial
  # tests of the real window under Xvfb, labelled "window" so that a run can leave them out.
  cmake_parse_arguments(T "SERIAL;WINDOW" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} bm_test_support bm_warnings)
  target_precompile_headers(${name} REUSE_FROM bm_test_pch)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set(serial FALSE)
  set(label unit)
  if(T_SERIAL OR T_WINDOW)
    set(serial TRUE)
  endif()
  if(T_WINDOW)
    set(label window)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    # Two single-valued properties: the discovery script splits a list value apart.
    PROPERTIES ENVIRONMENT "BM_TEST_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
               ENVIRONMENT_MODIFICATION "BM_SOURCE_DIR=set:${CMAKE_SOURCE_DIR}"
               RUN_SERIAL ${serial}
               LABELS ${label})
endfunction()
