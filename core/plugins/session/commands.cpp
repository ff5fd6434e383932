/*
 * Turns the command list of a plugin's initialize result into checked records, and a checked
 * record back into JSON. The list member is looked up in the result, decoded through the field
 * table below, and then tested for its length and for the rules on each entry. Records are moved
 * out only after the whole list has passed, so a caller gets all the commands or a single error.
 */
#include "core/plugins/session/commands.hpp"

#include <set>
#include <string_view>

#include "core/json/record.hpp"
#include "core/json/value.hpp"

namespace korvel::plugins {
namespace {

// A command as the plugin wrote it; the reader's table refuses unknown, repeated and missing
// members.
struct CommandRecord {
  std::string name;
  std::string description;
  json::Value input_schema;
  json::Value output_schema;
};

}  // namespace
}  // namespace korvel::plugins

namespace korvel::json {

// Ties each JSON key to its record member. The specialization has to be declared before the codec
// for a vector of CommandRecord is first used further down.
template <>
struct RecordTraits<plugins::CommandRecord> {
  using R = plugins::CommandRecord;
  static constexpr std::string_view name = "PluginCommandInfo";
  static constexpr std::string_view doc = "One command a plugin declares.";
  static constexpr auto fields = std::make_tuple(required_field("name", &R::name),
                                                 required_field("description", &R::description),
                                                 required_field("inputSchema", &R::input_schema),
                                                 required_field("outputSchema", &R::output_schema));
};

}  // namespace korvel::json

namespace korvel::plugins {
namespace {

constexpr std::string_view kRuleMessage =
    "commands need unique 1–128 character names (letters, digits, '.', '_', '-'), a "
    "description, and object schemas";

// Compares ASCII ranges directly, so the locale has no influence and any byte of a multi-byte
// character fails. That makes 128 bytes the same as 128 characters. "tile.open-2" passes, "a b"
// does not.
bool valid_name(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// ordered_json keeps insertion order, so name comes first; a plain nlohmann::json would sort
// description ahead of it.
nlohmann::ordered_json command_info_json(const PluginCommandInfo& info) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["name"] = info.name;
  out["description"] = info.description;
  // The two JSON types differ in how they store objects, so the schema crosses over as text. Its
  // own keys keep the sorted order they already have.
  out["inputSchema"] = nlohmann::ordered_json::parse(info.input_schema.dump());
  out["outputSchema"] = nlohmann::ordered_json::parse(info.output_schema.dump());
  return out;
}

std::string CommandListError::message() const {
  switch (code) {
    case Code::kUndecodable: return "invalid initialize.commands: " + detail;
    case Code::kTooMany: return "initialize.commands supports at most 64 commands";
    case Code::kBrokenRule: return std::string(kRuleMessage);
  }
  return detail;
}

std::expected<std::vector<PluginCommandInfo>, CommandListError> read_initialize_commands(
    const json::Node& commands) {
  using Code = CommandListError::Code;
  std::vector<CommandRecord> records;
  if (auto read = json::Codec<std::vector<CommandRecord>>::read(commands, records); !read)
    return std::unexpected(CommandListError{Code::kUndecodable, read.error().message});
  // Length is judged after decoding: 65 well-formed commands give kTooMany, but a malformed one
  // among them gives kUndecodable.
  if (records.size() > kMaxPluginCommands)
    return std::unexpected(CommandListError{Code::kTooMany, {}});
  std::vector<PluginCommandInfo> out;
  out.reserve(records.size());
  // Holds views into the records' own strings, so no record may be moved while the checks run;
  // moving waits for the second loop.
  std::set<std::string_view> names;
  for (auto& r : records) {
    // insert().second is false for a name seen before, which is how duplicates are refused.
    bool ok = valid_name(r.name) && names.insert(r.name).second && !r.description.empty() &&
              r.description.size() <= 4096 && r.input_schema.tree().is_object() &&
              r.output_schema.tree().is_object();
    if (!ok) return std::unexpected(CommandListError{Code::kBrokenRule, {}});
  }
  for (auto& r : records)
    out.push_back({std::move(r.name), std::move(r.description), std::move(r.input_schema.tree()),
                   std::move(r.output_schema.tree())});
  return out;
}

// A commands member that is present but null is not treated as absent; it goes to the list reader
// like any other value.
std::expected<std::vector<PluginCommandInfo>, CommandListError> read_initialize_result(
    const json::Node& result) {
  if (result.kind != json::Kind::kObject) return std::vector<PluginCommandInfo>{};
  // Of a repeated `commands` member the last one counts, as in every value tree.
  for (auto it = result.members.rbegin(); it != result.members.rend(); ++it)
    if (it->key == "commands") return read_initialize_commands(it->value);
  return std::vector<PluginCommandInfo>{};
}

}  // namespace korvel::plugins
