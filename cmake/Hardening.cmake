# The hardening Debian builds its packages with (dpkg-buildflags with hardening=+all): buffer
# checks on libc calls, a stack protector, read-only relocations resolved at start-up, and a
# position-independent program. The sanitizer and fuzzer builds bring their own instrumentation,
# which these would only blur; the Windows build keeps what its linker sets by default (ASLR, DEP).
if(WIN32 OR NOT VEDIZ_SANITIZE STREQUAL "" OR VEDIZ_BUILD_FUZZERS)
  return()
endif()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()
add_compile_options(-fstack-protector-strong)
# glibc's checked calls need the optimiser; an unoptimised build would only warn about them.
add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
add_link_options(-Wl,-z,relro -Wl,-z,now)
