/*
 * Creates TCP descriptors with raw socket() and accept4(), which set close-on-exec in the same
 * call, so a program started from another thread cannot slip in between creation and flag. Asio
 * takes each descriptor over through assign(); until that succeeds it belongs to this code, which
 * closes it on failure.
 */
#include "core/base/cloexec_socket.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace korvel::base {

namespace asio = boost::asio;
using asio::ip::tcp;

void open_cloexec(tcp::acceptor& acceptor, const tcp& protocol, boost::system::error_code& ec) {
  int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
  if (fd < 0) {
    ec.assign(errno, boost::system::system_category());
    return;
  }
  acceptor.assign(protocol, fd, ec);
  if (ec) ::close(fd);
}

asio::awaitable<std::tuple<boost::system::error_code, tcp::socket>> accept_cloexec(
    tcp::acceptor& acceptor, asio::any_io_executor executor) {
  tcp::socket socket(executor);
  boost::system::error_code ec;
  // Another thread may take the connection between the wake and the accept: the listener
  // does not block, so that costs one more wait.
  acceptor.native_non_blocking(true, ec);
  while (!ec) {
    std::tie(ec) =
        co_await acceptor.async_wait(tcp::acceptor::wait_read, asio::as_tuple(asio::use_awaitable));
    if (ec) break;
    int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      // assign() needs to know whether the connection is IPv4 or IPv6, which the listener's own
      // address tells.
      const tcp protocol = acceptor.local_endpoint(ec).protocol();
      if (!ec) socket.assign(protocol, fd, ec);
      if (ec) ::close(fd);
      break;
    }
    // ec is still clear here, so the loop waits again; any other errno ends it below and the
    // socket is returned unopened.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
    // ECONNABORTED compares equal to asio::error::connection_aborted, as accept gives it.
    ec.assign(errno, boost::system::system_category());
  }
  co_return std::tuple{ec, std::move(socket)};
}

asio::awaitable<std::tuple<boost::system::error_code, tcp::socket>> accept_cloexec(
    tcp::acceptor& acceptor) {
  asio::any_io_executor executor = acceptor.get_executor();
  co_return co_await accept_cloexec(acceptor, executor);
}

}  // namespace korvel::base
