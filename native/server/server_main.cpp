// The headless server: the desktop app's page and command table served to browsers, for
// machines without a display. See the README's "Headless server" section.

#include <openssl/rand.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "native/commands/app_handle.h"
#include "native/commands/unattended_lending.h"
#include "native/platform/environment.h"
#include "native/platform/error.h"
#include "native/platform/owner_only_file.h"
#include "native/provider_process/key_store.h"
#include "native/provider_process/log_gate.h"
#include "native/provider_process/profile_record.h"
#include "native/provider_process/stop.h"
#include "native/server/connection_hub.h"
#include "native/server/health_socket.h"
#include "native/server/metrics_server.h"
#include "native/server/metrics_text.h"
#include "native/server/page_document.h"
#include "native/server/server_options.h"
#include "native/server/server_status.h"
#include "native/server/sign_in_file.h"
#include "native/server/status_source.h"
#include "native/server/web_server.h"

namespace {

namespace net = boost::asio;
namespace pp = vediz::provider_process;
using namespace vediz::server;

// A health check answers within this, even when the server hangs.
constexpr auto health_check_limit = std::chrono::seconds(5);

// How long stopping the server waits for a running agent to end after asking it to.
constexpr auto agent_stop_wait = std::chrono::seconds(20);

int fail(const std::string& text, int code) {
  std::cerr << "quillon-server: " << text << '\n';
  return code;
}

// 256 bits from the system's generator, as hex: safe in a URL and a cookie as they stand.
std::optional<std::string> random_secret() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    return std::nullopt;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 0xf];
  }
  return text;
}

std::string url_host(const std::string& host) {
  return host.find(':') == std::string::npos ? host : "[" + host + "]";
}

int print_sign_in_address() {
  const auto file = sign_in_file();
  if (!file) {
    return fail("no runtime or data folder to look for a running server in", 1);
  }
  auto address = vediz::platform::read_owner_only_file(*file);
  if (!address) {
    return fail(address.error(), 1);
  }
  if (!address->has_value()) {
    return fail("no server runs for this user (" + file->string() + " does not exist)", 1);
  }
  std::cout << **address << std::endl;
  return 0;
}

int check_health(bool ready) {
  const auto file = health_socket_file();
  if (!file) {
    return fail("unhealthy: no runtime or data folder to look for a running server in", 1);
  }
  auto answer = ask_health(*file, health_check_limit);
  if (!answer) {
    return fail("unhealthy: " + answer.error(), 1);
  }
  auto status = parse_status_json(*answer);
  if (!status) {
    return fail("unhealthy: " + status.error(), 1);
  }
  const auto verdict = judge_health(*status, ready ? Probe::ready : Probe::alive);
  if (!verdict.healthy) {
    return fail("unhealthy: " + verdict.line, 1);
  }
  std::cout << "healthy: " << verdict.line << std::endl;
  return 0;
}

