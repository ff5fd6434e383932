/*
 * Drives the real worker thread through its real queue, with a fake output in place of the sound
 * device and a clock that moves when a test advances it. Each play creates a fake player whose
 * state records what the worker asked of it, and the tests read that state from their own thread
 * under its mutex. Replies come back through blocking calls, and notifications are collected per
 * session. Because sweeps follow requests, two probe calls are enough to know that one full sweep
 * has passed. The sender's own failures are tested against a bare queue without a worker.
 */
#include "core/audio/worker.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>

#include "core/audio/requests.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/testing.hpp"
#include "tests/support/waits.hpp"

namespace korvel::audio {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// What a fake player went through, readable from the test's thread.
struct FakePlayerState {
  // The worker's thread writes these fields while the test's thread reads them, so both sides
  // lock.
  mutable std::mutex m;
  bool paused = false;
  // No real gain is negative, so -1 shows that none has been set yet.
  float gain = -1;
  std::uint64_t position_ms = 0;
  // Nothing is really played, so the count falls when the player is stopped or when a test sets it
  // to 0.
  std::size_t queued = 0;
  bool looping = false;
  bool stopped = false;
  // Holds the senders of seeks that get no answer. Dropping one instead would end the worker's
  // wait at once as "the output stopped".
  std::vector<base::OneshotSender<SeekOutcome>> unanswered;
  testing::Changes changes;  // notified when the player stops
};

// How a player treats a seek: move and confirm, refuse with a text, or leave the worker waiting.
enum class SeekAnswer { kMove, kRefuse, kNever };

// Remembers whether it was decoded for looping, so that append can tell which of the worker's two
// decodes reached the player.
class FakeSource : public SoundSource {
 public:
  FakeSource(std::optional<Millis> d, bool looping) : duration_(d), looping_(looping) {}
  std::optional<Millis> duration() const override { return duration_; }
  bool looping() const { return looping_; }

 private:
  std::optional<Millis> duration_;
  bool looping_;
};

class FakePlayer : public Player {
 public:
  FakePlayer(std::shared_ptr<FakePlayerState> s, SeekAnswer answer)
      : s_(std::move(s)), answer_(answer) {}
  void set_paused(bool p) override {
    std::lock_guard l(s_->m);
    s_->paused = p;
  }
  bool paused() const override {
    std::lock_guard l(s_->m);
    return s_->paused;
  }
  void set_gain(float g) override {
    std::lock_guard l(s_->m);
    s_->gain = g;
  }
  Millis position() const override {
    std::lock_guard l(s_->m);
    return Millis(s_->position_ms);
  }
  std::size_t queued() const override {
    std::lock_guard l(s_->m);
    return s_->queued;
  }
  void append(std::unique_ptr<SoundSource> source) override {
    std::lock_guard l(s_->m);
    ++s_->queued;
    // The cast holds because FakeOutput::decode creates no other kind of source.
    s_->looping = static_cast<FakeSource&>(*source).looping();
  }
  // Answers before returning, except for kNever, so the worker usually finds the outcome ready.
  base::OneshotReceiver<SeekOutcome> seek(Millis position) override {
    auto [tx, rx] = base::make_oneshot<SeekOutcome>();
    std::lock_guard l(s_->m);
    switch (answer_) {
      case SeekAnswer::kMove:
        // Moved before the answer goes out, so the status built after it already shows the new
        // position.
        s_->position_ms = position.count();
        tx.send({});
        break;
      case SeekAnswer::kRefuse: tx.send(std::unexpected(std::string("not seekable"))); break;
      case SeekAnswer::kNever: s_->unanswered.push_back(std::move(tx)); break;
    }
    // A structured binding is not moved implicitly on return, so the move has to be spelled out.
    return std::move(rx);
  }
  void stop() override {
    {
      std::lock_guard l(s_->m);
      s_->stopped = true;
      s_->queued = 0;
    }
    // Notified after the lock is released, since a woken waiter checks stopped(), which takes the
    // same mutex.
    s_->changes.notify();
  }

 private:
  std::shared_ptr<FakePlayerState> s_;
  SeekAnswer answer_;
};

// An output whose files are texts: "duration <ms>", "no-duration" or anything else, which
// it refuses. Its players record what the worker asked of them.
class FakeOutput : public AudioOutput {
 public:
  // Held jointly by the output, its devices, its streams and the test, so the counters can still
  // be read after the worker has closed a stream.
  struct Shared {
    std::mutex m;
    std::vector<std::shared_ptr<FakePlayerState>> players;
    // The worker's error callback from the latest stream, kept so that a test can make the output
    // fail.
    std::function<void(std::string)> on_error;
    // Counts every opening and never falls, unlike streams_open, which drops when a stream is
    // destroyed. Together they tell a reopened stream from one that stayed open.
    int streams_opened = 0;
    int streams_open = 0;
    bool no_device = false;
    SeekAnswer seek = SeekAnswer::kMove;
  };
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();

