// The browser tabs of the headless server's load benchmark: readers that listen to the agent's
// events and say they are visible, and one tab that starts the agent and times commands while
// the flood runs. One thread, all sockets on one io_context, so 20 readers keep up on a small
// machine. Prints the figures as one JSON object on standard output.
//
// usage: server_load_clients HOST:PORT COOKIE READERS SECONDS
//   (HOST:PORT as in the sign-in address, COOKIE as `vediz-session=...`)

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::use_awaitable;
using Clock = std::chrono::steady_clock;
using Socket = websocket::stream<beast::tcp_stream>;

// main replaces all four values from the command line, so the defaults never reach a run.
struct Settings {
  std::string address;  // HOST:PORT
  std::string cookie;
  int readers = 20;
  double seconds = 10;
};

// Wall-clock time, because it is compared with the unix times inside the flood lines. Spans and
// round trips use the steady Clock instead, which a clock adjustment cannot bend.
long long unix_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One reader's tally. A negative time means that no flood line has arrived yet.
struct ReaderFigures {
  long long lines = 0;
  double first_line_at = -1;  // seconds since the clients began
  double last_line_at = -1;
  std::vector<double> lag_ms;  // per message: now minus the write time of its newest line
  int skipped_notices = 0;
  bool saw_done = false;
};

// Shared by every coroutine without a lock, since one thread runs them all. The commander polls
// the two reader counters. An empty `failure` at the end means the run succeeded.
struct Run {
  Settings settings;
  Clock::time_point began = Clock::now();
  std::vector<ReaderFigures> readers;
  int readers_ready = 0;
  int readers_done = 0;
  std::vector<double> round_trip_ms;
  std::string failure;
};

// The handshake decorator keeps a reference to `settings`, so they must outlive the handshake;
// they live in main's Run.
asio::awaitable<std::unique_ptr<Socket>> connect(const Settings& settings) {
  auto executor = co_await asio::this_coro::executor;
  const auto colon = settings.address.rfind(':');
  asio::ip::tcp::resolver resolver(executor);
  auto endpoints = co_await resolver.async_resolve(
      settings.address.substr(0, colon), settings.address.substr(colon + 1), use_awaitable);
  auto socket = std::make_unique<Socket>(executor);
  co_await beast::get_lowest_layer(*socket).async_connect(endpoints, use_awaitable);
  beast::get_lowest_layer(*socket).expires_never();
  // The cookie and origin travel in the upgrade request, so the decorator has to be set before the
  // handshake.
  socket->set_option(
      websocket::stream_base::decorator([&settings](websocket::request_type& request) {
        request.set(beast::http::field::cookie, settings.cookie);
        request.set(beast::http::field::origin, "http://" + settings.address);
      }));
  // 256 << 20 is 268,435,456 bytes. A message above the limit fails the read, and a flood can
  // gather many lines into one message.
  socket->read_message_max(256u << 20);
  co_await socket->async_handshake(settings.address, "/bridge", use_awaitable);
  socket->text(true);
  co_return socket;
}

// The caller must keep the returned string alive until its write completes, because asio::buffer
// only points at it.
std::string command(int id, std::string_view name, nlohmann::json args) {
  return nlohmann::json{{"id", id}, {"command", name}, {"args", std::move(args)}}.dump();
}

std::string listen_message(int id) {
  return command(id, "plugin:event|listen", {{"event", "provider-process-event"}, {"handler", 1}});
}

std::string visible_message(int id) {
  return command(id, "provider_set_log_stream_visible", {{"visible", true}});
}

// The control path goes in twice: as the agent's own argument and as the request's `controlPath`.
// stop_message must later name the same path.
std::string start_message(int id, const std::string& control) {
  const nlohmann::json args = {
      "start", "--api-key",    "vdz-load-bench", "--model",
      "m",     "--api-format", "vllm",           "--supervisor-control-path",
      control};
  return command(
      id, "provider_start",
      {{"request", {{"args", args}, {"env", nlohmann::json::object()}, {"controlPath", control}}}});
}

std::string stop_message(int id, const std::string& control) {
  return command(id, "provider_stop",
                 {{"request", {{"controlPath", control}, {"reason", "gui_stop"}}}});
}

