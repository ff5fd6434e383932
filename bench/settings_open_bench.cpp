// From the request to open settings at the Layout page to that page painted, in a real shell
// on Xvfb with openbox, against a static page of the same markup and stylesheet in the same
// kind of window (goal: within 1.5x the static page).
//
// A first opening makes the settings window: `open_settings` creates it, its page loads and
// boots and loads the settings pages' module; the sample ends two frames after the Layout
// page's heading is in the document (asked of the page from its commit on). Each
// such sample starts without a settings window, as korvel does after its start. A reopening
// shows the hidden window again, coming from another page, as every later opening does. The
// floor makes a window of the settings window's kind and loads the Layout page's markup as
// korvel's window held it, its scripts taken out, under the pages' own origin, so that the
// same stylesheet file is served; it shows the window once the page has loaded, as korvel
// shows a new settings window, and ends two frames after that. One run
// interleaves the three; the figures are the medians of the samples (each one is printed
// when KORVEL_BENCH_SAMPLES is set).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/surfaces/settings_window.hpp"
#include "bench/real_shell.hpp"

namespace {

using namespace korvel;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr auto kWaitDeadline = std::chrono::seconds(20);
constexpr const char* kFloorLabel = "static-settings";
constexpr const char* kFloorUri = "korvel://localhost/static-settings.html";

// Two frames after the Layout page's heading is in the document. The heading is watched for
// with a mutation observer, not polled in animation frames: a frame callback in every frame
// of the boot would have the page render each frame of its boot, which it does not do alone.
constexpr const char* kLayoutPainted = R"JS(
  const shown = () =>
    [...document.querySelectorAll('.settings-panel h2')].some((h) => h.textContent === 'Layout');
  await new Promise((resolve) => {
    if (shown()) return resolve();
    const watch = new MutationObserver(() => {
      if (!shown()) return;
      watch.disconnect();
      resolve();
    });
    watch.observe(document, { childList: true, subtree: true, characterData: true });
  });
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  return true;
)JS";

// Two frames after the page showed something other than the Layout page.
constexpr const char* kLayoutGone = R"JS(
  const shown = () =>
    [...document.querySelectorAll('.settings-panel h2')].some((h) => h.textContent === 'Layout');
  await new Promise((resolve) => {
    const poll = () => (!shown() && document.querySelector('.settings-panel h2')
        ? resolve() : requestAnimationFrame(poll));
    poll();
  });
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  return true;
)JS";

