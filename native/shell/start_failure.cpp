#include "native/shell/start_failure.h"

namespace vediz::shell {

std::string start_failure_text(std::string_view product_name, std::string_view reason) {
  return "error while running " + std::string(product_name) + ": " + std::string(reason);
}

std::string start_failure_advice(std::string_view product_name, std::string_view reason) {
  std::string advice = start_failure_text(product_name, reason);
  if (reason == missing_web_view_runtime_text) {
    advice += "\n\nInstall the Microsoft Edge WebView2 Runtime from " +
              std::string(web_view_runtime_download_url) + " and start the program again.";
  }
  return advice;
}

}  // namespace vediz::shell
