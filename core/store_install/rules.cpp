/*
 * Answers whether a listed plugin may be installed, from three sources: the store state after a
 * refresh, the lists of the catalog, and the receipts and folders under the data root. The lookups
 * are plain linear scans that return the first match. check_install_source is handed the block
 * reason instead of searching for it, and compares in-memory values before it reads the disk. Its
 * success value tells the two kinds of install apart: an empty optional for a first install, the
 * current receipt for an update.
 */
#include "core/store_install/rules.hpp"

#include <algorithm>
#include <system_error>

#include "core/store/journal.hpp"

namespace korvel::store_install {

namespace fs = std::filesystem;

boost::asio::awaitable<std::expected<void, store::StoreError>> ensure_fresh_catalog(
    store::StoreClient& client) {
  // The refresh records its own outcome; only the state it leaves counts here.
  co_await client.refresh();
  // An empty optional means fresh here. The error text is copied out, so nothing refers to the
  // state once with_state has returned.
  std::optional<std::string> unreachable = client.with_state([](store::StoreState& state) {
    return state.catalog_state == store::CatalogState::kFresh
               ? std::nullopt
               : std::optional<std::string>(state.last_error.value_or("no catalog"));
  });
  if (unreachable)
    co_return std::unexpected(store::StoreError::StoreUnreachable{std::move(*unreachable)});
  co_return std::expected<void, store::StoreError>{};
}

// The result points into items, so it is valid only while that vector lives and is not changed.
const store::PluginEntry* find_listing(const std::vector<store::Entry>& items,
                                       std::string_view id) {
  for (const auto& entry : items)
    if (auto* plugin = std::get_if<store::PluginEntry>(&entry.item);
        plugin && plugin->common.id == id)
      return plugin;
  return nullptr;
}

std::expected<const store::PluginEntry*, store::StoreError> listing_or_not_listed(
    const store::PluginEntry* found, std::string_view id) {
  if (!found) return std::unexpected(store::StoreError::Unknown{std::string(id)});
  return found;
}

// A block without a version covers every version of the item. One that names 1.0.0 matches only
// that same text, so 1.0.1 is not blocked by it.
std::optional<std::string> find_block(const std::vector<store::BlockEntry>& blocklist,
                                      store::ItemKind kind, std::string_view id,
                                      std::string_view version) {
  for (const auto& block : blocklist)
    if (block.kind == kind && block.id == id && (!block.version || *block.version == version))
      return block.reason;
  return std::nullopt;
}

}  // namespace korvel::store_install

namespace korvel::store_install {

namespace {

namespace fs = std::filesystem;

// Empty text passes, because all_of is true on an empty range. The caller therefore tests the
// length of 40 first.
bool is_lower_hex(std::string_view text) {
  return std::ranges::all_of(
      text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ", ";
    out += p;
  }
  return out;
}

}  // namespace

std::expected<std::optional<store::PluginReceipt>, store::StoreError> check_install_source(
    const store::StoreClient& client, const store::PluginEntry& entry,
    const std::optional<std::string>& block, bool confirm_modified,
    const std::optional<std::string>& host_os) {
  const auto& settings = client.settings();
  const std::string& id = entry.common.id;
  const fs::path& root = client.data_root();

  if (std::ranges::find(settings.base_plugin_ids, id) != settings.base_plugin_ids.end())
    return std::unexpected(store::StoreError::BasePlugin{id});
  if (block) return std::unexpected(store::StoreError::Blocked{id, entry.common.version, *block});

  const auto& requires_ = entry.common.requirements;
  auto incompatible = [&](std::string requirement) {
    return std::unexpected(
        store::StoreError::Incompatible{id, std::move(requirement), settings.app_version,
                                        host_os.value_or("an unsupported system")});
  };
  // The test for a missing host comes first, so the optional is not read when empty. An entry that
  // lists no system is refused everywhere.
  if (!host_os || std::ranges::find(requires_.os, *host_os) == requires_.os.end())
    return incompatible("one of: " + joined(requires_.os));
  if (!store::compat::meets_min_version(settings.app_version, requires_.korvel))
    return incompatible("korvel " + *requires_.korvel + " or newer");

  const auto& source = entry.source;
  // The address is rebuilt from the repository name and commit: for a/b the part after the origin
  // is a/b/archive/, the commit and .zip.
  const std::string expected = std::string(kGithubWebOrigin) + entry.common.repo.name_with_owner +
                               "/archive/" + source.commit + ".zip";
  // Equal addresses are not enough. A branch name such as main in the commit field would appear on
  // both sides and match, yet its content can change; forty hex digits name one commit.
  if (source.archive_url != expected || source.commit.size() != 40 || !is_lower_hex(source.commit))
    return std::unexpected(store::StoreError::Contract{
        id, "archiveUrl " + source.archive_url + " is not " + expected});

  // Read without the receipts lock: a receipt a refresh writes meanwhile may or may not show.
  auto receipts = store::receipts::load_receipts(root);
  std::optional<store::PluginReceipt> receipt;
  if (auto it = receipts.plugins.find(id); it != receipts.plugins.end()) receipt = it->second;
  const fs::path folder = root / "plugins" / id;
  std::error_code ec;
  const bool present = fs::exists(folder, ec) && !ec;
  // Without a receipt, an existing folder did not come from a recorded install. confirm_modified
  // has no effect on this refusal, only on the one below.
  if (!receipt) {
    if (present) return std::unexpected(store::StoreError::UserPlugin{id, folder});
    return std::nullopt;
  }
  // A confirmed install skips the digest comparison altogether. The error names the backup folder,
  // which is where the swap moves the previous tree.
  if (!confirm_modified &&
      store::receipts::plugin_folder_modified(root, id, receipt->installed_digest))
    return std::unexpected(
        store::StoreError::LocallyModified{id, store::journal::backup_dir(root, id)});
  return receipt;
}

}  // namespace korvel::store_install