// Asks a running agent to stop and waits a bounded time for it; never ends it by force.
void stop_agent(pp::ProviderProcessState& state) {
  const auto asked = pp::request_stop_for_exit(state, "app_exit");
  if (!asked) {
    std::cout << "stopping: cannot ask the agent to stop: " << asked.error() << std::endl;
    return;
  }
  if (!*asked) {
    return;
  }
  auto running_pid = [&state]() -> std::optional<std::uint32_t> {
    auto record = state.supervisor.lock();
    return record ? (*record)->pid : std::nullopt;
  };
  const auto pid = running_pid();
  if (!pid) {
    return;
  }
  std::cout << "stopping: waiting for the agent (pid " << *pid << ")" << std::endl;
  const auto deadline = std::chrono::steady_clock::now() + agent_stop_wait;
  while (running_pid() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (running_pid()) {
    std::cout << "stopping: the agent (pid " << *pid << ") has not ended after "
              << agent_stop_wait.count() << " s; it is left to the service manager" << std::endl;
  } else {
    std::cout << "stopping: the agent has ended" << std::endl;
  }
}

int serve(const std::vector<std::string>& arguments) {
  auto options = parse_server_options(arguments);
  if (!options) {
    std::cerr << "quillon-server: " << options.error() << '\n' << usage_text();
    return 2;
  }
  if (options->print_help) {
    std::cout << help_text();
    return 0;
  }
  if (options->print_sign_in_address) {
    return print_sign_in_address();
  }
  if (options->health_check) {
    return check_health(options->health_check_ready);
  }
  std::optional<std::string> metrics_token;
  if (options->metrics_token_file) {
    auto token = load_metrics_token(*options->metrics_token_file);
    if (!token) {
      return fail(token.error(), 2);
    }
    metrics_token = std::move(*token);
  }

  // A managed profile that cannot be used stops the start before anything else: the service
  // manager shows the one line naming the file and the field.
  std::optional<pp::ManagedProfile> managed;
  if (const auto profile_file = managed_profile_file(*options)) {
    auto read = pp::read_managed_profile(*profile_file);
    if (!read) {
      return fail(read.error(), 2);
    }
    managed = std::move(*read);
  }

  auto page = load_page_files();
  if (!page) {
    return fail(page.error(), 1);
  }
  const auto access_token = random_secret();
  const auto session_secret = random_secret();
  if (!access_token || !session_secret) {
    return fail("the system's random generator failed", 1);
  }

  net::io_context io(1);
  auto hub = std::make_shared<ConnectionHub>();
  auto app = std::make_shared<vediz::commands::AppHandle>(
      [hub](std::string_view channel, std::string payload) {
        hub->broadcast(channel, std::move(payload));
      });
  // Under a batch scheduler a preemption signals the agent too; the server's own stop (the
  // control file, then a bounded wait) is the one that lets it drain.
  app->hold_agent_termination_signals();
  auto keys = pp::choose_headless_key_store();
  std::cout << "keys: " << keys.description() << std::endl;
  app->use_key_store(std::move(keys));
  if (managed) {
    std::cout << "profile: managed by " << pp::path_text(managed->file) << std::endl;
    app->use_managed_profile(std::move(*managed));
  } else {
    std::cout << "profile: kept by the server, shared by every browser" << std::endl;
  }
  auto state = std::make_shared<pp::ProviderProcessState>();
  // No page looks yet: hold the agent's lines back until one does.
  (void)pp::set_log_stream_visible(*app, *state, false);

  ServerShared shared{*app,
                      *state,
                      *hub,
                      GuardSettings{*access_token, *session_secret, options->tls(),
                                    options->listen.host, options->allowed_hosts},
                      std::move(*page),
                      host_interface_script(),
                      {}};
  auto server = start_web_server(io, shared, *options);
  if (!server) {
    return fail(server.error(), 1);
  }

  const auto port = (*server)->port();
  const std::string address = std::string(options->tls() ? "https://" : "http://") +
                              url_host(options->listen.host) + ":" + std::to_string(port) +
                              "/?token=" + *access_token;
  const auto file = sign_in_file();
  if (file) {
    if (auto written = vediz::platform::write_owner_only_file(*file, address + "\n"); !written) {
      std::cout << "sign-in: cannot keep the address for `quillon-server url`: " << written.error()
                << std::endl;
    }
  }
  // A journal or a container's log is readable by more than the server's user: the token goes
  // only to a terminal, where a person started the server by hand.
  if (vediz::platform::environment_variable("JOURNAL_STREAM") ||
      !vediz::platform::standard_output_is_terminal()) {
    std::cout << "sign-in: run \"quillon-server url\" as the service's user"
              << (file ? ", with the service's folders; the address is in " + file->string() : "")
              << std::endl;
  } else {
    std::cout << "sign-in: " << address << std::endl;
  }
  std::cout << "listening: " << url_host(options->listen.host) << ":" << port << std::endl;

  auto status = std::make_shared<StatusSource>(*app, *state, *hub);
  std::unique_ptr<MetricsServer> metrics;
  if (options->metrics) {
    const bool with_token = metrics_token.has_value();
    auto started = start_metrics_server(io, *options->metrics, std::move(metrics_token),
                                        [status] { return metrics_text(status->status()); });
    if (!started) {
      return fail(started.error(), 1);
    }
    metrics = std::move(*started);
    std::cout << "metrics: " << url_host(options->metrics->host) << ":" << metrics->port()
              << (with_token ? " (bearer token)" : "") << std::endl;
  }
  const auto health_file = health_socket_file();
  std::unique_ptr<HealthListener> health;
  if (health_file) {
    auto started =
        start_health_listener(io, *health_file, [status] { return status_json(status->status()); });
    if (started) {
      health = std::move(*started);
    } else {
      std::cout << "health: " << started.error() << std::endl;
    }
  }

  // Lending that was on when the server last ended starts again, and a managed profile lends
  // from the start, with no browser; the journal hears how it went.
  vediz::commands::resume_lending_at_start(
      *app, *state, [](const std::string& line) { std::cout << "lending: " << line << std::endl; });

  net::signal_set signals(io, SIGINT, SIGTERM);
  std::thread stopper;
  signals.async_wait([&](boost::system::error_code error, int) {
    if (error) {
      return;
    }
    (*server)->stop_listening();
    if (metrics) {
      metrics->stop_listening();
    }
    // The wait runs beside the I/O loop, so the pages still see the agent stop; without a
    // thread for it the agent is still asked to stop, and the pages see nothing more.
    auto stop = [&io, app, state] {
      // The rules must not start the agent again behind the stop.
      app->end_lending();
      stop_agent(*state);
      io.stop();
    };
    try {
      stopper = std::thread(stop);
    } catch (const std::system_error& failure) {
      std::cout << "stopping: cannot start a thread to wait beside the pages ("
                << vediz::platform::os_error_text(failure.code())
                << "); they see no more until the agent has ended" << std::endl;
      stop();
    }
  });
  io.run();
  if (stopper.joinable()) {
    stopper.join();
  }
  if (file) {
    (void)vediz::platform::remove_owner_only_file(*file);
  }
  if (health) {
    (void)vediz::platform::remove_owner_only_file(*health_file);
  }
  std::cout.flush();
  // Agent threads may still be waiting on a child left running; they end with the process.
  std::_Exit(EXIT_SUCCESS);
}

}  // namespace

int main(int argc, char** argv) {
  // The I/O objects throw when the system refuses them (no descriptor left, no signal
  // handler): that ends the server as any other failed start does, with the reason.
  try {
    return serve(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& error) {
    return fail(error.what(), 1);
  }
}
