/*
 * Serves the embedded page and its bridge over plain HTTP or TLS. Listener accepts a connection
 * and, after the handshake if TLS is set up, gives the stream to an HttpSession, which judges and
 * answers one request after another. A request judged open_bridge moves the stream on to a
 * BridgeSession, which carries page messages in and events out. Sessions live by the shared
 * pointer in their pending handlers, so one with nothing pending is destroyed. ServerShared is
 * held by reference and must outlive them all.
 */
#include "native/server/web_server.h"

#include <openssl/ssl.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <optional>

#include "native/commands/command_requests.h"
#include "native/page/asset_table.h"
#include "native/page/page_bridge.h"
#include "native/provider_process/link_opener.h"
#include "native/provider_process/log_gate.h"
#include "native/provider_process/process_events.h"
#include "native/server/page_document.h"
#include "native/server/tcp_listen.h"

namespace vediz::server {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
namespace pp = provider_process;

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// Requests carry no body worth more than this; a page message is far below the socket's cap.
constexpr std::size_t request_header_limit = std::size_t{16} * 1024;
constexpr std::size_t request_body_limit = std::size_t{16} * 1024;
constexpr std::size_t page_message_limit = std::size_t{1024} * 1024;
constexpr auto request_timeout = std::chrono::seconds(30);
// What one page may have waiting before its events are dropped: some fifteen thousand log lines,
// many times the 500 its log view keeps.
constexpr std::size_t page_event_bytes_limit = std::size_t{2} << 20;
// A page that sends calls but never reads their answers is not a page; it is closed once they
// hold as much as its events may.
constexpr std::size_t unread_reply_bytes_limit = page_event_bytes_limit;
// A delivery goes out as frames of about this size, made from the shared event texts as each
// frame is sent: a page's write costs this much of its own, however long the delivery.
constexpr std::size_t delivery_frame_bytes = std::size_t{64} * 1024;
// The events one delivery takes from the page's outbox: they count against the page's bound
// until it is written, so a smaller one leaves more room for what arrives meanwhile.
constexpr std::size_t delivery_event_bytes = std::size_t{256} * 1024;

// The view points into the request and is valid no longer than it. A missing field gives nullopt,
// an empty one an empty view, and of a repeated field the first counts.
std::optional<std::string_view> header(const Request& request, http::field field) {
  const auto found = request.find(field);
  if (found == request.end()) {
    return std::nullopt;
  }
  return std::string_view(found->value().data(), found->value().size());
}

// The facts borrow their text from the request, so they must be used before it is moved or
// destroyed; on_read judges first and moves the request afterwards.
RequestFacts facts_of(const Request& request) {
  return RequestFacts{
      std::string_view(request.method_string().data(), request.method_string().size()),
      std::string_view(request.target().data(), request.target().size()),
      header(request, http::field::host),
      header(request, http::field::origin),
      header(request, http::field::cookie),
      websocket::is_upgrade(request),
  };
}

// Refusals get these too. no-store keeps the page and the redirect that sets the session cookie
// out of caches, and DENY stops a browser from showing the page inside a frame.
void add_common_headers(Response& response) {
  response.set(http::field::server, "quillon-server");
  response.set(http::field::cache_control, "no-store");
  response.set("Referrer-Policy", "no-referrer");
  response.set("X-Content-Type-Options", "nosniff");
  response.set("X-Frame-Options", "DENY");
}

// Turns a verdict into a complete response. HttpSession takes open_bridge elsewhere before it
// calls this, so from there only the other verdicts arrive.
Response make_response(const Request& request, const Decision& decision,
                       const ServerShared& shared) {
  Response response;
  response.version(request.version());
  // Follows the client's wish. As a length is set below, need_eof() is true exactly when
  // keep-alive is off, and HttpSession then shuts the connection down after the write.
  response.keep_alive(request.keep_alive());
  add_common_headers(response);
  std::string body;
  std::string media_type = "text/plain; charset=utf-8";
  switch (decision.verdict) {
    case Verdict::sign_in:
      // See Other makes the browser go on with a GET of "/", so the page is loaded from there with
      // the cookie set here and not from the sign-in address.
      response.result(http::status::see_other);
      response.set(http::field::location, "/");
      response.set(http::field::set_cookie, session_cookie(shared.guard));
      break;
    case Verdict::serve:
      response.result(http::status::ok);
      // The script comes from ServerShared and not from the embedded assets, so its path is
      // matched before the asset lookup.
      if (decision.path == host_interface_path) {
        body = shared.interface_script;
        media_type = "text/javascript; charset=utf-8";
      } else {
        // Two lookups: find_asset settles which asset the requested path means, and shared.page
        // holds the content to send under that asset's own path. A miss in either gives 404.
        const auto* asset = page::find_asset(page::embedded_assets(), decision.path);
        const auto file = asset ? shared.page.find(asset->path) : shared.page.end();
        if (file == shared.page.end()) {
          response.result(http::status::not_found);
          body = "not found\n";
        } else {
          body = file->second.content;
          media_type = file->second.media_type;
        }
      }
      break;
    case Verdict::refuse:
    case Verdict::open_bridge:
      response.result(static_cast<http::status>(decision.status));
      body = decision.text;
      break;
  }
  response.set(http::field::content_type, media_type);
  // Taken before the body is moved away. For a HEAD request on a 500-byte file the body stays
  // empty while Content-Length still says 500, as a GET would.
  const auto size = body.size();
  if (request.method() != http::verb::head) {
    response.body() = std::move(body);
  }
  response.content_length(size);
  return response;
}

// `owner` holds the stream: an asynchronous close must keep it alive until its handler runs.
void shut_down(PlainStream& stream, const std::shared_ptr<void>&) {
  // Closes the sending side only, so the peer reads the last response and then the end of the
  // stream. The call is synchronous and needs no owner to wait for it.
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

void shut_down(TlsStream& stream, std::shared_ptr<void> owner) {
  // Close-notify is a courtesy; a peer that will not answer it must not hold the connection.
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(5));
  stream.async_shutdown([owner = std::move(owner)](beast::error_code) {});
}

// Tells the user that the page received too slowly, how many events were skipped and that the
// state was synchronised again; resync() sends it as a log line.
std::string dropped_notice(std::uint64_t dropped) {
  return "本页接收过慢，跳过了 " + std::to_string(dropped) + " 条事件；状态已重新同步。";
}

// One browser tab's bridge: page messages in, deliveries out, on the I/O thread.
template <class Stream>
class BridgeSession : public std::enable_shared_from_this<BridgeSession<Stream>> {
 public:
  BridgeSession(Stream&& stream, ServerShared& shared)
      : socket_(std::move(stream)), shared_(shared) {}

