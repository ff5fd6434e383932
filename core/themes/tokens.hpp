// The theme contract's check of one token override (name and CSS value).
//
// This is the part of the contract the settings need today: the name must be a CSS custom
// property name and the value a single line. The themes subsystem owns the full contract
// and extends this check.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvel::themes {

// Nothing when the pair satisfies the contract, otherwise the reason, e.g. "not a CSS
// custom-property name (expected `--` followed by [A-Za-z0-9_-])". Changes nothing.
std::optional<std::string> validate_theme_tokens(std::string_view name, std::string_view value);

}  // namespace korvel::themes
