#pragma once

namespace vediz::native_host {

// Readies standard input and output for JSON lines before the first is read or written: every
// byte passes unaltered, so a line ends in "\n" alone and a Ctrl+Z byte inside a request is just
// a byte, not the end of input.
void prepare_host_streams();

}  // namespace vediz::native_host
