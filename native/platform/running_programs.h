#pragma once

#include <string>
#include <vector>

#include "native/platform/result.h"

namespace vediz::platform {

// The executable file names of the processes running now, every user's that this process can
// see, each name once: "game.exe" on Windows, "obs" on Linux (the file name of the program's
// executable, not a shortened command name).
Result<std::vector<std::string>> running_program_names();

}  // namespace vediz::platform
