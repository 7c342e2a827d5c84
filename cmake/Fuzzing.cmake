# libFuzzer targets over the parsers of outside input. scripts/fuzz builds them with clang
# (every library compiled with -fsanitize=fuzzer-no-link, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each from its committed seeds.
option(VEDIZ_BUILD_FUZZERS "Build the libFuzzer targets (clang with -fsanitize=fuzzer-no-link)" OFF)

set(VEDIZ_FUZZ_CORPUS_DIR ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus)
# The runner's list of targets: one line per target with its name, its dictionary and its
# largest input in bytes ("-" for libFuzzer's own choice).
set(VEDIZ_FUZZ_TARGET_LIST ${CMAKE_BINARY_DIR}/fuzz_targets.txt)

if(VEDIZ_BUILD_FUZZERS)
  add_custom_target(fuzzers)
endif()

# vediz_add_fuzzer(<name> SOURCES <file>... [LIBRARIES <target>...] [DICTIONARY <file>]
#                  [MAX_LEN <bytes>])
# Builds <name>_fuzzer and lists it for scripts/fuzz, which seeds it from
# tests/fuzz/corpus/<name>/. Does nothing unless VEDIZ_BUILD_FUZZERS is on, so a suite can
# declare its fuzzers unconditionally.
function(vediz_add_fuzzer name)
  if(NOT VEDIZ_BUILD_FUZZERS)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 FUZZER "" "DICTIONARY;MAX_LEN" "SOURCES;LIBRARIES")
  if(NOT FUZZER_SOURCES)
    message(FATAL_ERROR "vediz_add_fuzzer(${name}): no SOURCES")
  endif()
  if(NOT IS_DIRECTORY ${VEDIZ_FUZZ_CORPUS_DIR}/${name})
    message(FATAL_ERROR "vediz_add_fuzzer(${name}): no seed corpus in ${VEDIZ_FUZZ_CORPUS_DIR}/${name}")
  endif()
  add_executable(${name}_fuzzer ${FUZZER_SOURCES})
  target_include_directories(${name}_fuzzer PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name}_fuzzer PRIVATE ${FUZZER_LIBRARIES} vediz_warnings)
  target_link_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers ${name}_fuzzer)

  set(dictionary -)
  if(FUZZER_DICTIONARY)
    get_filename_component(dictionary ${FUZZER_DICTIONARY} ABSOLUTE)
  endif()
  set(max_len -)
  if(FUZZER_MAX_LEN)
    set(max_len ${FUZZER_MAX_LEN})
  endif()
  set_property(GLOBAL APPEND PROPERTY VEDIZ_FUZZERS "${name} ${dictionary} ${max_len}")
endfunction()

function(_vediz_write_fuzz_target_list)
  get_property(fuzzers GLOBAL PROPERTY VEDIZ_FUZZERS)
  list(JOIN fuzzers "\n" lines)
  file(WRITE ${VEDIZ_FUZZ_TARGET_LIST} "${lines}\n")
endfunction()

if(VEDIZ_BUILD_FUZZERS)
  # After every directory has declared its fuzzers.
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _vediz_write_fuzz_target_list)
endif()
