// The application's network access for the store (`StoreHttpClient`): the store client
// for the store endpoint's host and the download client for the GitHub hosts, each HTTPS
// only with its own timeouts and redirect rule. The transfers themselves arrive with the
// store; until then every request fails with the sentence that store downloads are not
// available yet, after the host check.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/version.hpp"
#include "core/store/http.hpp"

namespace korvel::store_http {

// "korvel/<version>".
inline std::string default_user_agent() { return "korvel/" + std::string(base::kVersion); }

struct HttpClientConfig {
  std::chrono::seconds connect_timeout{5};
  std::optional<std::chrono::seconds> read_timeout;  // each wait for data; none: no limit
  std::chrono::seconds total_timeout{30};
  // Whether to follow a redirect to `url` after `visited` URLs; null: never follow.
  std::function<bool(std::string_view url, std::size_t visited)> redirects;
  bool https_only = true;
  std::string user_agent = default_user_agent();
};

struct HttpClient {
  HttpClientConfig config;
};
// Fails with the client's build error (none can occur with these settings so far).
[[nodiscard]] std::expected<HttpClient, store::StoreHttpError> build_http_client(
    HttpClientConfig config);

// The configurations start-up builds.
HttpClientConfig store_client_config();
HttpClientConfig download_client_config();

// Follow only to one of the four GitHub hosts, and only while at most two URLs were
// visited before.
bool redirect_policy(std::string_view url, std::size_t visited);

enum class Client : unsigned char { kStore, kDownload };
// Which client serves `url`: the store client for https URLs on `store_host`, the download
// client for the GitHub hosts; anything else is refused (kNotUrl, kNotHttps, kHostNotAllowed).
[[nodiscard]] std::expected<Client, store::StoreHttpError> check_store_url(
    std::string_view url, std::string_view store_host);

class StoreHttpClient : public store::StoreHttp {
 public:
  StoreHttpClient(std::string host, HttpClient store, HttpClient download)
      : host_(std::move(host)), store_(std::move(store)), download_(std::move(download)) {}

  boost::asio::awaitable<std::expected<store::HttpGetResult, store::StoreHttpError>> get(
      std::string url, std::optional<std::string> etag, std::uint64_t max_bytes) override;
  boost::asio::awaitable<std::expected<void, store::StoreHttpError>> download(
      std::string url, std::filesystem::path destination, std::uint64_t max_bytes,
      store::DownloadProgress progress) override;

  const std::string& host() const { return host_; }

 private:
  std::string host_;
  HttpClient store_;
  HttpClient download_;
};

}  // namespace korvel::store_http
