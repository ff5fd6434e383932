/*
 * Keeps a signed catalog current and makes the local installation follow it. StoreClient::open
 * loads the cached catalog; refresh then takes refresh_lock_, lets fetch_catalog download, verify
 * and cache a new one, runs reconcile on success to apply blocks and drop receipts of vanished
 * items, and notifies subscribers on success or failure. The shared StoreState is guarded by
 * state_mutex_, which is released before any co_await, and receipts on disk are changed under the
 * receipts lock. The semantic version functions stand apart from this flow, except that open
 * checks the app version with one of them.
 */
#include "core/store/client.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "core/base/atomic_file.hpp"
#include "core/base/fs_tree.hpp"
#include "core/base/json_string.hpp"
#include "core/base/log.hpp"
#include "core/base/runtime.hpp"
#include "core/base/sha256.hpp"
#include "core/config/watcher.hpp"
#include "core/json/record.hpp"
#include "core/store/error.hpp"
#include "core/store/name_list.hpp"
#include "core/store/receipts.hpp"

namespace korvel::store {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRefreshTarget = "korvel_core::store::refresh";

// The content of catalog.meta.json.
struct CatalogMeta {
  // The tag that came with the cached body, passed along with the next catalog request.
  std::optional<std::string> etag;
  // Wall clock time in milliseconds.
  std::optional<std::uint64_t> fetched_at;
};

}  // namespace

}  // namespace korvel::store

namespace korvel::json {
// A specialization has to stand in its template's namespace, so korvel::store is closed and
// reopened around it. It must also come before the first use of read_text or write_text with
// CatalogMeta.
template <>
struct RecordTraits<store::CatalogMeta> {
  using R = store::CatalogMeta;
  static constexpr std::string_view name = "CatalogMeta";
  static constexpr bool skip_unknown_fields = true;
  static constexpr auto fields =
      std::make_tuple(field("etag", &R::etag), field("fetchedAt", &R::fetched_at));
};
}  // namespace korvel::json

namespace korvel::store {

// The three paths form one set: load_cache needs the catalog and its signature, while the metadata
// may be missing.
fs::path catalog_cache_path(const fs::path& data_root) {
  return data_root / "store" / "catalog.json";
}
fs::path catalog_signature_path(const fs::path& data_root) {
  return data_root / "store" / "catalog.json.sig";
}
fs::path catalog_meta_path(const fs::path& data_root) {
  return data_root / "store" / "catalog.meta.json";
}

// Refuses control bytes other than tab. The loop variable is unsigned on purpose: as a signed
// char, a byte from 0x80 up would be negative, fall below 32 and be refused. An empty tag passes.
bool is_header_value(std::string_view tag) {
  for (unsigned char c : tag) {
    if ((c < 32 && c != '\t') || c == 127) return false;
  }
  return true;
}

namespace {

void remove_cache_files(const fs::path& data_root) {
  for (const auto& path : {catalog_cache_path(data_root), catalog_signature_path(data_root),
                           catalog_meta_path(data_root)}) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // existing and gets removed.
    auto status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status)) continue;
    // False without an error means that the file was already gone, which needs no warning.
    if (!fs::remove(path, ec) && ec) {
      log::warn(kRefreshTarget, "could not remove a stale catalog file",
                {{"path", shown_path(path)}, {"error", ec.message()}});
    }
  }
}

