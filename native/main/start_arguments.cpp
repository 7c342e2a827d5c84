/*
 * Searches the start arguments after the program name for an exact autostart match.
 */
#include "native/main/start_arguments.h"

#include <algorithm>

namespace vediz::main {

bool started_at_login(const std::vector<std::string>& arguments) {
  // An empty list stops here, before begin() + 1 would pass its end.
  return arguments.size() > 1 &&
         std::find(arguments.begin() + 1, arguments.end(), autostart_argument) != arguments.end();
}

}  // namespace vediz::main
