/*
 * Passes the command line, program name included, to the desktop application.
 */
#include <string>
#include <vector>

#include "native/main/desktop_app.h"

int main(int argc, char** argv) {
  return vediz::main::run_desktop_app(std::vector<std::string>(argv, argv + argc));
}
