#include "app/desktop/desktop_services.hpp"

#include <pthread.h>

#include "app/services/application.hpp"
#include "core/base/log.hpp"
#include "core/base/runtime.hpp"

namespace korvel::app {

const std::string_view kDesktopUnavailable =
    "plugin popups and audio are not available in this version of korvel";

std::expected<std::unique_ptr<AudioWorker>, std::string> AudioWorker::start() {
  std::unique_ptr<AudioWorker> worker(new AudioWorker);
  try {
    worker->thread_ = std::thread([w = worker.get()] { w->run(); });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  pthread_setname_np(worker->thread_.native_handle(), "korvel-audio");
  return worker;
}

AudioWorker::~AudioWorker() {
  {
    std::lock_guard lock(m_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool AudioWorker::try_push(AudioRequest request) {
  {
    std::lock_guard lock(m_);
    if (queue_.size() >= kCapacity) return false;
    queue_.push_back(std::move(request));
  }
  cv_.notify_one();
  return true;
}

void AudioWorker::run() {
  std::unique_lock lock(m_);
  for (;;) {
    cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    // No output stream yet: a request is taken and dropped.
    queue_.pop_front();
  }
}

boost::asio::awaitable<std::expected<void, std::string>> start_desktop_services(
    Application& app, base::QueueReceiver<plugins::DesktopRequest> requests,
    std::shared_ptr<config::ConfigWatcher> config) {
  auto audio = AudioWorker::start();
  if (!audio) co_return std::unexpected("failed to start native audio worker: " + audio.error());
  if (!app.services().desktop)
    app.services().desktop = std::make_shared<DesktopServices>(std::move(*audio));
  auto rx = std::make_shared<base::QueueReceiver<plugins::DesktopRequest>>(std::move(requests));
  base::spawn(
      app.runtime(), "desktop services",
      [rx, config]() -> boost::asio::awaitable<void> {
        for (;;) {
          auto next = co_await rx->recv();
          if (!next) co_return;
          next->reply.send(std::unexpected(plugins::HandlerError{
              plugins::HandlerError::Code::kDesktopFailed, std::string(kDesktopUnavailable)}));
        }
      },
      "korvel::desktop");
  co_return std::expected<void, std::string>{};
}

}  // namespace korvel::app
