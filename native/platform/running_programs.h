#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "native/platform/result.h"

namespace vediz::platform {

// The executable file names of the processes running now, every user's that this process can
// see, each name once: "game.exe" on Windows, "obs" on Linux (the file name of the program's
// executable, not a shortened command name).
//
// Linux: the file name of /proc/<pid>/exe's target. Another user's process does not let us read
// that link; its name then comes from /proc/<pid>/comm, which the kernel keeps as the executable's
// file name cut to its first 15 bytes ("steamwebhelper" fits; "a-very-long-game-name" reads
// "a-very-long-gam"), so a matcher compares a listed name longer than 15 bytes by that prefix.
// Kernel threads have no executable and are not listed.
Result<std::vector<std::string>> running_program_names();

// The program file the process `pid` runs, while it runs and we may see it; nothing otherwise (no
// such process, one that has ended and waits to be reaped, another user's). A program file
// replaced or removed since it started is still named by its old path.
std::optional<std::filesystem::path> program_of_process(std::uint32_t pid);

}  // namespace vediz::platform
