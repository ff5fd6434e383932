// Quoting of user-supplied text inside diagnostics and manifest warnings: the value in
// double quotes with backslash escapes, so that a stray quote or control character in a
// plugin's input cannot make a message ambiguous.
#pragma once

#include <string>
#include <string_view>

namespace korvel::plugins {

// `text` between double quotes: `"` and `\` preceded by a backslash; tab, carriage return,
// line feed and NUL as \t, \r, \n, \0; other control and invisible formatting characters
// as \u{hex} (lower case, no leading zeros). Invalid UTF-8 bytes are written as \u{fffd}.
std::string quoted_text(std::string_view text);

}  // namespace korvel::plugins
