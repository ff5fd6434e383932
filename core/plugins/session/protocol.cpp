#include "core/plugins/session/protocol.hpp"

#include <limits>

#include <nlohmann/json.hpp>

namespace korvel::plugins {

using nlohmann::json;

std::string compact_json(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string encode_result(const json& id, const json& result) {
  json m = json::object();
  m["id"] = id;
  m["jsonrpc"] = "2.0";
  m["result"] = result;
  return compact_json(m);
}

std::string encode_error(const json& id, std::int64_t code, std::string_view message) {
  json m = json::object();
  m["error"] = json{{"code", code}, {"message", std::string(message)}};
  m["id"] = id;
  m["jsonrpc"] = "2.0";
  return compact_json(m);
}

std::string encode_notification(std::string_view method, const json& params) {
  json m = json::object();
  m["jsonrpc"] = "2.0";
  m["method"] = std::string(method);
  m["params"] = params;
  return compact_json(m);
}

std::string encode_request(std::uint64_t id, std::string_view method, const json& params) {
  json m = json::object();
  m["id"] = id;
  m["jsonrpc"] = "2.0";
  m["method"] = std::string(method);
  m["params"] = params;
  return compact_json(m);
}

std::string rpc_error_text(const json& error) {
  if (error.is_object()) {
    auto message = error.find("message");
    if (message != error.end() && message->is_string()) {
      std::string text = message->get<std::string>();
      auto code = error.find("code");
      if (code != error.end()) {
        // Unsigned values above the signed range and fractions are no usable code.
        if (code->is_number_integer() && !code->is_number_unsigned()) {
          text += " (code " + std::to_string(code->get<std::int64_t>()) + ")";
        } else if (code->is_number_unsigned() &&
                   code->get<std::uint64_t>() <=
                       static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          text += " (code " + std::to_string(code->get<std::uint64_t>()) + ")";
        }
      }
      return text;
    }
  }
  return compact_json(error);
}

}  // namespace korvel::plugins
