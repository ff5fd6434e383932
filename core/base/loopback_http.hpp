// A very small HTTP/1.1 listener on 127.0.0.1 for services that are not built out yet:
// each connection gets one answer chosen from the request's method and path, then closes.
// Request heads over 16 KiB and clients silent for 10 s are dropped.
//
// Lives on the runtime; the server handle may be dropped from any thread, which stops it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/runtime.hpp"

namespace korvel::base {

struct HttpAnswer {
  int status = 404;  // 200, 404, 503, …
  std::string body;
};
// Given the method and the path (without the query).
using HttpAnswerFn = std::function<HttpAnswer(std::string_view method, std::string_view path)>;

class LoopbackHttpServer {
 public:
  // Binds 127.0.0.1 at `port` (0: the system picks one). Fails with the socket's error.
  [[nodiscard]] static std::expected<LoopbackHttpServer, std::string> start(Runtime& rt,
                                                                            std::uint16_t port,
                                                                            std::string task_name,
                                                                            std::string log_target,
                                                                            HttpAnswerFn answer);

  // "127.0.0.1:<port>".
  const std::string& address() const;
  std::uint16_t port() const;
  // Stops accepting; connections in progress finish.
  void stop() const;

  struct State;

 private:
  explicit LoopbackHttpServer(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

}  // namespace korvel::base
