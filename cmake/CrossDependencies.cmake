# The dependencies of a cross build, made from Debian's packages without touching the build
# machine's own libraries: header-only ones are copied, GoogleTest is built from its sources
# (which name its targets GTest::gtest, GTest::gtest_main and so on, as the installed package does).

# nlohmann-json: the headers alone, copied so the target's include path never points at the
# build machine's /usr/include.
set(_vediz_json_include ${CMAKE_BINARY_DIR}/third_party/include)
file(COPY /usr/include/nlohmann DESTINATION ${_vediz_json_include})
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${_vediz_json_include})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

if(VEDIZ_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/third_party/googletest EXCLUDE_FROM_ALL
                   SYSTEM)
endif()

# Google Benchmark from Debian's source package, fetched by scripts/cross-sources.
if(VEDIZ_BUILD_BENCHMARKS)
  set(_vediz_benchmark_source ${CMAKE_SOURCE_DIR}/build/cross-sources/benchmark)
  if(NOT EXISTS ${_vediz_benchmark_source}/CMakeLists.txt)
    message(FATAL_ERROR "Google Benchmark's sources are missing: run scripts/cross-sources")
  endif()
  set(BENCHMARK_ENABLE_TESTING OFF CACHE BOOL "" FORCE)
  set(BENCHMARK_ENABLE_GTEST_TESTS OFF CACHE BOOL "" FORCE)
  set(BENCHMARK_ENABLE_INSTALL OFF CACHE BOOL "" FORCE)
  set(BENCHMARK_ENABLE_WERROR OFF CACHE BOOL "" FORCE)
  # Debian's source takes its version from git, which an unpacked source has not; "0.0.0" makes
  # it fall back on the version its project() states.
  set(GIT_VERSION 0.0.0)
  add_subdirectory(${_vediz_benchmark_source} ${CMAKE_BINARY_DIR}/third_party/benchmark
                   EXCLUDE_FROM_ALL SYSTEM)
endif()
