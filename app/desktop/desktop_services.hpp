// The desktop services: plugin popups, the notification queue and audio requests, fed by
// the plugin sessions through the desktop request queue. So far they answer every popup
// and audio call with the sentence that the feature is not available yet, and the audio
// worker thread only takes requests; the popups and the player arrive with the desktop
// services themselves.
//
// Lives on the runtime; the audio worker is its own thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/awaitable.hpp>

#include "core/base/queue.hpp"
#include "core/plugins/session/context.hpp"

namespace korvel::config {
class ConfigWatcher;
}

namespace korvel::app {

class Application;

// One request for the audio worker.
struct AudioRequest {
  std::string plugin_id;
  std::string method;
};

// The audio worker thread "korvel-audio" with its request queue of 64 entries.
class AudioWorker {
 public:
  static constexpr std::size_t kCapacity = 64;
  // Fails with the thread's error text.
  [[nodiscard]] static std::expected<std::unique_ptr<AudioWorker>, std::string> start();
  ~AudioWorker();
  // False when the queue is full.
  bool try_push(AudioRequest request);

 private:
  AudioWorker() = default;
  void run();
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<AudioRequest> queue_;
  bool stop_ = false;
  std::thread thread_;
};

class DesktopServices {
 public:
  explicit DesktopServices(std::unique_ptr<AudioWorker> audio) : audio_(std::move(audio)) {}
  AudioWorker& audio() { return *audio_; }

 private:
  std::unique_ptr<AudioWorker> audio_;
};

// The text every popup and audio call is answered with for now.
extern const std::string_view kDesktopUnavailable;

// Starts the audio worker (failing with "failed to start native audio worker: <cause>" and
// keeping nothing), keeps `DesktopServices` in the services (an earlier one stays) and
// starts the desktop services task, which answers each request of `requests`.
boost::asio::awaitable<std::expected<void, std::string>> start_desktop_services(
    Application& app, base::QueueReceiver<plugins::DesktopRequest> requests,
    std::shared_ptr<config::ConfigWatcher> config);

}  // namespace korvel::app
