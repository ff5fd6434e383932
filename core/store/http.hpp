// How the store reaches the network: the application implements it (HTTPS only, with the
// store's host allow-list and byte caps) and hands it to the store client. Every failure is
// one FetchError, whose text the user sees unchanged.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "core/store/fetch_error.hpp"

namespace korvel::store {

// The server answered 304.
struct NotModified {
  bool operator==(const NotModified&) const = default;
};
struct Body {
  std::string body;
  // The ETag header when present and made only of tab and visible ASCII (and spaces).
  std::optional<std::string> etag;
  bool operator==(const Body&) const = default;
};
using StoreResponse = std::variant<NotModified, Body>;

// Bytes received so far and the total the server announced, when it did.
using DownloadProgress = std::function<void(std::uint64_t received, std::optional<std::uint64_t>)>;

class StoreHttp {
 public:
  virtual ~StoreHttp() = default;
  // GETs `url`, conditional on `etag` when given; a body over `max_bytes` fails.
  virtual boost::asio::awaitable<std::expected<StoreResponse, FetchError>> get(
      std::string url, std::optional<std::string> etag, std::uint64_t max_bytes) = 0;
  // Streams `url` into `destination` through a ".part" sibling and returns the bytes
  // written; more than `max_bytes` fails, removes the sibling and keeps the destination.
  virtual boost::asio::awaitable<std::expected<std::uint64_t, FetchError>> download(
      std::string url, std::filesystem::path destination, std::uint64_t max_bytes,
      DownloadProgress progress) = 0;
};

}  // namespace korvel::store
