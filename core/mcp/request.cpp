/*
 * Reads a request of the MCP endpoint in two steps: its head becomes a set of views for the checks
 * on headers, and its body becomes a ClientMessage once it has passed as a JSON-RPC message. A
 * body is parsed, checked for its form and only then classified, so the later steps can rely on
 * the types the check has established. Failures come back as text for the caller, and nothing here
 * keeps state between requests.
 */
#include "core/mcp/request.hpp"

#include <charconv>

#include "core/json/messages.hpp"
#include "core/json/value.hpp"

namespace korvel::mcp {

void bound_parser(RequestParser& parser) {
  parser.header_limit(kHeadLimit);
  parser.body_limit(kMaxRequestBody);
}

// The view points into `req`, so it is valid only while the request lives unchanged. A header that
// is present but empty gives an empty view, not nullopt.
std::optional<std::string_view> header(const Request& req, std::string_view name) {
  auto it = req.find(name);
  if (it == req.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

namespace {

// The value of a second header `name`, or nullopt when there is at most one.
std::optional<std::string_view> second_header(const Request& req, std::string_view name) {
  auto [first, end] = req.equal_range(name);
  // The order of the two tests matters: the iterator is advanced only when there is a first
  // header, and reaching the end then means there is no second.
  if (first == end || ++first == end) return std::nullopt;
  return std::string_view(first->value().data(), first->value().size());
}

}  // namespace

// Filled by position, so the order here must follow the members of RequestHead.
RequestHead request_head(const Request& req) {
  return RequestHead{std::string_view(req.method_string().data(), req.method_string().size()),
                     std::string_view(req.target().data(), req.target().size()),
                     header(req, "Host"),
                     header(req, "Origin"),
                     header(req, "Accept"),
                     header(req, "Content-Type"),
                     header(req, "MCP-Protocol-Version"),
                     second_header(req, "Host"),
                     second_header(req, "Origin")};
}

namespace {

// Why `m` is no JSON-RPC 2.0 message, or nullopt when it is one: a request ("jsonrpc" "2.0",
// a string `method`, an `id` that is a string or a number), a notification (the same without
// `id`) or a response (an `id` with exactly one of `result` and `error`; an error may answer
// with a null id, for a request whose id could not be read). `params`, where present, is an
// object.
std::optional<std::string> message_fault(const nlohmann::json& m) {
  auto version = m.find("jsonrpc");
  if (version == m.end()) return json::missing_field("jsonrpc");
  if (!version->is_string() || *version != "2.0")
    return json::invalid_value(json::describe(*version), "\"2.0\"");
  auto id = m.find("id");
  auto method = m.find("method");
  // `method` decides first: a message that has one is judged as a request or notification, and a
  // `result` or `error` beside it is not looked at.
  if (method != m.end()) {
    if (!method->is_string()) return json::invalid_type(json::describe(*method), "a string");
    if (id != m.end() && !id->is_string() && !id->is_number())
      return json::invalid_type(json::describe(*id), "a string or a number");
    auto params = m.find("params");
    // A null `params` passes like an absent one, so later code cannot take it for an object.
    if (params != m.end() && !params->is_object() && !params->is_null())
      return json::invalid_type(json::describe(*params), "a map");
    return std::nullopt;
  }
  bool has_result = m.contains("result");
  bool has_error = m.contains("error");
  if (id == m.end()) {
    if (has_result || has_error) return json::missing_field("id");
    return json::missing_field("method");
  }
  // Equal means both or neither, and each case has its own text.
  if (has_result == has_error)
    return std::string(has_result ? "a response holds `result` or `error`, not both"
                                  : "a message with an `id` needs `method`, `result` or `error`");
  bool id_ok = id->is_string() || id->is_number() || (has_error && id->is_null());
  if (!id_ok) return json::invalid_type(json::describe(*id), "a string or a number");
  if (has_error && !m["error"].is_object())
    return json::invalid_type(json::describe(m["error"]), "a map");
  return std::nullopt;
}

}  // namespace

std::expected<ClientMessage, std::string> decode_client_message(std::string_view body) {
  constexpr std::string_view kLead = "fail to deserialize request body ";
  auto parsed = json::parse_tree(body);
  if (!parsed) return std::unexpected(std::string(kLead) + parsed.error());
  if (!parsed->is_object())
    return std::unexpected(std::string(kLead) +
                           json::invalid_type(json::describe(*parsed), "a JSON-RPC message"));
  if (auto fault = message_fault(*parsed)) return std::unexpected(std::string(kLead) + *fault);
  ClientMessage out;
  // The message is moved only after the check; from here on `m` refers to the stored copy, no
  // longer to `parsed`.
  out.message = std::move(*parsed);
  const auto& m = out.message;
  // A response has an `id` too, so both keys are needed to tell a request.
  out.is_request = m.contains("id") && m.contains("method");
  out.is_initialize = out.is_request && m["method"] == "initialize";
  if (out.is_initialize) {
    auto params = m.find("params");
    if (params != m.end() && params->is_object()) {
      // A version that is missing or not a string is no fault; `asked_version` just stays as it
      // was.
      auto asked = params->find("protocolVersion");
      if (asked != params->end() && asked->is_string())
        out.asked_version = asked->get<std::string>();
    }
  }
  return out;
}

// Splits "7/12" into stream 7 and sequence number 12.
std::optional<std::pair<std::uint64_t, std::size_t>> parse_event_id(std::string_view id) {
  auto slash = id.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::uint64_t stream = 0;
  std::size_t seq = 0;
  auto a = std::from_chars(id.data(), id.data() + slash, stream);
  auto b = std::from_chars(id.data() + slash + 1, id.data() + id.size(), seq);
  // Both numbers must use up their whole part, so "7/", "/12", "7/12x" and "7/1/2" are refused, as
  // is a number too large for its type.
  if (a.ec != std::errc{} || a.ptr != id.data() + slash || b.ec != std::errc{} ||
      b.ptr != id.data() + id.size())
    return std::nullopt;
  return std::pair{stream, seq};
}

}  // namespace korvel::mcp