constexpr const char* kTwoFrames = R"JS(
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  return true;
)JS";

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Bench {
  bench::RealShell shell;
  std::string error;
  std::string fault;   // why the last sample failed
  std::string markup;  // the Layout page as korvel's window held it, without its scripts
  bool floor_checked = false;

  Bench() {
    if (!shell.error.empty()) {
      error = shell.error;
      return;
    }
    // The first opening is not timed; its Layout page becomes the floor's markup.
    if (!open_cold()) {
      error = fault;
      return;
    }
    auto html = webshell::eval_in_page(shell.shell->window("settings")->web_view(),
                                       "return document.documentElement.outerHTML;");
    if (!html || !html->is_string()) {
      error = "the settings page's markup could not be read";
      return;
    }
    static const std::regex kScript(R"(<script\b[^>]*>[\s\S]*?</script>)",
                                    std::regex::ECMAScript | std::regex::icase);
    markup = "<!DOCTYPE html>" + std::regex_replace(html->get<std::string>(), kScript, "");
    close_settings(true);
    // The floor must show the same page: its stylesheet loaded and the same elements.
    if (!floor_sample()) {
      error = fault;
      return;
    }
  }

  surfaces::SurfaceManager& manager() { return *shell.services.surfaces; }

  bool painted(const char* label, const char* script) {
    webshell::Window* w = shell.shell->window(label);
    if (!w) {
      fault = std::string("no window ") + label;
      return false;
    }
    auto done = webshell::eval_in_page(w->web_view(), script, kWaitDeadline);
    if (!done) fault = std::string(label) + ": " + done.error().message();
    return done.has_value();
  }

  // Opens settings at the Layout page without a settings window; until painted. The page is
  // asked as soon as its document is there, so the sample ends with the paint, not with the
  // steps of the boot that come after it (the page's ready report waits for the store overview
  // and the update channel). The page's ready report is awaited after that, untimed, so that
  // no sample starts while the last one's page still boots.
  // Returns the milliseconds from the request to the paint; none when the sample failed.
  std::optional<double> open_cold() {
    const auto start = Clock::now();
    if (!surfaces::open_settings(manager(), *shell.shell, "bar/layout")) {
      fault = "open_settings failed";
      return std::nullopt;
    }
    webshell::Window* w = shell.shell->window("settings");
    if (!w) {
      fault = "open_settings made no settings window";
      return std::nullopt;
    }
    bool committed = false;
    auto on_load = +[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
      if (event == WEBKIT_LOAD_COMMITTED) *static_cast<bool*>(data) = true;
    };
    gulong handler =
        g_signal_connect(w->web_view(), "load-changed", G_CALLBACK(on_load), &committed);
    bool ok = webshell::spin_until([&] { return committed; }, kWaitDeadline);
    g_signal_handler_disconnect(w->web_view(), handler);
    if (!ok) {
      fault = "the settings page never committed";
      return std::nullopt;
    }
    if (!painted("settings", kLayoutPainted)) return std::nullopt;
    const double took = ms_since(start);
    if (!shell.await_page(surfaces::SurfaceKind::kSettings)) {
      fault = "the settings page never reported ready";
      return std::nullopt;
    }
    return took;
  }

  // Hides the settings window and, for a cold start, destroys it too.
  void close_settings(bool destroy) {
    (void)surfaces::dismiss_surface(manager(), *shell.shell, surfaces::SurfaceKind::kSettings);
    if (destroy) shell.shell->destroy_window("settings");
    settle();
  }

  static void settle() {
    webshell::spin_until([] { return false; }, std::chrono::milliseconds(100));
  }

  std::optional<double> cold_sample() {
    auto took = open_cold();
    if (!took) return std::nullopt;
    close_settings(true);
    return took;
  }

  // Reopens the hidden window at Layout after it was last shown at another page.
  std::optional<double> warm_sample() {
    if (!open_cold()) return std::nullopt;
    if (!surfaces::open_settings(manager(), *shell.shell, "system/about") ||
        !painted("settings", kLayoutGone)) {
      fault = "the settings page did not leave the Layout page: " + fault;
      return std::nullopt;
    }
    close_settings(false);
    auto start = Clock::now();
    if (!surfaces::open_settings(manager(), *shell.shell, "bar/layout") ||
        !painted("settings", kLayoutPainted))
      return std::nullopt;
    double took = ms_since(start);
    close_settings(true);
    return took;
  }

  // A window of the settings window's kind loading the static page; until painted.
  std::optional<double> floor_sample() {
    const auto& c = shell.services.config->current().settings_window;
    webshell::WindowDefinition d;
    d.label = kFloorLabel;
    d.title = "static settings";
    d.visible = false;
    d.decorations = false;
    d.page = "static-settings.html";
    d.width = std::max<std::uint32_t>(c.width, 640);
    d.height = std::max<std::uint32_t>(c.height, 480);
    bool loaded = false;
    auto start = Clock::now();
    auto made = shell.shell->create_window(d);
    if (!made) {
      fault = "the floor window could not be made: " + made.error().message();
      return std::nullopt;
    }
    WebKitWebView* view = (*made)->web_view();
    auto on_load = +[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
      const char* uri = webkit_web_view_get_uri(v);
      if (event == WEBKIT_LOAD_FINISHED && uri && std::string_view(uri) == kFloorUri)
        *static_cast<bool*>(data) = true;
    };
    gulong handler = g_signal_connect(view, "load-changed", G_CALLBACK(on_load), &loaded);
    webkit_web_view_load_html(view, markup.c_str(), kFloorUri);
    // Shown once its page has loaded, as korvel shows a new settings window.
    bool ok = webshell::spin_until([&] { return loaded; }, kWaitDeadline);
    (*made)->focus();
    g_signal_handler_disconnect(view, handler);
    if (!ok) {
      fault = "the static page did not load";
      return std::nullopt;
    }
    if (!painted(kFloorLabel, kTwoFrames)) return std::nullopt;
    double took = ms_since(start);
    if (!floor_checked) {
      floor_checked = true;
      auto same = webshell::eval_in_page(view, R"JS(
        const rules = [...document.styleSheets].reduce((n, s) => n + s.cssRules.length, 0);
        return rules > 100 && getComputedStyle(document.querySelector('.settings-panel')).display !== 'inline'
          && [...document.querySelectorAll('.settings-panel h2')].some((h) => h.textContent === 'Layout');
      )JS");
      if (!same || *same != json(true)) {
        fault = "the static page lacks the stylesheet or the Layout page";
        return std::nullopt;
      }
    }
    shell.shell->destroy_window(kFloorLabel);
    settle();
    return took;
  }
};

Bench& bench_state() {
  static Bench b;
  return b;
}

// The time of an iteration is the first opening's; the medians of all three are counters.
void BM_OpenSettingsToLayoutPainted(benchmark::State& state) {
  auto& b = bench_state();
  if (!b.error.empty()) {
    state.SkipWithError(b.error.c_str());
    return;
  }
  std::vector<double> cold, warm, floor;
  int i = 0;
  for (auto _ : state) {
    std::optional<double> c, w, f;
    // The order turns each iteration, so no kind always follows the same other one.
    const int turn = i++ % 3;
    for (int k = 0; k < 3; ++k) {
      switch ((turn + k) % 3) {
        case 0: f = b.floor_sample(); break;
        case 1: c = b.cold_sample(); break;
        default: w = b.warm_sample(); break;
      }
    }
    if (!c || !w || !f) {
      state.SkipWithError(b.fault.c_str());
      return;
    }
    if (std::getenv("KORVEL_BENCH_SAMPLES"))
      std::fprintf(stderr, "first %.0f reopen %.0f static %.0f\n", *c, *w, *f);
    cold.push_back(*c);
    warm.push_back(*w);
    floor.push_back(*f);
    state.SetIterationTime(*c / 1e3);
  }
  double cm = median(cold), wm = median(warm), fm = median(floor);
  state.counters["first_open_ms"] = cm;
  state.counters["first_min_ms"] = *std::min_element(cold.begin(), cold.end());
  state.counters["first_max_ms"] = *std::max_element(cold.begin(), cold.end());
  state.counters["reopen_ms"] = wm;
  state.counters["reopen_min_ms"] = *std::min_element(warm.begin(), warm.end());
  state.counters["reopen_max_ms"] = *std::max_element(warm.begin(), warm.end());
  state.counters["static_ms"] = fm;
  state.counters["static_min_ms"] = *std::min_element(floor.begin(), floor.end());
  state.counters["static_max_ms"] = *std::max_element(floor.begin(), floor.end());
  state.counters["first_ratio"] = fm > 0 ? cm / fm : 0;
  state.counters["reopen_ratio"] = fm > 0 ? wm / fm : 0;
}
BENCHMARK(BM_OpenSettingsToLayoutPainted)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(21);

}  // namespace
