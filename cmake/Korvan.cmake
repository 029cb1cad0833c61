# Shared build rules. Every folder's sources are picked up by glob so that
# adding a file never needs an edit of a shared list.

set(KORVAN_SOURCE_ROOT ${CMAKE_SOURCE_DIR}/src/engine)

add_library(korvan_options INTERFACE)
target_include_directories(korvan_options INTERFACE ${KORVAN_SOURCE_ROOT} ${CMAKE_SOURCE_DIR}/libs)
target_compile_options(korvan_options INTERFACE -Wall -Wextra)
if(KORVAN_WERROR)
  target_compile_options(korvan_options INTERFACE -Werror)
endif()
if(KORVAN_SANITIZE)
  target_compile_options(korvan_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(korvan_options INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
# The fuzz targets link the engine's libraries: without coverage marks in
# them, libFuzzer would see only the few lines of each target.
if(KORVAN_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(korvan_options INTERFACE -fsanitize=fuzzer-no-link)
endif()
target_compile_definitions(korvan_options INTERFACE
  KORVAN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  KORVAN_BUILD_BIN_DIR="${KORVAN_BIN_DIR}")

# korvan_add_library(<folder> [DEPS ...]): library korvan_<folder> from every
# .cpp of src/engine/<folder> (recursively, except main.cpp files).
function(korvan_add_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
    ${KORVAN_SOURCE_ROOT}/${folder}/*.cpp ${KORVAN_SOURCE_ROOT}/${folder}/*.c)
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  if(srcs)
    add_library(korvan_${folder} STATIC ${srcs})
    target_link_libraries(korvan_${folder} PUBLIC korvan_options ${ARG_DEPS})
  else()
    add_library(korvan_${folder} INTERFACE)
    target_link_libraries(korvan_${folder} INTERFACE korvan_options ${ARG_DEPS})
  endif()
endfunction()

# korvan_add_tests(<folder> [DEPS ...]): one GoogleTest program per folder of
# tests/, each test case registered with CTest.
function(korvan_add_tests folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${folder}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${folder}_tests ${srcs})
  set_target_properties(${folder}_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${folder}_tests PRIVATE korvan_options ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # For the helpers several folders' tests share, included as "support/...".
  target_include_directories(${folder}_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${folder}_tests PRIVATE
    KORVAN_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data"
    KORVAN_TEST_TMP_ROOT="${CMAKE_BINARY_DIR}/testtmp")
  gtest_discover_tests(${folder}_tests
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 ENVIRONMENT "KORVAN_BIN_DIR=${KORVAN_BIN_DIR}")
endfunction()
