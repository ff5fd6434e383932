// The commands a plugin declares in its `initialize` result, and the rules the session
// applies to them before the plugin counts as started.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/document.hpp"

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

// Why a plugin's declared commands were refused; message() is the session's start failure.
struct CommandListError {
  enum class Code : unsigned char {
    kUndecodable,  // "invalid initialize.commands: {detail}", detail: the reader's sentence
    kTooMany,      // "initialize.commands supports at most 64 commands"
    kBrokenRule,   // the rule sentence: unique names, a description, object schemas
  };
  Code code = Code::kBrokenRule;
  std::string detail;

  std::string message() const;
};

// Reads the `commands` list of an `initialize` result, as read from the plugin's line so
// that a member given twice is refused. A command is an object of exactly the four members,
// or an array of their four values in that order. Fails with kUndecodable when the list does
// not decode, kTooMany for more than 64 entries, and kBrokenRule when an entry breaks a rule.
[[nodiscard]] std::expected<std::vector<PluginCommandInfo>, CommandListError>
read_initialize_commands(const json::Node& commands);

// The commands of a whole `initialize` result: none when it is not an object or has no
// `commands` member, else read_initialize_commands of that member.
[[nodiscard]] std::expected<std::vector<PluginCommandInfo>, CommandListError>
read_initialize_result(const json::Node& result);

}  // namespace korvel::plugins
