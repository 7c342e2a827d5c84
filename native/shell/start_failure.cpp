/*
 * Composes the texts shown to the user and displays nothing itself; the advice builds on the
 * failure text, so both share one wording.
 */
#include "native/shell/start_failure.h"

namespace vediz::shell {

std::string start_failure_text(std::string_view product_name, std::string_view reason) {
  return "error while running " + std::string(product_name) + ": " + std::string(reason);
}

std::string administrator_instance_notice(std::string_view product_name) {
  return std::string(product_name) +
         "已经以管理员身份运行，本次启动无法打开它的窗口。请点击通知区域中的图标打开主窗口，"
         "或从图标菜单中选择“退出”后重新启动。";
}

std::string start_failure_advice(std::string_view product_name, std::string_view reason) {
  std::string advice = start_failure_text(product_name, reason);
  // Compares the whole text, so a reason with any detail added to the constant gets no download
  // advice.
  if (reason == missing_web_view_runtime_text) {
    advice += "\n\nInstall the Microsoft Edge WebView2 Runtime from " +
              std::string(web_view_runtime_download_url) + " and start the program again.";
  }
  return advice;
}

}  // namespace vediz::shell
