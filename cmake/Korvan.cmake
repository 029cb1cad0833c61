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
  KORVAN_VERSION="${PROJECT_VERSION}"
  KORVAN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  KORVAN_BUILD_BIN_DIR="${KORVAN_BIN_DIR}")

# korvan_add_library(<folder> [PUBLIC deps...] [PRIVATE deps...]): library
# korvan_<folder> from every .cpp of src/engine/<folder> (recursively, except
# main.cpp files). PUBLIC holds what the folder's public header needs of
# others, PRIVATE what only its sources need; DEPS means PUBLIC. Every engine
# library waits for the layering check, which also sees the engine libraries
# linked here.
function(korvan_add_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS;PUBLIC;PRIVATE" ${ARGN})
  set(public_deps ${ARG_DEPS} ${ARG_PUBLIC})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
    ${KORVAN_SOURCE_ROOT}/${folder}/*.cpp ${KORVAN_SOURCE_ROOT}/${folder}/*.c)
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  if(srcs)
    add_library(korvan_${folder} STATIC ${srcs})
    target_link_libraries(korvan_${folder} PUBLIC korvan_options ${public_deps} PRIVATE ${ARG_PRIVATE})
  else()
    add_library(korvan_${folder} INTERFACE)
    target_link_libraries(korvan_${folder} INTERFACE korvan_options ${public_deps} ${ARG_PRIVATE})
  endif()
  add_dependencies(korvan_${folder} korvan_layering)
  set(engine_deps)
  foreach(dep ${public_deps} ${ARG_PRIVATE})
    if(dep MATCHES "^korvan_(.+)$")
      list(APPEND engine_deps ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(JOIN engine_deps " " engine_deps)
  set_property(GLOBAL APPEND PROPERTY KORVAN_LAYER_LINKS "${folder} ${engine_deps}")
endfunction()

# The layering check (tools/check_layout.py) as a build step: it reads every
# source and header of the engine, libs/, tests/ and tools/ and the engine
# libraries' link dependencies, so a wrong include or link fails the build
# before anything compiles.
set(KORVAN_LAYER_LINKS_FILE ${CMAKE_BINARY_DIR}/layering/links.txt)
set(KORVAN_LAYER_STAMP ${CMAKE_BINARY_DIR}/layering/checked.stamp)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
file(GLOB_RECURSE korvan_layer_inputs CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/*.h ${CMAKE_SOURCE_DIR}/src/*.hpp ${CMAKE_SOURCE_DIR}/src/*.cpp ${CMAKE_SOURCE_DIR}/src/*.c
  ${CMAKE_SOURCE_DIR}/libs/*.h ${CMAKE_SOURCE_DIR}/libs/*.hpp ${CMAKE_SOURCE_DIR}/libs/*.cpp ${CMAKE_SOURCE_DIR}/libs/*.c
  ${CMAKE_SOURCE_DIR}/tests/*.h ${CMAKE_SOURCE_DIR}/tests/*.cpp
  ${CMAKE_SOURCE_DIR}/tools/*.h ${CMAKE_SOURCE_DIR}/tools/*.cpp ${CMAKE_SOURCE_DIR}/tools/*.c)
add_custom_command(OUTPUT ${KORVAN_LAYER_STAMP}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/check_layout.py ${CMAKE_SOURCE_DIR}
          --links ${KORVAN_LAYER_LINKS_FILE} --stamp ${KORVAN_LAYER_STAMP}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/check_layout.py ${KORVAN_LAYER_LINKS_FILE} ${korvan_layer_inputs}
  COMMENT "Checking the engine's layering"
  VERBATIM)
add_custom_target(korvan_layering DEPENDS ${KORVAN_LAYER_STAMP})

function(korvan_write_layer_links)
  get_property(links GLOBAL PROPERTY KORVAN_LAYER_LINKS)
  list(JOIN links "\n" text)
  file(CONFIGURE OUTPUT ${KORVAN_LAYER_LINKS_FILE} CONTENT "${text}\n" @ONLY)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL korvan_write_layer_links)

# The kinds of tests, as CTest labels (unit, process, gl, data).
include(${CMAKE_CURRENT_LIST_DIR}/TestKinds.cmake)

# korvan_add_tests(<folder> [DEPS ...]): one GoogleTest program per folder of
# tests/, each test case registered with CTest.
function(korvan_add_tests folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${folder}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  # Every test program spaces its drops out (tests/support/Drops.h) and has
  # a private runtime folder (tests/support/RuntimeDir.h).
  add_executable(${folder}_tests ${srcs} ${CMAKE_SOURCE_DIR}/tests/support/SpacedDropClock.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/RuntimeDir.cpp)
  set_target_properties(${folder}_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${folder}_tests PRIVATE korvan_options ${ARG_DEPS} korvan_test_driver GTest::gtest GTest::gmock
    GTest::gtest_main)
  # For the helpers several folders' tests share, included as "support/...".
  target_include_directories(${folder}_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${folder}_tests PRIVATE
    KORVAN_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data"
    KORVAN_TEST_TMP_ROOT="${CMAKE_BINARY_DIR}/testtmp")
  gtest_discover_tests(${folder}_tests
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 ENVIRONMENT "KORVAN_BIN_DIR=${KORVAN_BIN_DIR}")
  korvan_test_programs(${folder}_tests)
endfunction()
