/*
 * Parses the two embedded JSON documents and answers token lookups from them. The loaders keep
 * each parsed document in a function-local static, and the lookups hand out pointers into it, so
 * those stay valid while the program runs. The overloads without a document argument pass the
 * compiled one to the overloads that take it, and a shared helper does the search.
 */
#include "core/theme_contract/contract.hpp"

#include <nlohmann/json.hpp>

#include "core/base/log.hpp"
#include "core/json/value.hpp"

namespace korvel::theme_contract {
namespace detail {
extern const std::string_view kThemeContractJson;
extern const std::string_view kComponentTokenCensusJson;
}  // namespace detail

namespace {

constexpr std::string_view kTarget = "korvel_core::themes::contract";

// Turns a parse failure into a logged error and a null document, which the lookups treat as having
// no sections, so callers need no error path.
nlohmann::json parse_document(std::string_view text, std::string_view failure) {
  auto tree = json::parse_tree(text);
  if (!tree) {
    log::error(kTarget, failure, {{"error", tree.error()}});
    return nullptr;
  }
  return std::move(*tree);
}

// The result points into `doc` and lives no longer than it. A section that is missing or not an
// object counts as empty.
const nlohmann::json* member_of(const nlohmann::json& doc, std::string_view section,
                                std::string_view name) {
  if (!doc.is_object()) return nullptr;
  auto s = doc.find(section);
  if (s == doc.end() || !s->is_object()) return nullptr;
  auto it = s->find(name);
  return it == s->end() ? nullptr : &*it;
}

}  // namespace

const nlohmann::json& load_theme_contract() {
  static const nlohmann::json doc =
      parse_document(detail::kThemeContractJson, "bundled theme contract is invalid");
  return doc;
}

const nlohmann::json& load_component_token_census() {
  static const nlohmann::json doc = parse_document(detail::kComponentTokenCensusJson,
                                                   "generated component token census is invalid");
  return doc;
}

TokenDocuments compiled_documents() {
  return {&load_theme_contract(), &load_component_token_census()};
}

const nlohmann::json* base_token_meta(const nlohmann::json& contract, std::string_view name) {
  return member_of(contract, "baseTokens", name);
}

const nlohmann::json* base_token_meta(std::string_view name) {
  return base_token_meta(load_theme_contract(), name);
}

const nlohmann::json* census_token_meta(const nlohmann::json& census, std::string_view section,
                                        std::string_view name) {
  return member_of(census, section, name);
}

const nlohmann::json* census_token_meta(std::string_view section, std::string_view name) {
  return census_token_meta(load_component_token_census(), section, name);
}

std::vector<std::string> section_token_names(std::string_view section) {
  const auto& doc = section == "baseTokens" ? load_theme_contract() : load_component_token_census();
  std::vector<std::string> names;
  if (!doc.is_object()) return names;
  auto s = doc.find(section);
  if (s == doc.end() || !s->is_object()) return names;
  // The order comes from the library's default object type, a sorted map, not from the document
  // text.
  for (const auto& [name, entry] : s->items()) names.push_back(name);
  return names;
}

}  // namespace korvel::theme_contract
