/*
 * Sends both reports to standard error alone; a failure gets the plain text, without the web view
 * runtime advice.
 */
#include <iostream>

#include "native/shell/start_failure.h"

namespace vediz::shell {

void report_start_notice(std::string_view, std::string_view notice) {
  std::cerr << notice << '\n' << std::flush;
}

void report_start_failure(std::string_view product_name, std::string_view reason) {
  std::cerr << start_failure_text(product_name, reason) << '\n' << std::flush;
}

}  // namespace vediz::shell