  // HttpSession has already read the upgrade request, so it is passed in and not read from the
  // socket. The suggested settings bring a handshake timeout, an idle timeout and keep-alive
  // pings, which replace the stream timer HttpSession turned off.
  void accept(Request request) {
    socket_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    socket_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
      response.set(http::field::server, "quillon-server");
    }));
    // A longer message fails the read, and on_read then ends the session.
    socket_.read_message_max(page_message_limit);
    // Frames are cut by flush(); Beast's own cutting would send a system call per 4 KiB.
    socket_.auto_fragment(false);
    socket_.async_accept(
        request, beast::bind_front_handler(&BridgeSession::on_accept, this->shared_from_this()));
  }

 private:
  // Builds the outbox, then the bridge on top of it with its local answers and drop report, and
  // only then joins the hub and starts reading. A failed handshake returns before anything is
  // registered, so there is nothing to undo.
  void on_accept(beast::error_code error) {
    if (error) {
      return;
    }
    // The wake-up only posts, so flush() runs on the socket's executor, in turn with the read and
    // write handlers. The pointer is weak because the session owns the outbox: a strong one would
    // form a cycle and keep a closed tab's session alive. A late wake-up finds no session and does
    // nothing.
    std::weak_ptr<BridgeSession> weak = this->shared_from_this();
    auto executor = socket_.get_executor();
    outbox_ = std::make_shared<page::PageOutbox>(
        [weak, executor] {
          net::post(executor, [weak] {
            if (auto session = weak.lock()) {
              session->flush();
            }
          });
        },
        page_event_bytes_limit);
    bridge_.emplace(shared_.app, shared_.state, outbox_);
    // Answered here because visibility is counted per tab, and this session knows its own id.
    bridge_->answer_locally("provider_set_log_stream_visible",
                            [this](const nlohmann::json& arguments) {
                              return set_visible(arguments.at("visible").get<bool>());
                            });
    bridge_->answer_locally(
        "open_external_url", [](const nlohmann::json& arguments) -> commands::CommandReply {
          // The browser opens it; this machine may have no screen at all.
          const auto allowed = pp::check_external_url(arguments.at("url").get<std::string>());
          // The address is only checked here: a failure goes back to the page as the answer, and
          // null tells it that the address passed.
          if (!allowed) {
            return allowed.failure();
          }
          return nlohmann::ordered_json(nullptr);
        });
    bridge_->report_drops_with([this](std::uint64_t dropped) { return resync(dropped); });
    // The id names this tab both in the hub and in the shared visibility record; finish() takes it
    // out of both.
    id_ = shared_.hub.add(outbox_);
    socket_.text(true);
    read();
  }

  commands::CommandReply set_visible(bool visible) {
    // Tabs share one log stream, so the agent's side is told only when set() reports a change;
    // otherwise the call succeeds at once.
    const auto change = shared_.visibility.set(id_, visible);
    if (change) {
      auto applied = pp::set_log_stream_visible(shared_.app, shared_.state, *change);
      if (!applied) {
        return applied.failure();
      }
    }
    return commands::CommandReply(nlohmann::ordered_json(nullptr));
  }

  // The notice, then the agent's current state, so the page is right again at once.
  std::vector<page::PageOutbox::Emission> resync(std::uint64_t dropped) {
    const std::string channel(pp::provider_event_channel);
    std::vector<page::PageOutbox::Emission> emissions;
    emissions.push_back(
        {channel, pp::to_json_text(pp::LogEvent{pp::system_stream, dropped_notice(dropped)})});
    if (auto record = shared_.state.supervisor.lock()) {
      // Without both a pid and a runtime there is no state to repeat, and the page gets the notice
      // alone.
      if ((*record)->pid && (*record)->runtime) {
        emissions.push_back({channel, pp::to_json_text(pp::RuntimeStateEvent{
                                          *(*record)->pid, *(*record)->runtime})});
      }
    }
    return emissions;
  }

  // One read is pending at a time, and its handler's shared pointer keeps an otherwise idle
  // session alive.
  void read() {
    socket_.async_read(
        incoming_, beast::bind_front_handler(&BridgeSession::on_read, this->shared_from_this()));
  }

  // An error here includes the page closing its side. No further read is started then, so the
  // session is released once a write still under way has ended.
  void on_read(beast::error_code error, std::size_t) {
    if (error) {
      finish();
      return;
    }
    // Checked before the new message is handled: with more than 2 MiB of answers unread, the
    // message is discarded and the page closed. finish() comes first so that flush() starts no
    // further frame beside the close.
    if (outbox_->waiting_reply_bytes() > unread_reply_bytes_limit) {
      finish();
      socket_.async_close(websocket::close_code::policy_error,
                          [self = this->shared_from_this()](beast::error_code) {});
      return;
    }
    const auto text = beast::buffers_to_string(incoming_.data());
    // Without this the next message would be appended to this one in the buffer.
    incoming_.consume(incoming_.size());
    bridge_->receive_page_message(text);
    read();
  }

  // One frame of the delivery under way, or of the next one once it is out; taking the next
  // lets the outbox count the last as delivered.
  void flush() {
    // Only one write may be under way on the socket. A wake-up that arrives during a write can
    // simply return, because the write's handler calls flush() again and picks up what is waiting.
    if (writing_ || finished_) {
      return;
    }
    if (!delivery_under_way_) {
      delivery_ = bridge_->take_delivery(delivery_event_bytes);
      if (delivery_.empty()) {
        outgoing_ = std::string();  // an idle page keeps no frame buffer
        return;
      }
    }
    // Safe to change only because no write is under way: the socket reads from this string until
    // the handler runs. clear() keeps the capacity, so successive frames reuse the buffer.
    outgoing_.clear();
    // The result says whether more of the delivery remains, and its negation below marks the final
    // frame. A delivery of some 150 KiB goes out as three frames, the first two not final, and the
    // page receives one message.
    delivery_under_way_ = delivery_.write_next(outgoing_, delivery_frame_bytes);
    writing_ = true;
    socket_.async_write_some(
        !delivery_under_way_, net::buffer(outgoing_),
        [self = this->shared_from_this()](beast::error_code error, std::size_t) {
          self->writing_ = false;
          if (error) {
            self->finish();
            return;
          }
          self->flush();
        });
  }

  // Failed reads, failed writes and the unread-answer limit all lead here, so the flag lets the
  // body run once. It also stops flush(). If this tab's leaving changes the overall log
  // visibility, the agent's side is told; a failure is ignored, as no page is left to hear it.
  void finish() {
    if (finished_) {
      return;
    }
    finished_ = true;
    shared_.hub.remove(id_);
    if (const auto change = shared_.visibility.remove(id_)) {
      (void)pp::set_log_stream_visible(shared_.app, shared_.state, *change);
    }
  }

  websocket::stream<Stream> socket_;
  ServerShared& shared_;
  std::shared_ptr<page::PageOutbox> outbox_;
  std::optional<page::PageBridge> bridge_;
  std::uint64_t id_ = 0;
  beast::flat_buffer incoming_;
  page::PageDelivery delivery_;
  // True while part of delivery_ is still to be framed; flush() must then go on with it and not
  // take another, or two messages would mix.
  bool delivery_under_way_ = false;
  std::string outgoing_;
  bool writing_ = false;
  bool finished_ = false;
};