  class Stream : public OutputStream {
   public:
    explicit Stream(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
    ~Stream() override {
      std::lock_guard l(s_->m);
      --s_->streams_open;
    }
    std::unique_ptr<Player> create_player() override {
      std::lock_guard l(s_->m);
      auto state = std::make_shared<FakePlayerState>();
      // Players are listed in the order of their creation, so players().at(0) belongs to the first
      // play that got as far as a player.
      s_->players.push_back(state);
      // The seek behaviour is fixed here, so a test must choose it before it starts the playback.
      return std::make_unique<FakePlayer>(state, s_->seek);
    }

   private:
    std::shared_ptr<Shared> s_;
  };
  class Device : public OutputDevice {
   public:
    explicit Device(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
    std::expected<std::unique_ptr<OutputStream>, std::string> open_stream(
        std::function<void(std::string)> on_error) override {
      std::lock_guard l(s_->m);
      s_->on_error = std::move(on_error);
      ++s_->streams_opened;
      ++s_->streams_open;
      return std::make_unique<Stream>(s_);
    }

   private:
    std::shared_ptr<Shared> s_;
  };

  std::expected<std::unique_ptr<OutputDevice>, std::string> default_device() override {
    std::lock_guard l(shared->m);
    // Fails before a device exists, so streams_opened does not count the attempt.
    if (shared->no_device) return std::unexpected(std::string("no sound server"));
    return std::make_unique<Device>(shared);
  }
  std::expected<std::unique_ptr<SoundSource>, std::string> decode(base::Fd file,
                                                                  std::uint64_t length,
                                                                  Looping looping) override {
    std::string text(length, '\0');
    // Reads from offset 0 whatever the descriptor's own offset is, so both decodes of a looping
    // file see the same text.
    if (::pread(file.get(), text.data(), length, 0) != static_cast<ssize_t>(length))
      return std::unexpected(std::string("short read"));
    if (text == "no-duration")
      return std::make_unique<FakeSource>(std::nullopt, looping == Looping::kYes);
    // The prefix "duration " is nine characters long, so "duration 1500" leaves "1500" to be read
    // as milliseconds.
    if (text.starts_with("duration "))
      return std::make_unique<FakeSource>(Millis(std::stoull(text.substr(9))),
                                          looping == Looping::kYes);
    return std::unexpected(std::string("not a sound"));
  }
};

// One plugin session as the worker sees it, with the notifications sent to it.
struct Session {
  plugins::PluginSessionContext context;
  plugins::OutboundReceiver outbound;

  // The params of the "audio.event" notifications that arrived so far.
  std::vector<Json> events() {
    while (auto line = outbound.try_recv()) take(*line);
    // Returns a copy of all events so far, not just the new ones; they pile up over the whole
    // test.
    return seen;
  }
  // Checks `done` on events() until it holds or `timeout` passes, again after each
  // notification that arrives.
  bool events_reach(base::Runtime& rt, const std::function<bool(const std::vector<Json>&)>& done,
                    std::chrono::milliseconds timeout = 10s) {
    // Events taken in earlier calls count too, because `done` looks at the whole collection.
    return testing::receive_until(
        rt, outbound, [this](const std::string& line) { take(line); }, [&] { return done(seen); },
        timeout);
  }
  // Notifications of other methods are dropped here, so the counts in the tests cover audio events
  // alone.
  void take(const std::string& line) {
    auto j = Json::parse(line);
    if (j.value("method", "") == "audio.event") seen.push_back(j["params"]);
  }
  std::vector<Json> seen;
};

// Owns everything the worker reaches by pointer or through `this`: the runtime, the settings and
// their mutex. The destructor therefore has to see the worker end before these members go.
struct Harness {
  testing::ScratchDir scratch;
  base::Runtime runtime;
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
  std::shared_ptr<FakeOutput> output = std::make_shared<FakeOutput>();
  // Kept apart from `output`, which the destructor lets go of first.
  std::shared_ptr<FakeOutput::Shared> fake = output->shared;
  std::mutex settings_m;
  config::AudioConfig settings;
  std::optional<AudioSender> sender;
  // Gives each session its own number, so two sessions of one plugin do not share playbacks.
  std::uint64_t next_session = 1;

