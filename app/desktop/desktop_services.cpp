#include "app/desktop/desktop_services.hpp"

#include "app/audio/system_output.hpp"
#include "app/services/application.hpp"
#include "core/base/log.hpp"
#include "core/base/runtime.hpp"
#include "core/config/watcher.hpp"

namespace korvel::app {

const std::string_view kPopupsUnavailable =
    "plugin popups are not available in this version of korvel";

boost::asio::awaitable<std::expected<void, std::string>> start_desktop_services(
    Application& app, base::QueueReceiver<plugins::DesktopRequest> requests,
    std::shared_ptr<config::ConfigWatcher> config, DesktopOptions options) {
  auto [audio_tx, audio_rx] = base::make_queue<audio::AudioRequest>(audio::kAudioQueueCapacity);
  audio::AudioWorkerOptions worker;
  worker.runtime = &app.runtime();
  worker.settings = [config] { return config->current().audio; };
  worker.output = options.audio_output ? options.audio_output : make_system_audio_output();
  auto started = audio::start_audio_worker(std::move(audio_rx), std::move(worker));
  if (!started)
    co_return std::unexpected("failed to start native audio worker: " + started.error());
  if (!app.services().desktop)
    app.services().desktop = std::make_shared<DesktopServices>(std::move(audio_tx), config);
  auto desktop = app.services().desktop;
  auto rx = std::make_shared<base::QueueReceiver<plugins::DesktopRequest>>(std::move(requests));
  base::Runtime* rt = &app.runtime();
  base::spawn(
      app.runtime(), "desktop services",
      [rx, desktop, rt]() -> boost::asio::awaitable<void> {
        for (;;) {
          auto next = co_await rx->recv();
          if (!next) co_return;
          if (!next->method.starts_with("audio.")) {
            next->reply.send(std::unexpected(plugins::HandlerError{
                plugins::HandlerError::Code::kDesktopFailed, std::string(kPopupsUnavailable)}));
            continue;
          }
          // Each call waits for its own answer, so one slow call does not hold up the
          // next plugin's.
          auto request = std::make_shared<plugins::DesktopRequest>(std::move(*next));
          base::spawn(
              *rt, "audio call",
              [request, desktop]() -> boost::asio::awaitable<void> {
                audio::ParamsText params{std::move(request->params_text)};
                auto reply = co_await audio::send_audio_request(desktop->audio(), request->session,
                                                                request->method, std::move(params),
                                                                audio::NotificationSound::kNo);
                if (reply) {
                  request->reply.send(std::move(*reply));
                } else {
                  request->reply.send(std::unexpected(plugins::HandlerError{
                      plugins::HandlerError::Code::kDesktopFailed, std::move(reply).error()}));
                }
              },
              "korvel::desktop");
        }
      },
      "korvel::desktop");
  co_return std::expected<void, std::string>{};
}

}  // namespace korvel::app