/// Reads messages until one carries the reply to `id`; returns that reply.
asio::awaitable<nlohmann::json> reply_to(Socket& socket, int id) {
  // One message holds a list of deliveries. Those that are not the wanted reply are dropped,
  // events included, so a reader uses this only before the agent is started.
  for (;;) {
    beast::flat_buffer buffer;
    co_await socket.async_read(buffer, use_awaitable);
    auto deliveries = nlohmann::json::parse(beast::buffers_to_string(buffer.data()));
    for (auto& delivery : deliveries) {
      if (delivery.value("kind", "") == "reply" && delivery.value("id", -1) == id) {
        co_return delivery;
      }
    }
  }
}

/// Counts the flood lines of one message without parsing it: each reads
/// `flood.line <number> <unix ms> x...`; the newest one's time gives the lag.
void count_flood_lines(std::string_view text, ReaderFigures& figures, double now) {
  constexpr std::string_view marker = "flood.line ";
  long long newest_written = -1;
  for (auto at = text.find(marker); at != std::string_view::npos; at = text.find(marker, at + 1)) {
    const auto number_end = text.find(' ', at + marker.size());
    if (number_end == std::string_view::npos)
      break;
    long long written = 0;
    for (auto digit = number_end + 1;
         digit < text.size() && text[digit] >= '0' && text[digit] <= '9'; ++digit) {
      written = written * 10 + (text[digit] - '0');
    }
    // Overwritten by each later line, so the message's last line gives the lag.
    newest_written = written;
    ++figures.lines;
  }
  // A message without flood lines leaves the times and the lag samples alone. One with many lines
  // adds a single sample.
  if (newest_written >= 0) {
    if (figures.first_line_at < 0)
      figures.first_line_at = now;
    figures.last_line_at = now;
    figures.lag_ms.push_back(static_cast<double>(unix_ms() - newest_written));
  }
  // Counts messages and not notices: two system lines in one message add one. The match is on raw
  // text, so it relies on JSON written without a space after the colon.
  if (text.find("\"stream\":\"system\"") != std::string_view::npos)
    ++figures.skipped_notices;
  if (text.find("agent.flood.done") != std::string_view::npos)
    figures.saw_done = true;
}

// Subscribes, turns the log stream visible, and reports ready only after both replies, so the
// commander cannot start the flood before this tab is listening.
asio::awaitable<void> reader(Run& run, std::size_t index) {
  auto socket = co_await connect(run.settings);
  // Messages are made before each co_await: GCC 12 cannot keep literal initialisers inside one.
  const auto listen = listen_message(1);
  co_await socket->async_write(asio::buffer(listen), use_awaitable);
  co_await reply_to(*socket, 1);
  const auto visible = visible_message(2);
  co_await socket->async_write(asio::buffer(visible), use_awaitable);
  co_await reply_to(*socket, 2);
  ++run.readers_ready;
  // The reference stays valid because main sizes the vector before any coroutine runs and never
  // resizes it.
  auto& figures = run.readers[index];
  beast::flat_buffer buffer;
  while (!figures.saw_done) {
    // async_read appends to the buffer, so without this the earlier messages' lines would be
    // counted again. The allocated memory is kept for the next message.
    buffer.clear();
    co_await socket->async_read(buffer, use_awaitable);
    const auto data = buffer.cdata();
    count_flood_lines({static_cast<const char*>(data.data()), data.size()}, figures,
                      seconds_since(run.began));
  }
  // Counted before the close, so the commander need not wait for the closing handshake.
  ++run.readers_done;
  co_await socket->async_close(websocket::close_code::normal, use_awaitable);
}

// Suspends only the calling coroutine. A thread sleep here would stall every socket, as they share
// one thread.
asio::awaitable<void> pause(std::chrono::milliseconds length) {
  asio::steady_timer timer(co_await asio::this_coro::executor, length);
  co_await timer.async_wait(use_awaitable);
}

