/*
 * Serves the metrics text over plain HTTP. A listener accepts connections and hands each one to an
 * exchange of its own, which reads a request, lets metrics_reply() judge it, writes one response
 * and ends. The token and the render function sit in one constant object that the listener and the
 * exchanges share. Pending handlers hold shared pointers to their object, so an exchange is freed
 * once its last handler is done.
 */
#include "native/server/metrics_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>

#include "native/server/metrics_access.h"
#include "native/server/metrics_text.h"
#include "native/server/tcp_listen.h"

namespace vediz::server {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// A scrape is one short request: anything longer is not Prometheus.
constexpr std::size_t header_limit = std::size_t{8} * 1024;
// A request that brings a body fails in the parser, and read() then drops the connection without a
// reply.
constexpr std::size_t body_limit = 0;
constexpr auto request_timeout = std::chrono::seconds(10);

struct Settings {
  std::optional<std::string> token;
  std::function<std::string()> render;
};

class Exchange final : public std::enable_shared_from_this<Exchange> {
 public:
  Exchange(tcp::socket socket, const std::shared_ptr<const Settings>& settings)
      : stream_(std::move(socket)), settings_(settings) {
    parser_.header_limit(header_limit);
    parser_.body_limit(body_limit);
  }

  void read() {
    // Set once and not renewed, so the ten seconds cover reading the request and writing the
    // response together.
    stream_.expires_after(request_timeout);
    http::async_read(stream_, buffer_, parser_,
                     [self = shared_from_this()](beast::error_code error, std::size_t) {
                       if (!error) {
                         self->answer();
                       }
                     });
  }

 private:
  void answer() {
    const auto& request = parser_.get();
    // Holds views into the request, which stays in `parser_` while this method runs.
    MetricsRequest asked;
    asked.method = request.method_string();
    asked.target = request.target();
    if (const auto found = request.find(http::field::authorization); found != request.end()) {
      asked.authorization = found->value();
    }
    asked.upgrade = request.find(http::field::upgrade) != request.end();

    response_.version(11);
    response_.keep_alive(false);
    response_.set(http::field::cache_control, "no-store");
    switch (metrics_reply(asked, settings_->token)) {
      case MetricsReply::metrics:
        response_.result(http::status::ok);
        response_.set(http::field::content_type, metrics_content_type);
        // Rendered for a HEAD as well, so that its Content-Length is that of the text a GET would
        // get.
        response_.body() = settings_->render();
        break;
      case MetricsReply::not_found:
        response_.result(http::status::not_found);
        response_.set(http::field::content_type, "text/plain; charset=utf-8");
        response_.body() = "not found\n";
        break;
      case MetricsReply::not_allowed:
        response_.result(http::status::method_not_allowed);
        response_.set(http::field::allow, "GET, HEAD");
        response_.set(http::field::content_type, "text/plain; charset=utf-8");
        response_.body() = "method not allowed\n";
        break;
      case MetricsReply::unauthorized:
        response_.result(http::status::unauthorized);
        response_.set(http::field::www_authenticate, "Bearer");
        response_.set(http::field::content_type, "text/plain; charset=utf-8");
        response_.body() = "unauthorized\n";
        break;
    }
    // Needs the final body, from whose size it sets Content-Length.
    response_.prepare_payload();
    // The split serializer stops after the header, so the body set above is not sent. The
    // serializer refers to `response_`, and both have to outlive the asynchronous write, hence
    // they are members.
    if (request.method() == http::verb::head) {
      serializer_.emplace(response_);
      serializer_->split(true);
      http::async_write_header(
          stream_, *serializer_,
          [self = shared_from_this()](beast::error_code, std::size_t) { self->finished(); });
      return;
    }
    http::async_write(
        stream_, response_,
        [self = shared_from_this()](beast::error_code, std::size_t) { self->finished(); });
  }

  // Ends the sending side, which tells the client that the response is complete. The socket closes
  // when the handler lets go of the exchange.
  void finished() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  beast::tcp_stream stream_;
  std::shared_ptr<const Settings> settings_;
  beast::flat_buffer buffer_{header_limit};
  http::request_parser<http::empty_body> parser_;
  http::response<http::string_body> response_;
  std::optional<http::response_serializer<http::string_body>> serializer_;
};

class Listener final : public std::enable_shared_from_this<Listener> {
 public:
  Listener(net::io_context& io, std::shared_ptr<const Settings> settings)
      : io_(io), acceptor_(net::make_strand(io)), settings_(std::move(settings)) {}

  Result<void> open(const ListenAddress& address) {
    beast::error_code error;
    tcp::resolver resolver(io_);
    // The port is passed as digits, and numeric_service keeps the resolver from looking it up as a
    // service name. The lookup blocks, and only the first address found is used.
    const auto results = resolver.resolve(address.host, std::to_string(address.port),
                                          tcp::resolver::numeric_service, error);
    if (error || results.empty()) {
      return Failure{"--metrics-address: cannot resolve " + address.host + ": " +
                     (error ? error.message() : "no address")};
    }
    const tcp::endpoint endpoint = results.begin()->endpoint();
    error = listen_on(acceptor_, endpoint);
    if (error) {
      return Failure{"cannot serve metrics on " + endpoint.address().to_string() + ":" +
                     std::to_string(endpoint.port()) + ": " + error.message()};
    }
    return {};
  }

  void accept() {
    // Gives the new socket a strand of its own, so the handlers of one exchange do not run at the
    // same time.
    acceptor_.async_accept(net::make_strand(io_), [self = shared_from_this()](
                                                      beast::error_code error, tcp::socket socket) {
      if (error == net::error::operation_aborted) {
        return;
      }
      if (!error) {
        std::make_shared<Exchange>(std::move(socket), self->settings_)->read();
      }
      self->accept();
    });
  }

  // Gives the port actually bound, which is how a caller learns it after asking for port 0. The
  // acceptor must still be open, or local_endpoint() throws.
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  void stop_listening() {
    // Posted to the acceptor's strand, so the close cannot run at the same time as the accept
    // handler, whichever thread calls.
    net::post(acceptor_.get_executor(), [self = shared_from_this()] {
      beast::error_code ignored;
      self->acceptor_.close(ignored);
    });
  }

 private:
  net::io_context& io_;
  tcp::acceptor acceptor_;
  std::shared_ptr<const Settings> settings_;
};

}  // namespace

Result<std::unique_ptr<MetricsServer>> start_metrics_server(net::io_context& io,
                                                            const ListenAddress& address,
                                                            std::optional<std::string> token,
                                                            std::function<std::string()> render) {
  auto settings = std::make_shared<const Settings>(Settings{std::move(token), std::move(render)});
  auto listener = std::make_shared<Listener>(io, std::move(settings));
  if (auto opened = listener->open(address); !opened) {
    return opened.failure();
  }
  listener->accept();

  // The handle only passes calls on: destroying it leaves the listener running, because the
  // pending accept owns a reference too.
  class Handle final : public MetricsServer {
   public:
    explicit Handle(std::shared_ptr<Listener> listener) : listener_(std::move(listener)) {}
    std::uint16_t port() const override { return listener_->port(); }
    void stop_listening() override { listener_->stop_listening(); }

   private:
    std::shared_ptr<Listener> listener_;
  };
  return std::unique_ptr<MetricsServer>(std::make_unique<Handle>(std::move(listener)));
}

}  // namespace vediz::server
