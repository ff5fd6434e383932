# Run in script mode after a test binary is linked: lists its GoogleTest suites and writes a
# ctest file that registers each suite as one test, named "<Suite>.*@<binary>": the filter it
# runs, so that a pattern written for single tests ("Suite\..*") selects the suite's entry too,
# then the binary, since two binaries may hold suites of one name.
#
# Inputs (-D): BINARY, BINARY_NAME, OUTPUT, WORKING_DIRECTORY, TEST_TIMEOUT (seconds per test of
# the suite), SUITE_TIMEOUT_CAP (seconds), ENVIRONMENT, ENVIRONMENT_MODIFICATION (may be empty).
execute_process(COMMAND "${BINARY}" --gtest_list_tests
                WORKING_DIRECTORY "${WORKING_DIRECTORY}"
                OUTPUT_VARIABLE listing RESULT_VARIABLE result TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${BINARY} --gtest_list_tests failed (${result}):\n${listing}")
endif()

# The listing names a suite at the line's start ("Suite." or "Prefix/Suite.  # TypeParam = …")
# and each of its tests indented beneath.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(count_${suite} 0)
  elseif(line MATCHES "^  [^ ]" AND NOT suite STREQUAL "")
    math(EXPR count_${suite} "${count_${suite}} + 1")
  endif()
endforeach()

set(content "")
foreach(suite IN LISTS suites)
  set(name "${suite}.*@${BINARY_NAME}")
  # A suite gets its tests' time each, up to the cap, so that one hung test does not hold a
  # run for as long as the suite's whole allowance.
  math(EXPR timeout "${TEST_TIMEOUT} * ${count_${suite}}")
  if(timeout GREATER SUITE_TIMEOUT_CAP)
    set(timeout ${SUITE_TIMEOUT_CAP})
  endif()
  string(APPEND content
         "add_test([==[${name}]==] [==[${BINARY}]==] [==[--gtest_filter=${suite}.*]==])\n"
         "set_tests_properties([==[${name}]==] PROPERTIES\n"
         "  WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==] TIMEOUT ${timeout}\n"
         "  ENVIRONMENT [==[${ENVIRONMENT}]==])\n")
  if(NOT ENVIRONMENT_MODIFICATION STREQUAL "")
    string(APPEND content "set_tests_properties([==[${name}]==] PROPERTIES\n"
           "  ENVIRONMENT_MODIFICATION [==[${ENVIRONMENT_MODIFICATION}]==])\n")
  endif()
endforeach()
file(WRITE "${OUTPUT}" "${content}")
