// A real HTTPS server on 127.0.0.1 for the tests of everything that fetches from the
// network: a certificate authority and a leaf certificate made when the server starts, one
// answer per connection chosen by the routes the test sets, and a log of every request.
// Clients reach it by name through connect-to entries and trust it through its CA file.
//
// Also a small CONNECT proxy, to show that a client honours the proxy environment.
//
// Both run on a thread of their own and stop when destroyed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel::testing {

struct HttpsRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string host;    // the Host header (the SNI name is checked by the certificate)
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> header(std::string_view name) const;  // ASCII case ignored
};

struct HttpsReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // e.g. {"Content-Type", "text/css"}
  std::string body;
  // The body is sent this many times in a row (large bodies without large fixtures).
  std::uint64_t repeat = 1;
  // Content-Length: the true length by default, a different one when set; chunked
  // transfer coding, with no length, when `chunked`.
  std::optional<std::uint64_t> announced_length;
  bool chunked = false;
  // Read the request, then never answer.
  bool silent = false;

  static HttpsReply text(int status, std::string content_type, std::string body);
  static HttpsReply redirect(int status, std::string location);
};

using HttpsHandler = std::function<HttpsReply(const HttpsRequest&)>;

class HttpsServer {
 public:
  // Certificates name "localhost", 127.0.0.1 and every name in `dns_names`; the CA file is
  // written into `folder`.
  explicit HttpsServer(const std::filesystem::path& folder,
                       std::vector<std::string> dns_names = {});
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  std::uint16_t port() const;
  const std::filesystem::path& ca_file() const;
  // "<host>:443:127.0.0.1:<port>", the connect-to entry that sends `host` here.
  std::string connect_to(std::string_view host) const;

  // Answers requests for `path` (the target without its query) on any host; a request
  // with no route gets 404. Later routes for the same path replace earlier ones.
  void route(std::string path, HttpsHandler handler);
  void route(std::string path, HttpsReply reply);

  // Every request read so far, in arrival order.
  std::vector<HttpsRequest> requests() const;
  // Body bytes written for the request at `index` before its answer ended or broke off.
  std::uint64_t body_bytes_sent(std::size_t index) const;
  // Whether the answer to the request at `index` broke off because the client went away.
  bool answer_broken(std::size_t index) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// An HTTP proxy that understands CONNECT only: it tunnels every target to 127.0.0.1 at
// `upstream_port`, whatever host the client named, and remembers the named targets.
class ConnectProxy {
 public:
  explicit ConnectProxy(std::uint16_t upstream_port);
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>", a value for https_proxy.
  std::string url() const;
  // The "host:port" of every CONNECT so far.
  std::vector<std::string> targets() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace korvel::testing