  Harness() {
    auto [tx, rx] = base::make_queue<AudioRequest>(kAudioQueueCapacity);
    sender = std::move(tx);
    AudioWorkerOptions options;
    options.runtime = &runtime;
    // Called on the worker's thread, hence the lock and the copy.
    options.settings = [this] {
      std::lock_guard l(settings_m);
      return settings;
    };
    options.output = output;
    options.clock = clock;
    EXPECT_TRUE(start_audio_worker(std::move(rx), std::move(options)));
  }
  // The worker's thread is detached and cannot be joined, so the end of the output's last owner
  // stands in for the end of the thread.
  ~Harness() {
    // The worker ends once its senders are gone; it holds the output until then.
    std::weak_ptr<FakeOutput> alive = output;
    // The harness must give up its own share, or the weak pointer would never expire.
    output.reset();
    sender.reset();
    // Polls: the worker lets the output go as it ends, and nothing announces that.
    EXPECT_TRUE(testing::eventually([&] { return alive.expired(); }));
  }

  void set(const std::function<void(config::AudioConfig&)>& change) {
    std::lock_guard l(settings_m);
    change(settings);
  }

  // Creates a session with three sources in its plugin folder: one with a length of 1500 ms, one
  // without a length and one the fake output refuses.
  std::unique_ptr<Session> session(const std::string& plugin_id) {
    auto [client, outbound] = plugins::make_rpc_client();
    fs::path dir = scratch / "plugins" / plugin_id;
    fs::create_directories(dir);
    testing::write_file(dir / "a.wav", "duration 1500");
    testing::write_file(dir / "b.wav", "no-duration");
    testing::write_file(dir / "bad.wav", "text");
    plugins::PluginSessionContext context{plugin_id,
                                          dir,
                                          scratch / "data" / plugin_id,
                                          {},
                                          plugins::PluginSessionHandle{{}, client},
                                          next_session++};
    return std::make_unique<Session>(Session{std::move(context), std::move(outbound), {}});
  }

  // Waits for the reply on the real clock, the default, so advancing the manual clock cannot make
  // the call time out.
  AudioReply call(Session& s, std::string method, Json params,
                  NotificationSound sound = NotificationSound::kNo) {
    return testing::block_on(
        runtime, [&]() { return send_audio_request(*sender, s.context, method, params, sound); });
  }
  std::string error_of(Session& s, std::string method, Json params) {
    auto r = call(s, std::move(method), std::move(params));
    // The prefix makes an unexpected success show up as a readable mismatch instead of an empty
    // text.
    return r ? "ok: " + r->dump() : r.error();
  }
  Json play(Session& s, std::string id, std::string file = "a.wav", Json extra = Json::object()) {
    Json params = {{"playbackId", id}, {"source", {{"root", "plugin"}, {"path", file}}}};
    // Adds to the basic params or overrides them, for instance with a volume or a loop.
    params.update(extra);
    auto r = call(s, "audio.play", params);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }
  std::vector<std::shared_ptr<FakePlayerState>> players() {
    // Copies the list under the lock; the states behind it are shared, so the test sees later
    // changes.
    std::lock_guard l(fake->m);
    return fake->players;
  }
  // Moves the clock past one sweep period and waits until the worker swept.
  void sweep(Session& probe) {
    // The probes name an id that nothing plays, so they are refused, leave the playbacks alone and
    // announce nothing. Each refusal logs a warning, which matters to a test that counts those.
    clock->advance(100ms);
    // Every request is followed by a sweep, so the reply to the second probe comes after
    // at least one sweep that started once the clock had moved.
    (void)call(probe, "audio.status", {{"playbackId", "probe"}});
    (void)call(probe, "audio.status", {{"playbackId", "probe"}});
  }
};

float gain_of(const std::shared_ptr<FakePlayerState>& p) {
  std::lock_guard l(p->m);
  return p->gain;
}
bool stopped(const std::shared_ptr<FakePlayerState>& p) {
  std::lock_guard l(p->m);
  return p->stopped;
}

// Follows one playback through every method and checks the reply, the player's state and the event
// for each step.
TEST(AudioWorker, PlaybackLifecycleAnswersAndAnnounces) {
  Harness h;
  auto s = h.session("demo");
  Json playing = h.play(*s, "p1", "a.wav", {{"volume", 40}});
  // The JSON object keeps its keys sorted, so the text can be compared as a whole.
  EXPECT_EQ(playing.dump(), R"({"durationMs":1500,"loop":false,"playbackId":"p1","positionMs":0,)"
                            R"("state":"playing","volume":40})");
  auto player = h.players().at(0);
  // Volume 40 with master and plugin at 100 gives 400,000 / 1,000,000 = 0.4.
  EXPECT_FLOAT_EQ(gain_of(player), 0.4f);

  auto paused = h.call(*s, "audio.pause", {{"playbackId", "p1"}});
  ASSERT_TRUE(paused);
  EXPECT_EQ((*paused)["state"], "paused");
  // A seek leaves a paused playback paused.
  auto sought = h.call(*s, "audio.seek", {{"playbackId", "p1"}, {"positionMs", 700}});
  ASSERT_TRUE(sought);
  EXPECT_EQ((*sought)["state"], "paused");
  EXPECT_EQ((*sought)["positionMs"], 700);
  auto resumed = h.call(*s, "audio.resume", {{"playbackId", "p1"}});
  ASSERT_TRUE(resumed);
  EXPECT_EQ((*resumed)["state"], "playing");
  auto louder = h.call(*s, "audio.setVolume", {{"playbackId", "p1"}, {"volume", 80}});
  ASSERT_TRUE(louder);
  EXPECT_EQ((*louder)["volume"], 80);
  EXPECT_FLOAT_EQ(gain_of(player), 0.8f);
  auto status = h.call(*s, "audio.status", {{"playbackId", "p1"}});
  ASSERT_TRUE(status);
  // Nothing moves the fake position by itself, so the status repeats the last answer exactly,
  // still at 700 ms.
  EXPECT_EQ(*status, *louder);

  auto stop = h.call(*s, "audio.stop", {{"playbackId", "p1"}});
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->dump(), R"({"playbackId":"p1","state":"stopped"})");
  EXPECT_TRUE(stopped(player));
  // The playback has left the live table by now, so this answer comes from the history.
  auto final_status = h.call(*s, "audio.status", {{"playbackId", "p1"}});
  ASSERT_TRUE(final_status);
  EXPECT_EQ((*final_status)["state"], "stopped");

