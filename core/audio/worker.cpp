/*
 * Serves audio requests one at a time on a dedicated thread: each is checked, carried out on the
 * table of live playbacks and answered through its one-shot reply, and a sweep follows. The sweep
 * applies the current settings to the gains, ends playbacks whose session, source or output is
 * gone, and closes the stream once nothing plays. A playback that ends leaves the table through
 * finish, which announces the ending and files it in a bounded history for later status calls.
 * Table and history are touched by the worker's coroutine alone and need no lock; the output's
 * error callback reaches it through one atomic flag.
 */
#include "core/audio/worker.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "core/audio/requests.hpp"
#include "core/base/error.hpp"
#include "core/base/log.hpp"
#include "core/plugins/session/wait.hpp"

namespace korvel::audio {

namespace asio = boost::asio;
using Json = nlohmann::json;

namespace {

constexpr std::string_view kTarget = "korvel::platform::audio";
constexpr auto kSweepPeriod = std::chrono::milliseconds(100);
constexpr auto kReplyWait = std::chrono::seconds(5);
// A seek waits this long for the output thread: a stuck output must not hold up every
// other plugin's audio behind it.
constexpr auto kSeekWait = std::chrono::seconds(2);
// Endings remembered over all sessions together. The oldest falls out first, and a status call for
// it is then answered as an unknown playback.
constexpr std::size_t kHistory = 64;
// Counted by plugin id, so several sessions of one plugin share the four.
constexpr std::size_t kPerPlugin = 4;
constexpr std::size_t kTotal = 32;
constexpr std::string_view kOutputFailed =
    "output device failed; start playback again after reconnecting";

// The session number is part of the key, so two sessions can use the same playback id without
// reaching each other's sound.
struct PlaybackKey {
  std::uint64_t session = 0;
  std::string playback_id;
  friend bool operator==(const PlaybackKey&, const PlaybackKey&) = default;
};
struct KeyHash {
  std::size_t operator()(const PlaybackKey& k) const {
    return std::hash<std::string>()(k.playback_id) ^ (std::hash<std::uint64_t>()(k.session) << 1);
  }
};

// Holds what status, gain and events need after the request itself is gone.
struct Playback {
  plugins::PluginSessionContext caller;
  std::string playback_id;
  // Empty when the decoder cannot tell a length.
  std::optional<std::uint64_t> duration_ms;
  // Null just while play() assembles the entry. status_of and finish dereference it unchecked, so
  // it must be set before either sees the playback.
  std::unique_ptr<Player> player;
  std::uint8_t volume = 100;
  bool loop = false;
  NotificationSound notification_sound = NotificationSound::kNo;
};

// strerror may reuse its buffer on a later call, so the text is copied at once.
std::string system_text(int err) { return std::strerror(err); }

bool session_ended(const plugins::PluginSessionContext& caller) {
  return caller.handle.stop.cancelled();
}

class Worker {
 public:
  Worker(AudioReceiver requests, AudioWorkerOptions options)
      : requests_(std::move(requests)), options_(std::move(options)) {}

  asio::awaitable<void> run() {
    const base::Clock& clock = *options_.clock;
    for (;;) {
      // Without a playback or an open output a sweep has nothing to do, so the worker sleeps
      // until the next request instead of waking ten times a second.
      std::expected<AudioRequest, base::ChannelError> next =
          std::unexpected(base::ChannelError::kTimedOut);
      if (playbacks_.empty() && !stream_) {
        next = co_await requests_.recv();
      } else {
        // The deadline starts anew after each request. Under steady traffic the sweeps come from
        // the requests served, not from this timeout.
        next = co_await requests_.recv_until(clock, clock.now() + kSweepPeriod);
      }
      if (next) {
        co_await serve(std::move(*next));
      } else if (next.error() == base::ChannelError::kClosed) {
        break;
      }
      // Runs after a timeout and after a served request alike, so a stop that ends the last
      // playback also closes the stream in the same round.
      sweep();
    }
    // Players go first, then the stream that made them, then its device. No "stopped" events are
    // sent on this path.
    playbacks_.clear();
    close_stream();
  }

