// The check of one theme token (a CSS custom-property name and its value) against the
// theme contract: a safe name, a value that cannot break out of its declaration or fetch
// from anywhere but data: and https:, the closed --kv-* namespace, enumerations, number
// ranges and the rule that opaque surfaces stay opaque. The CSS grammar of a value is left
// to the web view.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/fonts/catalog.hpp"
#include "core/theme_contract/contract.hpp"

namespace korvel::theme_contract {

// The documents and the font catalog a check reads.
struct TokenRules {
  TokenDocuments documents;
  const fonts::GoogleFontCatalog* catalog;
};
// The compiled-in contract, census and catalog (each loaded on first use).
TokenRules compiled_token_rules();

// Nothing when the token may be applied, else the reason, which never names the token, e.g.
// "is internal runtime state/geometry and cannot be themed".
std::optional<std::string> validate_theme_tokens(std::string_view name, std::string_view value,
                                                 const TokenRules& rules);
std::optional<std::string> validate_theme_tokens(std::string_view name, std::string_view value);

// Whether `value` may stand on the right of a CSS declaration: not empty, no control
// characters, no ';', '{' or '}', and every url(), src() and image-set() reference, after
// CSS escapes are decoded, points at data: or https:.
bool is_simple_css_value(std::string_view value);

// Whether `value` could show alpha where an opaque colour is required: "transparent", a
// hex colour or colour function with alpha below one, or a var() of a token that is not
// itself opaque.
bool opaque_rule_violated(std::string_view value, const TokenDocuments& documents);

}  // namespace korvel::theme_contract
