// The level filter of the application log: directives, each a minimum level for every
// target or for the targets under a module path. The most specific matching directive
// (the longest module path) decides.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/log.hpp"

namespace korvel::logging {

struct Directive {
  std::string target;                   // empty: every target
  std::optional<log::Level> min_level;  // nullopt: "off", nothing passes
};

class Filter {
 public:
  // info for everything, warn for the MCP protocol layer.
  static Filter default_filter();
  // Parses KORVEL_LOG's syntax: comma-separated items, each a level word (trace, debug,
  // info, warn, error, off; any letter case), a module path alone (every level; a word
  // without "::" only when it names a known module, so "warning" is no target), or
  // "<module path>=<level>". Empty items are skipped. Any item that does not parse fails
  // the whole text.
  [[nodiscard]] static std::expected<Filter, std::string> parse(std::string_view text);
  // The filter the log runs with: KORVEL_LOG's when it is set, valid UTF-8 and parses;
  // the default otherwise. Set but empty gives no directive at all, which records nothing.
  static Filter from_env(const char* korvel_log);

  bool enabled(log::Level level, std::string_view target) const;
  const std::vector<Directive>& directives() const { return directives_; }

 private:
  std::vector<Directive> directives_;  // longest target first
};

// The module path under which the MCP protocol layer logs.
inline constexpr std::string_view kMcpProtocolTarget = "korvel_core::mcp::protocol";

}  // namespace korvel::logging
