// Plugin popups on the real korvel: a Python plugin's popup shows in the notifications window,
// the plugin learns it was shown, its sound plays once on a private sound server, it expires
// after its lifetime, and switching popups off takes the rest away. A second plugin that
// stopped reading its input the whole time holds none of this up.
#include <sndfile.h>

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/support/display_windows.hpp"
#include "tests/support/korvel_desktop.hpp"
#include "tests/support/sound_server.hpp"
#include "tests/support/waits.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// Shows the popups its folder's file "popups" names: "greeting" a popup with a sound and a
// lifetime and a plain render popup with a lifetime, "sticky" a popup without one. Where the
// stuck plugin is installed it first waits (at most a minute) until that plugin's input is
// full. Logs every popup event and the answers.
constexpr std::string_view kHerald = R"(# /// script
# dependencies = []
# ///
import time

from korvel_sdk import Plugin

app = Plugin()


@app.popups.on_event
def popup_event(event):
    app.log("popup event", **event)


@app.on_ready
def ready():
    app.render("main", "tile", "Herald")
    jammed = app.data_dir.parent / "stuck" / "jammed"
    deadline = time.monotonic() + 60
    while (app.plugin_dir.parent / "stuck").exists() and not jammed.exists() and time.monotonic() < deadline:
        time.sleep(0.1)
    app.log("stuck plugin jammed", jammed=jammed.exists())
    wanted = (app.plugin_dir / "popups").read_text().split()
    if "greeting" in wanted:
        greeting = app.popups.show("main", "greeting", "<p>Greetings from the herald</p>",
                                   ttl_ms=15000, sound={"root": "plugin", "path": "tone.wav"})
        app.log("show answer", popup="greeting", **greeting)
        app.render("main", "popup", "<p>A passing render</p>", ttl_ms=15000)
    if "sticky" in wanted:
        sticky = app.popups.show("main", "sticky", "<p>A sticky note</p>")
        app.log("show answer", popup="sticky", **sticky)


app.run()
)";

// Answers initialize and never reads its input again; floods korvel with calls whose answers
// fill that input, and marks its data folder once the pipe holds more than half of what it
// can (not its plugin folder, whose change would start it again).
constexpr std::string_view kStuck = R"(# /// script
# dependencies = []
# ///
import fcntl
import json
import os
import struct
import sys
import termios
import threading
import time

first = json.loads(sys.stdin.readline())
sys.stdout.write(json.dumps({"jsonrpc": "2.0", "id": first["id"], "result": {"commands": []}}) + "\n")
sys.stdout.flush()


def waiting_input():
    return struct.unpack("i", fcntl.ioctl(0, termios.FIONREAD, b"\0\0\0\0"))[0]


def flood():
    for n in range(6000):
        sys.stdout.write(json.dumps({"jsonrpc": "2.0", "id": n, "method": "ui.popup.dismiss",
                                     "params": {"tileId": "main", "popupId": "nothing"}}) + "\n")
        sys.stdout.flush()


threading.Thread(target=flood, daemon=True).start()
deadline = time.monotonic() + 60
while waiting_input() < 32768 and time.monotonic() < deadline:
    time.sleep(0.05)
if waiting_input() >= 32768:
    data = os.environ["KORVEL_PLUGIN_DATA_DIR"]
    os.makedirs(data, exist_ok=True)
    open(os.path.join(data, "jammed"), "w").close()
sys.stderr.write("input waiting: %d bytes\n" % waiting_input())
sys.stderr.flush()
while True:
    time.sleep(3600)
)";

