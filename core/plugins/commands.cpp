/*
 * Decodes and checks the command list a plugin declares, and writes a command back as JSON.
 * Reading goes in three passes: decode the entries, count them, then apply the rules to each. The
 * first failure ends the reading, so the order decides which error is reported: 65 entries of
 * which one does not decode give the decoding error, not the one about the limit.
 */
#include "core/plugins/commands.hpp"

#include <set>
#include <string_view>

namespace korvel::plugins {

using nlohmann::json;

namespace {

constexpr std::string_view kRuleMessage =
    "commands need unique 1–128 character names (letters, digits, '.', '_', '-'), a "
    "description, and object schemas";

// How the decoder names a value it did not expect.
std::string found(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::string: return "string " + v.dump();
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

std::expected<PluginCommandInfo, std::string> decode_entry(const json& v) {
  if (!v.is_object()) {
    return std::unexpected("invalid type: " + found(v) + ", expected struct PluginCommandInfo");
  }
  // Unknown keys are looked for before missing ones, so an entry with both faults reports the
  // unknown key.
  for (const auto& [key, value] : v.items()) {
    if (key != "name" && key != "description" && key != "inputSchema" && key != "outputSchema") {
      return std::unexpected("unknown field `" + key +
                             "`, expected one of `name`, `description`, `inputSchema`, "
                             "`outputSchema`");
    }
  }
  PluginCommandInfo info;
  for (const char* key : {"name", "description", "inputSchema", "outputSchema"}) {
    if (!v.contains(key)) return std::unexpected(std::string("missing field `") + key + "`");
  }
  // Just the two strings have their type checked here. A schema of the wrong type still decodes
  // and is refused later with the rule sentence.
  for (const char* key : {"name", "description"}) {
    if (!v.at(key).is_string()) {
      return std::unexpected("invalid type: " + found(v.at(key)) + ", expected a string");
    }
  }
  info.name = v.at("name").get<std::string>();
  info.description = v.at("description").get<std::string>();
  info.input_schema = v.at("inputSchema");
  info.output_schema = v.at("outputSchema");
  return info;
}

bool valid_name(std::string_view name) {
  // The length counts bytes: 128 pass, 129 do not. The explicit ranges below keep the test
  // independent of the locale and refuse non-ASCII bytes.
  if (name.empty() || name.size() > 128) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

nlohmann::ordered_json command_info_json(const PluginCommandInfo& info) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["name"] = info.name;
  out["description"] = info.description;
  // Dumping and parsing again converts between the two JSON types. The keys inside a schema come
  // out sorted, because nlohmann::json already stores them that way; the four outer members keep
  // the order written here.
  out["inputSchema"] = nlohmann::ordered_json::parse(info.input_schema.dump());
  out["outputSchema"] = nlohmann::ordered_json::parse(info.output_schema.dump());
  return out;
}

std::expected<std::vector<PluginCommandInfo>, std::string> read_initialize_commands(
    const json& commands) {
  if (!commands.is_array()) {
    return std::unexpected("invalid initialize.commands: invalid type: " + found(commands) +
                           ", expected a sequence");
  }
  std::vector<PluginCommandInfo> out;
  out.reserve(commands.size());
  for (const auto& entry : commands) {
    auto info = decode_entry(entry);
    if (!info) return std::unexpected("invalid initialize.commands: " + info.error());
    out.push_back(std::move(*info));
  }
  if (out.size() > kMaxPluginCommands) {
    return std::unexpected(std::string("initialize.commands supports at most 64 commands"));
  }
  // The views point into the strings of `out`, which must not be changed or moved while this set
  // is in use.
  std::set<std::string_view> names;
  for (const auto& info : out) {
    // A name enters the set once it has proved valid; `second` is false when an earlier entry has
    // the same name, which refuses the list.
    bool ok = valid_name(info.name) && names.insert(info.name).second &&
              !info.description.empty() && info.description.size() <= 4096 &&
              info.input_schema.is_object() && info.output_schema.is_object();
    if (!ok) return std::unexpected(std::string(kRuleMessage));
  }
  return out;
}

}  // namespace korvel::plugins