  // Every method but status announced its outcome: play, pause, seek, resume, setVolume
  // and the final stop.
  ASSERT_TRUE(s->events_reach(h.runtime, [](const auto& events) { return events.size() == 6; }));
  std::vector<std::string> states;
  for (const auto& e : s->events()) states.push_back(e["state"]);
  // Each event travels on its own task, so only the set is fixed.
  std::sort(states.begin(), states.end());
  // Pause and the seek report "paused"; play, resume and setVolume report "playing"; the stop adds
  // the sixth.
  EXPECT_EQ(states, (std::vector<std::string>{"paused", "paused", "playing", "playing", "playing",
                                              "stopped"}));

  // Stopping what is gone answers the same and announces nothing.
  auto again = h.call(*s, "audio.stop", {{"playbackId", "p1"}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->dump(), R"({"playbackId":"p1","state":"stopped"})");
  auto never = h.call(*s, "audio.stop", {{"playbackId", "never"}});
  ASSERT_TRUE(never);
  h.sweep(*s);
  // Still six after a further sweep: neither the repeated stop nor the one for an unknown id sent
  // an event.
  EXPECT_EQ(s->events().size(), 6u);
}

// Each refused request must name its cause, log one warning and leave the playback that was there
// before untouched.
TEST(AudioWorker, FailuresKeepStateAndNameTheirCause) {
  Harness h;
  auto s = h.session("demo");
  auto other = h.session("other");
  // The source without a length makes the null duration checked at the end possible.
  h.play(*s, "p", "b.wav");
  const std::string unknown = "unknown playbackId for this plugin session; start playback first";
  // The first two cases try to replace the live "p"; the next two reach for it from another
  // session; the last two name an id that never played.
  struct Case {
    Session* session;
    std::string method;
    Json params;
    std::string expected;
  } cases[] = {
      {s.get(),
       "audio.play",
       {{"playbackId", "p"}, {"source", {{"root", "plugin"}, {"path", "missing.wav"}}}},
       "audio source file does not exist"},
      {s.get(),
       "audio.play",
       {{"playbackId", "p"}, {"source", {{"root", "plugin"}, {"path", "bad.wav"}}}},
       "unsupported or corrupt audio file; use WAV, MP3, Ogg/Vorbis or FLAC: not a sound"},
      {other.get(), "audio.pause", {{"playbackId", "p"}}, unknown},
      {other.get(), "audio.status", {{"playbackId", "p"}}, unknown},
      {s.get(), "audio.pause", {{"playbackId", "q"}}, unknown},
      {s.get(), "audio.seek", {{"playbackId", "q"}, {"positionMs", 1}}, unknown},
  };
  // Begins after the successful play, so it collects the warnings of the cases alone.
  testing::CaptureLogs logs;
  for (const auto& c : cases) {
    EXPECT_EQ(h.error_of(*c.session, c.method, c.params), c.expected) << c.method;
  }
  auto warned = logs.with_message("audio request failed; check source and output device");
  // The worker logs before it replies, so all the warnings are in by the time the last call
  // returns, in the order of the cases.
  ASSERT_EQ(warned.size(), std::size(cases));
  EXPECT_EQ(warned[0].field("plugin"), "demo");
  EXPECT_EQ(warned[0].field("method"), "audio.play");
  EXPECT_EQ(warned[0].field("error"), "audio source file does not exist");
  // The failed replacements left the first playback playing.
  auto status = h.call(*s, "audio.status", {{"playbackId", "p"}});
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["state"], "playing");
  EXPECT_TRUE((*status)["durationMs"].is_null());
  // No replacement got as far as stopping the player of the first playback.
  EXPECT_FALSE(stopped(h.players().at(0)));
}

// Reusing a live id is allowed at the limit, ends the earlier sound and announces that once.
TEST(AudioWorker, ReplacementStopsTheFirstWithoutCountingAgainstTheLimit) {
  Harness h;
  auto s = h.session("demo");
  for (auto id : {"a", "b", "c", "d"}) h.play(*s, id);
  // With four playing, a fifth id would be refused; "a" is already among them and takes its own
  // place.
  Json second = h.play(*s, "a", "b.wav", {{"loop", true}});
  EXPECT_EQ(second["loop"], true);
  auto players = h.players();
  // Four first plays and the replacement each created a player, so the replacement's is at index
  // 4.
  ASSERT_EQ(players.size(), 5u);
  EXPECT_TRUE(stopped(players[0]));
  {
    std::lock_guard l(players[4]->m);
    // The source appended came from the second, looping decode and not from the one that read the
    // duration.
    EXPECT_TRUE(players[4]->looping);
  }
  ASSERT_TRUE(s->events_reach(h.runtime, [](const auto& events) {
    return std::count_if(events.begin(), events.end(), [](const Json& e) {
             return e["playbackId"] == "a" && e["state"] == "stopped";
           }) == 1;
  }));
}

// Fills the limit of one plugin first and then the total, and checks that a stop frees a place in
// both.
TEST(AudioWorker, LimitsCountEveryPlaybackOfAPluginAndPopupSounds) {
  Harness h;
  const std::string limit =
      "audio limit reached (4 per plugin, 32 total); stop another playback first";
  // Two sessions of one plugin share its four.
  auto first = h.session("demo");
  auto second = h.session("demo");
  h.play(*first, "a");
  h.play(*first, "b");
  // The same id as in the first session, yet a playback of its own, because the session is part of
  // the key.
  h.play(*second, "a");
  // The popup sound is the plugin's fourth playback, which shows that popups take a place like any
  // other.
  auto popup =
      h.call(*second, "audio.play",
             {{"playbackId", "popup-1"}, {"source", {{"root", "plugin"}, {"path", "a.wav"}}}},
             NotificationSound::kYes);
  ASSERT_TRUE(popup) << popup.error();
  EXPECT_EQ(h.error_of(*first, "audio.play",
                       {{"playbackId", "e"}, {"source", {{"root", "plugin"}, {"path", "a.wav"}}}}),
            limit);
  // 32 in all: seven more plugins with four each, then a ninth is refused.
  std::vector<std::unique_ptr<Session>> sessions;
  // Four from "demo" and 7 * 4 = 28 from these make exactly 32.
  for (int p = 0; p < 7; ++p) {
    sessions.push_back(h.session("plugin" + std::to_string(p)));
    for (int i = 0; i < 4; ++i) h.play(*sessions.back(), "x" + std::to_string(i));
  }
  auto ninth = h.session("ninth");
  // This plugin has nothing playing, so the refusal can come only from the total.
  EXPECT_EQ(h.error_of(*ninth, "audio.play",
                       {{"playbackId", "x"}, {"source", {{"root", "plugin"}, {"path", "a.wav"}}}}),
            limit);
  // Stopping one makes room.
  ASSERT_TRUE(h.call(*first, "audio.stop", {{"playbackId", "a"}}));
  h.play(*ninth, "x");
}

// Ending 65 playbacks pushes the first one out of a history of 64.
TEST(AudioWorker, HistoryKeepsTheLastSixtyFourEndings) {
  Harness h;
  auto s = h.session("demo");
  for (int i = 0; i < 65; ++i) {
    std::string id = "p" + std::to_string(i);
    h.play(*s, id);
    ASSERT_TRUE(h.call(*s, "audio.stop", {{"playbackId", id}}));
  }
  // p0 to p64 have ended; with the last one filed, p0 is dropped and p1 is the oldest left.
  EXPECT_EQ(h.error_of(*s, "audio.status", {{"playbackId", "p0"}}),
            "unknown playbackId for this plugin session; start playback first");
  auto kept = h.call(*s, "audio.status", {{"playbackId", "p1"}});
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)["state"], "stopped");
  // A new playback under an ended id is active again, not its old ending.
  h.play(*s, "p64");
  auto active = h.call(*s, "audio.status", {{"playbackId", "p64"}});
  ASSERT_TRUE(active);
  // The live table is asked before the history.
  EXPECT_EQ((*active)["state"], "playing");
}

