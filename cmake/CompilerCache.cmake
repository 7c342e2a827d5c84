# Compiles through ccache when it is installed. The base directory is the checkout, so a clone in
# another folder of the same machine hits the same entries; the file prefix map keeps the
# checkout's path out of debug information and __FILE__, which is what lets ccache leave the
# working directory out of its key without serving an object that names another folder.
# Presets differ in flags (sanitizers, optimisation) and compilers (clang, mingw-w64), which
# ccache hashes, so their entries never mix. Clear the cache with `ccache --clear`.
option(VEDIZ_COMPILER_CACHE "Compile through ccache when it is installed" ON)

if(VEDIZ_COMPILER_CACHE)
  find_program(VEDIZ_CCACHE ccache)
  if(VEDIZ_CCACHE)
    set(_vediz_cache_launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
                              ${VEDIZ_CCACHE})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${_vediz_cache_launcher})
    set(CMAKE_C_COMPILER_LAUNCHER ${_vediz_cache_launcher})
    add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=)
  endif()
endif()
