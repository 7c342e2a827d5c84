// A program that puts up the app's tray (its icon, tooltip and menu) and prints every event the
// tray reports, one per line, so a test can drive the notification area and read what arrived.
// Choosing "quit-app" takes the tray down and ends the program with 0.

#include <windows.h>

#include <cstdio>
#include <string>

#include "app_icon.h"
#include "deployment_settings.h"
#include "native/shell/tray.h"

namespace {

const char* button_name(vediz::shell::TrayIconEvent::Button button) {
  using Button = vediz::shell::TrayIconEvent::Button;
  switch (button) {
    case Button::left:
      return "left";
    case Button::middle:
      return "middle";
    case Button::right:
      return "right";
    case Button::other:
      break;
  }
  return "other";
}

const char* phase_name(vediz::shell::TrayIconEvent::Phase phase) {
  using Phase = vediz::shell::TrayIconEvent::Phase;
  switch (phase) {
    case Phase::pressed:
      return "pressed";
    case Phase::released:
      return "released";
    case Phase::double_clicked:
      break;
  }
  return "double-clicked";
}

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main() {
  namespace shell = vediz::shell;
  const shell::TraySettings settings{
      "main-tray",
      std::string(vediz::deployment::product_name),
      {vediz::generated::app_icon_size, vediz::generated::app_icon_rgba},
      {{"show-main-window", "显示主窗口"}, {"quit-app", "退出"}}};
  bool quitting = false;
  auto tray = shell::create_tray(
      settings,
      [&quitting](std::string_view item) {
        say("menu " + std::string(item));
        if (item == "quit-app") {
          quitting = true;
          ::PostQuitMessage(0);
        }
      },
      [](const shell::TrayIconEvent& event) {
        say(std::string("icon ") + button_name(event.button) + " " + phase_name(event.phase));
      });
  if (!tray) {
    say("error " + tray.error());
    return 101;
  }
  say("ready");
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  tray.value().reset();
  say("removed");
  return quitting ? 0 : 1;
}