// Changes the settings under two running playbacks and expects each change to arrive with the next
// sweep, without any request from the plugin.
TEST(AudioWorker, GainFollowsTheSettingsEverySweep) {
  Harness h;
  auto s = h.session("demo");
  h.play(*s, "music");
  auto popup =
      h.call(*s, "audio.play",
             {{"playbackId", "popup-1"}, {"source", {{"root", "plugin"}, {"path", "a.wav"}}}},
             NotificationSound::kYes);
  ASSERT_TRUE(popup);
  auto music = h.players().at(0);
  auto chime = h.players().at(1);
  // Each step changes the settings left by the one before, so their order matters: the plugin's 50
  // from the third step still counts in the last.
  struct Step {
    std::function<void(config::AudioConfig&)> change;
    float music;
    float chime;
    const char* why;
  } steps[] = {
      {[](config::AudioConfig& c) { c.muted = true; }, 0, 0, "master mute"},
      {[](config::AudioConfig& c) { c.muted = false; }, 1, 1, "unmuted"},
      {[](config::AudioConfig& c) {
         // Volume 50 and muted: the mute wins now, and the 50 shows once the next step lifts it.
         c.plugins["demo"] = {50, true};
       },
       0, 0, "plugin muted"},
      {[](config::AudioConfig& c) { c.plugins["demo"].muted = false; }, 0.5f, 0.5f,
       "plugin at half"},
      {[](config::AudioConfig& c) { c.notification_sounds = false; }, 0.5f, 0, "popups off"},
      {[](config::AudioConfig& c) {
         c.notification_sounds = true;
         // Volume 100, master 50 and plugin 50 give 250,000 / 1,000,000 = 0.25 for both sounds.
         c.volume = 50;
       },
       0.25f, 0.25f, "master at half too"},
  };
  for (const auto& step : steps) {
    h.set(step.change);
    // The gain on the players changes during the sweep, not when the settings are written.
    h.sweep(*s);
    EXPECT_FLOAT_EQ(gain_of(music), step.music) << step.why;
    EXPECT_FLOAT_EQ(gain_of(chime), step.chime) << step.why;
  }
  // A muted popup sound still plays on and counts.
  EXPECT_FALSE(stopped(chime));
}

