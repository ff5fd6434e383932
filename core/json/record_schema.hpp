// JSON Schema of every type with a record table (record.hpp). For .cpp files only: it
// includes the whole nlohmann header.
//
// Records become objects, closed (`additionalProperties` false) in the strict dialect (see
// SchemaDialect in schema.hpp), listing in `required` only
// fields without a default; fields carry their documentation as `description` and, when
// the writers always write them, their default value as `default`. Enumerations take the
// plain form (`enum`) unless a value has documentation of its own (`oneOf` of `const`).
#pragma once

#include <nlohmann/json.hpp>

#include "core/json/record_tree.hpp"
#include "core/json/schema.hpp"

namespace korvel::json {

template <class T>
struct SchemaCodec;

template <>
struct SchemaCodec<bool> {
  static nlohmann::json schema(SchemaContext&) { return {{"type", "boolean"}}; }
};
template <>
struct SchemaCodec<std::string> {
  static nlohmann::json schema(SchemaContext&) { return {{"type", "string"}}; }
};
template <>
struct SchemaCodec<std::filesystem::path> {
  static nlohmann::json schema(SchemaContext&) { return {{"type", "string"}}; }
};
template <>
struct SchemaCodec<double> {
  static nlohmann::json schema(SchemaContext&) {
    return {{"type", "number"}, {"format", "double"}};
  }
};
template <>
struct SchemaCodec<std::uint32_t> {
  static nlohmann::json schema(SchemaContext&) {
    return {{"type", "integer"}, {"format", "uint32"}, {"minimum", 0}};
  }
};
template <>
struct SchemaCodec<std::uint16_t> {
  static nlohmann::json schema(SchemaContext&) {
    return {{"type", "integer"}, {"format", "uint16"}, {"minimum", 0}, {"maximum", 65535}};
  }
};
template <>
struct SchemaCodec<std::uint8_t> {
  static nlohmann::json schema(SchemaContext&) {
    return {{"type", "integer"}, {"format", "uint8"}, {"minimum", 0}, {"maximum", 255}};
  }
};
template <>
struct SchemaCodec<std::uint64_t> {
  static nlohmann::json schema(SchemaContext&) {
    return {{"type", "integer"}, {"format", "uint64"}, {"minimum", 0}};
  }
};
template <>
struct SchemaCodec<std::int64_t> {
  static nlohmann::json schema(SchemaContext&) {
    return {{"type", "integer"}, {"format", "int64"}};
  }
};
template <>
struct SchemaCodec<std::int32_t> {
  static nlohmann::json schema(SchemaContext&) {
    return {{"type", "integer"}, {"format", "int32"}};
  }
};
// Free-form JSON: any value.
template <>
struct SchemaCodec<Value> {
  static nlohmann::json schema(SchemaContext& ctx) {
    if (ctx.dialect() == SchemaDialect::kAgents) return nlohmann::json::object();
    return true;
  }
};

template <class T>
struct SchemaCodec<std::optional<T>> {
  static nlohmann::json schema(SchemaContext& ctx) {
    auto inner = SchemaCodec<T>::schema(ctx);
    if (inner.is_object() && inner.contains("$ref")) {
      return {{"anyOf", nlohmann::json::array({inner, {{"type", "null"}}})}};
    }
    if (inner.is_object() && inner.contains("type") && inner["type"].is_string()) {
      inner["type"] = nlohmann::json::array({inner["type"], "null"});
    }
    return inner;
  }
};

template <class T>
struct SchemaCodec<std::vector<T>> {
  static nlohmann::json schema(SchemaContext& ctx) {
    return {{"type", "array"}, {"items", SchemaCodec<T>::schema(ctx)}};
  }
};

template <class T>
struct SchemaCodec<std::map<std::string, T>> {
  static nlohmann::json schema(SchemaContext& ctx) {
    return {{"type", "object"}, {"additionalProperties", SchemaCodec<T>::schema(ctx)}};
  }
};

// The reference to a named type, defining it in `ctx` on first use.
template <class Traits, class Build>
nlohmann::json named_schema(SchemaContext& ctx, Build&& build) {
  if (ctx.has_definition(Traits::name)) return ctx.reference(Traits::name);
  ctx.reserve(Traits::name);
  ctx.define(Traits::name, build());
  return ctx.reference(Traits::name);
}

template <class E>
nlohmann::json enum_definition(SchemaDialect dialect = SchemaDialect::kStrict) {
  bool documented = false;
  for (const auto& v : EnumTraits<E>::values) documented = documented || !v.doc.empty();
  nlohmann::json out = nlohmann::json::object();
  if (documented) {
    auto members = nlohmann::json::array();
    if (dialect == SchemaDialect::kAgents) {
      auto plain = nlohmann::json::array();
      for (const auto& v : EnumTraits<E>::values)
        if (v.doc.empty()) plain.push_back(std::string(v.name));
      if (!plain.empty()) members.push_back({{"type", "string"}, {"enum", std::move(plain)}});
    }
    for (const auto& v : EnumTraits<E>::values) {
      if (dialect == SchemaDialect::kAgents && v.doc.empty()) continue;
      nlohmann::json m = {{"type", "string"}, {"const", std::string(v.name)}};
      if (!v.doc.empty()) m["description"] = std::string(v.doc);
      members.push_back(std::move(m));
    }
    out["oneOf"] = std::move(members);
  } else {
    out["type"] = "string";
    auto values = nlohmann::json::array();
    for (const auto& v : EnumTraits<E>::values) values.push_back(std::string(v.name));
    out["enum"] = std::move(values);
  }
  std::string_view doc = EnumTraits<E>::doc;
  // An enumeration shared by the pages and the agents can word its description for the
  // agents, or leave it out there (an empty text).
  if constexpr (requires { EnumTraits<E>::agents_doc; }) {
    if (dialect == SchemaDialect::kAgents) doc = EnumTraits<E>::agents_doc;
  }
  if (!doc.empty()) out["description"] = std::string(doc);
  return out;
}

template <class E>
requires IsEnum<E>
struct SchemaCodec<E> {
  static nlohmann::json schema(SchemaContext& ctx) {
    return named_schema<EnumTraits<E>>(ctx, [&] { return enum_definition<E>(ctx.dialect()); });
  }
};

// A record whose traits say `static constexpr bool schema_defaults = false;` describes
// values as they are sent, which always carry every field: its properties name no `default`.
template <class R>
constexpr bool schema_names_defaults() {
  if constexpr (requires { RecordTraits<R>::schema_defaults; }) {
    return RecordTraits<R>::schema_defaults;
  } else {
    return true;
  }
}

// A record whose traits say `static constexpr bool closed_schema = true;` refuses keys it
// does not name also in the agents' dialect.
template <class R>
constexpr bool schema_is_closed(SchemaDialect dialect) {
  if (dialect == SchemaDialect::kStrict) return true;
  if constexpr (requires { RecordTraits<R>::closed_schema; }) {
    return RecordTraits<R>::closed_schema;
  } else {
    return false;
  }
}

// The definition body of a record: its object schema, closed in the strict dialect.
template <class R>
nlohmann::json record_definition(SchemaContext& ctx) {
  nlohmann::json out = {{"type", "object"}};
  if (schema_is_closed<R>(ctx.dialect())) out["additionalProperties"] = false;
  auto properties = nlohmann::json::object();
  auto required = nlohmann::json::array();
  const R defaults{};
  each_field<R>([&](const auto& f) {
    using T = typename std::remove_cvref_t<decltype(f)>::Type;
    auto property = SchemaCodec<T>::schema(ctx);
    if (property.is_boolean()) property = nlohmann::json::object();
    if (!f.doc.empty()) property["description"] = std::string(f.doc);
    if (!f.required && f.omit == Omit::kNever && schema_names_defaults<R>()) {
      TreeWriteErrors errors;
      auto value = TreeCodec<T>::write(defaults.*(f.member), errors);
      if (!errors.first) property["default"] = std::move(value);
    }
    properties[std::string(f.key)] = std::move(property);
    if (f.required) required.push_back(std::string(f.key));
    return true;
  });
  out["properties"] = std::move(properties);
  if (!required.empty()) out["required"] = std::move(required);
  if (!RecordTraits<R>::doc.empty()) out["description"] = std::string(RecordTraits<R>::doc);
  // A record shared by the pages and the agents can word its description for the agents.
  if constexpr (requires { RecordTraits<R>::agents_doc; }) {
    if (ctx.dialect() == SchemaDialect::kAgents)
      out["description"] = std::string(RecordTraits<R>::agents_doc);
  }
  return out;
}

template <class R>
requires IsRecord<R>
struct SchemaCodec<R> {
  static nlohmann::json schema(SchemaContext& ctx) {
    return named_schema<RecordTraits<R>>(ctx, [&] { return record_definition<R>(ctx); });
  }
};

template <class T>
nlohmann::json schema_of(SchemaContext& ctx) {
  return SchemaCodec<T>::schema(ctx);
}

}  // namespace korvel::json
