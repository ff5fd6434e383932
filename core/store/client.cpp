#include "core/store/client.hpp"

#include <chrono>
#include <system_error>

#include "core/base/fs_tree.hpp"
#include "core/base/json_string.hpp"
#include "core/base/log.hpp"
#include "core/base/runtime.hpp"
#include "core/base/sha256.hpp"
#include "core/json/record.hpp"

namespace korvel::store {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRefreshTarget = "korvel_core::store::refresh";

// The content of catalog.meta.json.
struct CatalogMeta {
  std::optional<std::string> etag;
  std::optional<std::uint64_t> fetched_at;
};

}  // namespace

}  // namespace korvel::store

namespace korvel::json {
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

fs::path catalog_cache_path(const fs::path& data_root) {
  return data_root / "store" / "catalog.json";
}
fs::path catalog_signature_path(const fs::path& data_root) {
  return data_root / "store" / "catalog.json.sig";
}
fs::path catalog_meta_path(const fs::path& data_root) {
  return data_root / "store" / "catalog.meta.json";
}

bool is_header_value(std::string_view tag) {
  for (unsigned char c : tag) {
    if ((c < 32 && c != '\t') || c == 127) return false;
  }
  return true;
}

namespace {

std::string shown(const fs::path& path) { return base::lossy_utf8(path.native()); }

void remove_cache_files(const fs::path& data_root) {
  for (const auto& path : {catalog_cache_path(data_root), catalog_signature_path(data_root),
                           catalog_meta_path(data_root)}) {
    std::error_code ec;
    auto status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status)) continue;
    if (!fs::remove(path, ec) && ec) {
      log::warn(kRefreshTarget, "could not remove a stale catalog file",
                {{"path", shown(path)}, {"error", ec.message()}});
    }
  }
}

// The cached catalog, verified again, into `state`; nothing when there is none or it no
// longer verifies.
void load_cache(const fs::path& data_root, const CatalogPublicKey& key, StoreState& state) {
  auto bytes = base::read_whole_file(catalog_cache_path(data_root));
  if (!bytes) return;
  auto signature = base::read_whole_file(catalog_signature_path(data_root));
  if (!signature || !base::is_valid_utf8(*signature)) return;
  auto listing = catalog::parse_verified_catalog(*bytes, *signature, key);
  if (!listing) {
    log::warn(
        kRefreshTarget, "discarding the cached catalog; it no longer verifies",
        {{"path", shown(catalog_cache_path(data_root))}, {"error", listing.error().message()}});
    remove_cache_files(data_root);
    return;
  }
  if (auto text = base::read_whole_file(catalog_meta_path(data_root))) {
    if (auto meta = json::read_text<CatalogMeta>(*text)) {
      // A tag that cannot travel as a header value would make every refresh fail.
      if (meta->etag && is_header_value(*meta->etag)) state.etag = std::move(meta->etag);
      state.fetched_at = meta->fetched_at;
    }
  }
  state.catalog_digest = base::sha256_hex(*bytes);
  state.catalog = std::make_shared<const Listing>(std::move(*listing));
  state.catalog_state = CatalogState::kStale;
}

}  // namespace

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

bool numeric_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return s.size() == 1 || s[0] != '0';
}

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

std::expected<std::shared_ptr<StoreClient>, StoreError> StoreClient::open(
    std::filesystem::path data_root, std::shared_ptr<config::ConfigWatcher> config,
    std::shared_ptr<StoreHttp> http, StoreClientSettings settings) {
  if (!is_semantic_version(settings.app_version)) {
    return std::unexpected(StoreError(StoreError::Endpoint{
        "app version is not SemVer: \"" + settings.app_version + "\" is not major.minor.patch"}));
  }
  std::shared_ptr<StoreClient> client(new StoreClient);
  client->data_root_ = std::move(data_root);
  client->config_ = std::move(config);
  client->http_ = std::move(http);
  client->settings_ = std::move(settings);
  if (!client->settings_.locks) client->settings_.locks = std::make_shared<StoreLocks>();
  load_cache(client->data_root_, client->settings_.catalog_key, client->state_);
  return client;
}

CatalogState StoreClient::catalog_state() const {
  std::lock_guard lock(state_mutex_);
  return state_.catalog_state;
}

StoreState StoreClient::state() const {
  std::lock_guard lock(state_mutex_);
  return state_;
}

boost::asio::awaitable<void> StoreClient::refresh() { co_return; }

boost::asio::awaitable<void> run_catalog_refresh_task(std::shared_ptr<StoreClient> client) {
  co_await base::sleep_for(std::chrono::seconds(90));
  for (;;) {
    co_await client->refresh();
    co_await base::sleep_for(std::chrono::seconds(21600));
  }
}

}  // namespace korvel::store
