/*
 * Lets a running server answer a health check over a Unix domain socket, and holds the client side
 * that asks. The server side accepts a connection, starts writing the answer without reading a
 * request, and goes on accepting. The asking side runs an io_context of its own until a line has
 * arrived, an error has come or the deadline has passed, so it blocks its caller.
 */
#include "native/server/health_socket.h"

#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <system_error>

#include "native/server/sign_in_file.h"

namespace vediz::server {
namespace {

namespace net = boost::asio;
using local = net::local::stream_protocol;

// A status line is a few kilobytes; more is not from our server.
constexpr std::size_t answer_limit = std::size_t{64} * 1024;

// Pending handlers hold a shared pointer to this object, so it lives as long as an accept is
// waiting. It must be owned by a shared_ptr before accept() runs.
class Listener final : public std::enable_shared_from_this<Listener> {
 public:
  Listener(net::io_context& io, std::function<std::string()> answer)
      : acceptor_(io), answer_(std::move(answer)) {}

  Result<void> open(const std::filesystem::path& file) {
    boost::system::error_code error;
    // Only this user's server can have left it: the folder is the user's own.
    std::error_code ignored;
    // bind() fails on a path that exists, so an old file has to go first. A missing file is no
    // error here, and one that cannot be removed shows up as the error from bind().
    std::filesystem::remove(file, ignored);
    acceptor_.open(local(), error);
    if (!error) {
      acceptor_.bind(local::endpoint(file.string()), error);
    }
    if (!error) {
      acceptor_.listen(net::socket_base::max_listen_connections, error);
    }
    if (error) {
      return Failure{"cannot answer health checks on " + file.string() + ": " + error.message()};
    }
    return {};
  }

  void accept() {
    acceptor_.async_accept(
        [self = shared_from_this()](boost::system::error_code error, local::socket socket) {
          if (error == net::error::operation_aborted) {
            return;
          }
          if (!error) {
            auto peer = std::make_shared<local::socket>(std::move(socket));
            // The write only refers to these bytes, so its handler holds the text and the socket
            // until it is done; letting go of the last reference then closes the socket.
            auto text = std::make_shared<std::string>(self->answer_() + "\n");
            net::async_write(*peer, net::buffer(*text),
                             [peer, text](boost::system::error_code, std::size_t) {
                               boost::system::error_code ignored;
                               peer->shutdown(local::socket::shutdown_both, ignored);
                             });
          }
          self->accept();
        });
  }

  void stop_listening() {
    net::post(acceptor_.get_executor(), [self = shared_from_this()] {
      boost::system::error_code ignored;
      self->acceptor_.close(ignored);
    });
  }

 private:
  local::acceptor acceptor_;
  std::function<std::string()> answer_;
};

}  // namespace

std::optional<std::filesystem::path> health_socket_file() {
  const auto sign_in = sign_in_file();
  if (!sign_in) {
    return std::nullopt;
  }
  return sign_in->parent_path() / "server-health";
}

Result<std::unique_ptr<HealthListener>> start_health_listener(net::io_context& io,
                                                              const std::filesystem::path& file,
                                                              std::function<std::string()> answer) {
  auto listener = std::make_shared<Listener>(io, std::move(answer));
  if (auto opened = listener->open(file); !opened) {
    return opened.failure();
  }
  listener->accept();

  // Dropping the handle does not stop the listener, since the pending accept keeps it alive;
  // stop_listening() has to be called.
  class Handle final : public HealthListener {
   public:
    explicit Handle(std::shared_ptr<Listener> listener) : listener_(std::move(listener)) {}
    void stop_listening() override { listener_->stop_listening(); }

   private:
    std::shared_ptr<Listener> listener_;
  };
  return std::unique_ptr<HealthListener>(std::make_unique<Handle>(std::move(listener)));
}

// The timer and the connect-and-read chain run on one thread, and whichever ends first stops the
// other: the timer closes the socket, the chain cancels the timer. run() returns once both have
// finished, so a quick answer does not wait out `limit`.
Result<std::string> ask_health(const std::filesystem::path& file, std::chrono::milliseconds limit) {
  net::io_context io(1);
  local::socket socket(io);
  net::steady_timer deadline(io, limit);
  net::streambuf answer(answer_limit);
  std::optional<boost::system::error_code> outcome;
  bool timed_out = false;

  deadline.async_wait([&](boost::system::error_code error) {
    if (!error) {
      timed_out = true;
      boost::system::error_code ignored;
      socket.close(ignored);
    }
  });
  socket.async_connect(local::endpoint(file.string()), [&](boost::system::error_code error) {
    if (error) {
      outcome = error;
      deadline.cancel();
      return;
    }
    net::async_read_until(socket, answer, '\n',
                          [&](boost::system::error_code read_error, std::size_t) {
                            outcome = read_error;
                            deadline.cancel();
                          });
  });
  io.run();

  // Tested first, because closing the socket on a timeout also leaves an error in `outcome`.
  if (timed_out) {
    return Failure{"the server at " + file.string() + " did not answer within " +
                   std::to_string(limit.count() / 1000) + " s"};
  }
  if (outcome && *outcome) {
    if (*outcome == net::error::not_found || *outcome == net::error::connection_refused ||
        *outcome == boost::system::errc::no_such_file_or_directory) {
      return Failure{"no server answers at " + file.string()};
    }
    return Failure{"cannot ask the server at " + file.string() + ": " + outcome->message()};
  }
  std::string line(net::buffers_begin(answer.data()), net::buffers_end(answer.data()));
  // The read may take in bytes past the line feed; the cut drops these and the line feed itself,
  // so "ok\n" gives "ok".
  if (const auto end = line.find('\n'); end != std::string::npos) {
    line.resize(end);
  }
  return line;
}

}  // namespace vediz::server
