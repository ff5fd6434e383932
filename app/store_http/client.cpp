/*
 * Fetches store answers into memory and archives onto disk, from the store's own host or the
 * listed GitHub hosts. get and download let check_store_url pick a client by host before any
 * traffic, then send the request, turn transport failures into store errors through map_send_error
 * and check the status. get reads a capped body; download streams into a part file and renames it
 * over the destination last. redirect_policy repeats the host rule for redirect targets, which
 * check_store_url does not see.
 */
#include "app/store_http/client.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>

#include <boost/url/parse.hpp>

#include "core/base/error.hpp"
#include "core/http/limited_body.hpp"

namespace korvel::store_http {

namespace {

namespace fs = std::filesystem;
using store::FetchError;

constexpr std::array<std::string_view, 4> kGithubHosts = {"github.com", "codeload.github.com",
                                                          "raw.githubusercontent.com",
                                                          "objects.githubusercontent.com"};

bool is_github_host(std::string_view host) {
  for (auto h : kGithubHosts)
    if (h == host) return true;
  return false;
}

// The host as the URL parser writes it; empty when there is none.
std::string host_of(std::string_view url) {
  // "not a url" fails to parse and "/a" parses without an authority; both give an empty host,
  // which callers refuse.
  auto parsed = boost::urls::parse_uri_reference(url);
  if (!parsed || !parsed->has_authority()) return {};
  return std::string(parsed->host());
}

bool is_visible_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (c != '\t' && (c < 32 || c > 126)) return false;
  return true;
}

FetchError io_error(const fs::path& path, int err) {
  return FetchError{FetchError::Io{path, base::IoError::from_errno({}, err)}};
}

// Writes all of `data`; the errno of the failure otherwise.
int write_all(int fd, std::string_view data) {
  // write may take fewer bytes than offered, so the loop drops what was written and goes on; a
  // call interrupted by a signal is retried.
  while (!data.empty()) {
    auto n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

// No redirect rule is set here; a 302 from the store reaches get as the answer and becomes a
// Status error.
http::ClientOptions store_client_config() {
  http::ClientOptions o;
  o.connect_timeout = std::chrono::seconds(5);
  o.total_timeout = std::chrono::seconds(30);
  o.user_agent = default_user_agent();
  return o;
}

http::ClientOptions download_client_config() {
  http::ClientOptions o;
  o.connect_timeout = std::chrono::seconds(5);
  o.idle_timeout = std::chrono::seconds(30);
  o.total_timeout = std::chrono::seconds(300);
  o.redirects = redirect_policy;
  o.user_agent = default_user_agent();
  return o;
}

bool redirect_policy(std::string_view url, std::size_t visited) {
  auto host = host_of(url);
  // The count includes the first URL: going from r1 to r2 asks with 1, r2 to r3 with 2, and r3 to
  // r4 with 3, which is refused.
  if (host.empty() || visited > 2) return false;
  // A target such as //github.com/x has a host but no scheme and stops here.
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed || parsed->scheme() != "https") return false;
  return is_github_host(host);
}

std::expected<Client, FetchError> check_store_url(std::string_view url,
                                                  std::string_view store_host) {
  auto host = host_of(url);
  // The port and the scheme play no part; plain http to an accepted host is refused later by the
  // client. The empty check keeps an unparsable URL from matching an empty store_host.
  if (!host.empty() && host == store_host) return Client::kStore;
  if (is_github_host(host)) return Client::kDownload;
  return std::unexpected(FetchError{FetchError::Other{
      std::string(url) + " is not on the store or a GitHub content host; refusing the request"}});
}

FetchError map_send_error(const http::HttpError& error, std::string_view url) {
  std::string text = error.text;
  // The caller names the URL already.
  if (!url.empty()) {
    // An empty url would be found again and again with nothing to erase, so without the check
    // above this loop would not end.
    for (auto at = text.find(url); at != std::string::npos; at = text.find(url, at))
      text.erase(at, url.size());
  }
  if (error.is_offline()) return FetchError{FetchError::Offline{host_of(url), std::move(text)}};
  return FetchError{FetchError::Other{std::move(text)}};
}

boost::asio::awaitable<std::expected<store::StoreResponse, FetchError>> StoreHttpClient::get(
    std::string url, std::optional<std::string> etag, std::uint64_t max_bytes) {
  auto which = KORVEL_CO_TRY(check_store_url(url, host_));
  std::vector<http::Header> headers;
  // A tag that is no valid header value is refused by the client and never sent.
  if (etag) headers.push_back({"If-None-Match", *etag});
  std::string target = url;
  auto response = co_await client_for(which).get(std::move(target), std::move(headers));
  if (!response) co_return std::unexpected(map_send_error(response.error(), url));
  int status = response->status();
  // 304 lies outside 200 to 299, so it must be handled before the range check.
  if (status == 304) co_return store::NotModified{};
  if (status < 200 || status > 299)
    co_return std::unexpected(
        FetchError{FetchError::Status{url, static_cast<std::uint16_t>(status)}});
  std::optional<std::string> tag;
  if (auto h = response->header("ETag"); h && is_visible_ascii(*h)) tag = std::string(*h);
  auto body = co_await http::read_limited_body(*response, "store response", max_bytes);
  if (!body) {
    // The reader's failures are told apart by their text alone: without the words "size limit" in
    // that message, an oversized body would be reported as Other.
    if (body.error().message.find("size limit") != std::string::npos)
      co_return std::unexpected(FetchError{FetchError::TooLarge{"the response", max_bytes}});
    co_return std::unexpected(FetchError{FetchError::Other{body.error().message}});
  }
  co_return store::Body{std::move(*body), std::move(tag)};
}

boost::asio::awaitable<std::expected<std::uint64_t, FetchError>> StoreHttpClient::download(
    std::string url, fs::path destination, std::uint64_t max_bytes,
    store::DownloadProgress progress) {
  auto which = KORVEL_CO_TRY(check_store_url(url, host_));
  std::string target = url;
  auto response = co_await client_for(which).get(std::move(target));
  if (!response) co_return std::unexpected(map_send_error(response.error(), url));
  int status = response->status();
  if (status < 200 || status > 299)
    co_return std::unexpected(
        FetchError{FetchError::Status{url, static_cast<std::uint16_t>(status)}});
  auto total = response->content_length();
  // Refused before the part file is created. Without an announced length, the count in the loop
  // below enforces the limit.
  if (total && *total > max_bytes)
    co_return std::unexpected(FetchError{FetchError::TooLarge{"the archive", max_bytes}});

  // The part file sits beside the destination (p.zip gives p.part), so the final rename stays
  // within one folder and replaces the old file in one step.
  fs::path part = destination;
  part.replace_extension("part");
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) co_return std::unexpected(io_error(part, errno));
  // Every failure from here on removes the partial file; the destination stays as it was.
  auto fail = [&](FetchError e) {
    if (fd >= 0) ::close(fd);
    std::error_code ignored;
    fs::remove(part, ignored);
    return std::unexpected(std::move(e));
  };
  std::uint64_t received = 0;
  for (;;) {
    auto piece = co_await response->next_piece();
    if (!piece) co_return fail(map_send_error(piece.error(), url));
    if (piece->empty()) break;
    // The sum stops at the largest value instead of wrapping to a small one that would pass the
    // limit check.
    received = received > std::numeric_limits<std::uint64_t>::max() - piece->size()
                   ? std::numeric_limits<std::uint64_t>::max()
                   : received + piece->size();
    if (received > max_bytes)
      co_return fail(FetchError{FetchError::TooLarge{"the archive", max_bytes}});
    if (int err = write_all(fd, *piece)) co_return fail(io_error(part, err));
    if (progress) progress(received, total);
  }
  // The data is flushed before the rename gives it the final name. errno is read before fail runs,
  // since its close could overwrite it.
  if (::fsync(fd) != 0) co_return fail(io_error(part, errno));
  int closed = ::close(fd);
  // Keeps fail from closing the descriptor again, when its number may already belong to another
  // open file.
  fd = -1;
  if (closed != 0) co_return fail(io_error(part, errno));
  if (::rename(part.c_str(), destination.c_str()) != 0)
    co_return fail(io_error(destination, errno));
  co_return received;
}

}  // namespace korvel::store_http
