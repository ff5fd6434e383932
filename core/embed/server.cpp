/*
 * Serves, on a loopback port, one HTTP page that frames the https address given in its query.
 * build_embed_router draws a random path, binds the port, fills in a Listener and starts the
 * accept loop, which gives each accepted connection its own task. A request then passes through
 * route_request (path, method, repeated Host), serve_embed_page (Host value, query),
 * validate_embed_target and wrapper_page. The accept loop, the connection tasks and
 * EmbedServer::State share the Listener; its route and host are written before the loop starts and
 * only read afterwards, so they need no lock.
 */
#include "core/embed/server.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "core/base/cloexec_socket.hpp"
#include "core/base/fs_tree.hpp"
#include "core/base/json_string.hpp"
#include "core/base/log.hpp"
#include "core/base/runtime.hpp"

namespace korvel::embed {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view kTarget = "korvel_core::embed";
// A multiple of three, so the token encodes to exactly 32 characters and base64url's remainder
// branches are not reached for it.
constexpr std::size_t kTokenBytes = 24;
constexpr std::size_t kLongestTitle = 512;  // UTF-16 code units
constexpr std::size_t kLongestUrl = 8192;   // UTF-16 code units
constexpr auto kIdleLimit = std::chrono::seconds(30);

// Cross-origin requests carry just the origin under this policy, so the random path is not sent to
// the framed site as a referrer.
constexpr std::string_view kReferrerPolicy = "strict-origin-when-cross-origin";
constexpr std::string_view kAllow = "autoplay; encrypted-media; fullscreen; picture-in-picture";
// These two together would let a same-origin frame lift its own sandbox; here the wrapper is http
// and the frame https, so their origins differ.
constexpr std::string_view kSandbox = "allow-same-origin allow-scripts";
constexpr std::string_view kViewport = "width=device-width,initial-scale=1";
constexpr std::string_view kStyle =
    "html,body,iframe{box-sizing:border-box;width:100%;height:100%}html,body{margin:0;"
    "overflow:hidden;background:transparent}iframe{display:block;border:0}";
constexpr std::string_view kPageType = "text/html; charset=utf-8";
// The page's inline style block needs 'unsafe-inline'; without it the iframe would not fill the
// window. `frame-src https:` repeats in the browser the scheme rule of validate_embed_target.
constexpr std::string_view kPagePolicy =
    "default-src 'none'; script-src 'none'; style-src 'unsafe-inline'; frame-src https:; "
    "object-src 'none'; base-uri 'none'; form-action 'none'";

// Sent with the page and with 400 replies; the 404 and 405 replies of route_request go out without
// them.
std::vector<std::pair<std::string, std::string>> security_headers() {
  return {{"Content-Security-Policy", std::string(kPagePolicy)},
          {"Referrer-Policy", std::string(kReferrerPolicy)},
          {"X-Content-Type-Options", "nosniff"},
          {"Cache-Control", "no-store"}};
}

EmbedResponse bad_request() { return {400, security_headers(), {}}; }

// RFC 4648 section 5, without padding.
std::string base64url(const unsigned char* data, std::size_t size) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    // Packs three bytes into 24 bits and emits them six at a time from the top: 4D 61 6E becomes
    // "TWFu".
    unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  // One left-over byte gives two characters (4D becomes "TQ"), two give three (4D 61 becomes
  // "TWE"); the missing low bits are zero.
  if (size - i == 1) {
    unsigned v = data[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (size - i == 2) {
    unsigned v = (data[i] << 16) | (data[i + 1] << 8);
    for (int s = 18; s >= 6; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  return out;
}

std::expected<std::string, std::string> draw_token() {
  unsigned char bytes[kTokenBytes];
  std::size_t filled = 0;
  while (filled < kTokenBytes) {
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from `filled` until the buffer is full. Other errors end the draw with the
    // system's text.
    ssize_t n = ::getrandom(bytes + filled, kTokenBytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    filled += static_cast<std::size_t>(n);
  }
  return base64url(bytes, kTokenBytes);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// application/x-www-form-urlencoded decoding of one name or value.
std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      // The plus is handled on the raw text, so an escaped "%2B" still decodes to a literal plus.
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      // A percent sign without two hex digits after it is kept as it stands: "100%" and "%zz" come
      // out unchanged.
      out += c;
    }
  }
  // Repair has to wait for the whole text, because one character may arrive as several escapes:
  // "%C3%A9" is two bytes but one letter.
  return base::lossy_utf8(out);
}

// Unicode White_Space at either end.
bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// Pairs each code point with the byte offset where it starts, so that callers can cut the original
// text without encoding it again.
std::vector<std::pair<std::size_t, std::uint32_t>> code_points(std::string_view text) {
  std::vector<std::pair<std::size_t, std::uint32_t>> out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::uint32_t cp = 0;
    std::size_t n = base::decode_utf8(text.substr(i), cp);
    // A byte that does not decode counts as one U+FFFD and advances by one, which keeps the loop
    // from standing still.
    if (n == 0) n = 1, cp = 0xFFFD;
    out.emplace_back(i, cp);
    i += n;
  }
  return out;
}

std::string trim_white_space(std::string_view text) {
  auto cps = code_points(text);
  std::size_t first = 0, last = cps.size();
  while (first < last && is_white_space(cps[first].second)) ++first;
  while (last > first && is_white_space(cps[last - 1].second)) --last;
  if (first == last) return {};
  std::size_t begin = cps[first].first;
  // The end is the offset of the first code point cut off, or the text's end when none is: " a "
  // keeps bytes 1 to 2, giving "a".
  std::size_t end = last < cps.size() ? cps[last].first : text.size();
  return std::string(text.substr(begin, end - begin));
}

std::size_t utf16_length(std::string_view text) {
  std::size_t n = 0;
  // Code points from U+10000 up take a surrogate pair, so a title of 256 emoji of one code point
  // each just reaches the limit of 512.
  for (auto [_, cp] : code_points(text)) n += cp >= 0x10000 ? 2 : 1;
  return n;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A domain the standard's host parser reads exactly as written: no escapes, none of its
// forbidden code points, and not ending in a label it would read as an IPv4 number.
bool plain_domain(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F) return false;
    if (std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos) return false;
  }
  std::string_view last = host;
  // One trailing dot is allowed: "example.com." is judged by "com", while "example.com.." leaves
  // an empty last label and is refused.
  if (last.ends_with('.')) last.remove_suffix(1);
  if (auto dot = last.rfind('.'); dot != std::string_view::npos) last = last.substr(dot + 1);
  if (last.empty()) return false;
  bool digits = std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; });
  // A bare "0x" counts as a number too, since all_of holds for an empty range.
  bool hex = last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
             std::all_of(last.begin() + 2, last.end(), [](char c) { return hex_value(c) >= 0; });
  return !digits && !hex;
}

