/*
 * Keeps the store's receipts in one JSON file that is read whole and replaced whole. A missing
 * file becomes empty receipts; any other read or parse failure travels up as an error until
 * load_receipts logs it and falls back to empty receipts. The two drop functions load, erase one
 * key and write back only if something was erased, so a file that could not be read is not
 * replaced by a nearly empty one. The vanished functions take receipts already read and compare
 * them with the paths on disk.
 */
#include "core/store/receipts.hpp"

#include <chrono>
#include <limits>
#include <system_error>

#include "core/base/atomic_file.hpp"
#include "core/base/clock.hpp"
#include "core/base/fs_tree.hpp"
#include "core/base/log.hpp"
#include "core/store/error.hpp"
#include "core/store/journal.hpp"

namespace korvel::store {

// Whole seconds and the remainder are scaled separately: 12.3456 s gives 12 * 1000 plus
// 345'600'000 ns / 1'000'000 = 345, so 12345. Digits below a millisecond are cut, not rounded.
std::uint64_t unix_millis_now() {
  auto since = base::real_clock()->system_now().time_since_epoch();
  if (since.count() < 0) return 0;
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
  auto secs = static_cast<std::uint64_t>(seconds.count());
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // Tested by division before the multiplication, because secs * 1000 would wrap around in
  // unsigned arithmetic instead of failing.
  if (secs > kMax / 1000) return kMax;
  std::uint64_t millis = secs * 1000;
  auto sub = static_cast<std::uint64_t>(nanos / 1'000'000);
  return millis > kMax - sub ? kMax : millis + sub;
}

}  // namespace korvel::store

namespace korvel::store::receipts {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "korvel_core::store::receipts";

// The whole file; nullopt when it does not exist.
std::expected<std::optional<std::string>, base::IoError> read_file(const fs::path& path) {
  auto text = base::read_whole_file(path);
  // Absence alone becomes an empty optional; a permission error, say, stays an error so that
  // read_receipts can tell the two apart.
  if (!text && text.error().code == std::errc::no_such_file_or_directory) return std::nullopt;
  if (!text) return std::unexpected(std::move(text).error());
  return std::move(*text);
}

}  // namespace

bool is_valid_key(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

fs::path receipts_path(const fs::path& data_root) { return data_root / "store" / "installed.json"; }

std::expected<Receipts, base::IoError> read_receipts(const fs::path& data_root) {
  auto text = read_file(receipts_path(data_root));
  if (!text) return std::unexpected(std::move(text).error());
  // The expected was checked above; this tests the optional inside it. A file of zero bytes holds
  // an empty string, not nullopt, and goes on to the parser.
  if (!*text) return Receipts{};
  auto parsed = json::read_text<Receipts>(**text);
  if (!parsed) return std::unexpected(base::IoError::other(std::move(parsed).error()));
  return std::move(*parsed);
}

std::expected<std::string, base::IoError> encode_receipts(const Receipts& receipts) {
  auto text = json::write_text(receipts, json::Layout::kPretty);
  if (!text) return std::unexpected(base::IoError::other(std::move(text).error()));
  return *text + "\n";
}

std::expected<void, base::IoError> write_receipts(const fs::path& data_root,
                                                  const Receipts& receipts) {
  auto text = encode_receipts(receipts);
  if (!text) return std::unexpected(std::move(text).error());
  return base::write_atomic(receipts_path(data_root), *text);
}

Receipts load_receipts(const fs::path& data_root) {
  auto read = read_receipts(data_root);
  if (read) return std::move(*read);
  auto path = shown_path(receipts_path(data_root));
  auto error = read.error().message();
  log::warn(kTarget,
            "ignoring unreadable store receipts; installed community plugins count as the user's "
            "own until reinstalled",
            {{"path", path}, {"error", error}});
  return Receipts{};
}

bool drop_plugin_receipt(const fs::path& data_root, std::string_view plugin_id,
                         bool journal_is_callers) {
  const std::string id(plugin_id);
  // This test comes first because the steps below delete the backup, which could not be brought
  // back if recovery then needed it.
  if (!journal_is_callers && journal::recovery_pending(data_root)) {
    log::warn(kTarget,
              "store recovery is pending; retaining the receipt and backup until recovery "
              "succeeds",
              {{"plugin_id", id}});
    return false;
  }
  // The id names a folder only when it is a valid id: "../x" must not reach a path.
  if (is_valid_key(id)) {
    const fs::path backup = journal::backup_dir(data_root, id);
    std::error_code ec;
    if (fs::is_directory(backup, ec)) {
      // A failed removal is only logged: the receipt is still dropped below, and the leftover
      // folder does not change the result.
      if (auto removed = base::remove_tree(backup); !removed) {
        auto path = shown_path(backup);
        auto error = removed.error().message();
        log::warn(kTarget, "could not remove a store backup", {{"path", path}, {"error", error}});
      }
    }
  }
  Receipts receipts = load_receipts(data_root);
  // On 0 the write is skipped, but a backup may already have been deleted above, so false does not
  // mean that nothing changed on disk.
  if (receipts.plugins.erase(id) == 0) return false;
  if (auto written = write_receipts(data_root, receipts); !written) {
    auto error = written.error().message();
    log::warn(kTarget,
              "removed the plugin but could not drop its store receipt; delete the entry from "
              "store/installed.json by hand",
              {{"plugin_id", id}, {"error", error}});
  }
  return true;
}

void drop_theme_receipt(const fs::path& data_root, std::string_view theme_name) {
  const std::string name(theme_name);
  Receipts receipts = load_receipts(data_root);
  if (receipts.themes.erase(name) == 0) return;
  if (auto written = write_receipts(data_root, receipts); !written) {
    auto error = written.error().message();
    log::warn(kTarget, "could not drop a theme's store receipt",
              {{"theme", name}, {"error", error}});
  }
}

bool plugin_folder_modified(const fs::path& data_root, std::string_view plugin_id,
                            std::string_view installed_digest) {
  const std::string id(plugin_id);
  auto digest = folder_digest(data_root / "plugins" / id);
  if (!digest) {
    auto error = digest.error().message();
    log::debug(kTarget, "cannot digest the installed plugin folder",
               {{"plugin_id", id}, {"error", error}});
    return false;
  }
  // Exact text comparison, so the recorded digest must have the letter case and length that
  // folder_digest produces.
  return *digest != installed_digest;
}

}  // namespace korvel::store::receipts

namespace korvel::store::refresh {

namespace fs = std::filesystem;

std::vector<std::string> vanished_plugins(const fs::path& data_root, const Receipts& receipts) {
  std::vector<std::string> out;
  for (const auto& [id, receipt] : receipts.plugins) {
    if (!receipts::is_valid_key(id)) continue;
    std::error_code ec;
    // The error_code overload returns false instead of throwing, so a path that cannot be examined
    // is listed just like a missing one. Map iteration gives the ascending order without a sort.
    if (!fs::is_directory(data_root / "plugins" / id, ec)) out.push_back(id);
  }
  return out;
}

std::vector<std::string> vanished_themes(const fs::path& data_root, const Receipts& receipts) {
  std::vector<std::string> out;
  for (const auto& [name, receipt] : receipts.themes) {
    if (!receipts::is_valid_key(name)) continue;
    std::error_code ec;
    if (!fs::is_regular_file(data_root / "themes" / (name + ".json"), ec)) out.push_back(name);
  }
  return out;
}

}  // namespace korvel::store::refresh
