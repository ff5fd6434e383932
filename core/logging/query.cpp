/*
 * Answers a log query by scanning the log files of the data folder in name order and turning each
 * line into an entry, a counted skip or nothing. read_entries lists and sorts the files, then
 * passes them one by one to read_file together with a single Collector. read_file cuts the bytes
 * into lines, and the Collector runs each through read_line and keeps a window of the latest
 * matches. A bad line only raises the skipped count, while a file that cannot be opened or read
 * ends the query with an error. The schema functions stand apart from the scan.
 */
#include "core/logging/query.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "core/base/fd.hpp"
#include "core/base/fs_tree.hpp"
#include "core/base/json_string.hpp"
#include "core/base/log.hpp"
#include "core/json/record_schema.hpp"

namespace korvel::logging::query {

namespace {

constexpr std::string_view kTarget = "korvel_core::logging::query";
// Size of one read, not a limit on a line: longer lines are pieced together in read_file.
constexpr std::size_t kReadBuffer = 8 * 1024;
constexpr std::string_view kFilePrefix = "korvel.log";

// An empty line is blank too, since all_of is true for an empty range.
bool is_blank(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  });
}

// What one line gives: an entry, a line to count as skipped, or nothing (blank, filtered).
enum class LineOutcome { kEntry, kSkipped, kDropped };

// Shape is checked before the filters, so a malformed line counts as skipped whatever the query
// asks for, while a well-formed line that fails a filter is not counted. The entry is filled in
// only when kEntry is returned.
LineOutcome read_line(std::string_view line, const LogQuery& query, LogEntry& out) {
  if (!base::is_valid_utf8(line)) return LineOutcome::kSkipped;
  if (is_blank(line)) return LineOutcome::kDropped;
  auto doc = json::parse_document(line);
  if (!doc || doc->kind != json::Kind::kObject) return LineOutcome::kSkipped;

  const json::Node* timestamp = nullptr;
  const json::Node* level = nullptr;
  const json::Node* target = nullptr;
  const json::Node* fields = nullptr;
  for (const auto& m : doc->members) {
    // Each known key maps to the pointer that remembers it, so a pointer already set reveals a
    // repeat. Other keys are ignored, even when repeated.
    const json::Node** slot = m.key == "timestamp" ? &timestamp
                              : m.key == "level"   ? &level
                              : m.key == "target"  ? &target
                              : m.key == "fields"  ? &fields
                                                   : nullptr;
    if (!slot) continue;
    if (*slot) return LineOutcome::kSkipped;  // a key given twice
    *slot = &m.value;
  }
  if (!timestamp || !level || !target) return LineOutcome::kSkipped;
  if (timestamp->kind != json::Kind::kString || level->kind != json::Kind::kString ||
      target->kind != json::Kind::kString)
    return LineOutcome::kSkipped;
  // A line may lack fields altogether, but if they are there they must be an object.
  if (fields && fields->kind != json::Kind::kObject) return LineOutcome::kSkipped;
  auto parsed_level = parse_level(level->text);
  if (!parsed_level) return LineOutcome::kSkipped;

  // The tests in their documented order; the cheap ones first.
  if (query.min_level && *parsed_level < *query.min_level) return LineOutcome::kDropped;
  // The search covers the raw JSON, so keys match as well, and a line feed inside a message is
  // found only in its escaped form.
  if (query.text && line.find(*query.text) == std::string_view::npos) return LineOutcome::kDropped;
  if (query.plugin_id) {
    bool match = false;
    if (fields) {
      // Of repeated keys the last one counts, as for the entry's fields.
      for (const auto& m : fields->members) {
        // The result is overwritten, not accumulated: "clock" followed by "weather" ends as no
        // match for clock, and a number under this key never matches.
        if (m.key == "plugin")
          match = m.value.kind == json::Kind::kString && m.value.text == *query.plugin_id;
      }
    }
    if (!match) return LineOutcome::kDropped;
  }

  out.timestamp = timestamp->text;
  out.level = *parsed_level;
  out.target = target->text;
  out.message.clear();
  out.fields.clear();
  if (fields) {
    for (const auto& m : fields->members) out.fields[m.key] = json::Value(json::to_tree(m.value));
    auto message = out.fields.find("message");
    if (message != out.fields.end()) {
      const auto& tree = message->second.tree();
      // A string message is taken as it is, and other kinds become their JSON text, so 42 gives
      // "42". The text is copied out before the erase because tree refers into the map element
      // that goes away.
      out.message = tree.is_string() ? tree.get<std::string>() : json::dump_tree(tree);
      out.fields.erase(message);
    }
  }
  return LineOutcome::kEntry;
}

// One instance serves the whole query, so the limit and the skipped count run across files. It
// holds the query by reference, so the query must outlive it.
class Collector {
 public:
  explicit Collector(const LogQuery& query) : query_(query) {}

