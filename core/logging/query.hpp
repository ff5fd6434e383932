// Log queries: reads every application log file (`korvel.log` and its dated siblings in the
// logs folder), parses each JSON line into a LogEntry and keeps the newest entries that pass
// a minimum level, a text and a plugin id. Only as many entries as the limit allows are held
// while scanning, so a query over months of logs needs no more memory than one over a day.
//
// Synchronous file reading: run it where blocking is acceptable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/json/record.hpp"
#include "core/logging/logging.hpp"

namespace korvel::logging::query {

// Ordered trace < debug < info < warn < error.
enum class LogLevel : std::uint8_t { kTrace, kDebug, kInfo, kWarn, kError };

// ASCII letters folded to lower case, then exactly one of the five words; nullopt otherwise.
std::optional<LogLevel> parse_level(std::string_view text);

struct LogQuery {
  std::optional<std::size_t> limit;  // the newest this many
  std::optional<std::string> text;   // substring of the raw line, case-sensitive
  std::optional<std::string> plugin_id;
  std::optional<LogLevel> min_level;
};

struct LogEntry {
  std::string timestamp;
  LogLevel level = LogLevel::kTrace;
  std::string target;
  std::string message;
  std::map<std::string, json::Value> fields;  // the line's fields without `message`
};

struct LogQueryResult {
  std::deque<LogEntry> entries;  // oldest first
  std::size_t skipped = 0;       // lines neither blank nor usable
};

[[nodiscard]] std::expected<LogQueryResult, LogError> read_entries(
    const std::filesystem::path& data_root, const LogQuery& query);

// The schema identifiers the tool catalogue names the types by.
inline constexpr std::string_view kLogEntrySchemaId = "korvel_core::logging::query::LogEntry";
inline constexpr std::string_view kLogLevelSchemaId = "korvel_core::logging::query::LogLevel";
inline constexpr std::string_view kLogEntryListSchemaId = "[korvel_core::logging::query::LogEntry]";

// Complete JSON Schema documents (draft 2020-12) of LogEntry, LogLevel and a list of LogEntry.
nlohmann::json log_entry_schema();
nlohmann::json log_level_schema();
nlohmann::json log_entry_list_schema();

}  // namespace korvel::logging::query

namespace korvel::json {

template <>
struct EnumTraits<logging::query::LogLevel> {
  using L = logging::query::LogLevel;
  static constexpr std::string_view name = logging::query::kLogLevelSchemaId;
  static constexpr std::string_view doc =
      "Log severity, ordered from `Trace` (lowest) to `Error` (highest).";
  static constexpr std::array<EnumValue<L>, 5> values{{{L::kTrace, "trace"},
                                                       {L::kDebug, "debug"},
                                                       {L::kInfo, "info"},
                                                       {L::kWarn, "warn"},
                                                       {L::kError, "error"}}};
};

template <>
struct RecordTraits<logging::query::LogEntry> {
  using E = logging::query::LogEntry;
  static constexpr std::string_view name = logging::query::kLogEntrySchemaId;
  static constexpr std::string_view doc = "One parsed JSONL log line.";
  static constexpr auto fields = std::make_tuple(
      required_field("timestamp", &E::timestamp), required_field("level", &E::level),
      required_field("target", &E::target), required_field("message", &E::message),
      required_field("fields", &E::fields, "All structured event fields except `message`."));
};

}  // namespace korvel::json