asio::awaitable<void> commander(Run& run) {
  auto socket = co_await connect(run.settings);
  while (run.readers_ready < run.settings.readers)
    co_await pause(std::chrono::milliseconds(20));
  int id = 0;
  const auto paths = command(++id, "provider_default_paths", nlohmann::json::object());
  co_await socket->async_write(asio::buffer(paths), use_awaitable);
  // The host chooses the control path. A reply without it throws at the conversion to string,
  // which ends the commander through its completion handler.
  const std::string control = (co_await reply_to(*socket, id))["value"]["supervisorControlPath"];
  const auto start = start_message(++id, control);
  co_await socket->async_write(asio::buffer(start), use_awaitable);
  if (auto started = co_await reply_to(*socket, id); !started.value("ok", false)) {
    run.failure = "the agent did not start: " + started.dump();
    co_return;
  }
  // Snapshots every 50 ms until every reader has the flood's last line, or the time is up.
  const auto deadline = Clock::now() + std::chrono::duration<double>(run.settings.seconds + 30);
  // With SECONDS at 10, the limit falls 40 seconds after the start reply.
  while (run.readers_done < run.settings.readers && Clock::now() < deadline) {
    const auto snapshot = command(++id, "provider_process_snapshot", nlohmann::json::object());
    const auto sent = Clock::now();
    co_await socket->async_write(asio::buffer(snapshot), use_awaitable);
    co_await reply_to(*socket, id);
    // Covers the write, the wait and the parsing of messages up to the reply, plus any time the
    // shared thread spends on readers' messages meanwhile.
    run.round_trip_ms.push_back(
        std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    co_await pause(std::chrono::milliseconds(50));
  }
  // Only recorded, with no early return, so the agent is still told to stop below.
  if (run.readers_done < run.settings.readers)
    run.failure = "not every reader saw the flood's end";
  const auto stop = stop_message(++id, control);
  co_await socket->async_write(asio::buffer(stop), use_awaitable);
  co_await reply_to(*socket, id);
  co_await socket->async_close(websocket::close_code::normal, use_awaitable);
}

// Takes a copy, so sorting leaves the caller's samples in arrival order. No samples give JSON null
// in place of zeros.
nlohmann::json summary(std::vector<double> values) {
  if (values.empty())
    return nullptr;
  std::sort(values.begin(), values.end());
  const auto at = [&values](double fraction) {
    // Picks a real sample without interpolating: of 10 values, 0.5 takes index 5 (the sixth
    // smallest) and 0.95 takes index 9.
    return values[std::min(values.size() - 1, static_cast<std::size_t>(
                                                  static_cast<double>(values.size()) * fraction))];
  };
  return {{"median", at(0.5)}, {"p95", at(0.95)}, {"max", values.back()}, {"count", values.size()}};
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): an exception fails the benchmark, which says so
int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: server_load_clients HOST:PORT COOKIE READERS SECONDS\n";
    return 2;
  }
  Run run;
  run.settings = {argv[1], argv[2], std::stoi(argv[3]), std::stod(argv[4])};
  run.readers.resize(static_cast<std::size_t>(run.settings.readers));
  // Declared after `run` so that it is destroyed first: coroutines still suspended at the end hold
  // references into `run`.
  asio::io_context context;
  // Completion handler of the readers, also used by the commander's. A null pointer means the
  // coroutine ended normally.
  const auto failed = [&run](const std::exception_ptr& error) {
    if (!error)
      return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      if (run.failure.empty())
        run.failure = e.what();
    }
  };
  for (std::size_t index = 0; index < run.readers.size(); ++index) {
    // Only queues the coroutine; nothing runs until context.run().
    asio::co_spawn(context, reader(run, index), failed);
  }
  asio::co_spawn(context, commander(run), [&](const std::exception_ptr& error) {
    failed(error);
    context.stop();  // readers still waiting after a failure end with the run
  });
  context.run();

  nlohmann::json readers = nlohmann::json::array();
  std::vector<double> all_lag;
  for (const auto& figures : run.readers) {
    // Zero when no line came or all came in one message, since a message's lines share one arrival
    // time. The rate is then reported as 0.
    const double span = figures.last_line_at - figures.first_line_at;
    readers.push_back(
        {{"lines", figures.lines},
         {"linesPerSecond", span > 0 ? static_cast<double>(figures.lines) / span : 0.0},
         {"skippedNotices", figures.skipped_notices},
         {"lagMs", summary(figures.lag_ms)}});
    // Pools the samples of all readers, so one that received more messages weighs more in the
    // overall lag.
    all_lag.insert(all_lag.end(), figures.lag_ms.begin(), figures.lag_ms.end());
  }
  const nlohmann::json result = {{"readers", readers},
                                 {"roundTripMs", summary(run.round_trip_ms)},
                                 {"lagMs", summary(all_lag)},
                                 {"failure", run.failure}};
  std::cout << result.dump() << std::endl;
  // The figures are printed for a failed run too; the exit status and `failure` tell it apart.
  return run.failure.empty() ? 0 : 1;
}
