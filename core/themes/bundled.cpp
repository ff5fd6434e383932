/*
 * Parses the compiled-in theme texts into one static table and resolves a theme name against that
 * table and the disk. Compiled-in and drop-in texts share parse_theme_lenient, which treats them
 * differently only when reporting a text it gives up on. The resolvers copy the compiled-in row,
 * lay over it what load_drop_in returns and hand back the merged map, so the table stays as built.
 * The one piece of state here that changes between calls is the last unknown name warned about,
 * which resolve_configured_tokens keeps under a mutex.
 */
#include "core/themes/bundled.hpp"

#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/bounded_read.hpp"
#include "core/base/json_string.hpp"
#include "core/base/log.hpp"
#include "core/fonts/stacks.hpp"
#include "core/theme_contract/validate.hpp"

namespace korvel::themes {
namespace detail {
// Without `extern`, a const at namespace scope would have internal linkage and could not refer to
// a definition in another source file.
extern const std::string_view kBuiltinDefault;
extern const std::string_view kBuiltinPaper;
extern const std::string_view kBuiltinTerminal;
extern const std::string_view kBuiltinTopbar;
}  // namespace detail

namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "korvel_core::themes";

const std::vector<BundledTheme>& table() {
  // A function-local static is initialised once even when threads race to the first call. The
  // vector is const afterwards, so the spans and row pointers handed out stay valid.
  static const std::vector<BundledTheme> rows = [] {
    std::vector<BundledTheme> out;
    const std::pair<std::string_view, std::string_view> texts[] = {
        {"default", detail::kBuiltinDefault},
        {"paper", detail::kBuiltinPaper},
        {"terminal", detail::kBuiltinTerminal},
        {"topbar", detail::kBuiltinTopbar},
    };
    for (const auto& [name, text] : texts) {
      // A text that fails to parse leaves no gap: later rows move up. A row's index therefore does
      // not identify a theme; look it up by name.
      if (auto doc = parse_theme_lenient(text, name, true))
        out.push_back({std::string(name), std::move(*doc)});
    }
    return out;
  }();
  return rows;
}

// The lenient form of a meta block: strings or null in the four fields, nothing else checked.
std::optional<ThemeMeta> lenient_meta(const nlohmann::json& v, std::string& error) {
  if (!v.is_object()) {
    error = "expected an object, found " + json::describe(v);
    return std::nullopt;
  }
  ThemeMeta meta;
  auto read = [&](const char* field, std::optional<std::string>& into) {
    auto it = v.find(field);
    // An absent field and a null one both succeed and leave the optional empty; only a value of
    // another type fails.
    if (it == v.end() || it->is_null()) return true;
    if (!it->is_string()) {
      error = std::string("meta.") + field + ": expected a string or null, found " +
              json::describe(*it);
      return false;
    }
    into = it->get<std::string>();
    return true;
  };
  // The chain stops at the first bad field, so `error` names that one alone, and a single bad
  // field discards the whole block.
  if (!read("name", meta.name) || !read("author", meta.author) || !read("version", meta.version) ||
      !read("description", meta.description))
    return std::nullopt;
  return meta;
}

// A path shown as text, with bytes that are not UTF-8 as U+FFFD.
std::string shown_path(const fs::path& p) {
  std::string raw = p.string();
  if (base::is_valid_utf8(raw)) return raw;
  std::string out;
  // Once any byte is invalid, each byte from 0x80 up is replaced on its own, including those of
  // well-formed characters. A two-byte "é" in such a path comes out as two U+FFFD.
  for (unsigned char c : raw) {
    if (c < 0x80)
      out += static_cast<char>(c);
    else
      out += "\xEF\xBF\xBD";
  }
  return out;
}

}  // namespace

std::span<const BundledTheme> bundled_themes() { return table(); }