// One connection's requests in sequence: the next is read only after the last response is written.
// The session ends on an error, at the end of the stream, after a response that closes the
// connection, or by giving its stream to a bridge.
template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  HttpSession(Stream&& stream, ServerShared& shared)
      : stream_(std::move(stream)), shared_(shared) {}

  void read() {
    // A parser handles one message only, so each request needs a new one. buffer_ is kept, since
    // it may already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(request_header_limit);
    parser_->body_limit(request_body_limit);
    // Set anew for each request. The 30 seconds cover the wait for it as well as its answer, so an
    // idle kept-alive connection ends too.
    beast::get_lowest_layer(stream_).expires_after(request_timeout);
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&HttpSession::on_read, this->shared_from_this()));
  }

 private:
  void on_read(beast::error_code error, std::size_t) {
    // The client closed between requests, so the connection is shut down in order. After other
    // errors the session is just released, which closes the socket.
    if (error == http::error::end_of_stream) {
      shut_down(stream_, this->shared_from_this());
      return;
    }
    if (error) {
      return;
    }
    Request request = parser_->release();
    const auto decision = judge_request(facts_of(request), shared_.guard);
    if (decision.verdict == Verdict::open_bridge) {
      // The websocket stream keeps its own timeouts; left running, the request deadline would cut
      // the bridge after 30 seconds.
      beast::get_lowest_layer(stream_).expires_never();
      std::make_shared<BridgeSession<Stream>>(std::move(stream_), shared_)
          ->accept(std::move(request));
      return;
    }
    // async_write only refers to the response, so the handler holds it until the write is done.
    auto response = std::make_shared<Response>(make_response(request, decision, shared_));
    http::async_write(
        stream_, *response,
        [self = this->shared_from_this(), response](beast::error_code written, std::size_t) {
          if (written) {
            return;
          }
          if (response->need_eof()) {
            shut_down(self->stream_, self);
            return;
          }
          self->read();
        });
  }

  Stream stream_;
  ServerShared& shared_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

