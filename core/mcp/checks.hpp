// The checks several tool bodies share, each answering the exact MCP error agents read:
// plugin ids, theme names, paths inside a plugin folder, and the code of a shortcut
// failure.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/mcp/types.hpp"

namespace korvel::shortcuts {
struct ShortcutError;
}

namespace korvel::mcp::plugin_tools {

// Accepts a non-empty id of `a`–`z`, `0`–`9` and `-` only; otherwise -32602
// "plugin id "<id>" must be non-empty and contain only [a-z0-9-]" with the id as given.
[[nodiscard]] std::expected<void, McpError> validate_plugin_id(std::string_view id);

// Splits `path` at "/", drops empty and "." components, and answers the rest joined by
// "/" ("./a//b/" gives "a/b"). A path that starts with "/", holds a NUL anywhere or has a
// ".." component is -32602 "path "<path>" must stay inside the plugin folder: no "..",
// absolute paths, or drive prefixes"; one with no component left is -32602 "path must name
// a file inside the plugin folder". A backslash is an ordinary character.
[[nodiscard]] std::expected<std::string, McpError> validate_relative_path(std::string_view path);

}  // namespace korvel::mcp::plugin_tools

namespace korvel::mcp::theme_tools {

// The plugin-id rule for theme names: -32602 "theme name "<name>" must be non-empty and
// contain only [a-z0-9-]".
[[nodiscard]] std::expected<void, McpError> validate_theme_name(std::string_view name);

}  // namespace korvel::mcp::theme_tools

namespace korvel::mcp::shortcut_tools {

// The error's sentence unchanged; -32603 for a file-system, launch or platform failure,
// -32602 for every other kind.
McpError to_mcp_error(const shortcuts::ShortcutError& error);

}  // namespace korvel::mcp::shortcut_tools
