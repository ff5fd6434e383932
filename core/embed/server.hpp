// The media embed server: HTTP on 127.0.0.1 with a port the operating system chooses and one
// route, "/<token>/embed" with a random per-start token. It answers with a small wrapper page
// that frames one remote https player with a fixed sandbox, permission list and referrer
// policy, so plugin markup can show remote media without the pages framing it directly.
//
// Lives on the runtime; a handle may be read and dropped from any thread. The server stops
// (no new connections, open requests finish) when the last handle goes.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace korvel::base {
class Runtime;
}

namespace korvel::embed {

struct EmbedError {
  enum class Kind : unsigned char { kToken, kBind };
  Kind kind;
  std::string detail;  // the random source's or the socket's error text
  std::string message() const;
};

class EmbedServer {
 public:
  // "/" + token + "/embed"; the token is 32 URL-safe Base64 characters.
  const std::string& path() const;
  // "127.0.0.1:<port>", also the Host value the route accepts.
  const std::string& address() const;
  std::uint16_t port() const;

  struct State;
  explicit EmbedServer(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};
using EmbedServerHandle = EmbedServer;

// Draws the token, binds 127.0.0.1:0 and starts serving on `rt`.
boost::asio::awaitable<std::expected<EmbedServer, EmbedError>> build_embed_router(
    base::Runtime& rt);

// "http://<address><path>": the frontend appends "?src=…&title=…".
std::string embed_url(const EmbedServer& server);
// "http://<address>/".
std::string origin_url(const EmbedServer& server);

struct EmbedResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The route's answer to a GET: 400 with an empty body for a wrong or missing Host or a
// refused target, otherwise 200 with the wrapper page. Every answer carries the security
// headers. `host` is the request's Host header, nullopt when it has none.
EmbedResponse serve_embed_page(std::string_view expected_host, std::optional<std::string_view> host,
                               std::string_view raw_query);

// The normalised https address and the trimmed title, or nullopt when either is refused.
struct EmbedTarget {
  std::string url;
  std::string title;
};
std::optional<EmbedTarget> validate_embed_target(std::optional<std::string_view> src,
                                                 std::optional<std::string_view> title);

// The absolute URL in the form the WHATWG URL Standard serialises it (scheme and host in
// lower case, default port dropped, dot segments resolved, an empty path as "/"), or
// nullopt for text that does not parse or that the standard's parser would read in a way
// a plain URI parser does not (backslashes, spaces, numeric host shorthands, escaped hosts).
std::optional<std::string> normalize_url(std::string_view text);

// Escapes &, ", ', < and > for a double-quoted attribute value.
std::string escape_attr(std::string_view text);

// The wrapper page for an already escaped URL and title.
std::string wrapper_page(std::string_view escaped_url, std::string_view escaped_title);

}  // namespace korvel::embed