// Checks the arithmetic directly, without a worker.
TEST(AudioWorker, GainFormula) {
  config::AudioConfig c;
  c.volume = 80;
  c.plugins["p"] = {50, false};
  // 100 * 80 * 50 = 400,000, which makes 0.4.
  EXPECT_FLOAT_EQ(playback_gain(c, "p", 100, NotificationSound::kNo), 0.4f);
  // A plugin without an entry counts as 100: 25 * 80 * 100 = 200,000, which makes 0.2.
  EXPECT_FLOAT_EQ(playback_gain(c, "q", 25, NotificationSound::kYes), 0.2f);
  EXPECT_FLOAT_EQ(playback_gain(config::AudioConfig{}, "q", 100, NotificationSound::kNo), 1.0f);
  // A level of 0 silences the plugin without the mute being set.
  c.plugins["p"].volume = 0;
  EXPECT_FLOAT_EQ(playback_gain(c, "p", 100, NotificationSound::kNo), 0.0f);
}

// A cancelled session and a source that has run out are both found by the sweep, without a request
// about either of them.
TEST(AudioWorker, EndedSessionAndEndedSourcesFinishWithinASweep) {
  Harness h;
  // A separate session for the probe calls, so they depend neither on the cancelled one nor on the
  // one whose events are checked.
  auto probe = h.session("probe");
  auto s = h.session("demo");
  auto t = h.session("other");
  h.play(*s, "a");
  h.play(*t, "b");
  auto a = h.players().at(0);
  auto b = h.players().at(1);
  s->context.handle.stop.cancel();
  {
    std::lock_guard l(b->m);
    b->queued = 0;  // its source played to the end
  }
  // Wakes the worker from its 100 ms wait; the two waits below return when the players are
  // stopped.
  h.clock->advance(100ms);
  ASSERT_TRUE(a->changes.wait_for([&] { return stopped(a); }, 10s));
  ASSERT_TRUE(b->changes.wait_for([&] { return stopped(b); }, 10s));
  // A source that ran out is reported as "ended", not "stopped".
  ASSERT_TRUE(t->events_reach(h.runtime, [](const auto& events) {
    return !events.empty() && events.back()["state"] == "ended";
  }));
  auto ended = h.call(*t, "audio.status", {{"playbackId", "b"}});
  ASSERT_TRUE(ended);
  EXPECT_EQ((*ended)["state"], "ended");
  // Nothing plays, so the stream is closed.
  h.sweep(*probe);
  std::lock_guard l(h.fake->m);
  // The stream's destructor lowers the count, so 0 means that the worker let the stream go.
  EXPECT_EQ(h.fake->streams_open, 0);
}

