/*
 * Carries out GET requests by handing a detail::Transfer to the background loop and waiting on it
 * from a coroutine. Client::get starts one transfer per hop, waits for its head, and either
 * follows the redirect or returns a Response that owns the transfer. The body then flows through
 * next_piece, which stream_body calls in a loop. Transfer state is shared with the loop and is
 * touched under its mutex once the transfer has started, while calls to stop or resume it are made
 * after the lock is released.
 */
#include "core/http/client.hpp"

#include <cstdlib>
#include <mutex>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "core/base/cancel.hpp"
#include "core/base/log.hpp"
#include "core/http/head.hpp"
#include "core/http/transfer.hpp"

namespace korvel::http {
namespace {

using Clock = std::chrono::steady_clock;

// Folds only A to Z, by adding 32 ('H' is 72, 'h' is 104), so the result does not depend on the
// locale and bytes outside ASCII must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The absolute-URI grammar requires a scheme and has no fragment, so neither "/path" nor a URL
// with a "#part" passes.
bool is_https(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  return parsed && ascii_iequals(parsed->scheme(), "https") && parsed->has_authority() &&
         !parsed->host().empty();
}

// A header line curl would send as written: no line breaks or other control bytes.
bool sendable(std::string_view text) {
  // The loop variable is unsigned so that bytes from 0x80 up, as in UTF-8 text, are not taken for
  // negative values below 0x20 where char is signed.
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

// Other 3xx answers, such as 304, are handed to the caller as ordinary responses.
bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Waits until the transfer's head arrived or it ended without one.
boost::asio::awaitable<std::expected<void, HttpError>> wait_for_head(
    const std::shared_ptr<detail::Transfer>& t) {
  for (;;) {
    std::shared_ptr<base::detail::Waiter> w;
    {
      std::lock_guard lock(t->m);
      // Tested before done: a transfer that delivered its head and then ended still yields a
      // response, and a later error surfaces from next_piece.
      if (t->head_ready) co_return std::expected<void, HttpError>{};
      if (t->done)
        co_return std::unexpected(t->error.value_or(HttpError{
            HttpError::Kind::kReceive, "the server closed the connection without answering"}));
      w = std::make_shared<base::detail::Waiter>();
      // Registered under the same lock as the checks above, so nothing that takes the lock can
      // change the state in between. There is a single slot, so only one coroutine may wait on a
      // transfer at a time.
      t->waiter = w;
    }
    auto status = co_await w->wait();
    // Cancelling the task is thrown, not returned as an HttpError. Any other wake-up only leads to
    // another look at the state.
    if (status == base::detail::WaitStatus::kCancelled) base::throw_cancelled();
  }
}

}  // namespace

Response::Response(std::shared_ptr<detail::Transfer> transfer) : transfer_(std::move(transfer)) {}
Response::Response(Response&&) noexcept = default;
// Running the destructor first stops the transfer being replaced, which assigning the members one
// by one would not do. The move constructor is noexcept, so the object cannot be left destroyed
// halfway.
Response& Response::operator=(Response&& other) noexcept {
  if (this != &other) {
    this->~Response();
    new (this) Response(std::move(other));
  }
  return *this;
}
Response::~Response() {
  // Empty after a move, when the new owner has taken over the transfer.
  if (!transfer_) return;
  {
    std::lock_guard lock(transfer_->m);
    if (transfer_->done) return;
    transfer_->stopped = true;
  }
  detail::stop_transfer(transfer_);
}

// The view points into headers_, so it must not outlive the response.
std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& h : headers_)
    if (ascii_iequals(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

// The coroutine refers to members of the response, which therefore has to stay alive and in place
// until the awaited call finishes.
boost::asio::awaitable<std::expected<std::string, HttpError>> Response::next_piece() {
  auto& t = transfer_;
  for (;;) {
    std::shared_ptr<base::detail::Waiter> w;
    bool resume = false;
    std::optional<std::expected<std::string, HttpError>> ready;
    {
      std::lock_guard lock(t->m);
      // Marks that the caller has asked for the body; a paused transfer is resumed below, once the
      // lock is free.
      t->body_wanted = true;
      resume = std::exchange(t->paused, false);
      // Buffered bytes go out before the end or an error is reported, so a connection that breaks
      // after 100 bytes still delivers them, and the following call returns the error.
      if (!t->buffered.empty()) {
        ready.emplace(std::exchange(t->buffered, std::string()));
      } else if (t->done) {
        if (t->error)
          ready.emplace(std::unexpected(*t->error));
        else
          ready.emplace(std::string());
      } else {
        w = std::make_shared<base::detail::Waiter>();
        t->waiter = w;
      }
    }
    if (resume) detail::resume_transfer(t);
    if (ready) co_return std::move(*ready);
    auto status = co_await w->wait();
    if (status == base::detail::WaitStatus::kCancelled) base::throw_cancelled();
  }
}

boost::asio::awaitable<std::expected<std::uint64_t, HttpError>> Response::stream_body(
    PieceSink sink, Progress progress) {
  std::uint64_t received = 0;
  for (;;) {
    auto piece = co_await next_piece();
    if (!piece) co_return std::unexpected(std::move(piece).error());
    if (piece->empty()) co_return received;
    // Saturates instead of wrapping: at UINT64_MAX - 1, a piece of 5 bytes would wrap to 3, which
    // is less than before, so the count becomes UINT64_MAX.
    received = received + piece->size() < received ? UINT64_MAX : received + piece->size();
    // The sink runs first, and when it returns false progress is not called for that piece.
    // Progress may be empty, the sink may not.
    bool go_on = sink(*piece) && (!progress || progress(received, content_length_));
    if (!go_on) {
      {
        std::lock_guard lock(transfer_->m);
        transfer_->stopped = true;
      }
      detail::stop_transfer(transfer_);
      co_return std::unexpected(HttpError{HttpError::Kind::kStopped, "the transfer was stopped"});
    }
  }
}

namespace {

constexpr std::string_view kTrustTarget = "korvel_core::http";

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::filesystem::path(value);
}

// A user behind a TLS-inspecting proxy names its authority the way OpenSSL's tools take it;
// the trust source is logged once per process.
void apply_trust_environment(ClientOptions& options) {
  std::string source = "client option";
  // A given ca_file leaves the environment unread. Otherwise both fields are overwritten,
  // including a ca_dir that was already set.
  if (!options.ca_file) {
    options.ca_file = env_path("SSL_CERT_FILE");
    options.ca_dir = env_path("SSL_CERT_DIR");
    if (options.ca_file && options.ca_dir)
      source = "SSL_CERT_FILE and SSL_CERT_DIR";
    else if (options.ca_file)
      source = "SSL_CERT_FILE";
    else if (options.ca_dir)
      source = "SSL_CERT_DIR";
    else
      source = "system store";
  }
  // Only the first client built is logged; later ones may use another source without a line of
  // their own.
  static std::once_flag logged;
  std::call_once(logged, [&] {
    log::debug(kTrustTarget, "HTTPS trust source",
               {{"source", source},
                {"file", options.ca_file ? options.ca_file->native() : std::string()},
                {"folder", options.ca_dir ? options.ca_dir->native() : std::string()}});
  });
}

}  // namespace

std::expected<Client, HttpError> Client::build(ClientOptions options) {
  // libcurl, and with it the TLS library, is loaded and started by the first transfer (the
  // transfer loop's start), not here: a client is built at start-up, its first request comes
  // much later or never, and the libraries would take their memory all the while. A libcurl
  // that is missing or has no TLS fails each transfer to connect.
  if (!sendable(options.user_agent))
    return std::unexpected(
        HttpError{HttpError::Kind::kInvalidRequest, "the User-Agent holds a control character"});
  apply_trust_environment(options);
  // The options are const from here on and shared by copies of the client and by each transfer, so
  // they outlive a client dropped in mid-request.
  return Client(std::make_shared<const ClientOptions>(std::move(options)));
}

boost::asio::awaitable<std::expected<Response, HttpError>> Client::get(
    std::string url, std::vector<Header> headers) const {
  for (const auto& h : headers)
    if (h.name.empty() || !sendable(h.name) || !sendable(h.value) ||
        h.name.find(':') != std::string::npos)
      co_return std::unexpected(
          HttpError{HttpError::Kind::kInvalidRequest, "the header " + h.name + " cannot be sent"});
  // Set once for the whole redirect chain: with the default 30 seconds, a first hop that took 12
  // leaves about 18 for the second.
  const auto deadline = Clock::now() + options_->total_timeout;
  std::string current = std::move(url);
  std::size_t visited = 0;
  for (;;) {
    if (!is_https(current))
      co_return std::unexpected(
          HttpError{HttpError::Kind::kInvalidRequest, "only https URLs can be requested"});
    // The cast truncates, so less than one millisecond left counts as zero and ends in a time-out
    // before another transfer is started.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= std::chrono::milliseconds::zero())
      co_return std::unexpected(
          HttpError{HttpError::Kind::kTimeout, "the request took longer than allowed"});
    ++visited;
    auto t = std::make_shared<detail::Transfer>();
    t->url = current;
    t->request_headers = headers;
    t->options = options_;
    t->total_timeout = left;
    // Created before the start so that every way out of this pass, be it an error, a cancellation
    // or a followed redirect, destroys it and stops the transfer.
    Response response(t);
    detail::start_transfer(t);
    auto head = co_await wait_for_head(t);
    if (!head) co_return std::unexpected(std::move(head).error());
    std::optional<std::string> next;
    {
      std::lock_guard lock(t->m);
      response.status_ = t->status;
      response.url_ = current;
      response.headers_ = t->headers;
      next = t->redirect_url;
    }
    // Falls back to the Location header, resolved against the current URL, when the transfer
    // supplied no target. The lookup relies on headers_ having been filled just above.
    if (!next) next = resolve_location(current, response.header("Location"));
    if (auto length = response.header("Content-Length"))
      response.content_length_ = parse_length(*length);
    // The policy is asked last, and only about an https target. A policy of visited < 3 sees 1, 2
    // and then 3, so it follows two redirects and returns the third redirect answer as it is.
    if (is_redirect(response.status_) && options_->redirects && next && is_https(*next) &&
        options_->redirects(*next, visited)) {
      current = std::move(*next);
      continue;  // the redirect answer is dropped, which stops its transfer
    }
    co_return response;
  }
}

}  // namespace korvel::http
