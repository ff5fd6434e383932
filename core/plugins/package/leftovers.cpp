/*
 * Deletes data folders and log files whose plugin no longer has a folder under plugins.
 * remove_plugin_leftovers first decides whether it may act at all, then collects candidates from
 * data and logs, and only afterwards deletes them, so no directory changes while it is being
 * listed. Failed deletions are logged and skipped.
 */
#include "core/plugins/package/leftovers.hpp"

#include <set>

#include "core/base/fs_tree.hpp"
#include "core/base/log.hpp"
#include "core/store/journal.hpp"

namespace korvel::plugins {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLeftoversTarget = "korvel_core::plugins::seed";

struct Leftover {
  std::string id;
  fs::path path;
};

// The id a log file name belongs to: "plugin-<id>.log" or "plugin-<id>.log.1".
std::optional<std::string> log_owner(const std::string& name) {
  // Prefix and suffix take 11 or 13 characters, and the rest is the id: "plugin-abc.log" has 14,
  // so 3 are kept from position 7. "plugin-.log" yields an empty id, which the caller discards.
  if (name.size() < 11 || !name.starts_with("plugin-")) return std::nullopt;
  if (name.ends_with(".log")) return name.substr(7, name.size() - 11);
  if (name.size() >= 13 && name.ends_with(".log.1")) return name.substr(7, name.size() - 13);
  return std::nullopt;
}

}  // namespace

bool plugin_folder_exists(const fs::path& data_root, const std::string& id) {
  std::error_code ec;
  return fs::is_directory(data_root / "plugins" / id, ec);
}

std::vector<std::string> remove_plugin_leftovers(const fs::path& data_root,
                                                 const std::optional<std::string>& only,
                                                 bool journal_is_callers) {
  if (!journal_is_callers && store::journal::recovery_pending(data_root)) {
    log::warn(kLeftoversTarget,
              "store recovery is pending; retaining plugin data and logs until recovery succeeds");
    return {};
  }
  // Without a listable plugins folder every plugin would count as removed; deleting all
  // data and logs on that guess is not acceptable.
  if (!base::list_dirs(data_root / "plugins")) return {};

  auto present = [&](const std::string& id) {
    // An empty id would resolve to the plugins folder itself and wrongly count as present.
    return !id.empty() && plugin_folder_exists(data_root, id);
  };
  std::vector<Leftover> candidates;
  std::error_code ec;
  for (fs::directory_iterator it(data_root / "data", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code tec;
    // is_directory follows links, so the second test is needed to leave linked data folders alone.
    if (!it->is_directory(tec) || it->is_symlink(tec)) continue;
    auto id = base::lossy_utf8(it->path().filename().native());
    if (!present(id)) candidates.push_back({id, it->path()});
  }
  // An error while listing data does not prevent the logs from being scanned.
  ec.clear();
  for (fs::directory_iterator it(data_root / "logs", ec), end; !ec && it != end; it.increment(ec)) {
    auto id = log_owner(base::lossy_utf8(it->path().filename().native()));
    if (id && !id->empty() && !present(*id)) candidates.push_back({*id, it->path()});
  }

  std::set<std::string> removed;
  for (const auto& c : candidates) {
    if (only && c.id != *only) continue;
    // A link is removed as a link; its target is never walked.
    auto r = base::remove_tree(c.path);
    if (!r) {
      log::warn(kLeftoversTarget, "could not remove a plugin leftover",
                {{"plugin_id", c.id}, {"path", c.path}, {"error", r.error().message()}});
      continue;
    }
    log::info(kLeftoversTarget, "removed a leftover of a plugin that no longer exists",
              {{"plugin_id", c.id}, {"path", c.path}});
    // A plugin's data folder and two logs can be three candidates; the set reports its id once, in
    // sorted order, if at least one was removed.
    removed.insert(c.id);
  }
  return {removed.begin(), removed.end()};
}

}  // namespace korvel::plugins
