// The desktop application: the window host over the command table, the tray and the
// single-instance rule.

#include "native/main/desktop_app.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "deployment_settings.h"
#include "native/commands/app_handle.h"
#include "native/commands/unattended_lending.h"
#include "native/main/packaged_window.h"
#include "native/main/start_arguments.h"
#include "native/main/tray_rules.h"
#include "native/main/window_rules.h"
#include "native/page/page_bridge.h"
#include "native/page/page_interface_script.h"
#include "native/page/page_storage.h"
#include "native/platform/environment.h"
#include "native/platform/paths.h"
#include "native/provider_process/process_state.h"
#include "native/shell/single_instance.h"
#include "native/shell/start_failure.h"
#include "native/shell/window_host.h"

namespace {

using vediz::platform::environment_variable;
namespace page = vediz::page;
namespace shell = vediz::shell;
namespace main_rules = vediz::main;

// WebKit's WebDriver may drive the window only when the app is started for it.
constexpr const char* automation_variable = "VEDIZ_WEBDRIVER_AUTOMATION";

[[noreturn]] void fail_start(const std::string& error) {
  shell::report_start_failure(vediz::deployment::product_name, error);
  // NOLINTNEXTLINE(concurrency-mt-unsafe): start failures come before any thread of ours runs
  std::exit(main_rules::start_failure_exit_code);
}

shell::HostSettings host_settings(bool start_hidden) {
  const auto id = vediz::deployment::application_identifier;
  const auto data = page::page_data_folder(id);
  const auto cache = page::page_cache_folder(id);
  if (!data || !cache) {
    fail_start("no per-user folder for the page's storage (no absolute home folder)");
  }
  shell::HostSettings settings;
  settings.window = main_rules::main_window_settings();
  settings.page = main_rules::page_source(page::embedded_assets());
  settings.data_folder = *data;
  settings.cache_folder = *cache;
  settings.script_at_document_start = page::page_interface_script(shell::page_post_function());
  settings.automation = environment_variable(automation_variable).value_or("") == "1";
  settings.start_hidden = start_hidden;
  return settings;
}

// Makes this process the running instance, or hands this start to the running one and ends
// here with 0, before any window exists. A running instance out of this start's reach is named
// to the user instead, and this start ends with 0 too.
std::unique_ptr<shell::SingleInstance> claim_single_instance(
    const std::vector<std::string>& arguments) {
  shell::LaterStart this_start{arguments, {}};
  std::error_code ignored;
  this_start.working_directory = vediz::platform::path_text(std::filesystem::current_path(ignored));
  auto claimed = shell::SingleInstance::claim(
      shell::instance_folder(vediz::deployment::application_identifier), this_start);
  if (!claimed) {
    fail_start(claimed.error());
  }
  if (std::holds_alternative<shell::SingleInstance::HandedOver>(claimed.value())) {
    std::exit(0);  // NOLINT(concurrency-mt-unsafe): no other thread exists yet
  }
  if (std::holds_alternative<shell::SingleInstance::RunningAsAdministrator>(claimed.value())) {
    const auto product = vediz::deployment::product_name;
    shell::report_start_notice(product, shell::administrator_instance_notice(product));
    std::exit(0);  // NOLINT(concurrency-mt-unsafe): no other thread exists yet
  }
  return std::get<std::unique_ptr<shell::SingleInstance>>(std::move(claimed).value());
}

}  // namespace

int vediz::main::run_desktop_app(const std::vector<std::string>& arguments) {
  auto instance = claim_single_instance(arguments);

  auto created = shell::create_window_host(host_settings(main_rules::started_at_login(arguments)));
  if (!created) {
    fail_start(created.error());
  }
  std::shared_ptr<shell::WindowHost> host = std::move(created).value();

  // Replies and events gather in the outbox from any thread; the UI thread turns each batch
  // into one script for the page. The bridge is made after the outbox it reads; main's locals
  // live until the process ends, so the wake-up may refer to it.
  std::shared_ptr<page::PageBridge> bridge;
  auto outbox = std::make_shared<page::PageOutbox>([host, &bridge] {
    host->post_to_ui_thread([host, &bridge] {
      const auto script = bridge->take_delivery_script();
      if (!script.empty()) {
        host->evaluate_page_script(script);
      }
    });
  });
  auto app = std::make_shared<vediz::commands::AppHandle>(
      [outbox](std::string_view channel, std::string payload) {
        outbox->post(page::PageOutbox::Emission{std::string(channel), std::move(payload)});
      });

  // This program, started at login with the one argument it reads. Without its own path it
  // cannot register itself, and the page shows no switch for it.
  if (auto program = vediz::platform::current_executable_path()) {
    app->use_login_start({std::string(main_rules::login_start_value_name),
                          std::string(vediz::deployment::application_identifier),
                          std::string(vediz::deployment::product_name), std::move(*program),
                          std::string(main_rules::autostart_argument)});
  }

  auto state = std::make_shared<vediz::provider_process::ProviderProcessState>();
  host->on_window_event([host, app, state](shell::WindowEvent& event) {
    main_rules::handle_window_event(*host, *app, *state, event);
  });
  bridge = std::make_shared<page::PageBridge>(*app, *state, outbox);
  host->on_page_message([bridge](std::string_view text) { bridge->receive_page_message(text); });

  // The tray comes with the window; without it the app could not be ended, so its failure is
  // fatal, at once for a menu or image that cannot be made, after a long wait for an icon the
  // notification area does not take.
  auto tray = main_rules::setup_tray({host, app, state});
  if (!tray) {
    fail_start(tray.error());
  }

  // Lending that was on when the app last ended (quit, killed, the machine restarted) starts
  // again under the rules, the window shown or not.
  vediz::commands::resume_lending_at_start(*app, *state);

  // A later start brings the window back, unless the system started it at login: then the
  // running instance stays as it is. No other argument and not its folder are used.
  instance->serve([host, app, state](const shell::LaterStart& later) {
    if (main_rules::started_at_login(later.arguments)) {
      return;
    }
    host->post_to_ui_thread(
        [host, app, state] { main_rules::show_main_window(*host, *app, *state); });
  });

  const int exit_code = host->run();
  // The icon leaves the notification area now rather than as a ghost the pointer clears later,
  // and the web view is given a few seconds to write the page's storage. Agent watchers and task
  // threads are not waited for: the agent outlives the app by design.
  tray.value().reset();
  host->shut_down();
  std::fflush(nullptr);  // NOLINT(cert-err33-c): the process ends next; nobody is left to tell
  std::_Exit(exit_code);
}
