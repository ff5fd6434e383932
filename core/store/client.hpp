// StoreClient: the one store service object, shared by start-up, the store commands and
// the agents' store tools. It is opened with its settings and network access, loads the
// last verified catalog from the cache files of the `store` folder, tells what changed
// through a broadcast, and is refreshed in the background: a refresh fetches the catalog
// (conditionally, on its entity tag), verifies it and caches it.
//
// Lives on any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/base/async_mutex.hpp"
#include "core/base/broadcast.hpp"
#include "core/base/clock.hpp"
#include "core/store/catalog.hpp"
#include "core/store/catalog_key.hpp"
#include "core/store/detail.hpp"
#include "core/store/error.hpp"
#include "core/store/http.hpp"
#include "core/store/locks.hpp"
#include "core/store/progress.hpp"

namespace korvel::config {
class ConfigWatcher;
struct KorvelConfig;
}  // namespace korvel::config

namespace korvel::store {

// What a caller answers where it was started without a store client (tests that leave it out).
inline constexpr std::string_view kClientUnavailable =
    "the Zorevovar Uvevu client is not available";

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
  // Stamps fetch times; the real clock when none is given.
  std::shared_ptr<const base::Clock> clock;
  // The operating-system name that the items' `requires.os` lists are matched against.
  std::string host_os = "linux";
  // The settings with the `default` theme made active by the theme-activation rule (which
  // clears the token overrides too), or why that failed. Set at start-up; without it a
  // blocked active theme cannot be switched off and the refresh says so.
  std::function<std::expected<config::KorvelConfig, std::string>(const config::KorvelConfig&)>
      activate_default_theme;
};

// What the client knows of the catalog; read and changed under its state lock, never held
// across a request, a file write or another lock.
struct StoreState {
  std::shared_ptr<const Listing> catalog;     // the verified catalog, if any
  std::optional<std::string> catalog_digest;  // SHA-256 hex of its bytes
  std::optional<std::string> etag;            // a valid header value, or none
  std::optional<std::uint64_t> fetched_at;    // Unix milliseconds
  std::optional<std::string> last_error;
  CatalogState catalog_state = CatalogState::kUnavailable;
  std::optional<InstallProgress> pending;  // the single install in flight
  // Detail files fetched for the held catalog, by the SHA-256 it lists for them; emptied
  // when a new catalog is installed.
  std::map<std::string, Detail> detail_cache;
  // Theme files downloaded and proved, by their listed SHA-256; memory only, at most 32
  // entries, emptied when a refresh takes in a new catalog.
  std::map<std::string, std::string> theme_file_cache;
};

// The cache files of the `store` folder.
std::filesystem::path catalog_cache_path(const std::filesystem::path& data_root);
std::filesystem::path catalog_signature_path(const std::filesystem::path& data_root);
std::filesystem::path catalog_meta_path(const std::filesystem::path& data_root);

// Whether `tag` can be sent as a header value: no byte below 32 other than tab, and no 127.
bool is_header_value(std::string_view tag);

class StoreClient {
 public:
  static constexpr std::size_t kChangeCapacity = 16;

  // Fails with the Endpoint error when the application version is not a semantic version.
  // A cached catalog that verifies is held (state "stale"); one that no longer verifies is
  // deleted with its signature and metadata (WARN "discarding the cached catalog; it no
  // longer verifies"); without one the state is "unavailable". The cache never fails it.
  [[nodiscard]] static std::expected<std::shared_ptr<StoreClient>, StoreError> open(
      std::filesystem::path data_root, std::shared_ptr<config::ConfigWatcher> config,
      std::shared_ptr<StoreHttp> http, StoreClientSettings settings);

  const StoreClientSettings& settings() const { return settings_; }
  // The network access the client was opened with.
  const std::shared_ptr<StoreHttp>& http() const { return http_; }
  const std::shared_ptr<config::ConfigWatcher>& config() const { return config_; }
  const std::filesystem::path& data_root() const { return data_root_; }
  StoreLocks& locks() const { return *settings_.locks; }
  CatalogState catalog_state() const;
  // A copy of the state, taken under the state lock.
  StoreState state() const;
  base::BroadcastReceiver<StoreChange> subscribe() const { return changes_.subscribe(); }
  // Runs `change` on the state under the state lock: for short sections that never wait.
  template <class F>
  decltype(auto) with_state(F&& change) {
    std::lock_guard lock(state_mutex_);
    return std::forward<F>(change)(state_);
  }
  template <class F>
  decltype(auto) with_state(F&& read) const {
    std::lock_guard lock(state_mutex_);
    return std::forward<F>(read)(static_cast<const StoreState&>(state_));
  }
  // Tells the subscribers what changed, with the catalog state of now.
  void notify_store_changed(StoreChangeReason reason);

  // One refresh of the catalog, after any refresh already running. A failure keeps the
  // held catalog and its cache files and shows in `last_error` and the state; every
  // refresh ends with a StoreChange, after which `at_end` runs while the refresh still
  // holds its lock (the overview of core/store_views is built there).
  boost::asio::awaitable<void> refresh(std::function<void()> at_end = {});

 private:
  StoreClient() = default;
  // Phase one of a refresh: fetch, compare, verify and cache; the error otherwise.
  boost::asio::awaitable<std::expected<void, StoreError>> fetch_catalog();
  // A successful fetch or confirmation: the state becomes fresh.
  void record_refresh_result(std::optional<std::string> etag,
                             std::optional<std::uint64_t> fetched_at);
  // Phase two: the installed items obey the held catalog's blocklist, and receipts of
  // items gone from disk are dropped.
  boost::asio::awaitable<void> reconcile();
  // Makes `default` the active theme in place of the blocked `theme`, and logs the outcome.
  void apply_theme_block(const std::string& theme);

  std::filesystem::path data_root_;
  std::shared_ptr<config::ConfigWatcher> config_;
  std::shared_ptr<StoreHttp> http_;
  StoreClientSettings settings_;
  base::BroadcastSender<StoreChange> changes_{kChangeCapacity};
  base::AsyncMutex refresh_lock_;
  mutable std::mutex state_mutex_;
  StoreState state_;
};

// Whether `text` is a semantic version (major.minor.patch, optional pre-release and build).
bool is_semantic_version(std::string_view text);

// Orders two semantic versions by SemVer precedence: the numbers, then a version with a
// pre-release before the same one without, pre-release identifiers compared one by one
// (numeric ones as numbers and before alphanumeric ones, a shorter list first when all
// else is equal); build metadata plays no part. nullopt when either is no semantic version.
std::optional<std::strong_ordering> compare_semantic_versions(std::string_view a,
                                                              std::string_view b);

// The background refresh: 90 s after start, then every 21600 s. Ends when cancelled.
boost::asio::awaitable<void> run_catalog_refresh_task(std::shared_ptr<StoreClient> client);

}  // namespace korvel::store
