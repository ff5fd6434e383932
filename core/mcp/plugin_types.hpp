// The parameter and result records of the plugin tools: listing, source files, writes and
// restarts, actions, logs, commands, lifecycle and the data folder. Member names follow the
// JSON keys; the record tables (tables.hpp) hold the keys and the texts agents read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/mcp/types.hpp"

namespace korvel::mcp {

// Schemas owned by other folders, and the values they describe.
struct PluginStatusTag;  // a status as its lowercase word
struct TileDefTag;       // one tile of a manifest
struct LogEntryTag;      // one parsed line of the core log
using PluginStatusValue = Embedded<PluginStatusTag>;
using TileDefValue = Embedded<TileDefTag>;
using LogEntryValue = Embedded<LogEntryTag>;

struct PluginInfoOut {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> version;
  std::optional<std::string> description;
  PluginStatusValue status;
  std::optional<std::string> error;
  std::optional<std::vector<TileDefValue>> tiles;
  std::optional<std::string> dir;
  std::string data_dir;
  bool update_available = false;
  std::vector<std::string> hidden_tiles;
};
struct PluginListResult {
  std::vector<PluginInfoOut> plugins;
};

struct PluginFileOut {
  std::string path;
  std::uint64_t size = 0;
  std::optional<std::string> content;
  bool truncated = false;
  bool binary = false;
};
struct PluginReadParams {
  std::string id;
  std::optional<std::string> path;
};
// What one plugin_read answer left out to stay within its caps.
struct PluginReadLeftOut {
  std::uint64_t count = 0;
  std::vector<std::string> paths;
  std::string message;
};
struct PluginReadResult {
  std::string dir;
  std::vector<PluginFileOut> files;
  std::optional<PluginReadLeftOut> left_out;
};

struct PluginWriteFileParams {
  std::string id;
  std::string path;
  std::string content;
};

struct PluginLogEntry {
  std::uint64_t ts = 0;
  std::string level;
  std::string source;
  std::string message;
  std::optional<json::Value> fields;
};
struct ReloadWarnings {
  Usize count;
  std::vector<std::string> messages;
};
struct ReloadOutcomeOut {
  PluginStatusValue status;
  std::optional<std::string> error;
  bool settled = false;
  bool hot_reload = false;
  std::vector<std::string> tiles;
  std::vector<PluginLogEntry> logs;
  ReloadWarnings warnings;
  std::vector<std::string> rendered;
  std::optional<json::Value> design_review;
  // Not part of the answer: whether this start runs through uv (a Python plugin while uv is
  // found), so that the message names uv only where it takes part.
  bool through_uv = false;
};
struct PluginWriteResult {
  std::string path;
  Usize bytes_written;
  std::string message;
  std::optional<ReloadOutcomeOut> reload;
};
struct PluginReloadResult {
  std::string message;
  ReloadOutcomeOut reload;
};

struct PluginActionParams {
  std::string id;
  std::string tile;
  std::string action;
  AnyJsonValue value;  // null when left out
};

struct PluginLogsParams {
  std::optional<std::string> id;
  std::optional<std::string> level;
  std::optional<Usize> limit;
  std::optional<std::string> contains;
};
struct PluginLogsResult {
  std::optional<std::vector<PluginLogEntry>> plugin_entries;
  std::optional<std::vector<LogEntryValue>> core_entries;
  Usize skipped_lines;
};

// One command a running plugin declared, as `plugin_commands` lists it.
struct PluginCommandOut {
  std::string name;
  std::string description;
  json::Value input_schema;
  json::Value output_schema;
};
struct CommandsResult {
  std::vector<PluginCommandOut> commands;
};
struct CallParams {
  std::string id;
  std::string command;
  CommandArgumentsValue arguments;
};

struct PluginSetActiveParams {
  std::string id;
  bool active = false;
};
struct PluginSetVisibleParams {
  std::string tile_id;
  bool visible = false;
};

struct PluginDataParams {
  std::string id;
  std::optional<std::string> path;
};
struct DataFileOut {
  std::string path;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> modified;
};
struct PluginDataResult {
  std::string plugin_id;
  std::string dir;
  bool exists = false;
  std::uint64_t total_bytes = 0;
  bool truncated_listing = false;
  std::vector<DataFileOut> files;
  std::optional<PluginFileOut> file;
};

}  // namespace korvel::mcp
