// The one HTTPS client of korvel (libcurl with OpenSSL): fonts, the store, website icons and
// updates each build a Client with settings of their own.
//
// Every client speaks https only, trusts the system's certificate store, takes proxies from
// the usual environment variables (https_proxy, no_proxy, …), follows redirects only where
// its policy says so (by hand, one request per hop), and limits connection set-up, the whole
// request and each silence. A request resolves once the response head has arrived; its body
// is then pulled piece by piece, and no body byte is taken from the network before the
// caller asks for the first piece, so an announced length can be refused first.
//
// Transfers run on one background thread of curl's own (a multi loop), never on a runtime
// thread: awaiting a head or a piece suspends the task. Clients are cheap to copy and may be
// used from any task at the same time.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace korvel::http {

// Why a request failed below HTTP (there was no response, or its body broke off).
struct HttpError {
  enum class Kind : unsigned char {
    kInvalidRequest,  // not an absolute https URL, or a header that cannot be sent
    kConnect,         // name resolution, connection, proxy or TLS set-up failed
    kTimeout,         // connection set-up, the whole request or a silence took too long
    kSend,            // the request could not be sent
    kReceive,         // the response (head or body) could not be read
    kStopped,         // the caller stopped the transfer
  };
  Kind kind = Kind::kReceive;
  std::string text;  // the transport's own words

  // The transport's text ("Connection refused", "Operation timed out after …").
  const std::string& message() const { return text; }
  // A connection failure, a time-out or a failure while sending: the network, not the
  // server's answer, is at fault.
  bool is_offline() const {
    return kind == Kind::kConnect || kind == Kind::kTimeout || kind == Kind::kSend;
  }
};

// Decides whether to follow a redirect to `next_url` (already resolved against the request)
// when `visited` URLs were requested so far (the first request counts).
using RedirectPolicy = std::function<bool(std::string_view next_url, std::size_t visited)>;

struct ClientOptions {
  std::chrono::milliseconds connect_timeout{5000};
  // From sending a request to the end of its body, per hop.
  std::chrono::milliseconds total_timeout{30000};
  // The longest silence while waiting for the response; none: no limit. Whole seconds
  // (at least one) are what the transport can measure.
  std::optional<std::chrono::milliseconds> idle_timeout;
  RedirectPolicy redirects;  // null: a redirect answer is returned as it is
  std::string user_agent;    // empty: no User-Agent header

  // Test hooks. A certificate file to trust instead of the system store, and entries of the
  // form "HOST:PORT:CONNECT-HOST:CONNECT-PORT" that send a host's connections elsewhere
  // while the request still names (and the certificate still has to match) the host.
  // Without `ca_file`, build() trusts what OpenSSL's own tools trust: SSL_CERT_FILE in place
  // of the system's certificate file and SSL_CERT_DIR in place of its folder, each when set
  // and not empty, the system store otherwise.
  std::optional<std::filesystem::path> ca_file;
  std::vector<std::string> connect_to;

  // Filled by build() from SSL_CERT_DIR when `ca_file` is not given; not for callers.
  std::optional<std::filesystem::path> ca_dir;
};

struct Header {
  std::string name;
  std::string value;
};

namespace detail {
struct Transfer;
}

// A response whose head has arrived. Move-only; dropping it stops its transfer.
class Response {
 public:
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  int status() const { return status_; }
  // The URL this response answers (after the redirects that were followed).
  const std::string& url() const { return url_; }
  // The headers in the order received, as the server spelled them.
  const std::vector<Header>& headers() const { return headers_; }
  // The first header of that name (compared without ASCII case), or none.
  std::optional<std::string_view> header(std::string_view name) const;
  // The exact length the server announced with Content-Length, or none.
  std::optional<std::uint64_t> content_length() const { return content_length_; }

  // The next piece of the body; an empty piece marks its end. A failure (the connection
  // broke, a time-out) ends the body.
  [[nodiscard]] boost::asio::awaitable<std::expected<std::string, HttpError>> next_piece();

  // Pulls the whole body through `sink`, calling `progress` (received so far, the announced
  // total) after each piece. Either returning false stops the transfer with kStopped.
  // Returns the number of bytes received.
  using PieceSink = std::function<bool(std::string_view piece)>;
  using Progress = std::function<bool(std::uint64_t received, std::optional<std::uint64_t> total)>;
  [[nodiscard]] boost::asio::awaitable<std::expected<std::uint64_t, HttpError>> stream_body(
      PieceSink sink, Progress progress = {});

 private:
  friend class Client;
  explicit Response(std::shared_ptr<detail::Transfer> transfer);

  std::shared_ptr<detail::Transfer> transfer_;
  int status_ = 0;
  std::string url_;
  std::vector<Header> headers_;
  std::optional<std::uint64_t> content_length_;
};

class Client {
 public:
  // Fails only when the transport cannot be set up at all.
  [[nodiscard]] static std::expected<Client, HttpError> build(ClientOptions options);

  // Sends a GET for `url` with `headers` and resolves with the response head: any status,
  // including a redirect that the policy refused.
  [[nodiscard]] boost::asio::awaitable<std::expected<Response, HttpError>> get(
      std::string url, std::vector<Header> headers = {}) const;

  const ClientOptions& options() const { return *options_; }

 private:
  explicit Client(std::shared_ptr<const ClientOptions> options) : options_(std::move(options)) {}
  std::shared_ptr<const ClientOptions> options_;
};

}  // namespace korvel::http
