/*
 * Reads a plugin's log into entries, newest ones kept, and answers `plugin_logs` with them beside
 * matching entries of the core log. The file is loaded whole, up to a cap, and split into lines;
 * each line is parsed as a JSON object or array and passed through the level and text filters.
 * Lines that cannot be read as entries are counted, not fatal, and the counts of both logs are
 * added up. The tool checks its arguments first and does the file work on the blocking pool.
 */
#include "core/mcp/plugin_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <set>

#include <nlohmann/json.hpp>

#include "core/base/fd.hpp"
#include "core/base/json_string.hpp"
#include "core/base/runtime.hpp"
#include "core/json/document.hpp"
#include "core/json/record_tree.hpp"
#include "core/json/value.hpp"
#include "core/mcp/checks.hpp"
#include "core/mcp/file_view.hpp"
#include "core/mcp/server.hpp"

namespace korvel::mcp {

namespace {

using logging::query::LogLevel;

// The writer rotates past 1 MiB, so a log is never near this; it only bounds what a file
// put there by someone else can cost.
constexpr std::size_t kLogReadCap = 16 * 1024 * 1024;
// Bounds the nesting of a single line, so one deeply nested value costs that line and not the
// stack.
constexpr unsigned kMaxDepth = 128;
constexpr std::size_t kDefaultLimit = 100;

// False for an absent key as well as for a value of another type; `out` is then left as it was.
bool take_string(const json::Node* node, std::string& out) {
  if (!node || node->kind != json::Kind::kString) return false;
  out = node->text;
  return true;
}

// One line as an entry, or nothing when it is no entry.
std::optional<PluginLogEntry> parse_entry(std::string_view line) {
  json::ReadOptions options;
  options.max_depth = kMaxDepth;
  auto doc = json::parse_document(line, options);
  if (!doc) return std::nullopt;
  const json::Node* ts = nullptr;
  const json::Node* level = nullptr;
  const json::Node* source = nullptr;
  const json::Node* message = nullptr;
  const json::Node* fields = nullptr;
  if (doc->kind == json::Kind::kObject) {
    // The views refer to keys held by `doc`, which outlives the set.
    std::set<std::string_view> keys;
    for (const auto& m : doc->members) {
      if (!keys.insert(m.key).second) return std::nullopt;  // a key given twice
      // A key outside these five leaves the slot null and is ignored, though a repeat of it still
      // rejects the line.
      const json::Node** slot = m.key == "ts"        ? &ts
                                : m.key == "level"   ? &level
                                : m.key == "source"  ? &source
                                : m.key == "message" ? &message
                                : m.key == "fields"  ? &fields
                                                     : nullptr;
      if (slot) *slot = &m.value;
    }
  } else if (doc->kind == json::Kind::kArray) {
    // The positional form: ts, level, source, message and an optional fields value.
    const auto& items = doc->items;
    if (items.size() < 4 || items.size() > 5) return std::nullopt;
    ts = &items[0];
    level = &items[1];
    source = &items[2];
    message = &items[3];
    if (items.size() == 5) fields = &items[4];
  } else {
    return std::nullopt;
  }
  PluginLogEntry entry;
  // Only an unsigned integer counts as a time; a negative number, a fraction or a text rejects the
  // line.
  if (!ts || ts->kind != json::Kind::kUint) return std::nullopt;
  entry.ts = ts->uint;
  if (!take_string(level, entry.level) || !take_string(source, entry.source) ||
      !take_string(message, entry.message))
    return std::nullopt;
  if (fields) entry.fields = json::Value(json::to_tree(*fields));
  return entry;
}

std::error_code os_error(int err) { return std::error_code(err, std::generic_category()); }

// The whole file; nullopt when there is none.
std::expected<std::optional<std::string>, std::error_code> read_log_file(
    const std::filesystem::path& path) {
  // Opened without blocking: a FIFO in the log's place must not hold the reader.
  base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  // Only an absent file means "no log"; any other failure, such as denied access, is reported.
  if (!fd) {
    if (errno == ENOENT) return std::optional<std::string>();
    return std::unexpected(os_error(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(os_error(EISDIR));
  // The non-blocking open succeeds on a FIFO even without a writer, so the type has to be checked
  // before the first read.
  if (!S_ISREG(st.st_mode)) return std::unexpected(os_error(EINVAL));
  std::string text;
  char buffer[16 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (n == 0) break;
    // Checked before appending, so the text never grows past the cap; a file of exactly that size
    // still passes.
    if (text.size() + static_cast<std::size_t>(n) > kLogReadCap)
      return std::unexpected(os_error(EFBIG));
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(text));
}

}  // namespace

McpError PluginLogError::to_mcp_error() const {
  return internal_error("cannot read " + file_view::path_text(path) + ": " + cause);
}

std::expected<PluginLogRead, PluginLogError> read_plugin_log(const std::filesystem::path& data_root,
                                                             std::string_view plugin_id,
                                                             std::optional<LogLevel> min_level,
                                                             std::optional<std::string> contains,
                                                             std::size_t limit) {
  // The id becomes part of the file name, so a caller has to validate it first, as `plugin_logs`
  // does.
  const auto path = data_root / "logs" / ("plugin-" + std::string(plugin_id) + ".log");
  auto text = read_log_file(path);
  if (!text) return std::unexpected(PluginLogError{path, file_view::os_error_text(text.error())});
  PluginLogRead read;
  // A plugin that has not logged yet gives an empty result, not an error.
  if (!*text) return read;
  // Holds the last `limit` matches in file order. With a limit of 2 and matches A, B, C, the third
  // push makes three entries and A is dropped.
  std::deque<PluginLogEntry> kept;
  std::string_view rest = **text;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // A carriage return is removed only before a newline; at the end of an unterminated last line
    // it stays.
    if (!line.empty() && line.back() == '\r' && end != std::string_view::npos)
      line.remove_suffix(1);
    // A line with a byte that is not UTF-8 is one bad line, not a reason to refuse the
    // rest of the file.
    if (!base::is_valid_utf8(line)) {
      ++read.skipped;
      continue;
    }
    if (file_view::is_blank(line)) continue;
    auto entry = parse_entry(line);
    if (!entry) {
      ++read.skipped;
      continue;
    }
    if (min_level) {
      // With a minimum level set, an entry whose level is unknown is left out without counting as
      // skipped; with none set it is kept.
      auto level = logging::query::parse_level(entry->level);
      if (!level || *level < *min_level) continue;
    }
    // Searches the raw line, not the parsed message, so key names, field values and JSON escapes
    // match as they are written.
    if (contains && line.find(*contains) == std::string_view::npos) continue;
    // A limit of 0 keeps nothing but still goes through the file, so the skipped count stays
    // right.
    if (limit == 0) continue;
    kept.push_back(std::move(*entry));
    if (kept.size() > limit) kept.pop_front();
  }
  read.entries.assign(std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
  return read;
}

namespace plugin_tools {

boost::asio::awaitable<std::expected<PluginLogsResult, McpError>> plugin_logs(
    CallContext ctx, PluginLogsParams params) {
  std::optional<LogLevel> level;
  if (params.level) {
    level = logging::query::parse_level(*params.level);
    if (!level)
      co_return std::unexpected(
          invalid_params("unknown level \"" + *params.level +
                         "\"; valid levels: trace, debug, info, warn, error"));
  }
  const std::size_t limit =
      params.limit ? static_cast<std::size_t>(params.limit->value) : kDefaultLimit;
  if (params.id) {
    auto valid = validate_plugin_id(*params.id);
    if (!valid) co_return std::unexpected(std::move(valid).error());
  }
  const McpServer& server = *ctx.server;
  // Captures the coroutine's locals by reference. That holds because the coroutine stays suspended
  // in the co_await below until the work is done; the lambda must not be handed on without waiting
  // for it.
  auto work = [&]() -> std::expected<PluginLogsResult, McpError> {
    PluginLogsResult result;
    std::size_t skipped = 0;
    if (params.id) {
      auto own = read_plugin_log(server.data_root, *params.id, level, params.contains, limit);
      // An unreadable plugin log fails the whole call, and the core log is then not queried.
      if (!own) return std::unexpected(own.error().to_mcp_error());
      skipped += own->skipped;
      result.plugin_entries = std::move(own->entries);
    }
    logging::query::LogQuery query{limit, params.contains, params.id, level};
    auto core = logging::query::read_entries(server.data_root, query);
    if (!core)
      return std::unexpected(internal_error("cannot query core logs: " + core.error().message()));
    skipped += core->skipped;
    // Created even when nothing matches, so the answer has an empty list, whereas plugin_entries
    // is set only when an id was given.
    auto& entries = result.core_entries.emplace();
    for (const auto& entry : core->entries) {
      // A parsed entry holds only texts, a level and JSON values; its writer cannot fail.
      auto tree = json::to_tree_of(entry);
      entries.push_back(LogEntryValue{json::Value(tree ? *tree : nlohmann::json::object())});
    }
    result.skipped_lines = Usize{skipped};
    return result;
  };
  co_return co_await base::run_blocking(*ctx.runtime, std::move(work));
}

}  // namespace plugin_tools

}  // namespace korvel::mcp