  void line(std::string_view text) {
    // Lets files with CRLF line ends work; one carriage return is removed, and before the text
    // filter sees the line.
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    LogEntry entry;
    switch (read_line(text, query_, entry)) {
      case LineOutcome::kSkipped: ++result_.skipped; return;
      case LineOutcome::kDropped: return;
      case LineOutcome::kEntry: break;
    }
    // With a limit of 0 the scan still runs, so skipped lines are counted although no entry is
    // kept.
    if (query_.limit && *query_.limit == 0) return;
    result_.entries.push_back(std::move(entry));
    // Dropping the oldest after each push holds the window to the limit. With limit 3 and the
    // entries 12a, 12b, 13a, 13b, the fourth push makes four and 12a goes.
    if (query_.limit && result_.entries.size() > *query_.limit) result_.entries.pop_front();
  }

  LogQueryResult take() { return std::move(result_); }

 private:
  const LogQuery& query_;
  LogQueryResult result_;
};

std::expected<void, LogError> read_file(const std::filesystem::path& path, Collector& out) {
  // Opened without blocking and checked before reading: a FIFO of a log file's name must not
  // hold the query until someone writes to it.
  base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    // Saved at once, because the stat call below may overwrite errno.
    int err = errno;
    struct stat st {};
    // Opening a socket by its path fails with ENXIO, so it never reaches the type check below and
    // has to be recognised here.
    if (err == ENXIO && ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
      log::debug(kTarget, "skipping a log path that is not a regular file", {{"path", path}});
      return {};
    }
    return std::unexpected(LogError{path, std::error_code(err, std::generic_category())});
  }
  struct stat st {};
  // Asks the open descriptor, not the path, so the type belongs to the very file that is read,
  // even if the name is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0)
    return std::unexpected(LogError{path, std::error_code(errno, std::generic_category())});
  // A folder cannot be read as a log and fails the query; a FIFO, socket or device is no
  // log file korvel wrote and is passed over.
  if (S_ISDIR(st.st_mode))
    return std::unexpected(LogError{path, std::make_error_code(std::errc::is_a_directory)});
  // Links were followed on opening, so a link to an endless device is caught here too; reading it
  // would never reach an end.
  if (!S_ISREG(st.st_mode)) {
    log::debug(kTarget, "skipping a log path that is not a regular file", {{"path", path}});
    return {};
  }
  std::vector<char> buffer(kReadBuffer);
  std::string pending;
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(LogError{path, std::error_code(errno, std::generic_category())});
    }
    if (n == 0) break;
    std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
    for (;;) {
      auto lf = chunk.find('\n');
      // The rest of a chunk waits for its line feed. If the reads give "ab\ncd" and then "ef\n",
      // the line "ab" is passed straight from the buffer, "cd" is kept, and "cdef" follows from
      // pending.
      if (lf == std::string_view::npos) {
        pending.append(chunk);
        break;
      }
      if (pending.empty()) {
        out.line(chunk.substr(0, lf));
      } else {
        pending.append(chunk.substr(0, lf));
        out.line(pending);
        pending.clear();
      }
      chunk.remove_prefix(lf + 1);
    }
  }
  // A last line without a line feed still counts.
  if (!pending.empty()) out.line(pending);
  return {};
}

}  // namespace

std::optional<LogLevel> parse_level(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return json::enum_from_name<LogLevel>(folded);
}

std::expected<LogQueryResult, LogError> read_entries(const std::filesystem::path& data_root,
                                                     const LogQuery& query) {
  auto folder = data_root / "logs";
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) {
    // No logs folder means an empty result; other failures to open it are errors that name the
    // folder.
    if (ec == std::errc::no_such_file_or_directory) return LogQueryResult{};
    return std::unexpected(LogError{folder, ec});
  }
  std::vector<std::filesystem::path> files;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;  // an entry that cannot be read is passed over
    // The converted name serves only the prefix test; the path kept for opening has its original
    // bytes.
    std::string name = base::lossy_utf8(it->path().filename().native());
    if (name.starts_with(kFilePrefix)) files.push_back(it->path());
  }
  // Directory order is unspecified, and the limit treats later lines as newer. Dates written year
  // first sort by time as plain bytes, so 2026-12-12 is read before 2026-12-13.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    return a.filename().native() < b.filename().native();
  });

  Collector collector(query);
  for (const auto& file : files) {
    auto read = read_file(file, collector);
    // One failing file discards what was collected so far, rather than returning a partial result.
    if (!read) return std::unexpected(read.error());
  }
  return collector.take();
}

nlohmann::json log_level_schema() {
  json::SchemaContext ctx;
  return ctx.finish_document(json::enum_definition<LogLevel>(), kLogLevelSchemaId);
}

nlohmann::json log_entry_schema() {
  json::SchemaContext ctx;
  auto root = json::record_definition<LogEntry>(ctx);
  return ctx.finish_document(std::move(root), kLogEntrySchemaId);
}

nlohmann::json log_entry_list_schema() {
  json::SchemaContext ctx;
  // The same context must serve both calls: it gathers the definitions that the item schema refers
  // to, and finish_document puts them into the document.
  nlohmann::json root = {{"type", "array"}, {"items", json::schema_of<LogEntry>(ctx)}};
  return ctx.finish_document(std::move(root), kLogEntryListSchemaId);
}

}  // namespace korvel::logging::query