 private:
  asio::awaitable<void> serve(AudioRequest request) {
    // The request lives in this coroutine's frame, so the reference that handle() keeps across its
    // waits stays valid.
    auto outcome = co_await handle(request);
    AudioReply reply;
    if (outcome) {
      reply = std::move(*outcome);
    } else {
      std::string text = outcome.error().text();
      log::warn(
          kTarget, "audio request failed; check source and output device",
          {{"plugin", request.caller.plugin_id}, {"method", request.method}, {"error", text}});
      reply = std::unexpected(std::move(text));
    }
    // A caller that stopped waiting drops the reply.
    (void)request.reply.send(std::move(reply));
  }

  // Play and stop branch off before the lookup: play creates the entry, and stop answers the same
  // whether or not one exists. The other methods need a live playback, except that status may also
  // answer from the history.
  asio::awaitable<std::expected<Json, AudioError>> handle(AudioRequest& request) {
    // Judged when the worker reaches the request, not when it was queued: it may have waited
    // behind a slow seek while its caller gave up or its session ended.
    CallerState caller = session_ended(request.caller) || !request.reply.receiver_alive()
                             ? CallerState::kGone
                             : CallerState::kWaiting;
    auto checked = check_request_text(caller, request.method, request.params.text);
    if (!checked) co_return std::unexpected(std::move(checked).error());
    if (checked->method == AudioMethod::kPlay) co_return play(request, *checked);
    PlaybackKey key{request.caller.generation, checked->playback_id()};
    if (checked->method == AudioMethod::kStop) {
      // Does nothing for an id that is not playing, which makes a repeated stop succeed quietly.
      finish(key, PlaybackState::kStopped);
      co_return stopped_json(key.playback_id);
    }
    auto it = playbacks_.find(key);
    if (it == playbacks_.end()) {
      // Other methods on an ended playback fall through to the unknown-playback error.
      if (checked->method == AudioMethod::kStatus) {
        for (const auto& [k, status] : history_) {
          if (k == key) co_return status_json(status);
        }
      }
      co_return std::unexpected(AudioError(AudioFailure::kUnknownPlayback));
    }
    // The reference survives the wait in seek(), because no other request is served and no sweep
    // runs until this call returns.
    Playback& playback = it->second;
    switch (checked->method) {
      case AudioMethod::kPause: playback.player->set_paused(true); break;
      case AudioMethod::kResume: playback.player->set_paused(false); break;
      case AudioMethod::kSetVolume:
        // Stored before gain_of reads it; later sweeps compute the gain from the same field.
        playback.volume = std::get<Volume>(checked->params).volume;
        playback.player->set_gain(gain_of(playback, options_.settings()));
        break;
      case AudioMethod::kSeek: {
        auto sought = co_await seek(playback, std::get<Seek>(checked->params).position_ms);
        if (!sought) co_return std::unexpected(std::move(sought).error());
        break;
      }
      // Status arrives here and changes nothing; play and stop have returned above.
      default: break;
    }
    // The state is read back from the player, so a seek or a new volume on a paused playback still
    // reports "paused".
    PlaybackStatus status = status_of(
        playback, playback.player->paused() ? PlaybackState::kPaused : PlaybackState::kPlaying);
    if (checked->method != AudioMethod::kStatus) send_event(playback.caller, status);
    co_return status_json(status);
  }

  // Hands the position to the player and suspends the whole worker until it answers or the
  // deadline passes. One stuck seek costs 2 s and fits within the caller's 5 s, but a request
  // queued behind three of them would wait 6 s and time out.
  asio::awaitable<std::expected<void, AudioError>> seek(Playback& playback,
                                                        std::uint64_t position_ms) {
    // With nothing queued there is nothing to move.
    if (playback.player->queued() == 0) co_return std::expected<void, AudioError>{};
    auto outcome = playback.player->seek(Millis(position_ms));
    const base::Clock& clock = *options_.clock;
    auto woke = co_await plugins::wait_any(clock, clock.now() + kSeekWait, outcome);
    if (woke == plugins::WaitResult::kTimedOut) {
      // The receiver goes away with this return, so a later answer reaches nobody.
      co_return std::unexpected(AudioError(AudioFailure::kSeek));
    }
    // Two layers to unwrap: no answer at all means the player dropped its sender, while an answer
    // may itself be a refusal with the player's own text.
    auto got = outcome.try_take();
    if (!got || !*got)
      co_return std::unexpected(AudioError(AudioFailure::kSeek, {"the output stopped"}));
    if (!**got) co_return std::unexpected(AudioError(AudioFailure::kSeek, {(**got).error()}));
    co_return std::expected<void, AudioError>{};
  }

