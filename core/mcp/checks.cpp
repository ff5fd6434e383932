/*
 * Turns names and paths sent by agents into either an accepted value or an invalid-params error,
 * and gives shortcut failures their MCP code. Plugin ids and theme names share one character test,
 * so they obey the same rule and differ only in the sentence of the refusal. Paths are judged as
 * text alone and no file is touched, so links are left to the code that opens the path.
 */
#include "core/mcp/checks.hpp"

#include "core/shortcuts/error.hpp"

namespace korvel::mcp {
namespace {

bool is_id_word(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    // Compared by range, so no locale has a say and the bytes of a non-ASCII letter fail.
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

namespace plugin_tools {

std::expected<void, McpError> validate_plugin_id(std::string_view id) {
  if (is_id_word(id)) return {};
  return std::unexpected(invalid_params("plugin id \"" + std::string(id) +
                                        "\" must be non-empty and contain only [a-z0-9-]"));
}

std::expected<std::string, McpError> validate_relative_path(std::string_view path) {
  auto outside = [&] {
    return std::unexpected(invalid_params(
        "path \"" + std::string(path) +
        "\" must stay inside the plugin folder: no \"..\", absolute paths, or drive prefixes"));
  };
  // The system's file calls end a path at its first NUL, so a path holding one would name
  // another file than the one every check here saw (".../korvel.json\0.txt" is the manifest).
  if (path.starts_with('/') || path.find('\0') != std::string_view::npos) return outside();
  std::string joined;
  std::size_t start = 0;
  // With `<=` a trailing slash gets one more round on an empty part: for "a/" start goes 0, 2, 3
  // and the loop ends past size 2. An empty path also takes one round and ends in the refusal
  // below.
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    auto part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    // Refused even where it would cancel out, as in "a/../b": if "a" is a link, the system would
    // not end up at "b".
    if (part == "..") return outside();
    if (!joined.empty()) joined.push_back('/');
    joined.append(part);
  }
  if (joined.empty())
    return std::unexpected(invalid_params("path must name a file inside the plugin folder"));
  return joined;
}

}  // namespace plugin_tools

namespace theme_tools {

std::expected<void, McpError> validate_theme_name(std::string_view name) {
  if (is_id_word(name)) return {};
  return std::unexpected(invalid_params("theme name \"" + std::string(name) +
                                        "\" must be non-empty and contain only [a-z0-9-]"));
}

}  // namespace theme_tools

namespace shortcut_tools {

McpError to_mcp_error(const shortcuts::ShortcutError& error) {
  using Kind = shortcuts::ShortcutError::Kind;
  bool internal =
      error.kind == Kind::kIo || error.kind == Kind::kLaunchFailed || error.kind == Kind::kPlatform;
  return McpError{internal ? kInternalError : kInvalidParams, error.message()};
}

}  // namespace shortcut_tools
}  // namespace korvel::mcp
