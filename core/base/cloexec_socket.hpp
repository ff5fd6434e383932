// TCP listeners and their connections on close-on-exec sockets. Asio makes its sockets with
// socket() and accept(), without the flag, so every program started while they are open
// (the web engine's processes, a desktop program, anything a library starts) would hold
// korvel's listening sockets and connections for as long as it runs.
#pragma once

#include <tuple>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace korvel::base {

// Opens `acceptor` for `protocol` on a new close-on-exec socket, as acceptor.open() would.
void open_cloexec(boost::asio::ip::tcp::acceptor& acceptor, const boost::asio::ip::tcp& protocol,
                  boost::system::error_code& ec);

// Waits for the next connection on `acceptor` and accepts it close-on-exec, as
// acceptor.async_accept(executor, …) would: the socket runs on `executor`. Errors as
// async_accept gives them (operation_aborted once the acceptor is closed or cancelled).
boost::asio::awaitable<std::tuple<boost::system::error_code, boost::asio::ip::tcp::socket>>
accept_cloexec(boost::asio::ip::tcp::acceptor& acceptor, boost::asio::any_io_executor executor);

// The same on the acceptor's own executor.
boost::asio::awaitable<std::tuple<boost::system::error_code, boost::asio::ip::tcp::socket>>
accept_cloexec(boost::asio::ip::tcp::acceptor& acceptor);

}  // namespace korvel::base