// Percent-encoded dots count as dots, so "/a/%2E%2e/b" resolves just like "/a/../b".
bool is_dot(std::string_view segment) { return segment == "." || ascii_lower(segment) == "%2e"; }
bool is_double_dot(std::string_view segment) {
  auto s = ascii_lower(segment);
  return s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
}

// Resolves "." and ".." segments of an absolute path the way the standard does.
std::string resolve_dots(std::string_view path) {
  if (path.empty()) return "/";
  // Acts as a stack of kept segments: "/a/b/../c" pushes a and b, pops b and pushes c, giving
  // "/a/c". The views point into `path`, which must outlive the loop.
  std::vector<std::string_view> out;
  std::string_view rest = path.substr(1);
  for (;;) {
    auto slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    bool last = slash == std::string_view::npos;
    if (is_double_dot(segment)) {
      // A ".." above the root has nothing to pop and is dropped.
      if (!out.empty()) out.pop_back();
      // A dot segment at the end leaves an empty segment, which keeps the trailing slash:
      // "/a/b/.." becomes "/a/".
      if (last) out.emplace_back();
    } else if (is_dot(segment)) {
      if (last) out.emplace_back();
    } else {
      out.push_back(segment);
    }
    if (last) break;
    rest.remove_prefix(slash + 1);
  }
  std::string result;
  for (auto s : out) {
    result += '/';
    result += s;
  }
  return result.empty() ? "/" : result;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

http::response<http::string_body> to_beast(const EmbedResponse& r, unsigned version, bool head) {
  http::response<http::string_body> res{static_cast<http::status>(r.status), version};
  for (const auto& [name, value] : r.headers) res.set(name, value);
  res.body() = head ? std::string() : r.body;
  // Derives Content-Length from the body, so the body must be set first.
  res.prepare_payload();
  // A HEAD reply announces the length a GET would have sent. This must follow prepare_payload,
  // which has just counted the empty body.
  if (head) res.content_length(r.body.size());
  return res;
}

struct Listener {
  tcp::acceptor acceptor;
  std::string route;
  std::string expected_host;
  explicit Listener(asio::any_io_executor ex) : acceptor(ex) {}
};

// Stops accepting; the accept loop sees the closed acceptor and ends.
void shut_down(std::shared_ptr<Listener> l) {
  // Read before the lambda capture moves `l` away.
  auto ex = l->acceptor.get_executor();
  // Closing is posted to the acceptor's executor instead of running in the caller's thread, and
  // the captured pointer keeps the Listener alive until then. Connections already accepted are not
  // closed by this.
  asio::post(ex, [l = std::move(l)] {
    beast::error_code ec;
    l->acceptor.close(ec);
  });
}

http::response<http::string_body> route_request(const Listener& l,
                                                const http::request<http::string_body>& req) {
  std::string_view target = req.target();
  std::string_view path = target, query;
  if (auto q = target.find('?'); q != std::string_view::npos) {
    path = target.substr(0, q);
    query = target.substr(q + 1);
  }
  // Cuts a fragment off the query, so "src=x#y" is read as "src=x".
  if (auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  // The path is compared first, so a request that does not know the random route gets 404 whatever
  // its method or Host.
  if (path != l.route) return to_beast({404, {}, {}}, req.version(), false);
  bool head = req.method() == http::verb::head;
  if (!head && req.method() != http::verb::get) {
    return to_beast({405, {{"Allow", "GET,HEAD"}}, {}}, req.version(), false);
  }
  // Stays empty when the header is absent, which serve_embed_page tells apart from an empty value.
  // The view points into `req`.
  std::optional<std::string_view> host;
  auto it = req.find(http::field::host);
  if (it != req.end()) {
    // A second Host header is as wrong as a wrong one.
    if (req.count(http::field::host) > 1) return to_beast(bad_request(), req.version(), false);
    host = it->value();
  }
  return to_beast(serve_embed_page(l.expected_host, host, query), req.version(), head);
}

asio::awaitable<void> serve_connection(std::shared_ptr<Listener> l, tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  // Lives outside the loop because a read may take in bytes of the next request, which the
  // following read must find here.
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> req;
    // Set once per round, so the 30 seconds cover waiting for the request, reading it and writing
    // the reply. When they run out the pending operation fails and the loop ends.
    stream.expires_after(kIdleLimit);
    auto [ec, n] =
        co_await http::async_read(stream, buffer, req, asio::as_tuple(asio::use_awaitable));
    if (ec) break;
    auto res = route_request(*l, req);
    res.keep_alive(req.keep_alive());
    bool close = res.need_eof();
    auto [wec, wn] = co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
    if (wec || close) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

// `rt` is used for every accepted connection, so the runtime must outlive this loop.
asio::awaitable<void> run_embed_server(base::Runtime* rt, std::shared_ptr<Listener> l) {
  for (;;) {
    auto [ec, socket] = co_await base::accept_cloexec(l->acceptor);
    // Closing the acceptor in shut_down ends up here, so a normal stop logs nothing.
    if (ec == asio::error::operation_aborted || !l->acceptor.is_open()) break;
    if (ec) {
      // A refused or reset connection costs only that connection.
      if (ec == asio::error::connection_aborted || ec == asio::error::connection_reset) continue;
      log::error(kTarget,
                 "remote players are unavailable until korvel restarts; local img, audio and "
                 "video remain supported",
                 {{"error", ec.message()}});
      break;
    }
    // A socket can only be moved; holding it through a shared pointer keeps the lambda copyable.
    auto shared = std::make_shared<tcp::socket>(std::move(socket));
    base::spawn(
        *rt, "embed connection",
        [l, shared]() -> asio::awaitable<void> {
          co_await serve_connection(l, std::move(*shared));
        },
        std::string(kTarget));
  }
}

}  // namespace

// The tasks hold the Listener and not this State. If the accept loop held the State, the
// destructor that stops the loop could never run.
struct EmbedServer::State {
  std::string path;
  std::string address;
  std::uint16_t port = 0;
  std::shared_ptr<Listener> listener;
  ~State() {
    if (listener) shut_down(listener);
  }
};

std::string EmbedError::message() const {
  if (kind == Kind::kToken) return "cannot create the private media embed path: " + detail;
  return "cannot start the media embed server on 127.0.0.1: " + detail;
}

const std::string& EmbedServer::path() const { return state_->path; }
const std::string& EmbedServer::address() const { return state_->address; }
std::uint16_t EmbedServer::port() const { return state_->port; }

std::string embed_url(const EmbedServer& server) {
  return "http://" + server.address() + server.path();
}
std::string origin_url(const EmbedServer& server) { return "http://" + server.address() + "/"; }

asio::awaitable<std::expected<EmbedServer, EmbedError>> build_embed_router(base::Runtime& rt) {
  // Drawn before the socket is opened, so a failure here leaves nothing to undo.
  auto token = draw_token();
  if (!token) co_return std::unexpected(EmbedError{EmbedError::Kind::kToken, token.error()});
  auto listener = std::make_shared<Listener>(rt.executor());
  beast::error_code ec;
  // Port 0 lets the system choose a free port; the real number is known only after bind and is
  // read back through local_endpoint.
  tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  base::open_cloexec(listener->acceptor, loopback.protocol(), ec);
  // Each step runs only if those before it succeeded, so `ec` holds the first failure when it is
  // checked below.
  if (!ec) listener->acceptor.bind(loopback, ec);
  if (!ec) listener->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  tcp::endpoint bound;
  if (!ec) bound = listener->acceptor.local_endpoint(ec);
  if (ec) co_return std::unexpected(EmbedError{EmbedError::Kind::kBind, ec.message()});

  auto state = std::make_shared<EmbedServer::State>();
  state->path = "/" + *token + "/embed";
  state->port = bound.port();
  state->address = bound.address().to_string() + ":" + std::to_string(bound.port());
  // Both must be set before the spawn below, as the loop's tasks read them without a lock. A
  // client connecting earlier waits in the listen backlog.
  listener->route = state->path;
  listener->expected_host = state->address;
  state->listener = listener;
  base::Runtime* runtime = &rt;
  base::spawn(
      rt, "media embed server",
      [runtime, listener]() -> asio::awaitable<void> {
        co_await run_embed_server(runtime, listener);
      },
      std::string(kTarget));
  co_return EmbedServer(std::move(state));
}

std::optional<std::string> normalize_url(std::string_view text) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return std::nullopt;
  const boost::urls::url_view& u = *parsed;
  std::string scheme = ascii_lower(u.scheme());
  std::string out = scheme + ":";
  if (!u.has_authority()) return std::nullopt;  // the standard's special schemes all have one
  if (u.has_userinfo()) {
    // Only a non-empty user name or password has a form of its own; an empty "@" is read
    // differently by the two parsers.
    if (u.encoded_user().empty() && u.encoded_password().empty()) return std::nullopt;
    // User names are kept in the result, so that validate_embed_target can see and refuse them.
    out += "//" + std::string(u.encoded_user());
    if (u.has_password()) out += ":" + std::string(u.encoded_password());
    out += "@";
  } else {
    out += "//";
  }
  switch (u.host_type()) {
    case boost::urls::host_type::ipv4: out += u.host_ipv4_address().to_string(); break;
    case boost::urls::host_type::ipv6: out += "[" + u.host_ipv6_address().to_string() + "]"; break;
    case boost::urls::host_type::name: {
      std::string host = ascii_lower(u.encoded_host());
      if (!plain_domain(host)) return std::nullopt;
      out += host;
      break;
    }
    default: return std::nullopt;
  }
  if (u.has_port()) {
    std::string_view port = u.port();
    if (!port.empty()) {
      // At most five digits keeps the sum at 99999 or below, so it cannot overflow before the
      // range check.
      if (port.size() > 5) return std::nullopt;
      unsigned value = 0;
      for (char c : port) value = value * 10 + static_cast<unsigned>(c - '0');
      if (value > 65535) return std::nullopt;
      // Compared as a number, so "0443" is dropped for https as well. A scheme without a known
      // default compares unequal and keeps its port.
      if (default_port(scheme) != value) out += ":" + std::to_string(value);
    }
  }
  out += resolve_dots(u.encoded_path());
  if (u.has_query()) out += "?" + std::string(u.encoded_query());
  if (u.has_fragment()) out += "#" + std::string(u.encoded_fragment());
  return out;
}

std::optional<EmbedTarget> validate_embed_target(std::optional<std::string_view> src,
                                                 std::optional<std::string_view> title) {
  if (!title) return std::nullopt;
  std::string trimmed = trim_white_space(*title);
  if (trimmed.empty() || utf16_length(trimmed) > kLongestTitle) return std::nullopt;
  if (!src) return std::nullopt;
  // The limit, the scheme test and the result all use the normalized text, so the page frames
  // exactly the string that was checked.
  auto url = normalize_url(*src);
  if (!url || utf16_length(*url) > kLongestUrl) return std::nullopt;
  if (!url->starts_with("https:")) return std::nullopt;
  auto view = boost::urls::parse_uri(*url);
  if (!view || view->has_userinfo()) return std::nullopt;
  return EmbedTarget{std::move(*url), std::move(trimmed)};
}

// Works byte by byte, which suits UTF-8 because bytes of multi-byte characters never equal these
// ASCII signs. The single pass does not escape its own output: "a&b" gives "a&amp;b".
std::string escape_attr(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// Inserts both arguments verbatim into double-quoted attributes, so they must already have gone
// through escape_attr.
std::string wrapper_page(std::string_view escaped_url, std::string_view escaped_title) {
  std::string page = "<!doctype html>\n<html><head><meta charset=\"utf-8\">";
  page += "<meta name=\"referrer\" content=\"" + std::string(kReferrerPolicy) + "\">";
  page += "<meta name=\"viewport\" content=\"" + std::string(kViewport) + "\">";
  page += "<style>" + std::string(kStyle) + "</style></head>\n";
  page += "<body><iframe src=\"" + std::string(escaped_url) + "\" title=\"" +
          std::string(escaped_title) + "\" allow=\"" + std::string(kAllow) +
          "\" allowfullscreen referrerpolicy=\"" + std::string(kReferrerPolicy) + "\" sandbox=\"" +
          std::string(kSandbox) + "\"></iframe></body></html>";
  return page;
}

EmbedResponse serve_embed_page(std::string_view expected_host, std::optional<std::string_view> host,
                               std::string_view raw_query) {
  if (!host) return bad_request();
  for (char c : *host) {
    auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 0x20 || u > 0x7E)) return bad_request();
  }
  if (*host != expected_host) return bad_request();

  std::optional<std::string> src, title;
  std::string_view rest = raw_query;
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (piece.empty()) continue;
    // Splits at the first "=", so "src=a=b" has the value "a=b". An "&" inside the framed address
    // must arrive as "%26", or it would start a new pair.
    auto eq = piece.find('=');
    std::string key = form_decode(piece.substr(0, eq));
    std::string value =
        eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1));
    // The first occurrence wins, even an empty one: in "src&src=x" the value is empty and the
    // request is refused. Other names are ignored.
    if (key == "src" && !src)
      src = std::move(value);
    else if (key == "title" && !title)
      title = std::move(value);
  }
  auto target = validate_embed_target(src, title);
  if (!target) return bad_request();
  auto headers = security_headers();
  headers.emplace_back("Content-Type", std::string(kPageType));
  return {200, std::move(headers),
          wrapper_page(escape_attr(target->url), escape_attr(target->title))};
}

}  // namespace korvel::embed
