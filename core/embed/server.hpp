// The media embed server: HTTP on 127.0.0.1 with a port the operating system chooses and
// one route, a per-start token followed by "/embed", which lets plugin markup show remote
// HTTPS media in a sandboxed frame. So far the route answers that the player is not
// available yet and every other path is not found; the players arrive with the desktop
// services.
//
// Lives on the runtime; the handle may be read from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace korvel::base {
class Runtime;
}

namespace korvel::embed {

class EmbedServerHandle {
 public:
  // The per-start token (32 hex digits) and the bound address, "127.0.0.1:<port>".
  const std::string& token() const;
  const std::string& address() const;
  std::uint16_t port() const;

  struct State;
  explicit EmbedServerHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;  // the server runs while some handle lives
};

// Binds 127.0.0.1 at a port the system picks and starts serving on `rt`. Fails with the
// socket's error text.
boost::asio::awaitable<std::expected<EmbedServerHandle, std::string>> build_embed_router(
    base::Runtime& rt);

// "http://<address>/".
std::string origin_url(const EmbedServerHandle& handle);

}  // namespace korvel::embed
