#pragma once

#include <string>
#include <vector>

namespace vediz::lending {

// How the system spells program names: Windows' are case-blind and may leave out ".exe";
// POSIX names are exact, but the kernel's own name for a process it will not show the
// executable of is cut to 15 bytes.
enum class ProgramNaming { windows, posix };

inline constexpr std::size_t posix_kernel_name_bytes = 15;

// The listed names found among the running programs, as the user wrote them, each once, in the
// list's order. A listed name may carry a folder; only its file name is compared.
std::vector<std::string> match_programs(const std::vector<std::string>& listed,
                                        const std::vector<std::string>& running,
                                        ProgramNaming naming);

// The naming of the system this build runs on.
ProgramNaming native_program_naming();

}  // namespace vediz::lending
