// The commands a plugin declares in its `initialize` result, and the rules the session
// applies to them before the plugin counts as started.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvel::plugins {

inline constexpr std::size_t kMaxPluginCommands = 64;

// One declared command. No member beyond these four is allowed.
struct PluginCommandInfo {
  std::string name;              // 1–128 bytes of ASCII letters, digits, '.', '_', '-'; unique
  std::string description;       // 1–4096 bytes
  nlohmann::json input_schema;   // JSON key "inputSchema"; a JSON object
  nlohmann::json output_schema;  // JSON key "outputSchema"; a JSON object

  friend bool operator==(const PluginCommandInfo&, const PluginCommandInfo&) = default;
};

// The JSON form, members in declared order.
nlohmann::ordered_json command_info_json(const PluginCommandInfo& info);

// Reads the `commands` list of an `initialize` result. Fails with the exact start failure:
// "invalid initialize.commands: {error}" when the list does not decode, "initialize.commands
// supports at most 64 commands" for more than 64 entries, and the rule sentence when an
// entry breaks a rule.
[[nodiscard]] std::expected<std::vector<PluginCommandInfo>, std::string> read_initialize_commands(
    const nlohmann::json& commands);

}  // namespace korvel::plugins
