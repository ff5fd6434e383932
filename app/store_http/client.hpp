// The application's network access for the store (`StoreHttpClient`): the store client for
// the store endpoint's host and the download client for the GitHub hosts, each HTTPS only
// with its own time-outs and redirect rule. Every other host is refused before any traffic.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/base/version.hpp"
#include "core/http/client.hpp"
#include "core/store/http.hpp"

namespace korvel::store_http {

// "korvel/<version>".
inline std::string default_user_agent() { return "korvel/" + std::string(base::kVersion); }

// The settings start-up builds the two clients with: the store client follows no redirect
// and allows 30 s a request; the download client follows the redirect rule, allows 300 s a
// request and 30 s of silence.
http::ClientOptions store_client_config();
http::ClientOptions download_client_config();
[[nodiscard]] inline std::expected<http::Client, http::HttpError> build_http_client(
    http::ClientOptions options) {
  return http::Client::build(std::move(options));
}

// Follow only to one of the four GitHub hosts, and only while at most two URLs were
// visited before.
bool redirect_policy(std::string_view url, std::size_t visited);

enum class Client : unsigned char { kStore, kDownload };
// Which client serves `url`, by its host alone: the store client for `store_host`, the
// download client for the GitHub hosts; anything else is refused with Other.
[[nodiscard]] std::expected<Client, store::FetchError> check_store_url(std::string_view url,
                                                                       std::string_view store_host);

// A transport failure as the store reports it: Offline for the network's faults
// (connection, time-out, sending), Other for the rest.
store::FetchError map_send_error(const http::HttpError& error, std::string_view url);

class StoreHttpClient : public store::StoreHttp {
 public:
  StoreHttpClient(std::string host, http::Client store, http::Client download)
      : host_(std::move(host)), store_(std::move(store)), download_(std::move(download)) {}

  boost::asio::awaitable<std::expected<store::StoreResponse, store::FetchError>> get(
      std::string url, std::optional<std::string> etag, std::uint64_t max_bytes) override;
  boost::asio::awaitable<std::expected<std::uint64_t, store::FetchError>> download(
      std::string url, std::filesystem::path destination, std::uint64_t max_bytes,
      store::DownloadProgress progress) override;

  const std::string& host() const { return host_; }

 private:
  const http::Client& client_for(Client which) const {
    return which == Client::kStore ? store_ : download_;
  }

  std::string host_;
  http::Client store_;
  http::Client download_;
};

}  // namespace korvel::store_http
