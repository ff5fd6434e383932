#include "core/store/client.hpp"

#include <chrono>

#include "core/base/runtime.hpp"

namespace korvel::store {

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
  return client;
}

CatalogState StoreClient::catalog_state() const { return CatalogState::kUnavailable; }

boost::asio::awaitable<void> StoreClient::refresh() { co_return; }

boost::asio::awaitable<void> run_catalog_refresh_task(std::shared_ptr<StoreClient> client) {
  co_await base::sleep_for(std::chrono::seconds(90));
  for (;;) {
    co_await client->refresh();
    co_await base::sleep_for(std::chrono::seconds(21600));
  }
}

}  // namespace korvel::store
