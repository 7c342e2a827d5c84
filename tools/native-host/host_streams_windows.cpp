#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "host_streams.h"

namespace vediz::native_host {

// The C runtime opens the standard streams in text mode, which writes "\r\n" for "\n" and reads
// a 0x1A byte as the end of input.
void prepare_host_streams() {
  ::_setmode(::_fileno(stdin), _O_BINARY);
  ::_setmode(::_fileno(stdout), _O_BINARY);
}

}  // namespace vediz::native_host
