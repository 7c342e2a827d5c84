#include "host_streams.h"

namespace vediz::native_host {

// POSIX streams never translate bytes.
void prepare_host_streams() {}

}  // namespace vediz::native_host
