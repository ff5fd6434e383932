#include "core/embed/server.hpp"

#include "core/base/loopback_http.hpp"
#include "core/base/random.hpp"

namespace korvel::embed {

struct EmbedServerHandle::State {
  std::string token;
  base::LoopbackHttpServer server;  // stops when the last handle goes
};

const std::string& EmbedServerHandle::token() const { return state_->token; }
const std::string& EmbedServerHandle::address() const { return state_->server.address(); }
std::uint16_t EmbedServerHandle::port() const { return state_->server.port(); }

boost::asio::awaitable<std::expected<EmbedServerHandle, std::string>> build_embed_router(
    base::Runtime& rt) {
  std::string token = base::random_hex(16);
  std::string route = "/" + token + "/embed";
  auto server = base::LoopbackHttpServer::start(
      rt, 0, "embed server", "korvel_core::embed",
      [route](std::string_view, std::string_view path) -> base::HttpAnswer {
        if (path == route) return {503, "remote media players are not available yet"};
        return {404, "not found"};
      });
  if (!server) co_return std::unexpected("cannot bind the media embed server: " + server.error());
  co_return EmbedServerHandle(std::make_shared<EmbedServerHandle::State>(
      EmbedServerHandle::State{std::move(token), std::move(*server)}));
}

std::string origin_url(const EmbedServerHandle& handle) {
  return "http://" + handle.address() + "/";
}

}  // namespace korvel::embed
