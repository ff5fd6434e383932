#include "core/store/receipts.hpp"

#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/base/atomic_file.hpp"
#include "core/base/fs_tree.hpp"
#include "core/base/log.hpp"
#include "core/store/journal.hpp"

namespace korvel::store::receipts {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "korvel_core::store::receipts";

// The receipts document, or null when there is none (missing, unreadable: warned).
nlohmann::ordered_json load_document(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return nullptr;
  std::string text;
  std::string error;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    if (std::ferror(f)) error = std::error_code(errno, std::generic_category()).message();
    std::fclose(f);
  } else {
    error = std::error_code(errno, std::generic_category()).message();
  }
  nlohmann::ordered_json document;
  if (error.empty()) {
    document = nlohmann::ordered_json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) error = "not a receipts object";
  }
  if (!error.empty()) {
    auto shown = path.string();
    log::warn(kTarget,
              "ignoring unreadable store receipts; installed community plugins count as the "
              "user's own until reinstalled",
              {{"path", shown}, {"error", error}});
    return nullptr;
  }
  return document;
}

// Every read-modify-write of installed.json in this process holds this lock.
std::mutex& receipts_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

std::expected<void, std::string> ensure_no_pending_recovery(const fs::path& data_root) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(data_root / "store" / "transaction.json", ec)))
    return std::unexpected(std::string(
        "store recovery is pending; preserve store/transaction.json and backups, resolve the "
        "recovery error in the log and restart korvel before installing or removing plugins"));
  return {};
}

bool drop_plugin_receipt(const fs::path& data_root, std::string_view plugin_id) {
  const std::string id(plugin_id);
  if (journal::recovery_pending(data_root)) {
    log::warn(kTarget,
              "store recovery is pending; retaining the receipt and backup until recovery "
              "succeeds",
              {{"plugin_id", id}});
    return false;
  }
  const fs::path backup = data_root / "store" / "backups" / id;
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(backup, ec))) {
    if (auto removed = base::remove_tree(backup); !removed) {
      auto shown = backup.string();
      auto error = removed.error().message();
      log::warn(kTarget, "could not remove a store backup", {{"path", shown}, {"error", error}});
    }
  }
  const fs::path path = data_root / "store" / "installed.json";
  std::lock_guard lock(receipts_lock());
  auto document = load_document(path);
  if (!document.is_object()) return false;
  auto plugins = document.find("plugins");
  if (plugins == document.end() || !plugins->is_object() || !plugins->contains(id)) return false;
  plugins->erase(id);
  auto written = base::write_atomic(path, document.dump(2) + "\n");
  if (!written) {
    auto error = written.error().message();
    log::warn(kTarget,
              "removed the plugin but could not drop its store receipt; delete the entry from "
              "store/installed.json by hand",
              {{"plugin_id", id}, {"error", error}});
  }
  return true;
}

bool drop_theme_receipt(const fs::path& data_root, std::string_view theme_name) {
  const std::string name(theme_name);
  const fs::path path = data_root / "store" / "installed.json";
  std::lock_guard lock(receipts_lock());
  auto document = load_document(path);
  if (!document.is_object()) return false;
  auto themes = document.find("themes");
  if (themes == document.end() || !themes->is_object() || !themes->contains(name)) return false;
  themes->erase(name);
  auto written = base::write_atomic(path, document.dump(2) + "\n");
  if (!written) {
    auto error = written.error().message();
    log::warn(kTarget,
              "removed the theme but could not drop its store receipt; delete the entry from "
              "store/installed.json by hand",
              {{"theme", name}, {"error", error}});
  }
  return true;
}

}  // namespace korvel::store::receipts
