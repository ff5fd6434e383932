/*
 * Runs HTTPS transfers on one background thread that drives a curl multi handle. Other threads
 * queue start, resume and stop commands under the loop's mutex and wake the thread, which carries
 * them out between rounds of curl_multi_perform. curl's callbacks run on that thread too: they
 * fill the shared Transfer under its own mutex and wake its reader, and a body the reader does not
 * take pauses until a resume. A transfer ends once, with or without an error, and resume or stop
 * for one that is not active does nothing.
 */
#include "core/http/transfer.hpp"

#include <curl/curl.h>
#include <pthread.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <thread>

#include "core/base/log.hpp"
#include "core/http/curl_library.hpp"
#include "core/http/head.hpp"

namespace korvel::http::detail {
namespace {

constexpr std::string_view kLogTarget = "korvel_core::http";
// How much of a body the loop keeps for a reader that has not taken it yet; beyond it the
// transfer pauses, so a slow reader bounds the memory, not the server.
constexpr std::size_t kHighWater = 256 * 1024;
// curl_multi_poll takes an int of milliseconds; this is about 24 days, so in effect no timeout.
constexpr int kParked = std::numeric_limits<int>::max();

// curl makes its connections' sockets without close-on-exec; a program started during a
// transfer (the web engine's processes, a desktop program) would hold the connection open.
curl_socket_t open_cloexec_socket(void*, curlsocktype, curl_sockaddr* address) {
  // SOCK_CLOEXEC sets the flag in the call that makes the socket; setting it afterwards would
  // leave a gap in which another thread could start a program.
  int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

// Prefers curl's detailed text and falls back to the generic one for the code. Certificate and TLS
// setup failures count as kConnect, as no request got through. A callback here that returns 0
// surfaces as CURLE_WRITE_ERROR, hence kStopped; a code not listed becomes kReceive.
HttpError error_from_code(CURLcode code, const char* error_buffer) {
  std::string text = error_buffer && *error_buffer ? error_buffer : curl_easy_strerror(code);
  HttpError::Kind kind = HttpError::Kind::kReceive;
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_BAD_FUNCTION_ARGUMENT: kind = HttpError::Kind::kInvalidRequest; break;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_PROXY: kind = HttpError::Kind::kConnect; break;
    case CURLE_OPERATION_TIMEDOUT: kind = HttpError::Kind::kTimeout; break;
    case CURLE_SEND_ERROR: kind = HttpError::Kind::kSend; break;
    case CURLE_WRITE_ERROR:
    case CURLE_ABORTED_BY_CALLBACK: kind = HttpError::Kind::kStopped; break;
    default: break;
  }
  return HttpError{kind, std::move(text)};
}

// One transfer on the loop: its easy handle and what curl borrows from it.
struct Active {
  std::shared_ptr<Transfer> transfer;
  CURL* easy = nullptr;
  curl_slist* request_headers = nullptr;
  curl_slist* connect_to = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};

