# Read by CTest with the tests of a headless executable (tessary_discover_suites in
# tests/CMakeLists.txt): one test per GoogleTest suite, its cases in one process. The executable's
# main (support/gtest_main.cpp) ends with 77 when every case it ran was skipped. Given: target,
# executable, prefix (of the test names), pki (the run's test PKI).
if(NOT EXISTS "${executable}")
  # Fails when run, as a test that was never built should.
  add_test("${target}_NOT_BUILT" "${executable}")
  return()
endif()

execute_process(COMMAND "${executable}" --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 120)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${executable} --gtest_list_tests failed (${status}):\n${errors}")
endif()

# A suite's line is its name and a dot (a typed suite's adds a comment); its cases follow indented.
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( |$)")
    list(APPEND suites "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT suites)
  message(FATAL_ERROR "${executable} lists no test")
endif()

foreach(suite IN LISTS suites)
  add_test("${prefix}${suite}" "${executable}" "--gtest_filter=${suite}.*")
  set_tests_properties("${prefix}${suite}" PROPERTIES FIXTURES_REQUIRED test_pki ENVIRONMENT "TESSARY_TEST_PKI=${pki}"
                      SKIP_RETURN_CODE 77)
endforeach()
