#include "core/base/loopback_http.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "core/base/cloexec_socket.hpp"

namespace korvel::base {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The accept loop captures the acceptor and the answer function but not this State. If it held a
// reference here, dropping the last handle would not run the destructor and the loop would go on.
struct LoopbackHttpServer::State {
  std::string address;
  std::uint16_t port = 0;
  TaskHandle task;
  ~State() { task.abort(); }
};

const std::string& LoopbackHttpServer::address() const { return state_->address; }
std::uint16_t LoopbackHttpServer::port() const { return state_->port; }
void LoopbackHttpServer::stop() const { state_->task.abort(); }

namespace {

// Caps the streambuf: a head that fills it without a blank line ends the read with an error, and
// the connection closes unanswered.
constexpr std::size_t kMaxHead = 16 * 1024;

// A status outside the list is still sent, only with a generic phrase: 500 gives "HTTP/1.1 500
// Unknown".
std::string_view reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 503: return "Service Unavailable";
  }
  return "Unknown";
}

asio::awaitable<void> answer_one(std::shared_ptr<tcp::socket> socket, const HttpAnswerFn& answer) {
  auto ex = co_await asio::this_coro::executor;
  // A silent client must not hold its connection forever.
  asio::steady_timer limit(ex, std::chrono::seconds(10));
  // Closing the socket makes the pending read fail, which resumes the coroutine and lets it
  // return. Cancelling the timer calls this handler with an error set, so the socket then stays
  // open.
  limit.async_wait([socket](boost::system::error_code ec) {
    if (!ec) {
      boost::system::error_code ignored;
      socket->close(ignored);
    }
  });
  asio::streambuf head(kMaxHead);
  auto got = co_await asio::async_read_until(*socket, head, "\r\n\r\n",
                                             asio::as_tuple(asio::use_awaitable));
  limit.cancel();
  if (std::get<0>(got)) co_return;
  // The read may have pulled in bytes past the blank line; the returned count ends with the
  // delimiter, so only the head is copied.
  std::string text(asio::buffers_begin(head.data()),
                   asio::buffers_begin(head.data()) + std::get<1>(got));
  std::string_view line(text);
  line = line.substr(0, line.find("\r\n"));
  auto first = line.find(' ');
  // For "GET /a?x=1 HTTP/1.1" first is 3 and second is 10, so the method is "GET" and the path
  // "/a". A missing first space is passed on as npos, because npos + 1 would wrap to 0 and restart
  // the search.
  auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  HttpAnswer a{400, "bad request"};
  if (second != std::string_view::npos) {
    std::string_view target = line.substr(first + 1, second - first - 1);
    a = answer(line.substr(0, first), target.substr(0, target.find('?')));
  }
  std::string reply = "HTTP/1.1 " + std::to_string(a.status) + " " + std::string(reason(a.status)) +
                      "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                      std::to_string(a.body.size()) + "\r\nConnection: close\r\n\r\n" + a.body;
  auto written =
      co_await asio::async_write(*socket, asio::buffer(reply), asio::as_tuple(asio::use_awaitable));
  (void)written;
  boost::system::error_code ignored;
  socket->shutdown(tcp::socket::shutdown_both, ignored);
}

}  // namespace

std::expected<LoopbackHttpServer, std::string> LoopbackHttpServer::start(Runtime& rt,
                                                                         std::uint16_t port,
                                                                         std::string task_name,
                                                                         std::string log_target,
                                                                         HttpAnswerFn answer) {
  auto acceptor = std::make_shared<tcp::acceptor>(rt.io());
  boost::system::error_code ec;
  tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), port);
  open_cloexec(*acceptor, at.protocol(), ec);
  // Address reuse must be set before bind to have an effect on it. Each step runs only while ec is
  // clear, so the first failure is the one reported.
  if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor->bind(at, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(ec.message() + " (127.0.0.1:" + std::to_string(port) + ")");
  // With port 0 the system chose the port, so the real one is read back from the socket.
  auto bound = acceptor->local_endpoint(ec);
  if (ec) return std::unexpected(ec.message());
  auto state = std::make_shared<State>();
  state->port = bound.port();
  state->address = "127.0.0.1:" + std::to_string(state->port);
  // Connections are answered one after another on the server's own task: these stand-in
  // answers are tiny, and one task keeps the log to one end line per server.
  state->task = spawn(
      rt, std::move(task_name),
      [acceptor, answer = std::move(answer)]() -> asio::awaitable<void> {
        for (;;) {
          auto accepted = co_await accept_cloexec(*acceptor);
          if (std::get<0>(accepted) == asio::error::operation_aborted) co_return;
          if (std::get<0>(accepted)) {
            // Out of descriptors and the like: try again shortly rather than spin.
            co_await sleep_for(std::chrono::milliseconds(100));
            continue;
          }
          auto socket = std::make_shared<tcp::socket>(std::move(std::get<1>(accepted)));
          co_await answer_one(socket, answer);
        }
      },
      std::move(log_target));
  return LoopbackHttpServer(std::move(state));
}

}  // namespace korvel::base
