// One HTTP request to the MCP endpoint as raw bytes: parsed with the endpoint's bounds, its
// head through admission and the transport's header checks, its body through the client
// message decoder and, for the arguments a call carries, every tool's parameter decoder.
// The bytes after the head (or all of them, when there is no head) are also read as a body on
// their own, so that mutated bodies reach the decoders whatever their announced length.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>

#include "core/mcp/frame.hpp"
#include "core/mcp/request.hpp"
#include "fuzz/fuzz_target.hpp"

namespace {

using namespace korvel;
using namespace korvel::mcp;

void expect(bool holds) {
  if (!holds) std::abort();
}

void check_refusal(const std::optional<Refusal>& refused) {
  if (!refused) return;
  expect(refused->status >= 400 && refused->status < 500);
  // The 400 answers, and only they, are plain text.
  expect(refused->plain_text == (refused->status == 400));
  expect(refused->allow.has_value() == (refused->status == 405));
}

template <class... Params>
void decode_into_each(const std::optional<json::Value>& arguments) {
  (
      [&] {
        auto decoded = decode_params<Params>(arguments);
        if (!decoded)
          expect(decoded.error().code == kInvalidParams &&
                 decoded.error().message.starts_with("failed to deserialize parameters: "));
      }(),
      ...);
}

void decode_body(std::string_view body) {
  auto decoded = decode_client_message(body);
  if (!decoded) {
    expect(decoded.error().starts_with("fail to deserialize request body "));
    return;
  }
  const auto& m = decoded->message;
  expect(m.is_object());
  expect(!decoded->is_initialize || decoded->is_request);
  // Only JSON-RPC 2.0 messages get through: a request or notification with a string method,
  // or a response with exactly one of result and error.
  expect(m.contains("jsonrpc") && m["jsonrpc"] == "2.0");
  if (m.contains("method")) {
    expect(m["method"].is_string());
  } else {
    expect(m.contains("id") && m.contains("result") != m.contains("error"));
  }
  if (decoded->is_request) expect(m["id"].is_string() || m["id"].is_number());
  // A call's arguments, or else the params themselves, as the tools would decode them.
  auto params = m.find("params");
  if (params == m.end() || !params->is_object()) return;
  auto arguments = params->find("arguments");
  const auto& tree = arguments != params->end() ? *arguments : *params;
  std::optional<json::Value> value;
  if (!tree.is_null()) value = json::Value(tree);
  decode_into_each<AppSearchParams, BarScreenshotParams, BarSetPositionParams, BarUiStateParams,
                   CallParams, FontListParams, GuideParams, PluginActionParams, PluginDataParams,
                   PluginIdParams, PluginLogsParams, PluginOrderSetParams, PluginSetActiveParams,
                   PluginSetVisibleParams, PluginWriteFileParams, SettingsGetParams,
                   SettingsSetParams, ShortcutAddParams, ShortcutIdParams, StoreDetailParams,
                   StoreInstallPluginParams, StoreInstallThemeParams, ThemeGetParams,
                   ThemeRemoveParams, ThemeWriteParams, UiKitParams>(value);
}

void parse_request(std::string_view input) {
  RequestParser parser;
  bound_parser(parser);
  parser.eager(true);
  boost::beast::error_code ec;
  std::string_view rest = input;
  while (!rest.empty() && !parser.is_done()) {
    auto used = parser.put(boost::asio::buffer(rest.data(), rest.size()), ec);
    if (ec == boost::beast::http::error::need_more) {
      ec = {};
      break;
    }
    if (ec) break;
    if (used == 0) break;
    rest.remove_prefix(used);
  }
  if (!ec && !parser.is_done() && parser.is_header_done()) parser.put_eof(ec);
  if (!parser.is_header_done()) return;
  const Request& req = parser.get();
  auto head = request_head(req);
  auto admitted = admit(head, 7627);
  check_refusal(admitted);
  check_refusal(check_transport_headers(head));
  // An event id is two decimal numbers around a slash; leading zeros name the same stream.
  if (auto last = header(req, "Last-Event-ID"); last && parse_event_id(*last)) {
    expect(std::count(last->begin(), last->end(), '/') == 1);
    for (char c : *last) expect(c == '/' || (c >= '0' && c <= '9'));
  }
  if (!ec && parser.is_done()) {
    expect(req.body().size() <= kMaxRequestBody);
    if (!admitted && head.method == "POST") decode_body(req.body());
  }
}

}  // namespace

KORVEL_FUZZ_TARGET(mcp_request) {
  parse_request(input);
  auto end = input.find("\r\n\r\n");
  decode_body(end == std::string_view::npos ? input : input.substr(end + 4));
}