// open() must have succeeded before accept() or port() is called, as both need an open acceptor.
class Listener final : public std::enable_shared_from_this<Listener> {
 public:
  Listener(net::io_context& io, ServerShared& shared, std::optional<ssl::context> tls)
      : io_(io), acceptor_(net::make_strand(io)), shared_(shared), tls_(std::move(tls)) {}

  Result<void> open(const tcp::endpoint& endpoint) {
    const beast::error_code error = listen_on(acceptor_, endpoint);
    if (error) {
      return Failure{"cannot listen on " + endpoint.address().to_string() + ":" +
                     std::to_string(endpoint.port()) + ": " + error.message()};
    }
    return {};
  }

  void accept() {
    // Each connection gets a strand of its own, so its handlers never overlap even if several
    // threads run the io_context.
    acceptor_.async_accept(net::make_strand(io_), [self = shared_from_this()](
                                                      beast::error_code error, tcp::socket socket) {
      // Closing the acceptor, as stop_listening() does, aborts the pending accept and ends the
      // loop. After another error there is no socket to serve, and the loop goes on.
      if (error == net::error::operation_aborted) {
        return;
      }
      if (!error) {
        self->serve(std::move(socket));
      }
      self->accept();
    });
  }

  // Asks the socket and not the options, so listening on port 0 gives the port the system chose.
  // It throws once the acceptor is closed, so read it before stop_listening().
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  // Posted to the acceptor's strand because the accept handler uses the acceptor there. The close
  // may therefore happen after this returns, and connections already accepted carry on.
  void stop_listening() {
    net::post(acceptor_.get_executor(), [self = shared_from_this()] {
      beast::error_code ignored;
      self->acceptor_.close(ignored);
    });
  }