// Listens to the sink the whole time and counts the loud tenths of a second it hears.
class Listener {
 public:
  explicit Listener(testing::SinkRecorder& recorder)
      : thread_([this, &recorder] {
          while (!stop_) {
            double peak = recorder.peak();
            if (peak < 0) break;
            if (peak > 0.05) {
              ++loud_;
              changes_.notify();
            }
          }
        }) {}
  ~Listener() {
    stop_ = true;
    thread_.join();
  }
  int loud_tenths() const { return loud_; }
  bool heard(std::chrono::milliseconds timeout) const {
    return changes_.wait_for([this] { return loud_ > 0; }, timeout);
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> loud_{0};
  testing::Changes changes_;
  std::thread thread_;
};

// The fields of the herald's popup events for `popup`, in order.
std::vector<Json> events_of(const fs::path& log, std::string_view popup) {
  std::vector<Json> out;
  for (auto& entry : testing::plugin_log_entries(log, "popup event"))
    if (entry["fields"]["popupId"] == popup) out.push_back(entry["fields"]);
  return out;
}

bool has_event(const fs::path& log, std::string_view popup, std::string_view state,
               std::string_view reason) {
  for (const auto& e : events_of(log, popup))
    if (e["state"] == state && e["reason"] == reason) return true;
  return false;
}

class DesktopPopups : public testing::KorvelDesktop {
 protected:
  // Starts korvel with the herald showing `popups` (and the stuck plugin when asked) and
  // accepts the terms.
  void start(std::string_view popups, bool with_stuck) {
    ASSERT_TRUE(sound_.start());
    recorder_.emplace(sound_);
    ASSERT_TRUE(recorder_->hears_silence());
    listener_.emplace(*recorder_);
    config_ = test_config();
    write_config(config_);
    const fs::path plugins = plugins_dir();
    if (with_stuck) testing::add_python_plugin(plugins, {"stuck", "stuck", kStuck});
    testing::add_python_plugin(plugins, {"herald", "herald", kHerald});
    testing::write_file(plugins / "herald/popups", std::string(popups));
    ASSERT_TRUE(testing::write_tone(plugins / "herald/tone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    ASSERT_NO_FATAL_FAILURE(start_korvel({"PULSE_SERVER=" + sound_.address()}));
    log_ = korvel_->data_root() / "logs/plugin-herald.log";
    ASSERT_TRUE(testing::wait_for_files(
        log_.parent_path(),
        [&] { return !testing::plugin_log_entries(log_, "stuck plugin jammed").empty(); }, 90s))
        << testing::read_file(log_) << korvel_->log();
  }

  testing::PageResult shows(const std::string& text) {
    return testing::wait_for_texts(bus_, display_.env(), {text}, 60s);
  }

  testing::SoundServer sound_{home_ / "sound"};
  std::optional<testing::SinkRecorder> recorder_;
  std::optional<Listener> listener_;
  Json config_;
  fs::path log_;
};

TEST_F(DesktopPopups, APopupIsShownHeardOnceAndExpiresWhileAnotherPluginIsStuck) {
  ASSERT_NO_FATAL_FAILURE(start("greeting", true));
  // The other plugin's input really is full while the herald's popups go through.
  EXPECT_EQ(testing::plugin_log_entries(log_, "stuck plugin jammed")[0]["fields"]["jammed"], true)
      << testing::read_file(korvel_->data_root() / "logs/plugin-stuck.log");

  // The popup is on screen, its plugin hears that it was shown, and its sound plays.
  // Both in one look: each lives only 15 s, and a look of its own per text can start after
  // the first has gone on a busy machine.
  auto shown = testing::wait_for_texts(bus_, display_.env(),
                                       {"Greetings from the herald", "A passing render"}, 60s);
  ASSERT_TRUE(shown.ok) << shown.tree << testing::read_file(log_) << korvel_->log();
  ASSERT_TRUE(testing::wait_for_files(
      log_.parent_path(), [&] { return has_event(log_, "greeting", "shown", "surface"); }, 30s))
      << testing::read_file(log_);
  EXPECT_TRUE(listener_->heard(30s)) << korvel_->log();

  // Both go after their lifetime, and the plugin hears it of its own.
  auto expired = testing::wait_until_gone(bus_, display_.env(),
                                          {"Greetings from the herald", "A passing render"}, 60s);
  ASSERT_TRUE(expired.ok) << expired.tree;
  ASSERT_TRUE(testing::wait_for_files(
      log_.parent_path(), [&] { return has_event(log_, "greeting", "expired", "surface"); }, 30s))
      << testing::read_file(log_);
  EXPECT_EQ(events_of(log_, "greeting").size(), 2u) << testing::read_file(log_);
  // The sound is one second of tone, played once: a second playing would give twice that.
  EXPECT_LE(listener_->loud_tenths(), 15);
}

TEST_F(DesktopPopups, SwitchingPopupsOffTakesAStickyPopupAway) {
  ASSERT_NO_FATAL_FAILURE(start("sticky", false));
  auto shown = shows("A sticky note");
  ASSERT_TRUE(shown.ok) << shown.tree << testing::read_file(log_) << korvel_->log();
  ASSERT_TRUE(testing::wait_for_files(
      log_.parent_path(), [&] { return has_event(log_, "sticky", "shown", "surface"); }, 30s))
      << testing::read_file(log_);

  config_["popups"]["enabled"] = false;
  testing::write_file(config_file_, config_.dump(2) + "\n");
  auto removed = testing::wait_until_gone(bus_, display_.env(), {"A sticky note"}, 60s);
  ASSERT_TRUE(removed.ok) << removed.tree;
  ASSERT_TRUE(testing::wait_for_files(
      log_.parent_path(), [&] { return has_event(log_, "sticky", "suppressed", "disabled"); }, 30s))
      << testing::read_file(log_);
}

// The notifications window as the desktop sees it: mapped and where, or none while unmapped.
std::optional<testing::WindowGeometry> notifications_window(
    const testing::VirtualDisplay& display) {
  std::istringstream ids(testing::run_on_display(
      display, "xdotool search --onlyvisible --name '^korvel notifications$'"));
  std::string id;
  if (!std::getline(ids, id) || id.empty()) return std::nullopt;
  return testing::window_geometry(display, id);
}

bool inside(const testing::ScreenBox& box, const testing::WindowGeometry& window) {
  return box.x >= window.x && box.y >= window.y && box.x + box.width <= window.x + window.width &&
         box.y + box.height <= window.y + window.height;
}

TEST_F(DesktopPopups, AStickyPopupStaysOnScreenWhenAnotherExpires) {
  ASSERT_NO_FATAL_FAILURE(start("greeting sticky", false));
  ASSERT_TRUE(shows("A sticky note").ok);
  ASSERT_TRUE(testing::wait_for_files(
      log_.parent_path(), [&] { return has_event(log_, "greeting", "expired", "surface"); }, 60s))
      << testing::read_file(log_);
  auto gone = testing::wait_until_gone(bus_, display_.env(), {"A passing render"}, 30s);
  ASSERT_TRUE(gone.ok) << gone.tree;

  // The window is mapped again after the change, and large enough for the card left in it:
  // its close button lies inside the window.
  // Polls: the window's place and the page's accessible tree each change on their own, and
  // the tree tells this test of no change.
  std::optional<testing::WindowGeometry> window;
  std::optional<testing::ScreenBox> close;
  bool shown = testing::eventually(
      [&] {
        window = notifications_window(display_);
        close = testing::find_on_screen(bus_, display_.env(), "Dismiss notification", 2s);
        return window && close && inside(*close, *window);
      },
      30s);
  std::ostringstream seen;
  if (window)
    seen << "window " << *window;
  else
    seen << "no mapped window";
  if (close)
    seen << ", close button at " << close->x << "," << close->y << " " << close->width << "x"
         << close->height;
  EXPECT_TRUE(shown) << seen.str() << testing::page_tree(bus_, display_.env()) << korvel_->log();
  auto sticky = shows("A sticky note");
  EXPECT_TRUE(sticky.ok) << sticky.tree << testing::read_file(log_);
}

}  // namespace
}  // namespace korvel
