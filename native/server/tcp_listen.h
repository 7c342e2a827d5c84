#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace vediz::server {

// Opens, binds and starts listening on one address: reusable at once after a restart, and an IPv6
// address listens for IPv6 only, so "[::1]" never takes IPv4 connections on the side.
boost::system::error_code listen_on(boost::asio::ip::tcp::acceptor& acceptor,
                                    const boost::asio::ip::tcp::endpoint& endpoint);

}  // namespace vediz::server
