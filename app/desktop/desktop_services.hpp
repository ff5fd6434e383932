// The desktop services: plugin popups, the notification queue and audio requests, fed by
// the plugin sessions through the desktop request queue. Audio calls go to the audio worker;
// popup calls are answered with the sentence that popups are not available yet, until the
// popups and the notification queue arrive.
//
// Lives on the runtime; the audio worker is its own thread.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/audio/worker.hpp"
#include "core/base/queue.hpp"
#include "core/plugins/session/context.hpp"

namespace korvel::config {
class ConfigWatcher;
}

namespace korvel::app {

class Application;

class DesktopServices {
 public:
  DesktopServices(audio::AudioSender audio, std::shared_ptr<config::ConfigWatcher> config)
      : audio_(std::move(audio)), config_(std::move(config)) {}
  // The sending end of the audio worker's queue; the worker lives as long as it does.
  const audio::AudioSender& audio() const { return audio_; }
  const std::shared_ptr<config::ConfigWatcher>& config() const { return config_; }

 private:
  audio::AudioSender audio_;
  std::shared_ptr<config::ConfigWatcher> config_;
};

// The text every popup call is answered with for now.
extern const std::string_view kPopupsUnavailable;

// What start_desktop_services plays through; the system's output unless a test gives one.
struct DesktopOptions {
  std::shared_ptr<audio::AudioOutput> audio_output;
};

// Starts the audio worker thread (failing with "failed to start native audio worker: <cause>"
// and keeping nothing), keeps `DesktopServices` in the services (an earlier one stays) and
// starts the desktop services task, which answers each request of `requests`: audio calls
// through the audio worker, popup calls with kPopupsUnavailable.
boost::asio::awaitable<std::expected<void, std::string>> start_desktop_services(
    Application& app, base::QueueReceiver<plugins::DesktopRequest> requests,
    std::shared_ptr<config::ConfigWatcher> config, DesktopOptions options = {});

}  // namespace korvel::app
