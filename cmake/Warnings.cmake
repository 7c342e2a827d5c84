# Warnings every target of ours compiles with.
add_library(vediz_warnings INTERFACE)
target_compile_options(vediz_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wnon-virtual-dtor
  -Wold-style-cast -Woverloaded-virtual -Wimplicit-fallthrough)
if(VEDIZ_WARNINGS_AS_ERRORS)
  target_compile_options(vediz_warnings INTERFACE -Werror)
endif()
