/*
 * Collects the named definitions of one schema document in a JSON object, hands out references to
 * them and attaches them to the finished root. A name is reserved, then defined, and counts as
 * present from the first step on. `finish_document` copies the definitions as they stand, so it
 * belongs after the last `define`.
 */
#include "core/json/schema.hpp"

#include <nlohmann/json.hpp>

namespace korvel::json {

struct SchemaContext::Impl {
  SchemaDialect dialect = SchemaDialect::kStrict;
  nlohmann::json definitions = nlohmann::json::object();
};

SchemaContext::SchemaContext(SchemaDialect dialect) : impl_(std::make_unique<Impl>()) {
  impl_->dialect = dialect;
}
// Defined here because destroying the `unique_ptr` needs the complete `Impl`.
SchemaContext::~SchemaContext() = default;

SchemaDialect SchemaContext::dialect() const { return impl_->dialect; }

bool SchemaContext::has_definition(std::string_view name) const {
  return impl_->definitions.contains(std::string(name));
}
void SchemaContext::reserve(std::string_view name) {
  impl_->definitions[std::string(name)] = false;
}
void SchemaContext::define(std::string_view name, nlohmann::json schema) {
  impl_->definitions[std::string(name)] = std::move(schema);
}

nlohmann::json SchemaContext::reference(std::string_view name) const {
  std::string token;
  // The name `a/b~c` becomes `a~1b~0c`. Going character by character keeps the `~` of an inserted
  // `~1` from being escaped again.
  for (char c : name) {
    if (c == '~') {
      token += "~0";
    } else if (c == '/') {
      token += "~1";
    } else {
      token.push_back(c);
    }
  }
  return nlohmann::json{{"$ref", "#/$defs/" + token}};
}

const nlohmann::json& SchemaContext::definitions() const { return impl_->definitions; }

nlohmann::json SchemaContext::finish_document(nlohmann::json root, std::string_view title) const {
  if (!root.contains("title")) root["title"] = std::string(title);
  root["$schema"] = std::string(kMetaSchema);
  if (!impl_->definitions.empty()) root["$defs"] = impl_->definitions;
  return root;
}

}  // namespace korvel::json
