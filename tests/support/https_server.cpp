/*
 * Runs two loopback servers for tests, an HTTPS server and a CONNECT proxy, each on one thread
 * that drives its own io_context. A constructor binds and listens, queues the accept loop and only
 * then starts the thread; the destructor stops the context and joins. Each accepted connection
 * becomes a coroutine on that thread: the HTTPS side handshakes, reads one request, logs it, asks
 * the route's handler for a reply and writes it, while the proxy reads one CONNECT head and then
 * copies bytes both ways. The test's threads set routes and read logs at the same time, so those
 * containers are guarded by a mutex in each Impl.
 */
#include "tests/support/https_server.hpp"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
// TLS for the test server only; the application speaks TLS through libcurl.
#include <fmt/format.h>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

namespace korvel::testing {
namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// The casts to unsigned char matter: std::tolower is undefined for negative values, which a plain
// char above 127 can be.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertDeleter {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

// Turns a failed OpenSSL step into an exception, so the HttpsServer constructor fails with the
// name of the step instead of serving a half-made certificate.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

// The context names both issuer and subject because some values are computed from them: "hash"
// reads the subject's public key and "keyid" the issuer's key identifier. The subject's key must
// therefore be set before this is called.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  // X509_add_ext stores a copy, so the extension made here is still ours to free; -1 appends it at
  // the end.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Builds the certificate without signing it. The signature covers the extensions, so the caller
// adds those first and signs last. A null issuer gives a certificate that names itself as issuer,
// as the authority does.
Cert make_cert(EVP_PKEY* key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key,
               long serial) {
  Cert cert(X509_new());
  // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Starting an hour in the past keeps the certificate valid for a client whose clock runs
  // slightly behind; it ends seven days from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  (void)issuer_key;
  return cert;
}

std::string pem_of(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  // The pointer leads into the BIO's own memory, so the text is copied out before BIO_free.
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

std::string pem_of(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // With no cipher and no passphrase the key is written unencrypted, so the TLS context can load
  // it without a password callback.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

struct Certificates {
  std::string ca_pem;
  std::string leaf_pem;
  std::string leaf_key_pem;
};

// Makes a fresh authority and one leaf signed by it. The authority's key is not returned and is
// freed at the end, so no further certificate can be issued under this CA.
Certificates make_certificates(const std::vector<std::string>& dns_names) {
  Key ca_key(EVP_EC_gen("P-256"));
  Key leaf_key(EVP_EC_gen("P-256"));
  check(ca_key && leaf_key, "key");
  Cert ca = make_cert(ca_key.get(), "korvel test authority", nullptr, nullptr, 1);
  add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // Must come before the leaf is built: the leaf's "keyid" extension copies this identifier from
  // the authority.
  add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0, "sign authority");

  Cert leaf = make_cert(leaf_key.get(), "localhost", ca.get(), ca_key.get(), 2);
  std::string san = "DNS:localhost,IP:127.0.0.1";
  for (const auto& n : dns_names) san += ",DNS:" + n;
  add_extension(leaf.get(), ca.get(), NID_subject_alt_name, san);
  add_extension(leaf.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(leaf.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  add_extension(leaf.get(), ca.get(), NID_authority_key_identifier, "keyid");
  check(X509_sign(leaf.get(), ca_key.get(), EVP_sha256()) > 0, "sign leaf");
  return {pem_of(ca.get()), pem_of(leaf.get()), pem_of(leaf_key.get())};
}

// A status outside the list still gives a well-formed status line, for example "HTTP/1.1 503
// Status"; clients go by the number.
std::string reason_for(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

// When a header was sent more than once, the first value is returned.
std::optional<std::string> HttpsRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

HttpsReply HttpsReply::text(int status, std::string content_type, std::string body) {
  HttpsReply r;
  r.status = status;
  r.headers.emplace_back("Content-Type", std::move(content_type));
  r.body = std::move(body);
  return r;
}

HttpsReply HttpsReply::redirect(int status, std::string location) {
  HttpsReply r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

struct HttpsServer::Impl {
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::filesystem::path ca_file;
  std::thread thread;

  // One entry per request that was read. The entry's position in the log is the index that
  // body_bytes_sent and answer_broken take; entries are never removed, so an index stays valid.
  struct Logged {
    HttpsRequest request;
    std::uint64_t sent = 0;
    bool broken = false;
  };
  // Guards routes and log. It must not be held across a co_await: another connection's coroutine
  // on the same thread could then block on it forever.
  mutable std::mutex m;
  std::map<std::string, HttpsHandler> routes;
  std::vector<Logged> log;

  asio::awaitable<void> accept_loop() {
    for (;;) {
      tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
      // Spawned rather than awaited, so a slow or silent connection does not keep the next one
      // from being accepted.
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    asio::ssl::stream<tcp::socket> stream(std::move(socket), tls);
    try {
      co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
      boost::beast::flat_buffer buffer;
      // With empty_body a request that carries a body fails the read, and the connection ends
      // without a log entry.
      http::request<http::empty_body> req;
      co_await http::async_read(stream, buffer, req, asio::use_awaitable);

      HttpsRequest request;
      request.method = std::string(req.method_string());
      request.target = std::string(req.target());
      for (const auto& field : req)
        request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      request.host = request.header("Host").value_or("");
      // "/a.css?v=2" gives "/a.css"; without a '?' find returns npos and substr keeps the whole
      // target.
      std::string path = request.target.substr(0, request.target.find('?'));

      HttpsHandler handler;
      std::size_t index = 0;
      {
        std::lock_guard lock(m);
        // The handler is copied so that it can run after the lock is released. It may then call
        // route() or requests() itself without deadlock, and replacing the route meanwhile does
        // not touch the running copy.
        if (auto it = routes.find(path); it != routes.end()) handler = it->second;
        index = log.size();
        // Logged before the handler runs, so requests() already shows a request whose answer is
        // silent, slow or broken.
        log.push_back({request, 0, false});
      }
      HttpsReply reply =
          handler ? handler(request) : HttpsReply::text(404, "text/plain", "no such route");
      if (reply.silent) {
        // Wait for the client to give up; nothing will ever be sent.
        char byte = 0;
        // The read normally ends with an error when the client closes, which the outer catch
        // takes. A stray byte from the client ends the wait as well, and returning closes the
        // connection.
        co_await stream.async_read_some(asio::buffer(&byte, 1), asio::use_awaitable);
        co_return;
      }
      // A body of 1000 bytes with repeat 3 gives 3000. A set announced_length changes only the
      // header; the loop below still writes the real body.
      std::uint64_t total = reply.body.size() * reply.repeat;
      std::string head = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, reason_for(reply.status));
      for (const auto& [n, v] : reply.headers) head += n + ": " + v + "\r\n";
      if (reply.chunked)
        head += "Transfer-Encoding: chunked\r\n";
      else
        head += fmt::format("Content-Length: {}\r\n", reply.announced_length.value_or(total));
      // Each connection carries one request, so the client is told not to reuse it.
      head += "Connection: close\r\n\r\n";
      co_await asio::async_write(stream, asio::buffer(head), asio::use_awaitable);
      try {
        // An empty body is skipped because a chunk of size 0 would end a chunked answer, and the
        // end marker is written after the loop.
        for (std::uint64_t i = 0; i < reply.repeat && !reply.body.empty(); ++i) {
          if (reply.chunked) {
            // Chunk sizes are hexadecimal: a body of 26 bytes is announced as "1a".
            std::string size_line = fmt::format("{:x}\r\n", reply.body.size());
            co_await asio::async_write(stream, asio::buffer(size_line), asio::use_awaitable);
          }
          co_await asio::async_write(stream, asio::buffer(reply.body), asio::use_awaitable);
          // The explicit length 2 leaves out the literal's terminating NUL, which would corrupt
          // the chunk framing.
          if (reply.chunked)
            co_await asio::async_write(stream, asio::buffer("\r\n", 2), asio::use_awaitable);
          // Taken after the last co_await of the round and released at its end. Only body bytes of
          // completed rounds count, without chunk framing, so a write that fails halfway adds
          // nothing.
          std::lock_guard lock(m);
          log[index].sent += reply.body.size();
        }
        if (reply.chunked)
          co_await asio::async_write(stream, asio::buffer("0\r\n\r\n", 5), asio::use_awaitable);
      } catch (const boost::system::system_error&) {
        std::lock_guard lock(m);
        log[index].broken = true;
        co_return;
      }
      boost::system::error_code ignored;
      // Sends the TLS close notice, by which a client can tell a finished answer from a cut one.
      // Errors are ignored since many clients simply close the socket, and the answer is already
      // out.
      co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ignored));
    } catch (const boost::system::system_error&) {
      // The client went away or spoke no TLS; the next connection is served as usual.
    }
  }
};

HttpsServer::HttpsServer(const std::filesystem::path& folder, std::vector<std::string> dns_names)
    : impl_(std::make_shared<Impl>()) {
  Certificates certs = make_certificates(dns_names);
  std::filesystem::create_directories(folder);
  impl_->ca_file = folder / "test-ca.pem";
  // The temporary stream closes at the end of the statement, so the file is complete before a
  // client can be pointed at it.
  std::ofstream(impl_->ca_file) << certs.ca_pem;
  impl_->tls.use_certificate_chain(asio::buffer(certs.leaf_pem));
  impl_->tls.use_private_key(asio::buffer(certs.leaf_key_pem), asio::ssl::context::pem);
  // Port 0 lets the system choose a free port, so servers in parallel tests do not collide; port()
  // reads the choice back.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // Queued before the thread starts, because run() returns at once when the context has no work.
  // Since the socket already listens, clients may connect as soon as the constructor returns.
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

HttpsServer::~HttpsServer() {
  // Stopping does not wait for open connections; their coroutines stay suspended. The join must
  // come before Impl is released, as the thread uses it through a raw pointer.
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t HttpsServer::port() const { return impl_->acceptor.local_endpoint().port(); }
const std::filesystem::path& HttpsServer::ca_file() const { return impl_->ca_file; }
// 443 is the port the client's URL asks for, so tests can use URLs without a port while the
// connection goes to the one chosen here.
std::string HttpsServer::connect_to(std::string_view host) const {
  return fmt::format("{}:443:127.0.0.1:{}", host, port());
}

void HttpsServer::route(std::string path, HttpsHandler handler) {
  std::lock_guard lock(impl_->m);
  impl_->routes[std::move(path)] = std::move(handler);
}
void HttpsServer::route(std::string path, HttpsReply reply) {
  // Takes no lock itself, since the overload it calls does and the mutex is not recursive. The
  // stored reply is copied for each request, so it can be served repeatedly.
  route(std::move(path), [reply = std::move(reply)](const HttpsRequest&) { return reply; });
}

std::vector<HttpsRequest> HttpsServer::requests() const {
  std::lock_guard lock(impl_->m);
  std::vector<HttpsRequest> out;
  for (const auto& l : impl_->log) out.push_back(l.request);
  return out;
}
std::uint64_t HttpsServer::body_bytes_sent(std::size_t index) const {
  std::lock_guard lock(impl_->m);
  // An index past the log counts as nothing sent, so a test may ask before the request has
  // arrived.
  return index < impl_->log.size() ? impl_->log[index].sent : 0;
}
bool HttpsServer::answer_broken(std::size_t index) const {
  std::lock_guard lock(impl_->m);
  return index < impl_->log.size() && impl_->log[index].broken;
}

struct ConnectProxy::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::uint16_t upstream = 0;
  std::thread thread;
  mutable std::mutex m;
  std::vector<std::string> targets;

  asio::awaitable<void> accept_loop() {
    for (;;) {
      tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
      asio::co_spawn(io, tunnel(std::move(socket)), asio::detached);
    }
  }

  // Copies one direction until the source ends or either side fails. The shared pointers keep both
  // sockets open until the last of a tunnel's two pumps is done.
  static asio::awaitable<void> pump(std::shared_ptr<tcp::socket> from,
                                    std::shared_ptr<tcp::socket> to) {
    std::array<char, 16384> buffer{};
    try {
      for (;;) {
        std::size_t n = co_await from->async_read_some(asio::buffer(buffer), asio::use_awaitable);
        co_await asio::async_write(*to, asio::buffer(buffer.data(), n), asio::use_awaitable);
      }
    } catch (const boost::system::system_error&) {
      boost::system::error_code ignored;
      // Only the sending half is closed: the receiver sees the end of the stream while the
      // opposite direction can still finish.
      to->shutdown(tcp::socket::shutdown_send, ignored);
    }
  }

  asio::awaitable<void> tunnel(tcp::socket socket) {
    auto client = std::make_shared<tcp::socket>(std::move(socket));
    try {
      asio::streambuf head;
      std::size_t n =
          co_await asio::async_read_until(*client, head, "\r\n\r\n", asio::use_awaitable);
      // The read may fetch more than the head; n counts up to and including the blank line, and
      // what remains in the buffer belongs to the tunnel.
      std::string text(asio::buffers_begin(head.data()), asio::buffers_begin(head.data()) + n);
      head.consume(n);
      if (!text.starts_with("CONNECT ")) co_return;
      // 8 is the length of "CONNECT ". For "CONNECT a.test:443 HTTP/1.1" the next space is at 18,
      // so 10 characters are taken: "a.test:443".
      std::string target = text.substr(8, text.find(' ', 8) - 8);
      {
        std::lock_guard lock(m);
        targets.push_back(target);
      }
      auto server = std::make_shared<tcp::socket>(io);
      // If the upstream refuses, this throws before the 200 is sent and the client sees its
      // connection close, though the target is already recorded.
      co_await server->async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), upstream),
                                     asio::use_awaitable);
      std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
      co_await asio::async_write(*client, asio::buffer(ok), asio::use_awaitable);
      // Bytes the client sent right after the head go first; starting the pump earlier could put
      // later bytes ahead of them.
      if (head.size() > 0) co_await asio::async_write(*server, head.data(), asio::use_awaitable);
      asio::co_spawn(io, pump(client, server), asio::detached);
      co_await pump(server, client);
    } catch (const boost::system::system_error&) {
    }
  }
};

ConnectProxy::ConnectProxy(std::uint16_t upstream_port) : impl_(std::make_shared<Impl>()) {
  // Set before the thread exists and not changed afterwards, so tunnel reads it without the lock.
  impl_->upstream = upstream_port;
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

ConnectProxy::~ConnectProxy() {
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t ConnectProxy::port() const { return impl_->acceptor.local_endpoint().port(); }
std::string ConnectProxy::url() const { return fmt::format("http://127.0.0.1:{}", port()); }
std::vector<std::string> ConnectProxy::targets() const {
  std::lock_guard lock(impl_->m);
  return impl_->targets;
}

}  // namespace korvel::testing
