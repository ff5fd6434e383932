// The JSON Schema (draft 2020-12) of theme documents, derived from the contract's base
// tokens and settings and the census's themeable public tokens, and the contract as served
// to agents with its run-time members filled in. Built afresh on every call.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace korvel::themes {

nlohmann::json token_value_schema(const nlohmann::json& entry);
nlohmann::json setting_path_schema(const nlohmann::json& entry);
nlohmann::json meta_field_schema(std::string_view description);

// Reads `baseTokens` and `settings.allowedPaths` of `contract` and the public component
// tokens of `census`; missing members give empty property sets, never errors.
nlohmann::json build_theme_schema(const nlohmann::json& contract, const nlohmann::json& census);

// The compiled contract with the census sections, `themeSchema`, `configSchema`,
// `referenceThemes` and `canonicalTokenNames`.
nlohmann::json served_theme_contract();

}  // namespace korvel::themes