  // Every step that can fail comes before finish(), so a failed replacement leaves the earlier
  // playback of the same id playing.
  std::expected<Json, AudioError> play(AudioRequest& request, CheckedRequest& checked) {
    auto& params = std::get<AudioPlay>(checked.params);
    const auto& caller = request.caller;
    PlaybackKey key{caller.generation, params.playback_id};
    // Replacing a live playback adds none, so it is allowed even when the plugin already has its
    // four.
    if (!playbacks_.contains(key)) {
      std::size_t same_plugin = 0;
      for (const auto& [k, p] : playbacks_) {
        if (p.caller.plugin_id == caller.plugin_id) ++same_plugin;
      }
      if (playbacks_.size() >= kTotal || same_plugin >= kPerPlugin)
        return std::unexpected(AudioError(AudioFailure::kLimit));
    }
    auto file_path = KORVEL_TRY(resolve_source(params.source, caller.plugin_dir, caller.data_dir));

    // The plugin's folders are the plugin's to fill: a FIFO there fails the request instead
    // of holding the audio worker until someone writes to it.
    base::Fd file(::open(file_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file) return std::unexpected(AudioError(AudioFailure::kFileOpen, {system_text(errno)}));
    struct stat st {};
    if (::fstat(file.get(), &st) != 0)
      return std::unexpected(AudioError(AudioFailure::kFileOpen, {system_text(errno)}));
    // The open descriptor is examined rather than the path, so the file checked is the file
    // decoded even if the name is switched meanwhile.
    if (!S_ISREG(st.st_mode))
      return std::unexpected(AudioError(AudioFailure::kFileOpen, {"not a regular file"}));
    const auto length = static_cast<std::uint64_t>(st.st_size);
    // The duplicate shares its file offset with `file`, so reading through one moves the other as
    // well.
    base::Fd copy(::fcntl(file.get(), F_DUPFD_CLOEXEC, 0));
    if (!copy) return std::unexpected(AudioError(AudioFailure::kSystem, {system_text(errno)}));
    // Decoded without looping first, even for a loop: this pass finds unusable files and yields
    // the duration.
    auto decoder = options_.output->decode(std::move(copy), length, Looping::kNo);
    if (!decoder)
      return std::unexpected(AudioError(AudioFailure::kUnsupportedFile, {decoder.error()}));
    std::optional<std::uint64_t> duration_ms;
    if (auto d = (*decoder)->duration()) duration_ms = d->count();

    // Opened after the file has proved decodable. If a later step fails, the sweep after this
    // request closes the stream again unless something else plays.
    KORVEL_TRY(open_stream());
    std::unique_ptr<Player> player = stream_->create_player();
    // Held silent until the playback it replaces has been stopped.
    player->set_paused(true);
    Playback playback{caller,      params.playback_id,        duration_ms, nullptr, params.volume,
                      params.loop, request.notification_sound};
    player->set_gain(gain_of(playback, options_.settings()));
    if (params.loop) {
      // This frees the first decoder, since the arrow reaches the unique_ptr inside the expected.
      // It must be gone before the rewind, as both descriptors share one offset.
      decoder->reset();
      if (::lseek(file.get(), 0, SEEK_SET) != 0)
        return std::unexpected(AudioError(AudioFailure::kSystem, {system_text(errno)}));
      auto looping = options_.output->decode(std::move(file), length, Looping::kYes);
      if (!looping) return std::unexpected(AudioError(AudioFailure::kLoop, {looping.error()}));
      player->append(std::move(*looping));
    } else {
      player->append(std::move(*decoder));
    }
    // Asked again because decoding and opening the device take time. The paused player is dropped
    // unheard if nobody waits any more.
    if (session_ended(caller) || !request.reply.receiver_alive())
      return std::unexpected(AudioError(AudioFailure::kCallExpired));

    finish(key, PlaybackState::kStopped);
    // Takes out the ending that finish() has just filed: a key is either live or in the history,
    // not both.
    std::erase_if(history_, [&](const auto& entry) { return entry.first == key; });
    player->set_paused(false);
    // Must precede status_of, which reads the position from the player.
    playback.player = std::move(player);
    PlaybackStatus status = status_of(playback, PlaybackState::kPlaying);
    send_event(playback.caller, status);
    playbacks_.emplace(key, std::move(playback));
    return status_json(status);
  }

  // Does nothing while a stream is open. Both members are set only after both steps succeed, so a
  // failure leaves them empty and the next play tries again.
  std::expected<void, AudioError> open_stream() {
    if (stream_) return {};
    auto device = options_.output->default_device();
    if (!device)
      return std::unexpected(AudioError(AudioFailure::kNoOutputDevice, {device.error()}));
    // The callback shares the flag and not `this`, so it touches no worker state and stays valid
    // if it outlives the worker. The next sweep does the actual teardown.
    auto failed = failed_;
    auto stream = (*device)->open_stream([failed](std::string error) {
      log::error(kTarget, "audio output failed; reconnect the device and start playback again",
                 {{"error", error}});
      failed->store(true);
    });
    if (!stream) return std::unexpected(AudioError(AudioFailure::kOutputOpen, {stream.error()}));
    device_ = std::move(*device);
    stream_ = std::move(*stream);
    return {};
  }

  void close_stream() {
    stream_.reset();
    device_.reset();
  }

  void sweep() {
    // Reads and clears in one step, so one failure is handled once and a later one is kept for the
    // next sweep.
    const bool failed = failed_->exchange(false);
    const config::AudioConfig settings = options_.settings();
    // Collected first, because finish() removes entries from the map this loop walks.
    std::vector<std::pair<PlaybackKey, PlaybackState>> ending;
    for (auto& [key, playback] : playbacks_) {
      if (failed) {
        ending.emplace_back(key, PlaybackState::kError);
      } else if (session_ended(playback.caller)) {
        ending.emplace_back(key, PlaybackState::kStopped);
      } else if (playback.player->queued() == 0) {
        // The session can end on another thread between the two checks; the ending then counts as
        // stopped rather than as played out.
        ending.emplace_back(
            key, session_ended(playback.caller) ? PlaybackState::kStopped : PlaybackState::kEnded);
      } else {
        // A changed setting becomes audible here, about 100 ms later at most while the worker is
        // idle, without anyone telling the worker.
        playback.player->set_gain(gain_of(playback, settings));
      }
    }
    for (const auto& [key, state] : ending) {
      finish(key, state, failed ? std::optional<std::string>(kOutputFailed) : std::nullopt);
    }
    if (failed || playbacks_.empty()) close_stream();
  }

  void finish(const PlaybackKey& key, PlaybackState state,
              std::optional<std::string> error = std::nullopt) {
    // The node owns the playback after it has left the map, so it can still be read and stopped
    // below.
    auto node = playbacks_.extract(key);
    if (node.empty()) return;
    Playback& playback = node.mapped();
    // The position is taken before stop(), so the report does not depend on what stopping does to
    // it.
    PlaybackStatus status = status_of(playback, state);
    status.error = std::move(error);
    playback.player->stop();
    send_event(playback.caller, status);
    // One ending per key, so a status call finds the latest rather than an older one nearer the
    // front.
    std::erase_if(history_, [&](const auto& entry) { return entry.first == key; });
    history_.emplace_back(key, std::move(status));
    while (history_.size() > kHistory) history_.pop_front();
  }

  static PlaybackStatus status_of(const Playback& playback, PlaybackState state) {
    return PlaybackStatus{
        playback.playback_id, state,           playback.player->position().count(),
        playback.duration_ms, playback.volume, playback.loop,
        std::nullopt};
  }

  static float gain_of(const Playback& playback, const config::AudioConfig& settings) {
    return playback_gain(settings, playback.caller.plugin_id, playback.volume,
                         playback.notification_sound);
  }

  // Each event goes out on its own task, so a plugin with a full outbound queue never holds
  // up the worker.
  void send_event(const plugins::PluginSessionContext& caller, const PlaybackStatus& status) {
    // The task owns copies of the caller and the finished JSON and refers to no playback. Separate
    // tasks give no order between events.
    base::spawn(
        *options_.runtime, "audio event",
        [caller, params = status_json(status)]() -> asio::awaitable<void> {
          (void)co_await plugins::notify_plugin(caller, "audio.event", params);
        },
        std::string(kTarget));
  }

  AudioReceiver requests_;
  AudioWorkerOptions options_;
  std::shared_ptr<std::atomic<bool>> failed_ = std::make_shared<std::atomic<bool>>(false);
  // Declared before the stream and the playbacks: members are destroyed in reverse, so the device
  // goes after everything that came from it.
  std::unique_ptr<OutputDevice> device_;
  std::unique_ptr<OutputStream> stream_;
  std::unordered_map<PlaybackKey, Playback, KeyHash> playbacks_;
  std::deque<std::pair<PlaybackKey, PlaybackStatus>> history_;
};

void run_worker_thread(std::shared_ptr<Worker> worker) {
  asio::io_context io;
  asio::co_spawn(io, worker->run(), [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      log::error(kTarget, "audio worker failed", {{"error", std::string_view(ex.what())}});
    }
  });
  // Blocks this thread until the worker's coroutine has ended and no work is left.
  io.run();
  log::debug(kTarget, "audio worker ended");
}

}  // namespace

float playback_gain(const config::AudioConfig& settings, std::string_view plugin_id,
                    std::uint8_t volume, NotificationSound notification_sound) {
  if (settings.muted) return 0.0f;
  std::uint32_t plugin_level = 100;
  if (auto it = settings.plugins.find(std::string(plugin_id)); it != settings.plugins.end()) {
    if (it->second.muted) return 0.0f;
    plugin_level = it->second.volume;
  }
  if (notification_sound == NotificationSound::kYes && !settings.notification_sounds) return 0.0f;
  // Three percentages multiply to at most 100 * 100 * 100 = 1,000,000, hence the divisor. Volume
  // 100, master 80 and plugin 50 give 400,000 / 1,000,000 = 0.4.
  return static_cast<float>(volume) *
         (static_cast<float>(settings.volume) * static_cast<float>(plugin_level)) / 1'000'000.0f;
}

std::expected<void, std::string> start_audio_worker(AudioReceiver requests,
                                                    AudioWorkerOptions options) {
  // Shared with the thread's function, which keeps the worker alive after this call returns.
  auto worker = std::make_shared<Worker>(std::move(requests), std::move(options));
  try {
    std::thread thread([worker] { run_worker_thread(worker); });
    pthread_setname_np(thread.native_handle(), "korvel-audio");
    // The worker ends by itself once every sender is gone; nothing waits for it at exit.
    thread.detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

asio::awaitable<AudioReply> send_audio_request(const AudioSender& queue,
                                               plugins::PluginSessionContext caller,
                                               std::string method, ParamsText params,
                                               NotificationSound notification_sound,
                                               std::shared_ptr<const base::Clock> clock) {
  auto [tx, rx] = base::make_oneshot<AudioReply>();
  // This copy keeps the queue open while the reply is awaited, so the worker does not end for want
  // of senders meanwhile.
  AudioSender sender = queue;
  auto sent = sender.try_send(AudioRequest{std::move(caller), std::move(method), std::move(params),
                                           std::move(tx), notification_sound});
  if (!sent) co_return std::unexpected(AudioError(AudioFailure::kWorkerBusy).text());
  // Returning on a timeout drops the receiver, which is how the worker later recognizes the call
  // as expired.
  auto woke = co_await plugins::wait_any(*clock, clock->now() + kReplyWait, rx);
  if (woke == plugins::WaitResult::kTimedOut)
    co_return std::unexpected(AudioError(AudioFailure::kWorkerTimedOut).text());
  auto got = rx.try_take();
  if (!got || !*got) co_return std::unexpected(AudioError(AudioFailure::kWorkerStopped).text());
  co_return std::move(**got);
}

// The tree is turned into text during the call itself and need not outlive it; `queue` is passed
// on by reference and must still exist when the returned awaitable starts.
asio::awaitable<AudioReply> send_audio_request(const AudioSender& queue,
                                               plugins::PluginSessionContext caller,
                                               std::string method, const Json& params,
                                               NotificationSound notification_sound,
                                               std::shared_ptr<const base::Clock> clock) {
  // Not a coroutine of its own: the call's arguments move straight into the one below.
  return send_audio_request(queue, std::move(caller), std::move(method), ParamsText{params.dump()},
                            notification_sound, std::move(clock));
}

}  // namespace korvel::audio