const BundledTheme* find_bundled(std::string_view name) {
  for (const auto& row : table()) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

const TokenMap& default_theme_tokens() {
  // Gives the returned reference something lasting to point at when the `default` row is missing.
  static const TokenMap empty;
  const auto* row = find_bundled("default");
  return row ? row->document.tokens : empty;
}

std::optional<ThemeDocument> parse_theme_lenient(std::string_view text, std::string_view label,
                                                 bool compiled_in) {
  auto tree = json::parse_tree(text);
  std::string failure;
  if (!tree)
    failure = tree.error();
  else if (!tree->is_object())
    failure = "expected a JSON object, found " + json::describe(*tree);
  // An empty `failure` is the mark of success here; past this point `tree` holds an object.
  if (!failure.empty()) {
    if (compiled_in)
      log::error(kTarget, "bundled theme file is invalid; theme unavailable",
                 {{"error", failure}, {"theme", label}});
    else
      log::warn(kTarget, "theme drop-in is not a JSON object; falling back to default",
                {{"error", failure}, {"path", label}});
    return std::nullopt;
  }
  ThemeDocument doc;
  for (const auto& [key, value] : tree->items()) {
    if (key == "meta") {
      std::string error;
      if (auto meta = lenient_meta(value, error)) {
        doc.meta = std::move(*meta);
      } else {
        log::warn(kTarget,
                  "ignoring malformed theme \"meta\" block; fix or remove its fields, or import "
                  "the file to see strict validation errors",
                  {{"source", label}, {"error", error}});
      }
    } else if (key == "settings") {
      if (value.is_object()) {
        for (const auto& [path, v] : value.items()) doc.settings.emplace(path, json::Value(v));
      } else {
        log::warn(kTarget,
                  "theme \"settings\" must be a JSON object of dotted config paths; ignoring it",
                  {{"source", label}});
      }
    } else if (value.is_string()) {
      const auto& v = value.get_ref<const std::string&>();
      // The validator returns a reason when it refuses the token and nothing when it accepts, so
      // the true branch is the refusal.
      if (auto reason = theme_contract::validate_theme_tokens(key, v)) {
        log::warn(kTarget, "skipping invalid theme token",
                  {{"key", key}, {"source", label}, {"reason", *reason}});
      } else {
        doc.tokens.emplace(key, v);
      }
    } else {
      log::warn(kTarget, "skipping theme token whose value is not a string",
                {{"key", key}, {"source", label}});
    }
  }
  return doc;
}

fs::path drop_in_path(const fs::path& data_root, std::string_view name) {
  // The suffix is appended to the string rather than set through replace_extension, which would
  // cut a name at its last dot.
  return data_root / "themes" / (std::string(name) + ".json");
}

std::optional<ThemeDocument> load_drop_in(const fs::path& data_root, std::string_view name) {
  if (!is_theme_name(name)) {
    log::warn(kTarget, "invalid theme name; falling back to default", {{"theme_name", name}});
    return std::nullopt;
  }
  auto path = drop_in_path(data_root, name);
  std::string error;
  auto text = base::read_bounded(path, base::kThemeFileCap);
  if (!text) {
    // The resolvers look for a drop-in even for compiled-in names, so a missing file is an
    // ordinary outcome and gets no warning.
    if (base::is_missing(text.error())) return std::nullopt;
    error = text.error().message();
  } else if (!base::is_valid_utf8(*text)) {
    error = "stream did not contain valid UTF-8";
  }
  // This form is for the log and the label; the file itself was opened through `path`.
  auto shown = shown_path(path);
  if (!error.empty()) {
    log::warn(kTarget, "theme drop-in not readable; falling back to default",
              {{"error", error}, {"path", shown}});
    return std::nullopt;
  }
  return parse_theme_lenient(*text, shown, false);
}

TokenMap resolve_active_tokens(const fs::path& data_root, std::string_view name) {
  const auto* row = find_bundled(name);
  // A copy, since the drop-in's tokens are written into it and the row is shared by later lookups.
  TokenMap tokens = row ? row->document.tokens : default_theme_tokens();
  if (auto drop_in = load_drop_in(data_root, name)) {
    for (auto& [k, v] : drop_in->tokens) tokens[k] = std::move(v);
  }
  // Runs after the merge so that a font source set by the drop-in is seen together with the
  // compiled-in tokens it patches.
  fonts::apply_font_sources(tokens);
  return tokens;
}

TokenMap resolve_configured_tokens(const fs::path& data_root, std::string_view name) {
  static std::mutex m;
  static std::optional<std::string> warned;  // the unknown name last said
  std::error_code ec;
  // Tests existence, not file type, unlike theme_installed. A folder at the drop-in's name counts
  // as known here, so its problem is reported by load_drop_in as unreadable rather than as a theme
  // that does not exist.
  const bool known =
      find_bundled(name) || (is_theme_name(name) && fs::exists(drop_in_path(data_root, name), ec));
  {
    std::lock_guard lock(m);
    if (known) {
      warned.reset();
    } else if (warned != name) {
      warned = std::string(name);
      log::warn(kTarget,
                "the theme named in the settings does not exist; showing the default theme",
                {{"theme", name}, {"fallback", "default"}});
    }
  }
  // The lock is already released here, so reading the file does not hold up other callers.
  return resolve_active_tokens(data_root, name);
}

ThemeSettings theme_settings(const fs::path& data_root, std::string_view name) {
  const auto* row = find_bundled(name);
  // An unknown name starts from an empty block, not from `default`'s, which is where this differs
  // from token resolution.
  ThemeSettings block = row ? row->document.settings : ThemeSettings{};
  if (auto drop_in = load_drop_in(data_root, name)) {
    for (auto& [k, v] : drop_in->settings) block[k] = std::move(v);
  }
  return block;
}

}  // namespace korvel::themes
