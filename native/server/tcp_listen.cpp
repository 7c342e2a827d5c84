/*
 * Takes the acceptor through open, options, bind and listen, skipping what follows a failed step,
 * so the caller gets the first error. The options come before bind because they govern how the
 * address is claimed.
 */
#include "native/server/tcp_listen.h"

#include <boost/asio/ip/v6_only.hpp>

namespace vediz::server {

boost::system::error_code listen_on(boost::asio::ip::tcp::acceptor& acceptor,
                                    const boost::asio::ip::tcp::endpoint& endpoint) {
  namespace net = boost::asio;
  boost::system::error_code error;
  acceptor.open(endpoint.protocol(), error);
  if (!error) {
    acceptor.set_option(net::socket_base::reuse_address(true), error);
  }
  if (!error && endpoint.address().is_v6()) {
    acceptor.set_option(net::ip::v6_only(true), error);
  }
  if (!error) {
    acceptor.bind(endpoint, error);
  }
  if (!error) {
    acceptor.listen(net::socket_base::max_listen_connections, error);
  }
  return error;
}

}  // namespace vediz::server
