/*
 * Loads and saves `config.json` under the data root and turns failures into a ConfigError that can
 * state itself as a full sentence. A load reads the text, parses it and validates the result,
 * stopping at the first failure, so a caller gets only settings that passed the checks. An absent
 * file is the one case in which a load writes, and then it writes the defaults. save_config stores
 * the text as given, without parsing or checking it, so that is up to its caller.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/base/atomic_file.hpp"
#include "core/base/bounded_read.hpp"
#include "core/base/fd.hpp"
#include "core/base/json_string.hpp"
#include "core/config/file_text.hpp"
#include "core/config/model.hpp"

namespace korvel::config {

namespace fs = std::filesystem;

namespace {

// A path as text, with bytes that are not UTF-8 shown as U+FFFD.
std::string display_path(const fs::path& p) {
  const std::string& raw = p.native();
  if (base::is_valid_utf8(raw)) return raw;
  std::string out;
  // For the bytes 61 FF 7A, `a` is taken alone because the longer pieces contain FF; FF then
  // matches no length and becomes one U+FFFD; `z` follows. Each round consumes at least one byte,
  // so the loop ends. A sequence cut short gives one U+FFFD per byte: E2 82 at the end gives two.
  for (std::size_t i = 0; i < raw.size();) {
    // Take the longest valid prefix of up to four bytes; else replace one byte.
    std::size_t taken = 0;
    for (std::size_t n = 4; n >= 1; --n) {
      if (i + n <= raw.size() && base::is_valid_utf8(std::string_view(raw).substr(i, n))) {
        taken = n;
        break;
      }
    }
    if (taken == 0) {
      out += "\xEF\xBF\xBD";
      i += 1;
    } else {
      out.append(raw, i, taken);
      i += taken;
    }
  }
  return out;
}

std::string os_error_text(std::error_code ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace

std::expected<std::string, base::IoError> read_config_text(const fs::path& file) {
  auto out = base::read_bounded(file, base::kRecordFileCap);
  if (!out) return std::unexpected(std::move(out).error());
  // Invalid UTF-8 is reported under an ordinary system code so that it fits an IoError.
  // describe_read_error looks for this same code to give it a sentence of its own, so the two must
  // change together.
  if (!base::is_valid_utf8(*out)) {
    return std::unexpected(
        base::IoError{std::make_error_code(std::errc::illegal_byte_sequence), {}});
  }
  return out;
}

// load_config writes the defaults when this is true. Anything wider than a plainly missing file,
// such as a permission error, would make it replace settings that exist but could not be read.
bool is_absent(const base::IoError& error) {
  return !error.is_other() && error.code == std::errc::no_such_file_or_directory;
}

std::string describe_read_error(const base::IoError& error) {
  if (error.is_other()) return error.message();
  if (error.code == std::errc::illegal_byte_sequence) return "stream did not contain valid UTF-8";
  return os_error_text(error.code);
}

ConfigError ConfigError::io(fs::path path, std::string source) {
  return ConfigError{Kind::kIo, std::move(path), std::move(source)};
}
ConfigError ConfigError::parse(fs::path path, std::string source) {
  return ConfigError{Kind::kParse, std::move(path), std::move(source)};
}
ConfigError ConfigError::serialize(std::string source) {
  return ConfigError{Kind::kSerialize, {}, std::move(source)};
}
// The message is copied out of the view, so the ConfigError does not depend on the storage behind
// it.
ConfigError ConfigError::validation(ConfigValidationError error) {
  return ConfigError{Kind::kValidation, {}, std::string(error.message)};
}
ConfigError ConfigError::watch(std::string source) {
  return ConfigError{Kind::kWatch, {}, std::move(source)};
}
ConfigError ConfigError::no_runtime() { return ConfigError{Kind::kNoRuntime, {}, {}}; }

std::string ConfigError::message() const {
  // There is no default case, so a compiler that warns about unhandled enum values can point at a
  // Kind added without a sentence. The return after the switch covers a value outside the enum.
  switch (kind) {
    case Kind::kIo: return "failed to access config path " + display_path(path) + ": " + source;
    case Kind::kParse:
      return "config file " + display_path(path) +
             " contains invalid JSON (fix it by hand or delete it to restore defaults): " + source;
    case Kind::kSerialize: return "failed to serialize config: " + source;
    case Kind::kValidation: return "config contains an invalid value: " + source;
    case Kind::kWatch: return "config file watcher error: " + source;
    case Kind::kNoRuntime: return "ConfigWatcher::spawn requires a running async runtime";
  }
  return source;
}

fs::path KorvelPaths::config_file(const fs::path& root) { return root / "config.json"; }
fs::path KorvelPaths::updates_cache_dir(const fs::path& root) { return root / "cache" / "updates"; }
fs::path KorvelPaths::store_journal_path(const fs::path& root) {
  return root / "store" / "transaction.json";
}
fs::path KorvelPaths::icon_cache_dir(const fs::path& root) { return root / "cache" / "icons"; }

std::expected<KorvelConfig, ConfigError> load_config(const fs::path& data_root) {
  auto file = KorvelPaths::config_file(data_root);
  auto text = read_config_text(file);
  if (!text) {
    if (is_absent(text.error())) {
      // The defaults pass through serialize_config, and so through validation, before anything is
      // written. If the save fails, the load fails too, although usable defaults are at hand.
      auto defaults = default_config();
      auto serialized = serialize_config(defaults);
      if (!serialized) return std::unexpected(std::move(serialized).error());
      auto saved = save_config(data_root, *serialized);
      if (!saved) return std::unexpected(std::move(saved).error());
      return defaults;
    }
    return std::unexpected(ConfigError::io(file, describe_read_error(text.error())));
  }
  auto config = parse_config(*text);
  if (!config) return std::unexpected(ConfigError::parse(file, std::move(config).error()));
  auto valid = validate_config(*config);
  if (!valid) return std::unexpected(ConfigError::validation(valid.error()));
  return std::move(*config);
}

std::expected<void, ConfigError> save_config(const fs::path& data_root, std::string_view text) {
  std::error_code ec;
  // The result is ignored on purpose: create_directories returns false for a folder that already
  // exists, so only `ec` tells a failure.
  fs::create_directories(data_root, ec);
  if (ec) return std::unexpected(ConfigError::io(data_root, os_error_text(ec)));
  auto file = KorvelPaths::config_file(data_root);
  // A unique sibling temporary name per write: two saves never share one, and the watch
  // on "config.json" ignores it until the rename.
  auto written = base::write_atomic(file, text, {.temp_name = base::TempName::kSibling});
  if (!written) {
    const auto& e = written.error();
    // The meaning of `context` depends on the error. With a system code it names the path that
    // failed, if it is set; for an is_other error it is the message text, so the path falls back
    // to the config file.
    fs::path where = e.context.empty() || e.is_other() ? file : fs::path(e.context);
    return std::unexpected(
        ConfigError::io(where, e.is_other() ? e.context : os_error_text(e.code)));
  }
  return {};
}

}  // namespace korvel::config
