/*
 * Decides from the request head alone whether an HTTP request may go on, or which Refusal answers
 * it. Each check returns nullopt to pass, so admit runs them in turn and the first Refusal wins.
 * check_transport_headers is a separate step that repeats none of admit's checks and relies on the
 * request having been admitted. Host, Origin and media-type refusals are reported through
 * report_refusal; the path, method, protocol-version and body-size answers are returned without a
 * report.
 */
#include "core/mcp/admission.hpp"

#include <array>

#include <boost/url/parse.hpp>

#include "core/base/log.hpp"
#include "core/mcp/dispatch.hpp"

namespace korvel::mcp {

namespace {

constexpr std::string_view kTarget = "korvel_core::mcp::protocol";

Refusal bad_request(std::string text) { return Refusal{400, std::move(text), true, std::nullopt}; }
Refusal forbidden(std::string text) { return Refusal{403, std::move(text), false, std::nullopt}; }

// Tab and visible ASCII only.
bool is_visible_ascii(std::string_view s) {
  // An empty string passes, so an empty Host is later refused as malformed, not as badly encoded.
  for (unsigned char c : s)
    if (c != '\t' && (c < 32 || c > 126)) return false;
  return true;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "[::1]" becomes "::1" and "LOCALHOST" becomes "localhost", the forms the allowed names are
// written in.
std::string unbracket(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return lower(host);
}

// The host of an authority "host[:port]", or nullopt when it is none: no user part, a
// port of digits that fits 16 bits.
std::optional<std::string> authority_host(std::string_view text) {
  auto parsed = boost::urls::parse_authority(text);
  if (!parsed || parsed->has_userinfo() || parsed->host().empty()) return std::nullopt;
  if (parsed->has_port()) {
    auto port = parsed->port();
    // "localhost:" is refused for its empty port. The limit of five digits also keeps stoul from
    // overflowing: the largest value it can see is 99999, which the next line refuses.
    if (port.empty() || port.size() > 5) return std::nullopt;
    if (std::stoul(std::string(port)) > 65535) return std::nullopt;
  }
  return unbracket(parsed->host());
}

// An origin-form target such as "/mcp" isn't an absolute URI and gives nullopt. The result views
// the characters of `target`, so it is valid only as long as they are.
std::optional<std::string_view> target_authority(std::string_view target) {
  auto uri = boost::urls::parse_absolute_uri(target);
  if (!uri || !uri->has_authority()) return std::nullopt;
  return uri->encoded_authority();
}

// Both values of a doubled header, as the log shows them.
std::string both(std::string_view first, std::string_view second) {
  return std::string(first) + ", " + std::string(second);
}

std::optional<Refusal> check_host(const RequestHead& head, RefusalLog* log) {
  auto warn = [&](std::string_view message, std::optional<std::string_view> value) {
    std::optional<std::pair<std::string_view, std::string_view>> field;
    if (value) field = std::pair{std::string_view("host"), *value};
    report_refusal(log, RefusalKind::kHost, log::Level::kWarn, kTarget, message, field);
  };
  std::optional<std::string_view> value = head.host;
  // The target is consulted only when Host is absent; a Host that is present but bad is refused
  // even if the target names a good authority.
  if (!value) value = target_authority(head.target);
  if (!value) {
    warn("rejected request with missing Host header and no :authority", std::nullopt);
    return bad_request("Bad Request: missing Host header");
  }
  std::string shown(*value);
  if (!is_visible_ascii(*value)) {
    warn("rejected request with non-UTF-8 Host header", shown);
    return bad_request("Bad Request: Invalid Host header encoding");
  }
  auto host = authority_host(*value);
  // A second Host is refused even when the first is fine, and the log then shows both values.
  if (!host || head.second_host) {
    if (head.second_host) shown = both(shown, *head.second_host);
    warn("rejected request with malformed Host header", shown);
    return bad_request("Bad Request: Invalid Host header");
  }
  // The whole host must be equal, so "localhost.example.com" doesn't pass as "localhost". The port
  // has been checked for range but is not compared with the configured one.
  for (std::string_view allowed : {"localhost", "127.0.0.1", "::1"})
    if (*host == allowed) return std::nullopt;
  warn("rejected request with disallowed Host header (possible DNS rebinding attempt)", shown);
  return forbidden("Forbidden: Host header is not allowed");
}

std::optional<Refusal> check_origin(const RequestHead& head, std::uint16_t port, RefusalLog* log) {
  // Clients other than browsers commonly send no Origin, so its absence is accepted.
  if (!head.origin) return std::nullopt;
  std::string shown(*head.origin);
  // Captures `shown` by reference, so the doubled value assigned further down is what gets logged.
  auto warn = [&](std::string_view message) {
    report_refusal(log, RefusalKind::kOrigin, log::Level::kWarn, kTarget, message,
                   std::pair{std::string_view("origin"), std::string_view(shown)});
  };
  if (!is_visible_ascii(*head.origin)) {
    warn("rejected request with non-UTF-8 Origin header");
    return bad_request("Bad Request: Invalid Origin header encoding");
  }
  auto malformed = [&] {
    warn("rejected request with malformed Origin header");
    return bad_request("Bad Request: Invalid Origin header");
  };
  auto disallowed = [&] {
    warn("rejected request with disallowed Origin header (possible cross-origin attack)");
    return forbidden("Forbidden: Origin header is not allowed");
  };
  if (head.second_origin) {
    shown = both(shown, *head.second_origin);
    return malformed();
  }
  auto value = trim(*head.origin);
  if (value.empty()) return malformed();
  // Must come before the URI parse: "null" has no scheme and would otherwise get 400 instead of
  // 403.
  if (lower(value) == "null") return disallowed();  // an opaque origin matches nothing
  auto uri = boost::urls::parse_uri(value);
  if (!uri || uri->scheme().empty() || !uri->has_authority() || uri->host().empty())
    return malformed();
  auto scheme = lower(uri->scheme());
  auto host = unbracket(uri->host());
  bool same_port = uri->has_port() && uri->port() == std::to_string(port);
  if (scheme == "http" && (host == "localhost" || host == "127.0.0.1") && same_port)
    return std::nullopt;
  return disallowed();
}

// The media types of a header value, lower-cased, without parameters.
bool lists_media_type(std::string_view header, std::string_view wanted) {
  while (!header.empty()) {
    auto comma = header.find(',');
    auto item = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    auto semicolon = item.find(';');
    if (lower(trim(item.substr(0, semicolon))) == wanted) return true;
  }
  return false;
}

}  // namespace

bool is_service_path(std::string_view target) {
  // An origin-form target has no scheme, so the parse fails and the query is cut off by hand. Both
  // branches leave the path percent-encoded and its case unchanged.
  if (auto uri = boost::urls::parse_absolute_uri(target)) {
    target = uri->encoded_path();
  } else {
    target = target.substr(0, target.find('?'));
  }
  // The slash in the prefix keeps "/mcpx" out.
  return target == "/mcp" || target.starts_with("/mcp/");
}

std::optional<Refusal> admit(const RequestHead& head, std::uint16_t port, RefusalLog* log) {
  if (!is_service_path(head.target)) return Refusal{404, {}, false, std::nullopt};
  if (auto refused = check_host(head, log)) return refused;
  if (auto refused = check_origin(head, port, log)) return refused;
  // Method names are compared case-sensitively. As this check is last, a PUT with a disallowed
  // Host gets 403, not 405.
  if (head.method != "POST" && head.method != "GET" && head.method != "DELETE")
    return Refusal{405, "Method Not Allowed", false, "GET, POST, DELETE"};
  return std::nullopt;
}

std::optional<Refusal> check_transport_headers(const RequestHead& head, RefusalLog* log) {
  auto media = [&](Refusal r) {
    report_refusal(log, RefusalKind::kMediaType, log::Level::kDebug, "korvel_core::mcp",
                   "rejected request with unacceptable media types",
                   std::pair{std::string_view("answer"), std::string_view(r.body)});
    return r;
  };
  // Checked ahead of the method branches, so it also applies to DELETE, which has no media-type
  // rules. An absent header passes.
  if (head.protocol_version) {
    if (!is_visible_ascii(*head.protocol_version))
      return bad_request("Bad Request: Invalid MCP-Protocol-Version header encoding");
    bool known = false;
    for (auto v : kProtocolVersions) known = known || v == *head.protocol_version;
    if (!known)
      return bad_request("Bad Request: Unsupported MCP-Protocol-Version: " +
                         std::string(*head.protocol_version));
  }
  // A missing Accept counts as an empty list, which fails for POST and GET.
  auto accept = head.accept.value_or("");
  if (head.method == "POST") {
    // Accept is judged before Content-Type, so a POST with both wrong gets 406 rather than 415.
    if (!lists_media_type(accept, "application/json") ||
        !lists_media_type(accept, "text/event-stream"))
      return media(Refusal{
          406, "Not Acceptable: Client must accept both application/json and text/event-stream",
          false, std::nullopt});
    if (!lists_media_type(head.content_type.value_or(""), "application/json"))
      return media(Refusal{415, "Unsupported Media Type: Content-Type must be application/json",
                           false, std::nullopt});
  } else if (head.method == "GET") {
    if (!lists_media_type(accept, "text/event-stream"))
      return media(Refusal{406, "Not Acceptable: Client must accept text/event-stream", false,
                           std::nullopt});
  }
  return std::nullopt;
}

Refusal payload_too_large() {
  return Refusal{
      413, "Payload Too Large: request body exceeds " + std::to_string(kMaxRequestBody) + " bytes",
      false, std::nullopt};
}

}  // namespace korvel::mcp
