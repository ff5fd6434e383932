// How the store reaches the network: the application implements it (HTTPS only, with the
// store's host allow-list and size limits) and hands it to the store client.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

namespace korvel::store {

struct NotModified {};
struct HttpBody {
  std::string body;
  std::optional<std::string> etag;
};
using HttpGetResult = std::variant<NotModified, HttpBody>;

// Bytes received and the total when known.
using DownloadProgress = std::function<void(std::uint64_t received, std::optional<std::uint64_t>)>;

// Why a store request failed. `detail` is what the sentence names: the URL for kNotUrl and
// kNotHttps, the host for kHostNotAllowed, nothing for kUnavailable.
struct StoreHttpError {
  enum class Code : unsigned char {
    kNotUrl,          // not an absolute URL
    kNotHttps,        // a scheme other than https
    kHostNotAllowed,  // neither the store's host nor one of the download hosts
    kUnavailable,     // this build makes no transfers
  };
  Code code = Code::kUnavailable;
  std::string detail;

  std::string message() const;
  bool operator==(const StoreHttpError&) const = default;
};

class StoreHttp {
 public:
  virtual ~StoreHttp() = default;
  // GETs `url`, conditional on `etag` when given; a body over `max_bytes` fails.
  virtual boost::asio::awaitable<std::expected<HttpGetResult, StoreHttpError>> get(
      std::string url, std::optional<std::string> etag, std::uint64_t max_bytes) = 0;
  // Streams `url` into `destination`; more than `max_bytes` fails and removes the file.
  virtual boost::asio::awaitable<std::expected<void, StoreHttpError>> download(
      std::string url, std::filesystem::path destination, std::uint64_t max_bytes,
      DownloadProgress progress) = 0;
};

}  // namespace korvel::store
