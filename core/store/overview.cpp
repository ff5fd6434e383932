/*
 * Joins the store's catalog with what is on disk into one overview of entries that say whether
 * they are installed, outdated, blocked or installable. Receipts, settings and the plugins/ and
 * themes/ folders are read first; then the status fields and the shared listing are taken under
 * the client's state lock, and the items are matched by id outside it. An item counts as installed
 * only if it is found on disk, and its receipt then decides whether it came from the store or from
 * the user. Nothing is written.
 */
#include "core/store/overview.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include "core/base/fs_tree.hpp"
#include "core/base/json_string.hpp"
#include "core/base/sha256.hpp"
#include "core/config/watcher.hpp"
#include "core/store/name_list.hpp"
#include "core/store/readme.hpp"
#include "core/store/receipts.hpp"

namespace korvel::store {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxScreenshots = 6;

struct LocalPlugin {
  // Shown only for a plugin without a receipt; with one, the receipt's version is used.
  std::optional<std::string> manifest_version;
  bool deactivated = false;
  // Stays false without a receipt, as there is nothing to compare the folder with.
  bool modified = false;
};

struct LocalTheme {
  bool modified = false;
};

// Every folder directly under plugins/ (links not followed), by name.
std::map<std::string, LocalPlugin> local_plugins(const fs::path& root, const Receipts& receipts,
                                                 const OverviewInputs& inputs,
                                                 const std::vector<std::string>& deactivated) {
  std::map<std::string, LocalPlugin> out;
  std::error_code ec;
  // A missing plugins/ sets ec at once and gives an empty map. An error on the way ends the loop
  // and keeps what was found so far.
  for (fs::directory_iterator it(root / "plugins", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    auto status = it->symlink_status(type_ec);
    // A link to a folder is passed over too, so a plugin linked into plugins/ shows as not
    // installed.
    if (type_ec || !fs::is_directory(status)) continue;
    auto id = base::lossy_utf8(it->path().filename().native());
    LocalPlugin plugin;
    if (auto v = inputs.manifest_versions.find(id); v != inputs.manifest_versions.end())
      plugin.manifest_version = v->second;
    plugin.deactivated = list_holds(deactivated, id);
    if (auto r = receipts.plugins.find(id); r != receipts.plugins.end()) {
      // An answer the caller already has wins, even if it is false; only without one is the folder
      // checked against the receipt's digest here.
      auto known = inputs.known_modified.find(id);
      plugin.modified =
          known != inputs.known_modified.end()
              ? known->second
              : receipts::plugin_folder_modified(root, id, r->second.installed_digest);
    }
    // Should two folder names come out as the same id, the one read last stays.
    out.insert_or_assign(std::move(id), std::move(plugin));
  }
  return out;
}

// Every entry of themes/ named <name>.json, whatever its type.
std::map<std::string, LocalTheme> local_themes(const fs::path& root, const Receipts& receipts) {
  std::map<std::string, LocalTheme> out;
  std::error_code ec;
  for (fs::directory_iterator it(root / "themes", ec), end; !ec && it != end; it.increment(ec)) {
    // A copy: filename() is a temporary, and a reference into it would dangle.
    const std::string file = it->path().filename().native();
    auto dot = file.rfind('.');
    // The last dot counts: "a.b.json" is the theme "a.b", while ".json" and "dusk.JSON" are left
    // out.
    if (dot == std::string::npos || dot == 0 || file.substr(dot + 1) != "json") continue;
    std::string name = file.substr(0, dot);
    if (!base::is_valid_utf8(name)) continue;
    LocalTheme theme;
    if (auto r = receipts.themes.find(name); r != receipts.themes.end()) {
      // A file that cannot be read is still listed, as not modified.
      if (auto bytes = base::read_whole_file(it->path()))
        theme.modified = base::sha256_hex(*bytes) != r->second.written_sha256;
    }
    out.insert_or_assign(std::move(name), theme);
  }
  return out;
}

// For the block recorded in a receipt, which concerns the installed version; the block of the
// offered version is looked up in the catalog and goes into the entry's own `blocked`.
std::optional<BlockView> block_view(const std::optional<BlockedState>& blocked) {
  if (!blocked) return std::nullopt;
  return BlockView{blocked->reason, blocked->version};
}

// Fills in what depends on the catalog item alone; build_store_overview adds the rest. An item
// that is no plugin must be a theme, since theme() is then used without a check.
StoreEntry plain_entry(const Entry& item) {
  const EntryCommon& c = item.common();
  StoreEntry e;
  e.kind = item.kind();
  e.id = c.id;
  e.name = c.name;
  e.version = c.version;
  e.description = c.description;
  e.keywords = c.keywords;
  if (c.icon && view::is_github_image_url(*c.icon)) e.icon = c.icon;
  // The limit counts accepted pictures: an address that is turned down uses up none of the six
  // places.
  for (const auto& shot : c.screenshots) {
    if (e.screenshots.size() == kMaxScreenshots) break;
    if (view::is_github_image_url(shot)) e.screenshots.push_back(shot);
  }
  e.author = c.author;
  e.repo = RepoView{c.repo.url,   c.repo.name_with_owner, c.repo.license,
                    c.repo.stars, c.repo.archived,        c.repo.pushed_at};
  e.requirements = c.requirements;
  e.path = c.path;
  e.updated_at = c.updated_at;
  if (const auto* plugin = item.plugin()) {
    e.runtime = plugin->runtime;
    e.commit = plugin->source.commit;
    e.ref = plugin->source.ref;
  } else {
    e.commit = item.theme()->source.commit;
    e.ref = item.theme()->source.ref;
  }
  return e;
}

}  // namespace

StoreOverview build_store_overview(const StoreClient& client, const OverviewInputs& inputs) {
  const fs::path& root = client.data_root();
  auto receipts = receipts::load_receipts(root);
  std::vector<std::string> deactivated;
  // Without a settings service no plugin counts as deactivated.
  if (client.config()) deactivated = client.config()->current().plugins_deactivated;
  auto plugins = local_plugins(root, receipts, inputs, deactivated);
  auto themes = local_themes(root, receipts);

  StoreOverview out;
  // The listing is shared, not copied: the state lock is held only for these few fields.
  auto listing = client.with_state([&out](const StoreState& s) {
    out.catalog_state = s.catalog_state;
    out.fetched_at = s.fetched_at;
    out.last_error = s.last_error;
    out.pending = s.pending;
    // The pointer keeps this listing alive after the lock is released, so the loop below can take
    // its time.
    return s.catalog;
  });
  const auto& settings = client.settings();
  out.app_version = settings.app_version;
  out.host_os = settings.host_os;
  // The status fields are already set, so a caller without a catalog still learns the state and
  // the last error.
  if (!listing) return out;
  const Listing& catalog = *listing;
  out.generated_at = catalog.generated_at;

  for (const auto& item : catalog.items) {
    StoreEntry e = plain_entry(item);
    if (const auto* block = find_block(catalog, e.kind, e.id, e.version))
      e.blocked = BlockView{block->reason, block->version};
    if (const auto* plugin = item.plugin()) {
      // Reasons add up instead of stopping at the first. The match is exact, so an empty list of
      // systems suits no host.
      if (!list_holds(e.requirements.os, settings.host_os))
        e.incompatible.push_back(Incompatibility::kOs);
      if (!compat::meets_min_version(settings.app_version, e.requirements.korvel))
        e.incompatible.push_back(Incompatibility::kMinKorvel);
      if (list_holds(settings.base_plugin_ids, e.id))
        e.incompatible.push_back(Incompatibility::kBasePlugin);
      // The folder is asked for first: a receipt whose folder is gone leaves `installed` empty,
      // and the plugin can be offered again.
      if (auto local = plugins.find(e.id); local != plugins.end()) {
        if (auto r = receipts.plugins.find(e.id); r != receipts.plugins.end()) {
          const PluginReceipt& receipt = r->second;
          e.installed = InstalledView{receipt.version,
                                      receipt.commit,
                                      Origin::kStore,
                                      local->second.modified,
                                      local->second.deactivated,
                                      block_view(receipt.blocked)};
          e.update = view::update_view_if_newer(receipt.version, e.version, receipt.tree_oid,
                                                plugin->source.tree_oid);
        } else {
          e.installed = InstalledView{local->second.manifest_version.value_or(""),
                                      "",
                                      Origin::kLocal,
                                      false,
                                      local->second.deactivated,
                                      std::nullopt};
          // The user's own folder gets no update and this reason besides, which keeps
          // `installable` false so that the store does not offer to replace it.
          e.incompatible.push_back(Incompatibility::kUserPlugin);
        }
      }
    } else {
      const ThemeEntry& theme = *item.theme();
      if (list_holds(inputs.bundled_themes, e.id))
        e.incompatible.push_back(Incompatibility::kBundledTheme);
      if (auto local = themes.find(e.id); local != themes.end()) {
        if (auto r = receipts.themes.find(e.id); r != receipts.themes.end()) {
          const ThemeReceipt& receipt = r->second;
          e.installed =
              InstalledView{receipt.version,        receipt.commit, Origin::kStore,
                            local->second.modified, false,          block_view(receipt.blocked)};
          // Compares the source hashes of receipt and catalog. Local edits are a separate matter,
          // found through written_sha256 in local_themes.
          e.update = view::update_view_if_newer(receipt.version, e.version, receipt.source_sha256,
                                                theme.source.sha256);
        } else {
          e.installed = InstalledView{"", "", Origin::kLocal, false, false, std::nullopt};
          // The same reason as for plugins serves for a theme file without a receipt.
          e.incompatible.push_back(Incompatibility::kUserPlugin);
        }
      }
    }
    if (e.blocked) e.incompatible.push_back(Incompatibility::kBlocked);
    // Has to come after the last reason is added. With no reasons, an item that is not installed
    // gives true, an installed one with an update gives true, and an installed one without an
    // update gives false.
    e.installable = e.incompatible.empty() && (!e.installed || e.update);
    out.entries.push_back(std::move(e));
  }
  return out;
}

}  // namespace korvel::store
