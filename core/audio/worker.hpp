// The audio worker: one dedicated thread, "korvel-audio", that owns the sound output, every
// playback of every plugin session and their volumes. Plugin calls and popup sounds reach
// it only through a bounded queue of 64 requests and a one-shot reply; it tells the plugins
// what became of their playbacks with "audio.event" notifications.
//
// The worker lives on its own thread (its waits run on a private event loop there); the
// sending side lives on the runtime.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/audio/output.hpp"
#include "core/base/clock.hpp"
#include "core/base/oneshot.hpp"
#include "core/base/queue.hpp"
#include "core/base/runtime.hpp"
#include "core/config/audio.hpp"
#include "core/plugins/session/client.hpp"

namespace korvel::audio {

// A success result, or the error text in its long form.
using AudioReply = std::expected<nlohmann::json, std::string>;

// Marks the popup sounds that the desktop services play for a popup; they are silent while
// notification sounds are switched off.
enum class NotificationSound : std::uint8_t { kNo, kYes };

// A request's params as JSON text, as the plugin wrote them. Read from the text, a field
// written twice is refused by name; a value tree would keep only the last one.
struct ParamsText {
  std::string text;
};

// One entry of the request queue.
struct AudioRequest {
  // The calling plugin session: plugin id, folders, handle and session number.
  plugins::PluginSessionContext caller;
  std::string method;  // the full name, such as "audio.play"
  ParamsText params;
  base::OneshotSender<AudioReply> reply;
  NotificationSound notification_sound = NotificationSound::kNo;
};

inline constexpr std::size_t kAudioQueueCapacity = 64;
using AudioSender = base::QueueSender<AudioRequest>;
using AudioReceiver = base::QueueReceiver<AudioRequest>;

struct AudioWorkerOptions {
  // Delivers "audio.event"; never null, and it must outlive the worker's last event.
  base::Runtime* runtime = nullptr;
  // A copy of the current audio settings; called once per sweep and by play and setVolume.
  std::function<config::AudioConfig()> settings;
  std::shared_ptr<AudioOutput> output;
  // The sweep's period and the wait for a seek's outcome run on this clock.
  std::shared_ptr<const base::Clock> clock = base::real_clock();
};

// Starts the detached worker thread "korvel-audio" serving `requests` until every sender
// is gone; then it drops its playbacks and the stream and ends. The thread is never joined.
// Fails with the system's text when the thread cannot be started.
[[nodiscard]] std::expected<void, std::string> start_audio_worker(AudioReceiver requests,
                                                                  AudioWorkerOptions options);

// Queues one request without waiting for room and waits at most 5 seconds (on `clock`)
// for the reply: "audio worker is busy or unavailable; retry later" when the queue is full
// or closed, "audio worker timed out; query playback status before retrying" when the time
// runs out (the worker may still carry the request out, and refuses it when it gets there
// after the wait), "audio worker stopped" when the worker dropped the request unanswered.
// Resumes on the caller's executor.
boost::asio::awaitable<AudioReply> send_audio_request(
    const AudioSender& queue, plugins::PluginSessionContext caller, std::string method,
    ParamsText params, NotificationSound notification_sound,
    std::shared_ptr<const base::Clock> clock = base::real_clock());
// The same for params built as a value tree, such as a popup's sound.
boost::asio::awaitable<AudioReply> send_audio_request(
    const AudioSender& queue, plugins::PluginSessionContext caller, std::string method,
    const nlohmann::json& params, NotificationSound notification_sound,
    std::shared_ptr<const base::Clock> clock = base::real_clock());

// The linear gain of one playback: 0 while the master, the plugin's level or (for popup
// sounds) notification sounds are off, else the playback's volume times the master volume
// times the plugin's volume (100 without an entry), 1.0 with all three at 100.
float playback_gain(const config::AudioConfig& settings, std::string_view plugin_id,
                    std::uint8_t volume, NotificationSound notification_sound);

}  // namespace korvel::audio