// An error from the output ends the playbacks of all sessions with the same text, closes the
// stream and leaves the worker ready to open a new one.
TEST(AudioWorker, OutputFailureEndsEveryPlaybackAndTheNextPlayReopens) {
  Harness h;
  auto s = h.session("demo");
  auto t = h.session("other");
  h.play(*s, "a");
  h.play(*t, "b");
  testing::CaptureLogs logs;
  std::function<void(std::string)> on_error;
  {
    std::lock_guard l(h.fake->m);
    // Copied under the lock, because the worker's thread stored it there.
    on_error = h.fake->on_error;
  }
  // Plays the part of the output. The callback logs at once, so the log can be checked before any
  // sweep, but the playbacks end only when the sweep sees the flag.
  on_error("connection to the sound server lost");
  auto logged =
      logs.with_message("audio output failed; reconnect the device and start playback again");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].field("error"), "connection to the sound server lost");
  h.sweep(*s);
  const std::string text = "output device failed; start playback again after reconnecting";
  for (auto* session : {s.get(), t.get()}) {
    ASSERT_TRUE(session->events_reach(h.runtime, [](const auto& events) {
      return !events.empty() && events.back()["state"] == "error";
    }));
    EXPECT_EQ(session->events().back()["error"], text);
  }
  auto status = h.call(*s, "audio.status", {{"playbackId", "a"}});
  ASSERT_TRUE(status);
  // The history keeps the error text, so a plugin that missed the event can still learn the cause.
  EXPECT_EQ((*status)["error"], text);
  {
    std::lock_guard l(h.fake->m);
    EXPECT_EQ(h.fake->streams_open, 0);
    // The next play has to look for a device again, because the failed one was closed.
    h.fake->no_device = true;
  }
  EXPECT_EQ(h.error_of(*s, "audio.play",
                       {{"playbackId", "a"}, {"source", {{"root", "plugin"}, {"path", "a.wav"}}}}),
            "no default audio output is available; connect an output device and retry: no sound "
            "server");
  {
    std::lock_guard l(h.fake->m);
    h.fake->no_device = false;
  }
  h.play(*s, "a");
  std::lock_guard l(h.fake->m);
  // The first play and this last one opened a stream; the attempt without a device did not get
  // that far.
  EXPECT_EQ(h.fake->streams_opened, 2);
  EXPECT_EQ(h.fake->streams_open, 1);
}

// A player that stays silent may hold up the worker for the length of the seek's wait and no
// longer.
TEST(AudioWorker, SeekThatTheOutputNeverAnswersGivesUpAfterTwoSeconds) {
  Harness h;
  {
    std::lock_guard l(h.fake->m);
    // Set before the play below, since a player takes over this setting when it is created.
    h.fake->seek = SeekAnswer::kNever;
  }
  auto s = h.session("demo");
  h.play(*s, "a");
  auto rx = std::make_shared<std::optional<AudioReply>>();
  std::mutex m;
  const Json params = {{"playbackId", "a"}, {"positionMs", 10}};
  // Runs as a task, because the test's thread must advance the clock while the call is still
  // waiting.
  auto task = base::spawn(h.runtime, "seek", [&, rx]() -> boost::asio::awaitable<void> {
    // Uses the manual clock for the reply as well, unlike Harness::call, so both deadlines are
    // under the test's control.
    auto r = co_await send_audio_request(*h.sender, s->context, "audio.seek", params,
                                         NotificationSound::kNo, h.clock);
    std::lock_guard l(m);
    *rx = std::move(r);
  });
  // The worker waits on the clock for the output: one alarm for the seek's deadline, one
  // for the reply's. Polls: an alarm set on the manual clock announces itself to no waiter.
  ASSERT_TRUE(testing::eventually([&] {
    std::lock_guard l(h.players().at(0)->m);
    return !h.players().at(0)->unanswered.empty() && h.clock->pending_alarms() == 2;
  }));
  // Reaches the seek's deadline of 2 s but not the reply's 5 s, so the caller gets the seek's own
  // error and not a timeout.
  h.clock->advance(2s);
  ASSERT_TRUE(task.wait_blocking(10s));
  ASSERT_TRUE(rx->has_value());
  {
    std::lock_guard l(m);
    ASSERT_FALSE(**rx);
    // No cause follows the text, which tells this timeout from a refusal or a dropped answer.
    EXPECT_EQ((**rx).error(), "this source could not seek to the requested position");
  }
  // The worker serves the next call, and the playback goes on.
  auto status = h.call(*s, "audio.status", {{"playbackId", "a"}});
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["state"], "playing");
}