 private:
  void serve(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    if (!tls_) {
      std::make_shared<HttpSession<PlainStream>>(std::move(stream), shared_)->read();
      return;
    }
    // The handshake handler owns the stream, so a failed handshake drops the connection by
    // releasing it. The time limit keeps a client that connects and stays silent from holding it
    // open.
    auto tls_stream = std::make_shared<TlsStream>(std::move(stream), *tls_);
    beast::get_lowest_layer(*tls_stream).expires_after(request_timeout);
    tls_stream->async_handshake(
        ssl::stream_base::server, [tls_stream, &shared = shared_](beast::error_code error) {
          if (error) {
            return;
          }
          std::make_shared<HttpSession<TlsStream>>(std::move(*tls_stream), shared)->read();
        });
  }

  net::io_context& io_;
  tcp::acceptor acceptor_;
  ServerShared& shared_;
  std::optional<ssl::context> tls_;
};

// TLS 1.2 suites with forward secrecy and authenticated encryption only, as TLS 1.3's all are:
// no CBC (LUCKY13 and its kin), no static RSA key exchange. For ECDSA and RSA certificates.
constexpr const char* tls12_ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// Both file paths are dereferenced, so they must be set; start_web_server calls this only when
// options.tls() is true.
Result<ssl::context> tls_context(const ServerOptions& options) {
  ssl::context context(ssl::context::tls_server);
  if (SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_cipher_list(context.native_handle(), tls12_ciphers) != 1) {
    return Failure{"the TLS library refuses TLS 1.2 or its AEAD cipher suites"};
  }
  // The server's order, so a client cannot pick the weakest it shares; a client that puts
  // ChaCha20 first (no AES in its hardware) still gets it.
  context.set_options(ssl::context::default_workarounds | ssl::context::no_compression |
                      SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_PRIORITIZE_CHACHA);
  beast::error_code error;
  context.use_certificate_chain_file(options.tls_certificate->string(), error);
  if (error) {
    return Failure{"cannot use the TLS certificate " + options.tls_certificate->string() + ": " +
                   error.message()};
  }
  // The certificate is loaded first, so OpenSSL also refuses here a key that does not belong to
  // it.
  context.use_private_key_file(options.tls_key->string(), ssl::context::pem, error);
  if (error) {
    return Failure{"cannot use the TLS key " + options.tls_key->string() + ": " + error.message()};
  }
  return context;
}

