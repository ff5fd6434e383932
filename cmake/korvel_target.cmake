# korvel_glob_sources(<out-sources> <out-tests> <folder>...): the .cpp files of the folders,
# split into library sources and their *_test.cpp companions. Folders are globbed so that a
# new feature folder needs no edit here.
function(korvel_glob_sources out_src out_tests)
  set(src)
  set(tests)
  foreach(folder IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${folder}/*.cpp)
    foreach(f IN LISTS found)
      if(f MATCHES "_test\\.cpp$")
        list(APPEND tests ${f})
      else()
        list(APPEND src ${f})
      endif()
    endforeach()
  endforeach()
  set(${out_src} ${src} PARENT_SCOPE)
  set(${out_tests} ${tests} PARENT_SCOPE)
endfunction()

# Test code builds at -Og: about half of a test unit's compile time goes to optimising the
# templates of GoogleTest and the fixtures, which need no full speed (-Og takes a fifth less
# than -O1 and still defines __OPTIMIZE__, so the precompiled headers stay valid). The code
# under test keeps the build type's level, since it comes from the libraries.
set(KORVEL_TEST_COMPILE_OPTIONS -Og)

# Test binaries compile as unity builds: each unit is a batch of this many of the binary's
# .cpp files, so the headers, GoogleTest's templates and the fixtures' code are parsed,
# instantiated and optimised once per batch instead of once per file. The file-local names of
# the test files (helpers and constants in their unnamed namespaces) are kept distinct across
# a binary for that. A batch size of 1 builds the tests one file a unit.
set(KORVEL_TEST_UNITY_BATCH_SIZE 6 CACHE STRING
    "Test source files per unit of a test binary's unity build (1: no unity build)")

# The core library compiles the same way, in batches of this many files: a cold build (every CI
# run, every tree) is the cost that counts, and the core's sources share most of their headers
# and templates. Its file-local names are kept distinct across the library. An edit rebuilds
# its batch; 1 builds the library one file a unit.
set(KORVEL_UNITY_BATCH_SIZE 8 CACHE STRING
    "Source files per unit of the core library's unity build (1: no unity build)")
function(korvel_unity_library target)
  if(KORVEL_UNITY_BATCH_SIZE GREATER 1)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                          UNITY_BUILD_BATCH_SIZE ${KORVEL_UNITY_BATCH_SIZE})
    # A coroutine frame holding a file-local type warns once its file is included into a
    # batch, as if the file were a header shared between units; here it is not.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

# korvel_add_test_binary(<name> <sources> <libs>): one GoogleTest binary under ctest.
# KORVEL_TEST_TIMEOUT, when set, gives each discovered test that many seconds instead of 120;
# KORVEL_TEST_UNITY_BUILD set to OFF builds the binary one file a unit;
# KORVEL_TEST_ENVIRONMENT_MODIFICATION, when set, is each discovered test's
# ENVIRONMENT_MODIFICATION. With KORVEL_TESTS_PER_SUITE each suite is one ctest entry, run in
# one process, with its tests' timeouts added up to 10 minutes at most.
function(korvel_add_test_binary name sources)
  if(NOT DEFINED KORVEL_TEST_TIMEOUT)
    set(KORVEL_TEST_TIMEOUT 120)
  endif()
  if(NOT DEFINED KORVEL_TEST_UNITY_BUILD)
    set(KORVEL_TEST_UNITY_BUILD ON)
  endif()
  add_executable(${name} ${sources})
  if(KORVEL_TEST_UNITY_BUILD AND KORVEL_TEST_UNITY_BATCH_SIZE GREATER 1)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON
                          UNITY_BUILD_BATCH_SIZE ${KORVEL_TEST_UNITY_BATCH_SIZE})
  endif()
  target_link_libraries(${name} PRIVATE ${ARGN} korvel_testing GTest::gtest GTest::gmock)
  target_compile_options(${name} PRIVATE ${KORVEL_TEST_COMPILE_OPTIONS})
  target_precompile_headers(${name} REUSE_FROM korvel_test_pch)
  set_property(GLOBAL APPEND PROPERTY korvel_test_binaries ${name})
  set(extra_properties)
  if(DEFINED KORVEL_TEST_ENVIRONMENT_MODIFICATION)
    set(extra_properties ENVIRONMENT_MODIFICATION "${KORVEL_TEST_ENVIRONMENT_MODIFICATION}")
  endif()
  if(KORVEL_TESTS_PER_SUITE)
    # One ctest entry per suite (cmake/korvel_suite_tests.cmake), written when the binary is
    # linked and read by ctest through the folder's include file.
    set(suites_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake")
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -D "BINARY=$<TARGET_FILE:${name}>" -D "BINARY_NAME=${name}"
              -D "OUTPUT=${suites_file}"
              -D "WORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}"
              -D "TEST_TIMEOUT=${KORVEL_TEST_TIMEOUT}" -D "SUITE_TIMEOUT_CAP=600"
              -D "ENVIRONMENT=KORVEL_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
              -D "ENVIRONMENT_MODIFICATION=${KORVEL_TEST_ENVIRONMENT_MODIFICATION}"
              -P ${PROJECT_SOURCE_DIR}/cmake/korvel_suite_tests.cmake
      VERBATIM)
    set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake")
    file(WRITE "${include_file}"
         "if(EXISTS [==[${suites_file}]==])\n  include([==[${suites_file}]==])\n"
         "else()\n  add_test([==[${name}_NOT_BUILT]==] [==[${name}_NOT_BUILT]==])\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
    return()
  endif()
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "KORVEL_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
                       TIMEOUT ${KORVEL_TEST_TIMEOUT} ${extra_properties})
endfunction()
