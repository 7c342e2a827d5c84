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

# Brotli from Debian's source package (scripts/cross-sources): the decoder for the page's
# assets, the encoder for the tests that make compressed data. Only the static libraries are
# built, and only when something links them.
set(_vediz_brotli_source ${CMAKE_SOURCE_DIR}/build/cross-sources/brotli)
if(NOT EXISTS ${_vediz_brotli_source}/CMakeLists.txt)
  message(FATAL_ERROR "Brotli's sources are missing: run scripts/cross-sources")
endif()
set(BROTLI_BUNDLED_MODE ON CACHE BOOL "" FORCE)
set(BROTLI_DISABLE_TESTS ON CACHE BOOL "" FORCE)
block()
  # Its project file predates CMake 3's project versions.
  set(CMAKE_POLICY_DEFAULT_CMP0048 NEW)
  add_subdirectory(${_vediz_brotli_source} ${CMAKE_BINARY_DIR}/third_party/brotli EXCLUDE_FROM_ALL
                   SYSTEM)
endblock()
add_library(vediz_brotli_decoder INTERFACE)
target_link_libraries(vediz_brotli_decoder INTERFACE brotlidec-static)
add_library(vediz_brotli_encoder INTERFACE)
target_link_libraries(vediz_brotli_encoder INTERFACE brotlienc-static)

# Microsoft's WebView2 SDK, restored from NuGet by scripts/webview2-sdk: its headers, and the
# loader DLL, which goes beside the programs as it does in the installed application.
set(VEDIZ_WEBVIEW2_SDK_VERSION 1.0.4314.35)
set(_vediz_webview2_root
    ${CMAKE_SOURCE_DIR}/build/webview2-sdk/microsoft.web.webview2/${VEDIZ_WEBVIEW2_SDK_VERSION}/build/native)
if(NOT EXISTS ${_vediz_webview2_root}/include/WebView2.h)
  message(FATAL_ERROR "The WebView2 SDK is missing: run scripts/webview2-sdk")
endif()
add_library(webview2_sdk INTERFACE)
target_include_directories(webview2_sdk SYSTEM INTERFACE ${_vediz_webview2_root}/include)
set(VEDIZ_WEBVIEW2_LOADER_DLL ${_vediz_webview2_root}/x64/WebView2Loader.dll)
file(COPY ${VEDIZ_WEBVIEW2_LOADER_DLL} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