  // The easy handle goes first, as it still points at both lists; curl does not copy them. A
  // handle that was added to the multi must have been removed from it before.
  ~Active() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(request_headers);
    curl_slist_free_all(connect_to);
  }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* active = static_cast<Active*>(user);
  auto& t = *active->transfer;
  std::size_t length = size * count;
  std::string_view line(data, length);
  std::lock_guard lock(t.m);
  if (t.stopped) return 0;
  if (t.head_ready) return length;  // trailers of a chunked body
  // A status line opens a new head, so fields of an earlier one must not mix with it.
  if (line.starts_with("HTTP/")) {
    t.headers.clear();
    return length;
  }
  if (trim_head_line(line).empty()) {
    long code = 0;
    curl_easy_getinfo(active->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 100 && code < 200) {  // an interim answer; the real one follows
      t.headers.clear();
      return length;
    }
    t.status = static_cast<int>(code);
    char* location = nullptr;
    // With redirects not followed, curl still works out the absolute URL it would have gone to.
    // The string belongs to the easy handle, so it is copied.
    if (curl_easy_getinfo(active->easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
      t.redirect_url = std::string(location);
    t.head_ready = true;
    t.wake_locked();
    return length;
  }
  if (auto header = header_from_line(line)) t.headers.push_back(std::move(*header));
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Active*>(user)->transfer;
  std::size_t length = size * count;
  std::lock_guard lock(t.m);
  if (t.stopped) return 0;  // anything but `length` ends the transfer
  // The test looks at what is already stored, so the buffer can pass kHighWater by one piece: at
  // 262,143 bytes a piece of 16,384 is still taken, and the next one pauses. Until the reader
  // wants the body, nothing is stored.
  if (!t.body_wanted || t.buffered.size() >= kHighWater) {
    t.paused = true;
    return CURL_WRITEFUNC_PAUSE;  // curl hands the same bytes again after the resume
  }
  t.buffered.append(data, length);
  t.wake_locked();
  return length;
}

class Loop {
 public:
  // Built on first use, which is what keeps libcurl out of the process until then; the language
  // makes the construction of a local static thread-safe.
  static Loop& instance() {
    static Loop loop;
    return loop;
  }

  enum class Op : unsigned char { kStart, kResume, kStop };
  bool parked() const { return parked_.load(); }
  void post(Op op, std::shared_ptr<Transfer> t) {
    // multi_ is set in the constructor and not changed afterwards, so it is read without the lock.
    // Without it a start is answered with the stored reason, while resume and stop have no running
    // transfer to act on.
    if (!multi_) {
      if (op == Op::kStart) end(*t, HttpError{HttpError::Kind::kConnect, unavailable_});
      return;
    }
    {
      std::lock_guard lock(m_);
      commands_.push_back({op, std::move(t)});
    }
    // curl allows this call from other threads. A wakeup that comes before the poll is not lost:
    // the next poll returns at once.
    curl_multi_wakeup(multi_);
  }

 private:
  struct Command {
    Op op;
    std::shared_ptr<Transfer> transfer;
  };

  // The first transfer loads libcurl and starts it and with it the TLS library; when that
  // fails, every transfer fails to connect with the reason, and no thread is started.
  Loop() {
    if (auto loaded = load_curl(); !loaded) {
      unavailable_ = loaded.error();
      log::debug(kLogTarget, "HTTP client unavailable", {{"reason", unavailable_}});
      return;
    }
    if (curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) multi_ = curl_multi_init();
    if (!multi_) {
      unavailable_ = "could not start libcurl";
      return;
    }
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "korvel-http");
      run();
    });
  }
  ~Loop() {
    if (!multi_) return;
    {
      std::lock_guard lock(m_);
      quit_ = true;
    }
    curl_multi_wakeup(multi_);
    thread_.join();
    // After the join no other thread uses active_ or the multi handle, so this one may. Transfers
    // still open are ended so that their readers wake up.
    for (auto& [key, active] : active_) {
      curl_multi_remove_handle(multi_, active->easy);
      end(*active->transfer, HttpError{HttpError::Kind::kStopped, "the client shut down"});
    }
    active_.clear();
    curl_multi_cleanup(multi_);
  }

  // The first outcome stays: a later call finds `done` set and changes nothing. It locks t.m, so
  // the caller must not hold that mutex.
  static void end(Transfer& t, std::optional<HttpError> error) {
    std::lock_guard lock(t.m);
    if (t.done) return;
    t.done = true;
    if (error) t.error = std::move(error);
    t.wake_locked();
  }

  void run() {
    for (;;) {
      std::deque<Command> commands;
      {
        std::lock_guard lock(m_);
        if (quit_) return;
        // Taking the whole queue at once lets the commands run without m_ held, in the order they
        // were posted.
        commands.swap(commands_);
      }
      for (auto& c : commands) {
        switch (c.op) {
          case Op::kStart: start(std::move(c.transfer)); break;
          case Op::kResume: resume(c.transfer); break;
          case Op::kStop: stop(c.transfer); break;
        }
      }
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        // The message is invalid once its handle leaves the multi, so its fields are passed on
        // before `finish` removes it.
        finish(msg->easy_handle, msg->data.result);
      }
      // With no transfer there is nothing to time: the loop sleeps until a command wakes it
      // (`post` and the shutdown call curl_multi_wakeup), instead of looking every second.
      const bool park = active_.empty();
      parked_.store(park);
      curl_multi_poll(multi_, nullptr, 0, park ? kParked : 1000, nullptr);
      parked_.store(false);
    }
  }

  void start(std::shared_ptr<Transfer> t) {
    auto active = std::make_unique<Active>();
    active->transfer = t;
    active->easy = curl_easy_init();
    CURL* e = active->easy;
    if (!e) {
      end(*t, HttpError{HttpError::Kind::kConnect, "could not set up a transfer"});
      return;
    }
    const ClientOptions& o = *t->options;
    curl_easy_setopt(e, CURLOPT_URL, t->url.c_str());
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, open_cloexec_socket);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // Without it the proxy's answer to CONNECT would reach on_header and be taken for the server's
    // head.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(t->total_timeout.count()));
    if (o.idle_timeout) {
      // Rounded up to curl's whole seconds: 1500 ms becomes 2, 1000 stays 1. The minimum of 1
      // matters, as 0 would switch the check off. With the limit of 1 byte per second below, it
      // ends a transfer that has stalled.
      long seconds = std::max<long>(1, static_cast<long>((o.idle_timeout->count() + 999) / 1000));
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, seconds);
    }
    if (!o.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, o.user_agent.c_str());
    if (o.ca_file) curl_easy_setopt(e, CURLOPT_CAINFO, o.ca_file->c_str());
    if (o.ca_dir) curl_easy_setopt(e, CURLOPT_CAPATH, o.ca_dir->c_str());
    for (const auto& entry : o.connect_to)
      active->connect_to = curl_slist_append(active->connect_to, entry.c_str());
    if (active->connect_to) curl_easy_setopt(e, CURLOPT_CONNECT_TO, active->connect_to);
    for (const auto& h : t->request_headers) {
      std::string line = h.name + ": " + h.value;
      active->request_headers = curl_slist_append(active->request_headers, line.c_str());
    }
    if (active->request_headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, active->request_headers);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    // curl keeps this raw pointer. It stays valid when `active` moves into the map below, since
    // the move hands over the pointer and leaves the object where it is.
    curl_easy_setopt(e, CURLOPT_HEADERDATA, active.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, active.get());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, active->error_buffer);
    curl_easy_setopt(e, CURLOPT_PRIVATE, active.get());
    {
      std::lock_guard lock(t->m);
      // The transfer may have been stopped while its start was still queued. It is ended in place,
      // as `end` would lock the same mutex again.
      if (t->stopped) {
        t->done = true;
        t->error = HttpError{HttpError::Kind::kStopped, "the transfer was stopped"};
        t->wake_locked();
        return;
      }
    }
    if (CURLMcode mc = curl_multi_add_handle(multi_, e); mc != CURLM_OK) {
      end(*t, HttpError{HttpError::Kind::kConnect, curl_multi_strerror(mc)});
      return;
    }
    log::debug(kLogTarget, "HTTP request started", {{"url", t->url}});
    // The key is the transfer's address; the Active's shared_ptr keeps it from being reused while
    // the entry exists.
    active_.emplace(t.get(), std::move(active));
  }

  void resume(const std::shared_ptr<Transfer>& t) {
    auto it = active_.find(t.get());
    if (it == active_.end()) return;
    // curl may deliver the held bytes to on_body from inside this call, so t->m must not be held
    // here.
    if (CURLcode c = curl_easy_pause(it->second->easy, CURLPAUSE_CONT); c != CURLE_OK) {
      // Read before the drop, which frees the error buffer.
      auto error = error_from_code(c, it->second->error_buffer);
      drop(it);
      end(*t, std::move(error));
    }
  }

  void stop(const std::shared_ptr<Transfer>& t) {
    auto it = active_.find(t.get());
    if (it == active_.end()) return;
    // Dropped before the end is announced, so no callback touches the transfer once its reader is
    // awake.
    drop(it);
    end(*t, HttpError{HttpError::Kind::kStopped, "the transfer was stopped"});
  }

  void finish(CURL* easy, CURLcode code) {
    Active* active = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &active);
    if (!active) return;
    auto it = active_.find(active->transfer.get());
    if (it == active_.end()) return;
    // A copy of its own, as the drop destroys the Active and perhaps the last other reference.
    auto t = active->transfer;
    std::optional<HttpError> error;
    if (code != CURLE_OK) error = error_from_code(code, active->error_buffer);
    log::debug(kLogTarget, "HTTP request ended",
               {{"url", t->url}, {"error", error ? error->text : std::string()}});
    drop(it);
    end(*t, std::move(error));
  }

  // The handle must leave the multi before the erase cleans it up; `it` and its Active are gone
  // afterwards.
  void drop(std::map<Transfer*, std::unique_ptr<Active>>::iterator it) {
    curl_multi_remove_handle(multi_, it->second->easy);
    active_.erase(it);
  }

  CURLM* multi_ = nullptr;
  std::string unavailable_;  // why there is no multi handle
  std::thread thread_;
  std::mutex m_;
  bool quit_ = false;
  std::deque<Command> commands_;
  // Touched by the loop thread only.
  std::map<Transfer*, std::unique_ptr<Active>> active_;
  std::atomic<bool> parked_{false};  // asleep with no transfer and no timeout
};

}  // namespace

void start_transfer(const std::shared_ptr<Transfer>& t) {
  Loop::instance().post(Loop::Op::kStart, t);
}
void resume_transfer(const std::shared_ptr<Transfer>& t) {
  Loop::instance().post(Loop::Op::kResume, t);
}
void stop_transfer(const std::shared_ptr<Transfer>& t) {
  Loop::instance().post(Loop::Op::kStop, t);
}
// Asking builds the loop if there is none yet, and so loads libcurl.
bool loop_parked_for_testing() { return Loop::instance().parked(); }

}  // namespace korvel::http::detail
