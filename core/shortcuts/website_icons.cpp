/*
 * Downloads website icons into the cache folder that the shortcut view reads from.
 * fetch_website_icon picks the pins without a cached icon, icon_candidates lists the addresses for
 * each, and try_candidate requests them in turn until one is stored or a write fails. Both helpers
 * send their requests through follow_website_icon_redirects, which follows redirects itself and
 * builds a new client for each hop. The work runs one request at a time, and failures are logged
 * while the remaining pins still get their turn.
 */
#include "core/shortcuts/website_icons.hpp"

#include <algorithm>

#include <boost/url.hpp>

#include "core/base/clock.hpp"
#include "core/base/log.hpp"
#include "core/base/part_file.hpp"
#include "core/http/limited_body.hpp"
#include "core/shortcuts/iconfile.hpp"
#include "core/shortcuts/text.hpp"

namespace korvel::shortcuts {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
constexpr std::string_view kWebsiteIconsTarget = "korvel::icons";
// The same number as kInlineIconCap in view.cpp. Raising only this one would store icons that the
// view then declines to inline.
constexpr std::uint64_t kIconBodyCap = 524'288;
// Counts redirects, not requests: ten may be followed, so a chain can make eleven requests.
constexpr std::size_t kRedirectLimit = 10;
// Covers the whole chain of hops, not each request.
constexpr auto kChainDeadline = 15s;

// Visible ASCII and tabs only, as a header value must be to be read as text.
bool visible_ascii(std::string_view text) {
  // Taken as unsigned, so a byte such as 0xC3 compares as 195 and is refused. An empty text
  // passes.
  for (unsigned char c : text)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

// The file extension of an icon answer's content type, or none when it is no image the
// cache keeps.
std::optional<std::string_view> icon_extension(const http::Response& response) {
  auto header = response.header("Content-Type");
  if (!header || !visible_ascii(*header)) return std::nullopt;
  // Parameters are cut off first: "image/PNG; q=1" leaves "image/PNG", which is lower-cased below.
  // Without a semicolon find gives npos and the whole value is kept.
  std::string_view type = header->substr(0, header->find(';'));
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  std::string lowered = ascii_lower(type);
  // The returned views point at string literals, not into lowered, so they stay valid after this
  // function ends.
  if (lowered == "image/png") return "png";
  if (lowered == "image/gif") return "gif";
  if (lowered == "image/jpeg") return "jpg";
  if (lowered == "image/webp") return "webp";
  if (lowered == "image/x-icon" || lowered == "image/vnd.microsoft.icon") return "ico";
  if (lowered == "image/svg+xml") return "svg";
  return std::nullopt;
}

// `website_icon` of the host the root answer came from, then the pin host's own addresses
// that are not in it yet.
boost::asio::awaitable<std::vector<std::string>> icon_candidates(const IconClientHooks& hooks,
                                                                 const std::string& url) {
  // These addresses are also the fallback: each failure below returns them unchanged, so a root
  // page that does not answer does not end the attempt.
  std::vector<std::string> own = website_icon(url);
  std::string root;
  {
    auto parsed = boost::urls::parse_uri(own.front());
    if (!parsed) {
      log::debug(kWebsiteIconsTarget,
                 "cannot resolve the website icon origin; trying original paths",
                 {{"error", parsed.error().message()}});
      co_return own;
    }
    boost::urls::url resolved;
    auto done = boost::urls::resolve(*parsed, boost::urls::url_view("/"), resolved);
    if (!done) {
      log::debug(kWebsiteIconsTarget,
                 "cannot resolve the website icon origin; trying original paths",
                 {{"error", done.error().message()}});
      co_return own;
    }
    root = resolved.buffer();
  }
  // The status is not looked at, since even an error page tells which host answered.
  auto answer = co_await follow_website_icon_redirects(hooks, root);
  if (!answer) {
    log::debug(kWebsiteIconsTarget, "cannot resolve the website icon origin; trying original paths",
               {{"error", answer.error()}});
    co_return own;
  }
  std::vector<std::string> candidates = website_icon(answer->url());
  // An address already in the list is not added again, so it is requested once.
  for (std::string& address : own)
    if (std::find(candidates.begin(), candidates.end(), address) == candidates.end())
      candidates.push_back(std::move(address));
  co_return candidates;
}

// kNo lets the caller go on to the next candidate. kWriteFailed ends the attempts for this pin, as
// another download would have to be written to the same folder.
enum class Stored : unsigned char { kNo, kYes, kWriteFailed };

boost::asio::awaitable<Stored> try_candidate(const IconClientHooks& hooks, const fs::path& cache,
                                             const std::string& pin_url,
                                             const std::string& candidate) {
  auto answer = co_await follow_website_icon_redirects(hooks, candidate);
  if (!answer) {
    log::debug(kWebsiteIconsTarget, "website icon request failed",
               {{"url", candidate}, {"error", answer.error()}});
    co_return Stored::kNo;
  }
  int status = answer->status();
  // Also turns away a 3xx answer without a Location header, which the redirect loop returns as it
  // is.
  if (status < 200 || status > 299) {
    log::debug(kWebsiteIconsTarget, "website icon not available",
               {{"url", candidate}, {"status", status}});
    co_return Stored::kNo;
  }
  auto extension = icon_extension(*answer);
  // Status and type are settled before the body is read, so an HTML page served in place of an
  // icon is not read in.
  if (!extension) co_return Stored::kNo;
  auto body = co_await http::read_limited_body(*answer, "website icon", kIconBodyCap);
  if (!body) {
    std::string error = body.error().chain();
    log::debug(kWebsiteIconsTarget, "website icon body rejected; trying the next candidate",
               {{"url", candidate}, {"error", error}});
    co_return Stored::kNo;
  }
  // The key comes from the pin's url, not from the candidate, so a later lookup finds the icon
  // even if another host served it. The extension follows the content type: a "favicon.ico" sent
  // as image/png is stored as ".png".
  fs::path file = cache / (icon_cache_key(pin_url) + "." + std::string(*extension));
  auto written = base::write_via_part_file(file, *body);
  if (!written) {
    std::string error = written.error().message();
    log::warn(kWebsiteIconsTarget, "cannot write a website icon",
              {{"path", file}, {"error", error}});
    co_return Stored::kWriteFailed;
  }
  log::info(kWebsiteIconsTarget, "cached a website icon",
            {{"url", candidate}, {"path", file}, {"bytes", body->size()}});
  co_return Stored::kYes;
}

}  // namespace

std::expected<http::Client, http::HttpError> build_icon_client(
    const IconClientHooks& hooks, std::chrono::milliseconds request_timeout) {
  http::ClientOptions options;
  options.connect_timeout = 5s;
  // The caller can shorten the limit but not extend it: 4 s left gives 4 s, 60 s still gives 15 s.
  options.total_timeout = std::min<std::chrono::milliseconds>(15s, request_timeout);
  options.ca_file = hooks.ca_file;
  options.connect_to = hooks.connect_to;
  return http::Client::build(std::move(options));
}

// Both parameters are taken by value, so the coroutine keeps its own copies while it is suspended.
// On success the answer can have any status, and callers must check it themselves.
boost::asio::awaitable<std::expected<http::Response, std::string>> follow_website_icon_redirects(
    IconClientHooks hooks, std::string address) {
  // The real clock, as the hops' own time limits are kept by the HTTP client on it.
  const base::Clock& clock = *base::real_clock();
  const auto deadline = clock.now() + kChainDeadline;
  auto parsed = boost::urls::parse_uri(address);
  if (!parsed) co_return std::unexpected(parsed.error().message());
  boost::urls::url current(*parsed);
  for (std::size_t hop = 0;; ++hop) {
    // The cast rounds down, so less than one millisecond left counts as zero and ends the chain
    // instead of giving a client a zero timeout.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.now());
    if (left <= std::chrono::milliseconds(0))
      co_return std::unexpected("website icon redirects timed out");
    // Each hop's client gets what is left of the chain's time.
    auto client = build_icon_client(hooks, left);
    if (!client) co_return std::unexpected(client.error().message());
    auto answer = co_await client->get(std::string(current.buffer()));
    if (!answer) {
      // A hop that times out at the chain's deadline is reported as the chain's timeout. An
      // earlier one, such as a connect timeout, keeps the client's own message.
      if (answer.error().kind == http::HttpError::Kind::kTimeout && clock.now() >= deadline)
        co_return std::unexpected("website icon redirects timed out");
      co_return std::unexpected(answer.error().message());
    }
    auto location = answer->header("Location");
    if (answer->status() < 300 || answer->status() > 399 || !location) co_return std::move(*answer);
    // Tested only after the answer proved to be a redirect, so a final answer on the eleventh
    // request is still accepted.
    if (hop == kRedirectLimit) co_return std::unexpected("website icon redirect limit exceeded");
    if (!visible_ascii(*location))
      co_return std::unexpected("the redirect location is not visible ASCII text");
    auto reference = boost::urls::parse_uri_reference(*location);
    if (!reference) co_return std::unexpected(reference.error().message());
    boost::urls::url next;
    auto resolved = boost::urls::resolve(current, *reference, next);
    if (!resolved) co_return std::unexpected(resolved.error().message());
    std::string scheme = ascii_lower(next.scheme());
    // The password is tested as well because a URL can carry one with an empty user name.
    if ((scheme != "http" && scheme != "https") || !next.user().empty() || next.has_password())
      co_return std::unexpected("website icon redirect must be an HTTP(S) URL without credentials");
    next.set_scheme_id(boost::urls::scheme::https);
    if (next.scheme_id() != boost::urls::scheme::https)
      co_return std::unexpected("cannot secure the website icon redirect");
    current = std::move(next);
  }
}

// Gives true when at least one icon was newly stored, and false when nothing was missing or no
// attempt succeeded. The arguments are by value because the coroutine uses them across its
// suspensions.
boost::asio::awaitable<bool> fetch_website_icon(fs::path cache, std::vector<std::string> urls,
                                                IconClientHooks hooks) {
  std::vector<std::string> missing;
  for (std::string& url : urls)
    if (!cached_website_icon(cache, url)) missing.push_back(std::move(url));
  if (missing.empty()) co_return false;
  // This client is dropped at once. Building it here reports a setup failure as one warning, where
  // otherwise it would come back as a debug message for each request.
  if (auto client = build_icon_client(hooks); !client) {
    log::warn(kWebsiteIconsTarget, "cannot build the icon http client",
              {{"error", client.error().message()}});
    co_return false;
  }
  std::error_code ec;
  // A folder that already exists is not an error, so this can run on each call.
  fs::create_directories(cache, ec);
  if (ec) {
    log::warn(kWebsiteIconsTarget, "cannot create the icon cache",
              {{"path", cache}, {"error", ec.message()}});
    co_return false;
  }
  bool stored = false;
  for (const std::string& url : missing) {
    std::vector<std::string> candidates = co_await icon_candidates(hooks, url);
    for (const std::string& candidate : candidates) {
      Stored result = co_await try_candidate(hooks, cache, url, candidate);
      if (result == Stored::kYes) stored = true;
      // Leaves only the candidate loop, so the next pin is still tried after a failed write.
      if (result != Stored::kNo) break;
    }
  }
  co_return stored;
}

}  // namespace korvel::shortcuts
