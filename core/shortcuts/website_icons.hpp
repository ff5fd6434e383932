// The website-icon fetch: pinned websites have no local icon, so a background run fetches
// one image per website into the icon cache folder, for the pin views to show inline. For
// each website without a cached file it tries the two icon addresses of the host the site's
// root address redirects to, then those of the pin's own host, and stores the first image
// answer as `<key>.<ext>`. Everything it meets is logged on `korvel::icons` and skipped;
// nothing reaches a caller.
//
// Lives on the runtime.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/http/client.hpp"

namespace korvel::shortcuts {

// What the tests change of the icon client: a certificate file to trust and connect-to
// entries that send a host's connections to a local server.
struct IconClientHooks {
  std::optional<std::filesystem::path> ca_file;
  std::vector<std::string> connect_to;
};

// The client of the fetch: 5 s to connect, 15 s per request (at most `request_timeout`),
// redirects not followed automatically, https only.
[[nodiscard]] std::expected<http::Client, http::HttpError> build_icon_client(
    const IconClientHooks& hooks,
    std::chrono::milliseconds request_timeout = std::chrono::seconds(15));

// GETs `address` and follows at most 10 redirects by hand: each Location is resolved against
// the current URL, must be http or https without user name or password, and is sent as
// https. Yields the first answer that is no redirect (or a redirect without Location), which
// knows the URL it came from. The whole chain has 15 s. The error texts: "website icon
// redirect limit exceeded", "website icon redirect must be an HTTP(S) URL without
// credentials", "cannot secure the website icon redirect", "website icon redirects timed
// out", or the URL parser's or the transport's own. Resumes on the caller's executor.
[[nodiscard]] boost::asio::awaitable<std::expected<http::Response, std::string>>
follow_website_icon_redirects(IconClientHooks hooks, std::string address);

// One run over the pins' website URLs, in order. True when it stored at least one icon.
// Never fails.
boost::asio::awaitable<bool> fetch_website_icon(std::filesystem::path cache,
                                                std::vector<std::string> urls,
                                                IconClientHooks hooks);

}  // namespace korvel::shortcuts