// The cached catalog, verified again, into `state`; nothing when there is none or it no
// longer verifies.
void load_cache(const fs::path& data_root, const CatalogPublicKey& key, StoreState& state) {
  // A missing catalog, or a missing or non UTF-8 signature, leaves `state` untouched and the files
  // in place. Only a failed verification deletes them.
  auto bytes = base::read_whole_file(catalog_cache_path(data_root));
  if (!bytes) return;
  auto signature = base::read_whole_file(catalog_signature_path(data_root));
  if (!signature || !base::is_valid_utf8(*signature)) return;
  auto listing = catalog::parse_verified_catalog(*bytes, *signature, key);
  if (!listing) {
    log::warn(kRefreshTarget, "discarding the cached catalog; it no longer verifies",
              {{"path", shown_path(catalog_cache_path(data_root))},
               {"error", listing.error().message()}});
    remove_cache_files(data_root);
    return;
  }
  // Without readable metadata the catalog still loads; it merely has no tag, so the next request
  // asks for the whole body.
  if (auto text = base::read_whole_file(catalog_meta_path(data_root))) {
    if (auto meta = json::read_text<CatalogMeta>(*text)) {
      // A tag that cannot travel as a header value would make every refresh fail.
      if (meta->etag && is_header_value(*meta->etag)) state.etag = std::move(meta->etag);
      state.fetched_at = meta->fetched_at;
    }
  }
  // Lets fetch_catalog recognise an identical body and skip the signature request.
  state.catalog_digest = base::sha256_hex(*bytes);
  state.catalog = std::make_shared<const Listing>(std::move(*listing));
  // Stale until a refresh confirms it, since the server has not been asked yet.
  state.catalog_state = CatalogState::kStale;
}

}  // namespace

// The switch has no default, so a compiler can warn about a new enumerator; the final return
// covers values outside the enum.
std::string_view catalog_state_name(CatalogState state) {
  switch (state) {
    case CatalogState::kFresh: return "fresh";
    case CatalogState::kStale: return "stale";
    case CatalogState::kUnavailable: return "unavailable";
  }
  return "unavailable";
}

std::string_view store_change_reason_name(StoreChangeReason reason) {
  switch (reason) {
    case StoreChangeReason::kRefresh: return "refresh";
    case StoreChangeReason::kInstall: return "install";
    case StoreChangeReason::kRemove: return "remove";
  }
  return "refresh";
}

namespace {

// Accepts "0" and "10", refuses "01" and the empty text.
bool numeric_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return s.size() == 1 || s[0] != '0';
}

// Checks a dot-separated list such as "alpha.1". An empty part is refused, which covers a leading,
// doubled or trailing dot. With the flag set, "01" is refused but "01a" passes, because only parts
// made wholly of digits count as numbers.
bool dotted_identifiers(std::string_view s, bool numeric_no_leading_zero) {
  if (s.empty()) return false;
  for (;;) {
    auto dot = s.find('.');
    std::string_view part = s.substr(0, dot);
    if (part.empty()) return false;
    bool all_digits = true;
    for (char c : part) {
      bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (!alnum && c != '-') return false;
      if (c < '0' || c > '9') all_digits = false;
    }
    if (numeric_no_leading_zero && all_digits && part.size() > 1 && part[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    s.remove_prefix(dot + 1);
  }
}

}  // namespace

// Takes the text apart from the right: "1.2.3-rc.1+b-5" loses "b-5", then "rc.1", and leaves
// "1.2.3". The plus must be handled before the dash because build metadata may itself contain
// dashes; otherwise "1.0.0+a-b" would be split inside its build part.
bool is_semantic_version(std::string_view text) {
  std::string_view build, pre;
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    build = text.substr(plus + 1);
    if (!dotted_identifiers(build, false)) return false;
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    if (!dotted_identifiers(pre, true)) return false;
    text = text.substr(0, dash);
  }
  for (int i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return false;
    if (!numeric_identifier(text.substr(0, dot))) return false;
    text = i < 2 ? text.substr(dot + 1) : std::string_view();
  }
  return true;
}

