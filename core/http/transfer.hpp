// Inside the HTTP client: one transfer's shared state and the background thread that drives
// every transfer through curl's multi interface. Not for use outside core/http.
//
// The loop thread is the only one that touches curl handles; tasks talk to it through the
// state below (under its mutex) and a command queue that wakes the loop.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/waiter.hpp"
#include "core/http/client.hpp"

namespace korvel::http::detail {

struct Transfer {
  // Set before the transfer starts; read by the loop only.
  std::string url;
  std::vector<Header> request_headers;
  std::shared_ptr<const ClientOptions> options;
  std::chrono::milliseconds total_timeout{0};

  std::mutex m;
  // The head, complete once head_ready.
  bool head_ready = false;
  int status = 0;
  std::vector<Header> headers;
  std::optional<std::string> redirect_url;  // where a 3xx points, resolved
  // Body pieces taken from the network and not yet handed out.
  std::string buffered;
  bool body_wanted = false;  // the reader asked for the body: bytes may flow
  bool paused = false;       // the loop paused the transfer: it waits for resume
  // The end.
  bool done = false;
  std::optional<HttpError> error;  // set when done with a failure
  bool stopped = false;            // the reader went away or stopped the transfer
  std::shared_ptr<base::detail::Waiter> waiter;

  // Wakes the awaiting task, if any (m held).
  void wake_locked() {
    if (waiter) std::exchange(waiter, nullptr)->notify();
  }
};

// Starts `t` on the loop thread (starting the thread on first use).
void start_transfer(const std::shared_ptr<Transfer>& t);
// Lets a paused transfer take bytes again.
void resume_transfer(const std::shared_ptr<Transfer>& t);
// Stops a transfer that has not ended; its state then reports kStopped.
void stop_transfer(const std::shared_ptr<Transfer>& t);
// True while the loop sleeps with no transfer and no timeout, waiting for a command.
bool loop_parked_for_testing();

}  // namespace korvel::http::detail
