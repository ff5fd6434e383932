#include "core/mcp/request.hpp"

#include <charconv>

#include "core/json/messages.hpp"
#include "core/json/value.hpp"

namespace korvel::mcp {

void bound_parser(RequestParser& parser) {
  parser.header_limit(kHeadLimit);
  parser.body_limit(kMaxRequestBody);
}

std::optional<std::string_view> header(const Request& req, std::string_view name) {
  auto it = req.find(name);
  if (it == req.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

RequestHead request_head(const Request& req) {
  return RequestHead{std::string_view(req.method_string().data(), req.method_string().size()),
                     std::string_view(req.target().data(), req.target().size()),
                     header(req, "Host"),
                     header(req, "Origin"),
                     header(req, "Accept"),
                     header(req, "Content-Type"),
                     header(req, "MCP-Protocol-Version")};
}

std::expected<ClientMessage, std::string> decode_client_message(std::string_view body) {
  constexpr std::string_view kLead = "fail to deserialize request body ";
  auto parsed = json::parse_tree(body);
  if (!parsed) return std::unexpected(std::string(kLead) + parsed.error());
  if (!parsed->is_object())
    return std::unexpected(std::string(kLead) +
                           json::invalid_type(json::describe(*parsed), "a JSON-RPC message"));
  ClientMessage out;
  out.message = std::move(*parsed);
  const auto& m = out.message;
  out.is_request = m.contains("id") && m.contains("method");
  auto method = m.find("method");
  out.is_initialize = out.is_request && method->is_string() && *method == "initialize";
  if (out.is_initialize) {
    auto params = m.find("params");
    if (params != m.end() && params->is_object()) {
      auto asked = params->find("protocolVersion");
      if (asked != params->end() && asked->is_string())
        out.asked_version = asked->get<std::string>();
    }
  }
  return out;
}

std::optional<std::pair<std::uint64_t, std::size_t>> parse_event_id(std::string_view id) {
  auto slash = id.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::uint64_t stream = 0;
  std::size_t seq = 0;
  auto a = std::from_chars(id.data(), id.data() + slash, stream);
  auto b = std::from_chars(id.data() + slash + 1, id.data() + id.size(), seq);
  if (a.ec != std::errc{} || a.ptr != id.data() + slash || b.ec != std::errc{} ||
      b.ptr != id.data() + id.size())
    return std::nullopt;
  return std::pair{stream, seq};
}

}  // namespace korvel::mcp
