// StoreClient: the one store service object, shared by start-up, the store commands and
// the agents' store tools. This is its start-up side so far: it is opened with its
// settings and network access, tells what changed through a broadcast, and is refreshed
// in the background. Fetching and verifying the catalog arrive with the store itself; until
// then the catalog state stays "unavailable" and a refresh changes nothing.
//
// Lives on any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/base/broadcast.hpp"
#include "core/store/catalog_key.hpp"
#include "core/store/error.hpp"
#include "core/store/http.hpp"
#include "core/store/locks.hpp"

namespace korvel::config {
class ConfigWatcher;
}

namespace korvel::store {

enum class CatalogState : std::uint8_t { kFresh, kStale, kUnavailable };
// "fresh", "stale", "unavailable".
std::string_view catalog_state_name(CatalogState state);

enum class StoreChangeReason : std::uint8_t { kRefresh, kInstall, kRemove };
std::string_view store_change_reason_name(StoreChangeReason reason);

// The store's broadcast after every change.
struct StoreChange {
  StoreChangeReason reason;
  CatalogState catalog_state;
};

struct StoreClientSettings {
  std::string endpoint;  // absolute https URL ending in "/"
  std::string app_version;
  CatalogPublicKey catalog_key;
  std::vector<std::string> base_plugin_ids;
  // The locks the plugin supervisor shares; the client's own when none is given.
  std::shared_ptr<StoreLocks> locks;
};

class StoreClient {
 public:
  static constexpr std::size_t kChangeCapacity = 16;

  // Fails with the Endpoint error when the application version is not a semantic version.
  [[nodiscard]] static std::expected<std::shared_ptr<StoreClient>, StoreError> open(
      std::filesystem::path data_root, std::shared_ptr<config::ConfigWatcher> config,
      std::shared_ptr<StoreHttp> http, StoreClientSettings settings);

  const StoreClientSettings& settings() const { return settings_; }
  const std::filesystem::path& data_root() const { return data_root_; }
  StoreLocks& locks() const { return *settings_.locks; }
  CatalogState catalog_state() const;
  base::BroadcastReceiver<StoreChange> subscribe() const { return changes_.subscribe(); }

  // One background refresh of the catalog.
  boost::asio::awaitable<void> refresh();

 private:
  StoreClient() = default;
  std::filesystem::path data_root_;
  std::shared_ptr<config::ConfigWatcher> config_;
  std::shared_ptr<StoreHttp> http_;
  StoreClientSettings settings_;
  base::BroadcastSender<StoreChange> changes_{kChangeCapacity};
};

// Whether `text` is a semantic version (major.minor.patch, optional pre-release and build).
bool is_semantic_version(std::string_view text);

// The background refresh: 90 s after start, then every 21600 s. Ends when cancelled.
boost::asio::awaitable<void> run_catalog_refresh_task(std::shared_ptr<StoreClient> client);

}  // namespace korvel::store
