#pragma once

#include <string>
#include <string_view>

namespace vediz::shell {

// The reason a window host gives when the system has no web view runtime; the report then says
// where to get one.
inline constexpr std::string_view missing_web_view_runtime_text =
    "the Microsoft Edge WebView2 Runtime is not installed";
inline constexpr std::string_view web_view_runtime_download_url =
    "https://developer.microsoft.com/microsoft-edge/webview2/";

// "error while running <product>: <reason>".
std::string start_failure_text(std::string_view product_name, std::string_view reason);

// What the user reads when no runtime is found: the failure and where the runtime comes from.
// Other reasons add nothing to the failure text.
std::string start_failure_advice(std::string_view product_name, std::string_view reason);

// What a later start tells the user when the running instance has an administrator's rights and
// so cannot be asked to show its window.
std::string administrator_instance_notice(std::string_view product_name);

// Tells the user why this start ends without a window of its own: on standard error when there
// is one, and on Windows in an information box titled with the product name as well. Returns once
// the user has read it.
void report_start_notice(std::string_view product_name, std::string_view notice);

// Tells the user the application could not start, or could not do what its end needs: the failure
// text on standard error when there is one, and on Windows, whose desktop programs have none, in
// a message box titled with the product name as well. Returns once the user has read it; the
// caller then ends the process.
void report_start_failure(std::string_view product_name, std::string_view reason);

}  // namespace vediz::shell