// A refusal passes the player's text on to the caller and leaves the playback running.
TEST(AudioWorker, RefusedSeekKeepsPlaying) {
  Harness h;
  {
    std::lock_guard l(h.fake->m);
    h.fake->seek = SeekAnswer::kRefuse;
  }
  auto s = h.session("demo");
  h.play(*s, "a");
  EXPECT_EQ(h.error_of(*s, "audio.seek", {{"playbackId", "a"}, {"positionMs", 10}}),
            "this source could not seek to the requested position: not seekable");
  EXPECT_FALSE(stopped(h.players().at(0)));
}

// Two kinds of dead call, one whose caller dropped its receiver and one whose session was
// cancelled, must be turned away before anything plays.
TEST(AudioWorker, ExpiredOrEndedCallsPlayNothing) {
  Harness h;
  auto s = h.session("demo");
  // A caller that stopped waiting before the worker took the request.
  auto [tx, rx] = base::make_oneshot<AudioReply>();
  { auto gone = std::move(rx); }
  // Queued by hand, because send_audio_request would hold on to the receiver while it waits.
  ASSERT_TRUE(h.sender->try_send(
      AudioRequest{s->context,
                   "audio.play",
                   {R"({"playbackId": "a", "source": {"root": "plugin", "path": "a.wav"}})"},
                   std::move(tx)}));
  auto ended = h.session("ended");
  ended->context.handle.stop.cancel();
  // The method does not exist either, yet the error speaks of the ended session: that is checked
  // first.
  EXPECT_EQ(h.error_of(*ended, "audio.nonsense", Json::object()),
            "audio request belongs to an ended session or expired call");
  // The first request was queued ahead of the one just answered, so both have been dealt with by
  // now.
  EXPECT_TRUE(h.players().empty());
}

// Covers the four ways a sender can go without a worker's answer: a reply that never comes, a full
// queue, a dropped request and a closed queue.
TEST(AudioWorker, SenderReportsABusyOrVanishedWorker) {
  base::Runtime runtime;
  auto clock = std::make_shared<base::ManualClock>();
  auto [client, outbound] = plugins::make_rpc_client();
  plugins::PluginSessionContext caller{"demo", "/", "/", {}, {{}, client}, 1};
  // No worker takes from this queue: the first request waits in it and runs out of time,
  // the second finds it full.
  auto [tx, rx] = base::make_queue<AudioRequest>(1);
  const Json params = {{"playbackId", "a"}};
  // Captures its own copy of the sender; `params` and `caller` are used by reference and outlive
  // every call.
  auto send = [&, sender = tx]() {
    return send_audio_request(sender, caller, "audio.status", params, NotificationSound::kNo,
                              clock);
  };
  std::optional<AudioReply> waited;
  std::mutex m;
  auto waits = base::spawn(runtime, "waits", [&]() -> boost::asio::awaitable<void> {
    auto r = co_await send();
    std::lock_guard l(m);
    waited = std::move(r);
  });
  // Polls here and below: a request landing in a queue nobody takes from, and an alarm set
  // on the manual clock, announce themselves to no waiter.
  ASSERT_TRUE(testing::eventually([&] { return rx.size() == 1 && clock->pending_alarms() == 1; }));
  // The first request still fills the only place, so this one fails at once without waiting on the
  // clock.
  EXPECT_EQ(testing::block_on(runtime, send).error(),
            "audio worker is busy or unavailable; retry later");
  // The sender waits 5 s for a reply; this reaches the deadline exactly.
  clock->advance(5s);
  ASSERT_TRUE(waits.wait_blocking(10s));
  ASSERT_TRUE(waited.has_value());
  EXPECT_EQ(waited->error(), "audio worker timed out; query playback status before retrying");

  // A worker that drops a request unanswered, then goes away.
  (void)rx.try_recv();
  // The expired request has just been taken out, so there is room for this one.
  std::optional<AudioReply> dropped;
  auto drops = base::spawn(runtime, "dropped", [&]() -> boost::asio::awaitable<void> {
    auto r = co_await send();
    std::lock_guard l(m);
    dropped = std::move(r);
  });
  ASSERT_TRUE(testing::eventually([&] { return rx.size() == 1; }));
  (void)rx.try_recv();
  // Dropping the request destroyed its reply sender, which wakes the caller with the clock
  // standing still.
  ASSERT_TRUE(drops.wait_blocking(10s));
  ASSERT_TRUE(dropped.has_value());
  EXPECT_EQ(dropped->error(), "audio worker stopped");
  { auto closed = std::move(rx); }
  // With the receiver gone the queue is closed, and the sender reports that in the same words as a
  // full one.
  EXPECT_EQ(testing::block_on(runtime, send).error(),
            "audio worker is busy or unavailable; retry later");
}

}  // namespace
}  // namespace korvel::audio