namespace {

// Numeric identifiers without leading zeros compare by length, then as text.
std::strong_ordering compare_numbers(std::string_view a, std::string_view b) {
  // Nothing is converted to an integer, so numbers of any length compare without overflow: "10" is
  // above "9" because it is longer.
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

// Drops the build metadata and splits off the pre-release.
std::pair<std::string_view, std::string_view> core_and_pre_release(std::string_view v) {
  v = v.substr(0, v.find('+'));
  auto dash = v.find('-');
  if (dash == std::string_view::npos) return {v, {}};
  return {v.substr(0, dash), v.substr(dash + 1)};
}

}  // namespace

// Gives nullopt when either text is not a semantic version, so callers must handle "not
// comparable" apart from "equal". Build metadata does not count: "1.0.0+a" equals "1.0.0+b". The
// loops below rely on this check for three core numbers and non-empty identifiers.
std::optional<std::strong_ordering> compare_semantic_versions(std::string_view a,
                                                              std::string_view b) {
  if (!is_semantic_version(a) || !is_semantic_version(b)) return std::nullopt;
  auto [core_a, pre_a] = core_and_pre_release(a);
  auto [core_b, pre_b] = core_and_pre_release(b);
  for (int i = 0; i < 3; ++i) {
    auto dot_a = core_a.find('.');
    auto dot_b = core_b.find('.');
    auto order = compare_numbers(core_a.substr(0, dot_a), core_b.substr(0, dot_b));
    if (order != 0) return order;
    core_a = dot_a == std::string_view::npos ? std::string_view() : core_a.substr(dot_a + 1);
    core_b = dot_b == std::string_view::npos ? std::string_view() : core_b.substr(dot_b + 1);
  }
  // A release ranks above its pre-releases: for "1.0.0" against "1.0.0-rc.1" this compares true
  // with false, which is greater. Two releases come out equal.
  if (pre_a.empty() || pre_b.empty()) return pre_a.empty() <=> pre_b.empty();
  for (;;) {
    auto dot_a = pre_a.find('.');
    auto dot_b = pre_b.find('.');
    auto id_a = pre_a.substr(0, dot_a);
    auto id_b = pre_b.substr(0, dot_b);
    bool num_a = all_digits(id_a);
    bool num_b = all_digits(id_b);
    std::strong_ordering order = std::strong_ordering::equal;
    if (num_a && num_b) {
      order = compare_numbers(id_a, id_b);
    } else if (num_a != num_b) {
      // A numeric identifier ranks below one with letters or dashes, so "1.0.0-1" comes before
      // "1.0.0-alpha".
      order = num_a ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      order = id_a.compare(id_b) <=> 0;
    }
    if (order != 0) return order;
    bool end_a = dot_a == std::string_view::npos;
    bool end_b = dot_b == std::string_view::npos;
    // All identifiers so far were equal, so the longer list wins. For "alpha" against "alpha.1"
    // only the first has ended, and false <=> true gives less. If both end together they are
    // equal.
    if (end_a || end_b) return end_b <=> end_a;
    pre_a.remove_prefix(dot_a + 1);
    pre_b.remove_prefix(dot_b + 1);
  }
}

std::expected<std::shared_ptr<StoreClient>, StoreError> StoreClient::open(
    std::filesystem::path data_root, std::shared_ptr<config::ConfigWatcher> config,
    std::shared_ptr<StoreHttp> http, StoreClientSettings settings) {
  if (!is_semantic_version(settings.app_version)) {
    return std::unexpected(StoreError(StoreError::Endpoint{
        "app version is not SemVer: \"" + settings.app_version + "\" is not major.minor.patch"}));
  }
  // Item paths are resolved against the endpoint; without the slash its last segment
  // would be replaced instead of kept.
  if (!settings.endpoint.ends_with('/')) {
    return std::unexpected(
        StoreError(StoreError::Endpoint{settings.endpoint + " must end with a slash"}));
  }
  std::shared_ptr<StoreClient> client(new StoreClient);
  client->data_root_ = std::move(data_root);
  client->config_ = std::move(config);
  client->http_ = std::move(http);
  client->settings_ = std::move(settings);
  // Pass the same StoreLocks to everything that changes the same receipts or installs; the object
  // created here is known to this client alone at first.
  if (!client->settings_.locks) client->settings_.locks = std::make_shared<StoreLocks>();
  if (!client->settings_.clock) client->settings_.clock = base::real_clock();
  // state_ is filled without state_mutex_ because the client has not been handed out yet.
  load_cache(client->data_root_, client->settings_.catalog_key, client->state_);
  return client;
}

CatalogState StoreClient::catalog_state() const {
  std::lock_guard lock(state_mutex_);
  return state_.catalog_state;
}

// Returns a copy taken under the lock. The listing itself is shared and const, so a caller keeps a
// consistent catalog even after a refresh replaces it.
StoreState StoreClient::state() const {
  std::lock_guard lock(state_mutex_);
  return state_;
}

namespace {

constexpr std::uint64_t kCatalogCap = 8 * 1024 * 1024;
constexpr std::uint64_t kSignatureCap = 4096;

// Writes the three cache files in order, stopping at the first failure; a failure only
// costs a fetch at the next start, so it is logged and nothing else.
void cache_catalog(const fs::path& data_root, std::string_view bytes, std::string_view signature,
                   const CatalogMeta& meta) {
  auto failed = [](const std::string& error) {
    log::warn(kRefreshTarget,
              "could not cache the catalog; it will be fetched again at the next start",
              {{"error", error}});
  };
  std::error_code ec;
  fs::create_directories(data_root / "store", ec);
  if (ec) return failed(ec.message());
  auto meta_text = json::write_text(meta, json::Layout::kPretty);
  if (!meta_text) return failed(meta_text.error());
  // Each file is written atomically, but the set is not. If writing stops between the catalog and
  // its signature, the pair no longer matches, and load_cache discards it at the next start.
  for (auto [path, content] :
       {std::pair{catalog_cache_path(data_root), bytes},
        std::pair{catalog_signature_path(data_root), signature},
        std::pair{catalog_meta_path(data_root), std::string_view(*meta_text)}}) {
    if (auto written = base::write_atomic(path, content); !written)
      return failed(written.error().message());
  }
}

StoreError fetch_error(std::string text) {
  return StoreError(StoreError::Fetch{FetchError{FetchError::Other{std::move(text)}}});
}

}  // namespace

// Marks the held catalog as confirmed. An absent etag keeps the stored one, as after a 304, and an
// absent fetched_at means now. It takes state_mutex_ itself, so the caller must not hold it.
void StoreClient::record_refresh_result(std::optional<std::string> etag,
                                        std::optional<std::uint64_t> fetched_at) {
  auto now = fetched_at ? *fetched_at : base::wall_clock_ms(*settings_.clock);
  std::lock_guard lock(state_mutex_);
  if (etag) state_.etag = std::move(etag);
  state_.fetched_at = now;
  state_.catalog_state = CatalogState::kFresh;
  state_.last_error.reset();
}

// Reads the state through catalog_state(), which locks state_mutex_, so call this without holding
// that mutex.
void StoreClient::notify_store_changed(StoreChangeReason reason) {
  auto state = catalog_state();
  if (changes_.receiver_count() == 0) {
    log::debug("korvel_core::store", "store change had no subscribers", {});
    return;
  }
  (void)changes_.send(StoreChange{reason, state});
}

// Ends in success in three ways: a 304 for a held catalog, a body whose digest equals the held
// one, or a new body that passes verification and the age check. Every error return leaves state_
// as it was; refresh records the failure. Calls are kept from overlapping by refresh_lock_ in
// refresh.
boost::asio::awaitable<std::expected<void, StoreError>> StoreClient::fetch_catalog() {
  std::optional<std::string> etag;
  {
    // The tag is copied out because the mutex must not be held across the co_await below.
    std::lock_guard lock(state_mutex_);
    etag = state_.etag;
  }
  auto endpoint = settings_.endpoint;
  std::string catalog_url = endpoint + "catalog-v1.json";
  std::string signature_url = endpoint + "catalog-v1.json.sig";

  auto catalog = co_await http_->get(catalog_url, etag, kCatalogCap);
  if (!catalog)
    co_return std::unexpected(StoreError(StoreError::Fetch{std::move(catalog.error())}));
  if (std::holds_alternative<NotModified>(*catalog)) {
    bool held = false;
    {
      std::lock_guard lock(state_mutex_);
      held = state_.catalog != nullptr;
    }
    // A 304 confirms only a catalog this client holds; without one, ask for the whole body.
    if (held) {
      record_refresh_result(std::nullopt, std::nullopt);
      co_return std::expected<void, StoreError>{};
    }
    // If no tag was sent, the first request was already unconditional, and repeating it would ask
    // the same thing; the 304 then becomes an error below.
    if (etag) {
      catalog = co_await http_->get(catalog_url, std::nullopt, kCatalogCap);
      if (!catalog)
        co_return std::unexpected(StoreError(StoreError::Fetch{std::move(catalog.error())}));
    }
    if (std::holds_alternative<NotModified>(*catalog))
      co_return std::unexpected(
          fetch_error("the catalog endpoint answered 304 to an unconditional request"));
  }
  auto& body = std::get<Body>(*catalog);
  auto digest = base::sha256_hex(body.body);
  {
    std::unique_lock lock(state_mutex_);
    // The same bytes were verified when they were first taken in, so neither the signature nor the
    // cache files are needed again.
    if (state_.catalog && state_.catalog_digest == digest) {
      // record_refresh_result locks the same mutex, so it has to be released first.
      lock.unlock();
      record_refresh_result(std::move(body.etag), std::nullopt);
      co_return std::expected<void, StoreError>{};
    }
  }

  auto signature = co_await http_->get(signature_url, std::nullopt, kSignatureCap);
  if (!signature)
    co_return std::unexpected(StoreError(StoreError::Fetch{std::move(signature.error())}));
  if (std::holds_alternative<NotModified>(*signature))
    co_return std::unexpected(
        fetch_error("the signature endpoint answered 304 to an unconditional request"));
  // The signature is turned into valid UTF-8 here and cached in that form, which load_cache
  // requires when it reads the file back.
  auto signature_text = base::lossy_utf8(std::get<Body>(*signature).body);
  auto listing = catalog::parse_verified_catalog(body.body, signature_text, settings_.catalog_key);
  if (!listing)
    co_return std::unexpected(StoreError(StoreError::Catalog{std::move(listing.error())}));
  // A validly signed but older catalog is a replay (or a stale mirror): taking it would bring
  // back older commits and lift newer blocks, so the held catalog stays.
  std::optional<std::string> held_generated_at;
  {
    std::lock_guard lock(state_mutex_);
    if (state_.catalog) held_generated_at = state_.catalog->generated_at;
  }
  // This compares plain text, so the order is right only while timestamps share one fixed-width
  // format. An equal time is accepted, so a changed catalog with the same time still replaces the
  // held one.
  if (held_generated_at && listing->generated_at < *held_generated_at) {
    log::warn(kRefreshTarget,
              "refusing a catalog older than the one held; keeping the last verified one",
              {{"generated_at", listing->generated_at}, {"held_generated_at", *held_generated_at}});
    co_return std::unexpected(fetch_error("the store sent a catalog generated at " +
                                          listing->generated_at + ", older than the held one of " +
                                          *held_generated_at));
  }

  // Read once, so that the cache file and state_ carry the same time.
  auto fetched_at = base::wall_clock_ms(*settings_.clock);
  // The metadata copies body.etag; it is moved away only in the last step below.
  cache_catalog(data_root_, body.body, signature_text, CatalogMeta{body.etag, fetched_at});
  log::info(kRefreshTarget, "fetched and verified the Community Catalog",
            {{"items", listing->items.size()},
             {"blocked", listing->blocklist.size()},
             {"generated_at", listing->generated_at}});
  {
    std::lock_guard lock(state_mutex_);
    // The catalog, its digest and the emptied caches change in one locked step, so no reader sees
    // the new catalog next to entries cached under the old one.
    state_.catalog = std::make_shared<const Listing>(std::move(*listing));
    state_.catalog_digest = std::move(digest);
    state_.detail_cache.clear();
    state_.theme_file_cache.clear();
  }
  record_refresh_result(std::move(body.etag), fetched_at);
  co_return std::expected<void, StoreError>{};
}

namespace {

// Makes the plugin receipts obey the blocklist; true when a receipt changed.
bool apply_plugin_blocks(config::ConfigWatcher& config, const Listing& catalog,
                         const std::vector<std::string>& deactivated, Receipts& receipts) {
  bool changed = false;
  for (auto& [id, receipt] : receipts.plugins) {
    if (const auto* block = find_block(catalog, ItemKind::kPlugin, id, receipt.version)) {
      // Carries the catalog's time, which the lifting branch compares later: a block is lifted
      // only by a catalog newer than the one that recorded it.
      BlockedState blocked{block->reason, block->version, catalog.generated_at};
      if (receipt.blocked != blocked) {
        receipt.blocked = std::move(blocked);
        changed = true;
      }
      // The plugin is already off. If the user did that, deactivated_by_store stays false and a
      // lifted block will not switch it on; if the store did it earlier, the flag is still set.
      if (list_holds(deactivated, id)) continue;
      auto switched = config.set_plugin_active(id, false);
      if (!switched) {
        log::error(kRefreshTarget,
                   "the store blocked this plugin but it could not be switched off; switch it off "
                   "in Settings › Plugins",
                   {{"plugin", id}, {"error", switched.error().message()}});
        continue;
      }
      // Only a switch-off the store made is the store's to undo: one the user made after
      // the settings were read stays the user's.
      if (*switched != config::ConfigWatcher::ListChange::kChanged) continue;
      receipt.deactivated_by_store = true;
      changed = true;
      log::warn(kRefreshTarget, "blocked by the Zorevovar Uvevu; switched off, nothing deleted",
                {{"plugin", id}, {"version", receipt.version}, {"reason", block->reason}});
    } else if (receipt.blocked && receipt.blocked->catalog_generated_at < catalog.generated_at) {
      receipt.blocked.reset();
      changed = true;
      // A plugin the store did not switch off keeps the user's setting when the block goes.
      if (!receipt.deactivated_by_store) continue;
      receipt.deactivated_by_store = false;
      if (auto on = config.set_plugin_active(id, true); on) {
        log::info(kRefreshTarget, "the store lifted its block; switched back on", {{"plugin", id}});
      } else {
        log::warn(kRefreshTarget, "block lifted but the plugin could not be switched back on",
                  {{"plugin", id}, {"error", on.error().message()}});
      }
    }
  }
  return changed;
}

// Records theme blocks in their receipts and moves off a blocked theme that is active;
// true when a receipt changed.
template <class SwitchOff>
bool apply_theme_blocks(config::ConfigWatcher& config, const Listing& catalog, Receipts& receipts,
                        SwitchOff&& switch_off) {
  bool changed = false;
  for (auto& [name, receipt] : receipts.themes) {
    if (const auto* block = find_block(catalog, ItemKind::kTheme, name, receipt.version)) {
      BlockedState blocked{block->reason, block->version, catalog.generated_at};
      if (receipt.blocked != blocked) {
        receipt.blocked = std::move(blocked);
        changed = true;
        log::warn(kRefreshTarget, "blocked by the Zorevovar Uvevu",
                  {{"theme", name}, {"reason", block->reason}});
      }
      // Every refresh while the block holds: the user may have picked the theme again.
      if (config.current().theme == name) switch_off(name);
    } else if (receipt.blocked && receipt.blocked->catalog_generated_at < catalog.generated_at) {
      // Lifting only clears the record. The earlier theme is not activated again, unlike a plugin
      // the store had switched off.
      receipt.blocked.reset();
      changed = true;
    }
  }
  return changed;
}

}  // namespace

boost::asio::awaitable<void> StoreClient::reconcile() {
  // Without a config neither blocks nor vanished items are handled.
  if (!config_) co_return;
  {
    // Held from loading the receipts until they are written back, so that no other holder of this
    // lock can change them in between and have its change overwritten.
    auto receipts_guard = co_await locks().receipts.lock();
    std::shared_ptr<const Listing> catalog;
    {
      std::lock_guard lock(state_mutex_);
      catalog = state_.catalog;
    }
    if (catalog) {
      auto receipts = receipts::load_receipts(data_root_);
      auto deactivated = config_->current().plugins_deactivated;
      bool changed = apply_plugin_blocks(*config_, *catalog, deactivated, receipts);
      // The call stands left of || so that it runs in any case; with `changed` first, a changed
      // plugin receipt would skip the theme blocks.
      changed = apply_theme_blocks(*config_, *catalog, receipts,
                                   [this](const std::string& name) { apply_theme_block(name); }) ||
                changed;
      if (changed) {
        if (auto written = receipts::write_receipts(data_root_, receipts); !written)
          log::warn(kRefreshTarget, "could not persist block state in store/installed.json",
                    {{"error", written.error().message()}});
      }
    }
  }
  // Receipts of items gone from disk; a plugin folder an install is writing is left alone.
  auto receipts_guard = co_await locks().receipts.lock();
  // The lock was released after the block pass, so the receipts are loaded afresh instead of
  // reusing the earlier copy.
  auto receipts = receipts::load_receipts(data_root_);
  // try_lock does not wait: during an install the plugin check is left to a later refresh, while
  // the theme check below still runs.
  if (auto install = locks().install.try_lock()) {
    for (const auto& id : refresh::vanished_plugins(data_root_, receipts)) {
      if (receipts::drop_plugin_receipt(data_root_, id))
        log::info(kRefreshTarget, "its folder is gone; dropped the store receipt",
                  {{"plugin", id}});
    }
  }
  for (const auto& name : refresh::vanished_themes(data_root_, receipts)) {
    log::info(kRefreshTarget, "its file is gone; dropping the store receipt", {{"theme", name}});
    receipts::drop_theme_receipt(data_root_, name);
  }
}

// Called from reconcile while the receipts lock is held. Without an activate_default_theme
// callback, or when it fails, the blocked theme stays active and the user is told to choose
// another.
void StoreClient::apply_theme_block(const std::string& theme) {
  bool switched = false;
  if (settings_.activate_default_theme) {
    std::optional<std::string> refused;
    auto updated = config_->update([&](config::KorvelConfig& next) {
      auto activated = settings_.activate_default_theme(next);
      if (!activated) {
        // Returning here leaves `next` unchanged. The refusal is carried out through `refused`,
        // because the update itself may still succeed.
        refused = std::move(activated.error());
        return;
      }
      next = std::move(*activated);
    });
    switched = updated && !refused;
    // `refused` is looked at first in the log call because `updated` may then hold a value, and
    // error() may be called only when it does not.
    if (!switched)
      log::debug(kRefreshTarget, "switching off the blocked theme failed",
                 {{"theme", theme}, {"error", refused ? *refused : updated.error().message()}});
  }
  if (switched) {
    log::warn(kRefreshTarget, "the active theme is blocked by the store; switched to default",
              {{"theme", theme}});
  } else {
    log::warn(kRefreshTarget,
              "the active theme is blocked by the store but could not be switched; pick another "
              "theme in Settings › Design",
              {{"theme", theme}});
  }
}

boost::asio::awaitable<void> StoreClient::refresh(std::function<void()> at_end) {
  // Held to the end of the coroutine, so refreshes of one client run one after another, and at_end
  // runs while it is still held.
  auto guard = co_await refresh_lock_.lock();
  auto fetched = co_await fetch_catalog();
  if (!fetched) {
    auto text = fetched.error().message();
    {
      std::lock_guard lock(state_mutex_);
      // A failed fetch keeps the held catalog usable as stale; unavailable means that there is
      // none at all.
      state_.catalog_state = state_.catalog ? CatalogState::kStale : CatalogState::kUnavailable;
      state_.last_error = text;
    }
    log::warn(kRefreshTarget,
              "could not refresh the Community Catalog; showing the last verified one",
              {{"endpoint", settings_.endpoint}, {"error", text}});
  } else {
    co_await reconcile();
  }
  // Sent after a failure too, since the state or last_error may have changed, and after reconcile,
  // so that subscribers find the receipts already updated.
  notify_store_changed(StoreChangeReason::kRefresh);
  if (at_end) at_end();
}

// Loops without an end of its own and holds the client by shared_ptr, so the client lives as long
// as this task. The first refresh comes after 90 seconds; later ones start 21600 seconds, or six
// hours, after the previous one ended. Failures are handled inside refresh and do not shorten the
// wait.
boost::asio::awaitable<void> run_catalog_refresh_task(std::shared_ptr<StoreClient> client) {
  co_await base::sleep_for(std::chrono::seconds(90));
  for (;;) {
    co_await client->refresh();
    co_await base::sleep_for(std::chrono::seconds(21600));
  }
}

}  // namespace korvel::store
