// The frame every tool body runs in: decoding `arguments` into the parameter record,
// turning the body's result record into the tool result, and the schemas the router
// announces for both. For .cpp files only (it includes the record tables).
//
// A body is a coroutine taking the call context and its decoded record (or only the
// context, for a tool without parameters) and completing with its result record or an
// McpError, which goes back unchanged.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/mcp/router.hpp"
#include "core/mcp/tables.hpp"

namespace korvel::mcp {

template <class T>
using BodyResult = std::expected<T, McpError>;
template <class P, class R>
using ParamsBody = boost::asio::awaitable<BodyResult<R>> (*)(CallContext, P);
template <class R>
using PlainBody = boost::asio::awaitable<BodyResult<R>> (*)(CallContext);

// --- decoding ------------------------------------------------------------------------

// The decoder's own fault text, without the "failed to deserialize parameters: " lead.
// Absent arguments decode as {}. Members are visited in ascending byte order of name; the
// first that fails names the fault; a missing required member is reported after all
// present ones, the first in declared order. Keys the record does not name are passed
// over unless the record's schema is closed.
template <class P>
std::expected<P, std::string> decode_fault(const std::optional<json::Value>& arguments) {
  static const nlohmann::json kEmpty = nlohmann::json::object();
  const nlohmann::json& tree = arguments ? arguments->tree() : kEmpty;
  // A record could be read from an array of its fields; arguments are always named.
  if (!tree.is_object()) return std::unexpected(json::invalid_type(json::describe(tree), "a map"));
  return json::from_tree<P>(tree);
}

template <class P>
std::expected<P, McpError> decode_params(const std::optional<json::Value>& arguments) {
  auto decoded = decode_fault<P>(arguments);
  if (!decoded)
    return std::unexpected(invalid_params("failed to deserialize parameters: " + decoded.error()));
  return std::move(*decoded);
}

// --- results -------------------------------------------------------------------------

// The tool result of an already converted value: an object as it is, anything else
// wrapped as {"result": value}; the one text item is its compact JSON text, with keys in
// byte order at every depth and invalid UTF-8 replaced by U+FFFD.
ToolResult value_result(nlohmann::json value);

// The tool result of a result record, or -32603 "Failed to serialize structured content: "
// and the converter's fault (a path that is not UTF-8, for one).
template <class R>
ToolAnswer to_tool_result(const R& record) {
  json::TreeWriteErrors errors;
  auto value = json::TreeCodec<R>::write(record, errors);
  if (errors.first)
    return std::unexpected(
        internal_error("Failed to serialize structured content: " + *errors.first));
  return value_result(std::move(value));
}

inline ToolAnswer ack_result(const AckResult& ack) { return to_tool_result(ack); }

// --- schemas -------------------------------------------------------------------------

// The empty input schema of every tool without parameters: {"type":"object","properties":{}}.
std::shared_ptr<const nlohmann::json> empty_input_schema();
// Drops the root `title` and `description` of a generated document.
nlohmann::json announced(nlohmann::json document);
// Throws std::logic_error "Invalid input schema for `<name>`: <reason>" unless the root
// has the single type "object".
void check_object_root(const nlohmann::json& schema, std::string_view name);

template <class R>
nlohmann::json generated_document() {
  json::SchemaContext ctx(json::SchemaDialect::kAgents);
  if constexpr (json::IsRecord<R>) {
    auto root = json::record_definition<R>(ctx);
    return ctx.finish_document(std::move(root), json::RecordTraits<R>::name);
  } else if constexpr (std::is_same_v<R, AnyValue>) {
    return ctx.finish_document(nlohmann::json::object(), "AnyValue");
  } else {
    auto root = R::Tag::root(ctx);  // an Embedded result
    return ctx.finish_document(std::move(root), R::Tag::name);
  }
}

// Each record's schemas are generated once, on first use, and shared by every tool of
// that record.
template <class P>
std::shared_ptr<const nlohmann::json> input_schema() {
  static const std::shared_ptr<const nlohmann::json> schema = [] {
    auto doc = announced(generated_document<P>());
    check_object_root(doc, json::RecordTraits<P>::name);
    return std::make_shared<const nlohmann::json>(std::move(doc));
  }();
  return schema;
}
// Every output schema is an object schema: a value of any JSON type is announced as an
// object because the frame wraps it (see value_result).
template <class R>
std::shared_ptr<const nlohmann::json> output_schema() {
  static const std::shared_ptr<const nlohmann::json> schema = [] {
    auto doc = announced(generated_document<R>());
    if (!doc.contains("type")) doc["type"] = "object";
    return std::make_shared<const nlohmann::json>(std::move(doc));
  }();
  return schema;
}

// --- handlers ------------------------------------------------------------------------

template <class P, class R>
boost::asio::awaitable<ToolAnswer> run_tool(ParamsBody<P, R> body, CallContext ctx) {
  auto params = decode_params<P>(ctx.arguments);
  if (!params) co_return std::unexpected(std::move(params).error());
  auto result = co_await body(std::move(ctx), std::move(*params));
  if (!result) co_return std::unexpected(std::move(result).error());
  if constexpr (std::is_same_v<R, ToolResult>) {
    co_return std::move(*result);
  } else if constexpr (std::is_same_v<R, AnyValue>) {
    co_return value_result(std::move(result->value.tree()));  // the same as to_tool_result, moved
  } else {
    co_return to_tool_result(*result);
  }
}

template <class R>
boost::asio::awaitable<ToolAnswer> run_plain_tool(PlainBody<R> body, CallContext ctx) {
  auto result = co_await body(std::move(ctx));
  if (!result) co_return std::unexpected(std::move(result).error());
  co_return to_tool_result(*result);
}

// The route of a tool with a parameter record. `R` = ToolResult: the body shapes its own
// content and the tool announces no output schema.
template <class P, class R>
ToolRoute tool_route(std::string_view name, std::string_view description, ParamsBody<P, R> body) {
  ToolRoute route{std::string(name), std::string(description), input_schema<P>(), nullptr, {}};
  if constexpr (!std::is_same_v<R, ToolResult>) route.output_schema = output_schema<R>();
  route.handler = [body](CallContext ctx) { return run_tool<P, R>(body, std::move(ctx)); };
  route.check_arguments = [](const std::optional<json::Value>& arguments) {
    auto params = decode_params<P>(arguments);
    return params ? std::nullopt : std::optional<McpError>(std::move(params).error());
  };
  return route;
}

// The route of a tool without parameters; its `arguments` are never looked at.
template <class R>
ToolRoute plain_tool_route(std::string_view name, std::string_view description, PlainBody<R> body) {
  ToolRoute route{
      std::string(name), std::string(description), empty_input_schema(), output_schema<R>(), {}};
  route.handler = [body](CallContext ctx) { return run_plain_tool<R>(body, std::move(ctx)); };
  route.check_arguments = [](const std::optional<json::Value>&) {
    return std::optional<McpError>();
  };
  return route;
}

}  // namespace korvel::mcp
