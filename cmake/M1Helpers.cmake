include(GoogleTest)

# Seconds ctest gives one test before it ends the program: the figure of the
# test support, which keeps every wait well inside it.
set(M1_WAIT_HEADER ${CMAKE_CURRENT_LIST_DIR}/../platform/kop/include/koprt/testing/waitFor.hpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${M1_WAIT_HEADER})
file(STRINGS ${M1_WAIT_HEADER} M1_TEST_TIMEOUT REGEX "TEST_TIMEOUT\\{[0-9]+\\}")
string(REGEX REPLACE ".*TEST_TIMEOUT\\{([0-9]+)\\}.*" "\\1" M1_TEST_TIMEOUT "${M1_TEST_TIMEOUT}")
if(NOT M1_TEST_TIMEOUT MATCHES "^[0-9]+$")
  message(FATAL_ERROR "no TEST_TIMEOUT{seconds} in ${M1_WAIT_HEADER}")
endif()

# m1_add_tests(<name> LIBS <targets...>): one GoogleTest program from every
# *.cpp in the calling folder's test/ directory, registered with CTest.
function(m1_add_tests name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE M1_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/test/data"
                                             M1_BINARY_DIR="${CMAKE_BINARY_DIR}"
                                             M1_TEST_TIME_SCALE=${M1_TEST_TIME_SCALE})
  # Every test file starts by parsing GoogleTest and GoogleMock: once a
  # program instead (a fifth less time a file; a unity build parses them a few
  # times a program anyway, and the header would cost more than it saves).
  if(NOT CMAKE_UNITY_BUILD)
    target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  endif()
  if(M1_TEST_COMPILE_OPTIONS)
    target_compile_options(${name} PRIVATE ${M1_TEST_COMPILE_OPTIONS})
  endif()
  if(CMAKE_UNITY_BUILD)
    # gcc warns about a class whose base or member lies in an anonymous
    # namespace unless both are in the main file: a unity build includes each
    # test file into a combined one, so every fixture local to its file
    # (which a test of that file derives from) is reported though it has one
    # definition. The plain build keeps the warning.
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${M1_TEST_TIMEOUT})
  # Programs with a test named "...Concurrency..." (suite or case): the
  # ThreadSanitizer step builds these only (target m1_concurrency_tests).
  foreach(source ${sources})
    file(STRINGS ${source} lines REGEX "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P|INSTANTIATE_TEST_SUITE_P|INSTANTIATE_TYPED_TEST_SUITE_P)[ \t]*\\([^)]*Concurrency")
    if(lines)
      set_property(GLOBAL APPEND PROPERTY M1_CONCURRENCY_TESTS ${name})
      break()
    endif()
  endforeach()
endfunction()

# m1_glob_sources(<var>): the .cpp files of the calling folder's src/.
macro(m1_glob_sources var)
  file(GLOB_RECURSE ${var} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
endmacro()
