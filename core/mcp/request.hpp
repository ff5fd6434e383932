// What the endpoint reads from the bytes of one HTTP request before any session is looked
// at: the parser with its bounds, the head that admission checks, the client message a POST
// body carries and the Last-Event-ID of a resumed stream. Pure functions, so the endpoint,
// the tests and the fuzz target share them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <nlohmann/json.hpp>

#include "core/mcp/admission.hpp"

namespace korvel::mcp {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// A request head is bounded so that a peer cannot make the endpoint hold an endless one.
inline constexpr std::size_t kHeadLimit = 16 * 1024;

// Sets the endpoint's bounds on a fresh parser: the head limit and the body limit.
void bound_parser(RequestParser& parser);

// The value of header `name`, or nullopt; a view into `req`.
std::optional<std::string_view> header(const Request& req, std::string_view name);

// The parts of `req` that admission looks at; views into `req`.
RequestHead request_head(const Request& req);

// One JSON-RPC message as a POST body carries it.
struct ClientMessage {
  nlohmann::json message;      // always an object
  bool is_request = false;     // has an id and a method: it is answered on an event stream
  bool is_initialize = false;  // a request whose method is "initialize"
  std::string asked_version;   // an initialize's params.protocolVersion when a string, else ""
};

// The message of a POST body, or the text of its 415 answer: "fail to deserialize request
// body " and the reader's fault (a batch or any other non-object is refused too).
std::expected<ClientMessage, std::string> decode_client_message(std::string_view body);

// An event id "<stream>/<seq>", or nullopt when `id` is not one.
std::optional<std::pair<std::uint64_t, std::size_t>> parse_event_id(std::string_view id);

}  // namespace korvel::mcp
