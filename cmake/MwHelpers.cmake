include(GoogleTest)
include(MwPch)

# Warnings for our own code only.
function(mw_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  if(MW_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# mw_component(<name> SOURCES ... DEPS ... [PRIVATE_DEPS ...])
# A static library mw_<name> with alias mw::<name>; public headers in include/.
function(mw_component name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  string(REPLACE "-" "_" tname "${name}")
  if(ARG_SOURCES)
    add_library(${tname} STATIC ${ARG_SOURCES})
    target_include_directories(${tname} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${tname} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    mw_warnings(${tname})
    mw_precompile(${tname})
  else()
    add_library(${tname} INTERFACE)
    target_include_directories(${tname} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${tname} INTERFACE ${ARG_DEPS})
  endif()
  # mw-base is linked as mw::base, mw-link-host-core as mw::link-host-core.
  string(REGEX REPLACE "^mw-" "" short "${name}")
  add_library(mw::${short} ALIAS ${tname})
endfunction()

# Test programs compile their sources in batches (unity builds): every test file parses the
# same GoogleTest, Asio and component headers, and that parse is most of its compile time.
option(MW_UNITY_TESTS "Compile each test program's sources in batches" ON)
set(MW_UNITY_TESTS_BATCH 8 CACHE STRING "Test sources per batch")

# mw_tests_apart(<source> ...): test files compiled on their own, outside the batches (their
# file-local names would clash with a neighbour's in one batch).
function(mw_tests_apart)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# mw_tests(<name> SOURCES ... DEPS ...): one GoogleTest executable, each test known to CTest.
function(mw_tests name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  string(REPLACE "-" "_" tname "${name}_tests")
  add_executable(${tname} ${ARG_SOURCES})
  target_link_libraries(${tname} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  mw_warnings(${tname})
  mw_precompile(${tname} TESTS)
  if(MW_UNITY_TESTS)
    set_target_properties(${tname} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${MW_UNITY_TESTS_BATCH})
  endif()
  # Tests that need the tree or the built programs find them through these two macros.
  target_compile_definitions(${tname} PRIVATE MW_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    MW_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${tname} DISCOVERY_MODE PRE_TEST)
endfunction()

# mw_fuzz_target(<name> SOURCES ... DEPS ...): a libFuzzer program, built only in the fuzz
# preset (clang), all gathered under the target mw_fuzzers. scripts/fuzz.sh runs each one
# for a bounded time with the corpus folder beside its source, when there is one.
add_custom_target(mw_fuzzers)
function(mw_fuzz_target name)
  if(NOT MW_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(fuzz_${name} ${ARG_SOURCES})
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_DEPS})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzzers)
  add_dependencies(mw_fuzzers fuzz_${name})
endfunction()

# mw_bench(<name> SOURCES ... DEPS ...): a Google Benchmark program in <build>/bench.
function(mw_bench name)
  if(NOT MW_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  target_include_directories(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench/common)
  mw_warnings(bench_${name})
  set_target_properties(bench_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()

# mw_library(<name> [DEPS ...] [PRIVATE_DEPS ...] [TEST_DEPS ...] [FUZZ_DEPS ...])
# The usual component folder: src/*.cpp (minus src/main.cpp) make mw::<name without mw->,
# tests/*.cpp its test executable, fuzz/*.cpp one fuzz target each. The fuzz targets link the
# library itself, or only FUZZ_DEPS when given (a part of a large library that stands alone, so
# that the sanitizer build compiles no more than the fuzzed code needs).
function(mw_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS;FUZZ_DEPS" ${ARGN})
  string(REGEX REPLACE "^mw-" "" short "${name}")
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/src/main.cpp)
  # A file that only the Windows build can compile is src/win32/<name>.cpp; it takes the place
  # of src/<name>.cpp there, when that exists.
  if(WIN32)
    file(GLOB win32_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/win32/*.cpp)
    foreach(source ${win32_sources})
      get_filename_component(file_name ${source} NAME)
      list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/src/${file_name})
    endforeach()
    list(APPEND sources ${win32_sources})
  endif()
  mw_component(${name} SOURCES ${sources} DEPS ${ARG_DEPS} PRIVATE_DEPS ${ARG_PRIVATE_DEPS})
  # The Windows build makes the libraries; their tests run with the Linux build.
  if(WIN32)
    return()
  endif()

  # Test helpers that other components' tests use too (fixtures, sample streams) live in
  # test-support/include and come as mw::<name without mw->-test-support.
  set(support)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/test-support/include)
    add_library(${name}-test-support INTERFACE)
    target_include_directories(${name}-test-support INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/test-support/include)
    target_link_libraries(${name}-test-support INTERFACE mw::${short} GTest::gtest ${ARG_TEST_DEPS})
    add_library(mw::${short}-test-support ALIAS ${name}-test-support)
    set(support mw::${short}-test-support)
  endif()

  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(tests)
    mw_tests(${name} SOURCES ${tests} DEPS mw::${short} ${support} ${ARG_TEST_DEPS})
  endif()

  set(fuzz_deps mw::${short})
  if(ARG_FUZZ_DEPS)
    set(fuzz_deps ${ARG_FUZZ_DEPS})
  endif()
  file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.cpp)
  foreach(f ${fuzzers})
    get_filename_component(n ${f} NAME_WE)
    mw_fuzz_target(${n} SOURCES ${f} DEPS ${fuzz_deps})
  endforeach()
endfunction()
