// The web content of the test program only (Wine cannot run WebView2): each line on standard
// input is one message the page posted, and every script the host evaluates goes to standard
// output on a line of its own. Everything else of the app, the window host included, is the
// release program's code.
//
// A few lines stand for what the real content reports or is told, for the tests to see:
//   in  "#fail <reason>"           the content fails, as WebView2's handlers report it, and then
//                                  prints "stand-in: failure-raised" once the report returned
//   out "stand-in: parent-moved"   the host told the content its window moved
//   out "stand-in: closed"         the host closed the content on its way out; the stand-in then
//                                  takes three seconds to finish, as WebView2's browser process
//                                  may take as long to end, so a test can look at the app then

#include <windows.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "native/shell/win32_web_content.h"

namespace vediz::shell {

namespace {

constexpr std::string_view fail_instruction = "#fail ";

void print_line(std::string line) {
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

class StandInContent final : public WebContent {
 public:
  explicit StandInContent(WebContentEvents events) : events_(std::move(events)) {
    // The reader lives as long as the process, as the page would; standard input ending means
    // the test sends nothing more, not that the app should end.
    std::thread([events = events_] {
      std::string line;
      while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') {
          line.pop_back();
        }
        events.post_to_ui_thread([events, line] {
          if (line.starts_with(fail_instruction)) {
            events.failed(line.substr(fail_instruction.size()));
            print_line("stand-in: failure-raised");
            return;
          }
          events.page_message(line);
        });
      }
    }).detach();
  }

  void resize(const RECT&) override {}
  void set_visible(bool) override {}
  void focus() override {}

  void evaluate_script(const std::string& script) override {
    // JSON has no raw line breaks inside its strings, so a break in a script is white space.
    std::string line = script;
    for (char& character : line) {
      if (character == '\n' || character == '\r') {
        character = ' ';
      }
    }
    print_line(line);
  }

  void parent_moved() override { print_line("stand-in: parent-moved"); }
  void close() override {
    print_line("stand-in: closed");
    Sleep(3000);
  }

 private:
  WebContentEvents events_;
};

}  // namespace

Result<std::unique_ptr<WebContent>> create_web_content(HWND, const HostSettings&,
                                                       WebContentEvents events) {
  return std::unique_ptr<WebContent>(std::make_unique<StandInContent>(std::move(events)));
}

}  // namespace vediz::shell
