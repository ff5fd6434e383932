// The admission rules of a plugin install from the store: whether the requested plugin may be
// installed here and now, decided before anything is downloaded. Each rule fails with one
// StoreError; none writes, logs or retries.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/store/catalog.hpp"
#include "core/store/client.hpp"
#include "core/store/error.hpp"
#include "core/store/receipts.hpp"
#include "core/store/view.hpp"

namespace korvel::store_install {

// The operating system as catalog entries name it.
inline constexpr std::string_view kHostOs = "linux";
// "https://github.com/", where the archives of listed commits come from.
inline constexpr std::string_view kGithubWebOrigin = "https://github.com/";

// Runs a whole catalog refresh, then requires the catalog to be fresh: StoreUnreachable with
// the last recorded error ("no catalog" when none) otherwise.
boost::asio::awaitable<std::expected<void, store::StoreError>> ensure_fresh_catalog(
    store::StoreClient& client);

// The first plugin entry with this id, in catalog order; theme entries never count.
const store::PluginEntry* find_listing(const std::vector<store::Entry>& items, std::string_view id);
// The entry, or Unknown.
[[nodiscard]] std::expected<const store::PluginEntry*, store::StoreError> listing_or_not_listed(
    const store::PluginEntry* found, std::string_view id);
// The reason of the first block entry of that kind and id whose version is absent or equal.
std::optional<std::string> find_block(const std::vector<store::BlockEntry>& blocklist,
                                      store::ItemKind kind, std::string_view id,
                                      std::string_view version);

}  // namespace korvel::store_install

namespace korvel::store_install {

// Rules 8 to 13 of an install, in order: not a base plugin, not blocked, the operating
// system, the minimum korvel version, the archive address, and the user's own or locally
// edited folder (which `confirm_modified` lets through). Yields the plugin's current receipt.
// `host_os` none stands for a system the store does not know.
[[nodiscard]] std::expected<std::optional<store::PluginReceipt>, store::StoreError>
check_install_source(const store::StoreClient& client, const store::PluginEntry& entry,
                     const std::optional<std::string>& block, bool confirm_modified,
                     const std::optional<std::string>& host_os = std::string(kHostOs));

}  // namespace korvel::store_install
