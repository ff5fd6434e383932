// JSON Schema (draft 2020-12) generation: the context that collects the named definitions
// of one document. Every named record and enumeration is defined once under `$defs` and
// referred to by `$ref`; record_schema.hpp builds the definitions from the record tables.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace korvel::json {

// The identifier draft 2020-12 publishes for its own meta-schema.
inline constexpr std::string_view kMetaSchema = "https://json-schema.org/draft/2020-12/schema";

// Which flavour of schema a document is written in. kStrict describes the files korvel
// reads strictly: records are closed and every enumeration value is a `const` when any is
// documented. kAgents describes records as agents' tool calls see them: records are open
// unless their traits say `closed_schema`, a documented enumeration lists its undocumented
// values in one leading `enum` branch, and "any JSON value" is the empty schema `{}`
// (some clients refuse a bare `true` in a property list).
enum class SchemaDialect : unsigned char { kStrict, kAgents };

// One per document, dropped after use. A type is entered (with the placeholder `false`)
// before its own definition is built, so a reference back to it resolves to its `$ref`.
class SchemaContext {
 public:
  explicit SchemaContext(SchemaDialect dialect = SchemaDialect::kStrict);
  ~SchemaContext();
  SchemaContext(const SchemaContext&) = delete;
  SchemaContext& operator=(const SchemaContext&) = delete;

  SchemaDialect dialect() const;
  bool has_definition(std::string_view name) const;
  void reserve(std::string_view name);
  void define(std::string_view name, nlohmann::json schema);
  // {"$ref": "#/$defs/{name}"}, the name escaped as a JSON Pointer token.
  nlohmann::json reference(std::string_view name) const;
  const nlohmann::json& definitions() const;

  // Completes a root document: `title` when the root has none, `$schema`, and `$defs` when
  // any definition was made.
  nlohmann::json finish_document(nlohmann::json root, std::string_view title) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvel::json