// Resolves synchronously and takes the first result only: a name with both an IPv6 and an IPv4
// address listens on just one of them.
Result<tcp::endpoint> endpoint_of(net::io_context& io, const ListenAddress& address) {
  beast::error_code error;
  tcp::resolver resolver(io);
  const auto results = resolver.resolve(address.host, std::to_string(address.port),
                                        tcp::resolver::numeric_service, error);
  if (error || results.empty()) {
    return Failure{"cannot resolve " + address.host + ": " +
                   (error ? error.message() : "no address")};
  }
  return results.begin()->endpoint();
}

}  // namespace

// Decompresses each asset once, ahead of the requests. One damaged file or a missing document
// fails the whole load, so a partial page is not returned.
Result<std::map<std::string, PageFile, std::less<>>> load_page_files() {
  std::map<std::string, PageFile, std::less<>> files;
  for (const auto& asset : page::embedded_assets()) {
    auto content = page::decompress_asset(asset);
    // Compared before the host interface is put into the document, because that changes the
    // length.
    if (content.size() != asset.plain_size) {
      return Failure{"the embedded page file " + std::string(asset.path) + " is damaged"};
    }
    const std::string media_type(page::media_type_for(asset.path, content));
    if (asset.path == "/index.html") {
      content = document_with_host_interface(content);
    }
    files.emplace(std::string(asset.path), PageFile{std::move(content), media_type});
  }
  if (!files.contains("/index.html")) {
    return Failure{"the embedded page has no document"};
  }
  return files;
}

// Prepares TLS, then the address, then the socket, so a bad certificate is reported before the
// port is taken. Accepting starts only when all three have worked, and connections are served only
// while the caller runs io.
Result<std::unique_ptr<WebServer>> start_web_server(net::io_context& io, ServerShared& shared,
                                                    const ServerOptions& options) {
  std::optional<ssl::context> tls;
  if (options.tls()) {
    auto context = tls_context(options);
    if (!context) {
      return context.failure();
    }
    tls.emplace(std::move(*context));
  }
  auto endpoint = endpoint_of(io, options.listen);
  if (!endpoint) {
    return endpoint.failure();
  }
  auto listener = std::make_shared<Listener>(io, shared, std::move(tls));
  if (auto opened = listener->open(*endpoint); !opened) {
    return opened.failure();
  }
  listener->accept();

  // The caller owns the server through a handle; the accept loop keeps the listener alive.
  class Handle final : public WebServer {
   public:
    explicit Handle(std::shared_ptr<Listener> listener) : listener_(std::move(listener)) {}
    std::uint16_t port() const override { return listener_->port(); }
    void stop_listening() override { listener_->stop_listening(); }

   private:
    // Destroying the handle drops only this reference; the pending accept still holds the
    // listener, so stop_listening() is what ends the accepting.
    std::shared_ptr<Listener> listener_;
  };
  return std::unique_ptr<WebServer>(std::make_unique<Handle>(std::move(listener)));
}

}  // namespace vediz::server
