#include "app/store_http/client.hpp"

#include <array>

#include <boost/url/parse.hpp>

namespace korvel::store_http {

namespace {

constexpr std::array<std::string_view, 4> kGithubHosts = {"github.com", "codeload.github.com",
                                                          "raw.githubusercontent.com",
                                                          "objects.githubusercontent.com"};

bool is_github_host(std::string_view host) {
  for (auto h : kGithubHosts)
    if (h == host) return true;
  return false;
}

}  // namespace

std::expected<HttpClient, store::StoreHttpError> build_http_client(HttpClientConfig config) {
  return HttpClient{std::move(config)};
}

HttpClientConfig store_client_config() {
  return HttpClientConfig{.connect_timeout = std::chrono::seconds(5),
                          .read_timeout = std::nullopt,
                          .total_timeout = std::chrono::seconds(30),
                          .redirects = nullptr};
}

HttpClientConfig download_client_config() {
  return HttpClientConfig{.connect_timeout = std::chrono::seconds(5),
                          .read_timeout = std::chrono::seconds(30),
                          .total_timeout = std::chrono::seconds(300),
                          .redirects = redirect_policy};
}

bool redirect_policy(std::string_view url, std::size_t visited) {
  if (visited > 2) return false;
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed || parsed->scheme() != "https") return false;
  return is_github_host(parsed->host());
}

std::expected<Client, store::StoreHttpError> check_store_url(std::string_view url,
                                                             std::string_view store_host) {
  using Code = store::StoreHttpError::Code;
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return std::unexpected(store::StoreHttpError{Code::kNotUrl, std::string(url)});
  if (parsed->scheme() != "https")
    return std::unexpected(store::StoreHttpError{Code::kNotHttps, std::string(url)});
  std::string host(parsed->host());
  if (host == store_host) return Client::kStore;
  if (is_github_host(host)) return Client::kDownload;
  return std::unexpected(store::StoreHttpError{Code::kHostNotAllowed, std::move(host)});
}

boost::asio::awaitable<std::expected<store::HttpGetResult, store::StoreHttpError>>
StoreHttpClient::get(std::string url, std::optional<std::string>, std::uint64_t) {
  auto client = check_store_url(url, host_);
  if (!client) co_return std::unexpected(client.error());
  co_return std::unexpected(store::StoreHttpError{store::StoreHttpError::Code::kUnavailable, {}});
}

boost::asio::awaitable<std::expected<void, store::StoreHttpError>> StoreHttpClient::download(
    std::string url, std::filesystem::path, std::uint64_t, store::DownloadProgress) {
  auto client = check_store_url(url, host_);
  if (!client) co_return std::unexpected(client.error());
  co_return std::unexpected(store::StoreHttpError{store::StoreHttpError::Code::kUnavailable, {}});
}

}  // namespace korvel::store_http
