// The two documents compiled into the program that fix what a theme may set: the theme
// contract (base tokens with their types, value rules and defaults; the settings a theme may
// carry) and the component-token census (the other --kv-* properties the frontend uses,
// public or internal). Each is parsed once, on first use, and read without locks afterwards.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace korvel::theme_contract {

// The parsed documents. A document that does not parse logs its ERROR once and is null,
// so every lookup in it finds nothing.
const nlohmann::json& load_theme_contract();
const nlohmann::json& load_component_token_census();

// A pair of documents to look tokens up in; tests pass small ones of their own.
struct TokenDocuments {
  const nlohmann::json* contract;
  const nlohmann::json* census;
};
TokenDocuments compiled_documents();

// The entry of `name` in the contract's `baseTokens`, or null.
const nlohmann::json* base_token_meta(const nlohmann::json& contract, std::string_view name);
const nlohmann::json* base_token_meta(std::string_view name);
// The entry of `name` in the census section `section` ("publicComponentTokens",
// "internalTokens"), or null.
const nlohmann::json* census_token_meta(const nlohmann::json& census, std::string_view section,
                                        std::string_view name);
const nlohmann::json* census_token_meta(std::string_view section, std::string_view name);

// The names of a section in ascending byte order: "baseTokens" reads the contract, any other
// section the census member of that name; an unknown section gives an empty list.
std::vector<std::string> section_token_names(std::string_view section);

}  // namespace korvel::theme_contract
