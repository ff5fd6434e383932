// From the request to open settings at the Layout page to that page painted, in a real shell
// on Xvfb with openbox, against a static page of the same markup and stylesheet in the same
// kind of window (goal: within 1.6x the static page).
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
//
// Framework floors, when the build has bundled them, show what a page framework costs alone:
// the same page with React and its DOM renderer inlined, as the pages' build minifies them,
// mounting the settings window's element tree at once (recorded from korvel's window with
// React's prop names), none of korvel's components, state or commands; and its twin on
// Preact's React-compatible layer, the same entry bundled with `react` aliased to it. Each
// window is made and shown as the static page's is. Beside each kind's times the run prints the run
// time of the web process's main thread (which runs every page's script, style, layout and paint)
// and of korvel's own main thread in the timed part of the samples.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include <unistd.h>
#include <string>
#include <vector>

#include "app/surfaces/settings_window.hpp"
#include "bench/real_shell.hpp"
#include "tests/support/testing.hpp"

namespace {

using namespace korvel;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr auto kWaitDeadline = std::chrono::seconds(20);
constexpr const char* kFloorLabel = "static-settings";
constexpr const char* kFloorUri = "korvel://localhost/static-settings.html";

// A framework floor: its name in the counters, its window, its page and its bundle.
struct FrameworkFloor {
  const char* name;
  const char* label;
  const char* uri;
  const char* bundle_path;
  std::string markup;  // filled from the recorded tree
  bool checked = false;
};

std::vector<FrameworkFloor> framework_floors() {
  std::vector<FrameworkFloor> floors;
#ifdef KORVEL_REACT_FLOOR
  floors.push_back({"react",
                    "react-settings",
                    "korvel://localhost/react-settings.html",
                    KORVEL_REACT_FLOOR,
                    {}});
#endif
#ifdef KORVEL_PREACT_FLOOR
  floors.push_back({"preact",
                    "preact-settings",
                    "korvel://localhost/preact-settings.html",
                    KORVEL_PREACT_FLOOR,
                    {}});
#endif
  return floors;
}

// The settings window's page for the React floor: its markup without scripts and with an empty
// #root, and the element tree #root held, with React's prop names (a node is a text or
// [tag, props, children]). Field values go in as their defaults, as a first mount has them.
constexpr const char* kRecordTree = R"JS(
  const flags = new Set(['disabled', 'hidden', 'checked', 'selected', 'readonly', 'required',
    'multiple', 'autofocus', 'open', 'inert', 'novalidate']);
  const renamed = { class: 'className', for: 'htmlFor', readonly: 'readOnly', tabindex: 'tabIndex',
    maxlength: 'maxLength', minlength: 'minLength', autocomplete: 'autoComplete',
    spellcheck: 'spellCheck', autofocus: 'autoFocus', inputmode: 'inputMode',
    novalidate: 'noValidate', contenteditable: 'contentEditable' };
  const camel = (n) => (n.startsWith('--') ? n : n.replace(/-([a-z])/g, (_, c) => c.toUpperCase()));
  let elements = 0;
  const walk = (el) => {
    ++elements;
    const props = {};
    for (const name of el.getAttributeNames()) {
      if (name === 'style') {
        const style = {};
        for (let i = 0; i < el.style.length; ++i)
          style[camel(el.style[i])] = el.style.getPropertyValue(el.style[i]);
        props.style = style;
      } else if (!name.startsWith('on')) {
        props[renamed[name] ?? name] = flags.has(name) ? true : el.getAttribute(name);
      }
    }
    const tag = el.localName;
    let children = [...el.childNodes];
    if (tag === 'input' && (el.type === 'checkbox' || el.type === 'radio')) {
      delete props.checked;
      props.defaultChecked = el.checked;
    } else if (tag === 'input' || tag === 'select' || tag === 'textarea') {
      delete props.value;
      props.defaultValue = el.value;
      if (tag === 'textarea') children = [];
    } else if (tag === 'option') {
      delete props.selected;
    }
    const kids = [];
    for (const c of children) {
      if (c.nodeType === Node.TEXT_NODE) kids.push(c.data);
      else if (c.nodeType === Node.ELEMENT_NODE) kids.push(walk(c));
    }
    return [tag, props, kids];
  };
  const root = document.getElementById('root');
  const tree = [...root.children].map(walk);
  const page = document.documentElement.cloneNode(true);
  page.querySelectorAll('script').forEach((s) => s.remove());
  page.querySelector('#root').replaceChildren();
  return { page: '<!DOCTYPE html>' + page.outerHTML, elements,
           tree: JSON.stringify(tree).replace(/</g, '\\u003c') };
)JS";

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

// Run time in ms of the main threads of this process's web processes, and of this process's
// own main thread (which serves the pages' files and answers their commands), from schedstat.
struct MainThreads {
  double web = 0;
  double own = 0;
};

double schedstat_ms(const std::string& path) {
  std::ifstream in(path);
  double ns = 0;
  in >> ns;
  return ns / 1e6;
}

MainThreads main_threads_now() {
  MainThreads t;
  const std::string self = std::to_string(getpid());
  t.own = schedstat_ms("/proc/" + self + "/task/" + self + "/schedstat");
  GDir* dir = g_dir_open("/proc", 0, nullptr);
  if (!dir) return t;
  while (const char* name = g_dir_read_name(dir)) {
    if (!g_ascii_isdigit(name[0])) continue;
    const std::string proc = std::string("/proc/") + name;
    std::ifstream comm(proc + "/comm");
    std::string command;
    if (!std::getline(comm, command) || !command.starts_with("WebKitWebProces")) continue;
    // The parent's pid is the second field after the command's closing parenthesis.
    const std::string stat = testing::read_file(proc + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == self) t.web += schedstat_ms(proc + "/task/" + name + "/schedstat");
  }
  g_dir_close(dir);
  return t;
}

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
  std::vector<FrameworkFloor> frameworks = framework_floors();
  std::int64_t recorded_elements = 0;  // the elements of the recorded tree
  bool floor_checked = false;
  MainThreads spent;  // the main threads' run time in the last sample's timed part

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
    if (!record_framework_floors()) {
      error = fault;
      return;
    }
    close_settings(true);
    // The floors must show the same page: the stylesheet loaded and the same elements.
    if (!floor_sample()) {
      error = fault;
      return;
    }
    for (auto& f : frameworks)
      if (!framework_sample(f)) {
        error = fault;
        return;
      }
  }

  bool record_framework_floors() {
    if (frameworks.empty()) return true;
    auto recorded =
        webshell::eval_in_page(shell.shell->window("settings")->web_view(), kRecordTree);
    if (!recorded || !recorded->is_object()) {
      fault = "the settings window's element tree could not be recorded";
      return false;
    }
    const std::string page = (*recorded)["page"].get<std::string>();
    recorded_elements = (*recorded)["elements"].get<std::int64_t>();
    const auto body_end = page.rfind("</body>");
    if (body_end == std::string::npos) {
      fault = "the settings window's page has no body";
      return false;
    }
    for (auto& f : frameworks) {
      const std::string bundle = testing::read_file(f.bundle_path);
      if (bundle.empty()) {
        fault =
            std::string("the ") + f.name + " floor's bundle could not be read: " + f.bundle_path;
        return false;
      }
      f.markup = page;
      f.markup.insert(body_end, "<script type=\"application/json\" id=\"floor-tree\">" +
                                    (*recorded)["tree"].get<std::string>() + "</script><script>" +
                                    bundle + "</script>");
    }
    return true;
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
    const MainThreads before = main_threads_now();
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
    bool ok = gtk::spin_until([&] { return committed; }, kWaitDeadline);
    g_signal_handler_disconnect(w->web_view(), handler);
    if (!ok) {
      fault = "the settings page never committed";
      return std::nullopt;
    }
    if (!painted("settings", kLayoutPainted)) return std::nullopt;
    const double took = ms_since(start);
    spent = since(before);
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
    gtk::spin_until([] { return false; }, std::chrono::milliseconds(100));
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
    const MainThreads before = main_threads_now();
    const auto start = Clock::now();
    if (!surfaces::open_settings(manager(), *shell.shell, "bar/layout") ||
        !painted("settings", kLayoutPainted))
      return std::nullopt;
    const double took = ms_since(start);
    spent = since(before);
    close_settings(true);
    return took;
  }

  // A window of the settings window's kind loading `page` at `uri`; until painted.
  std::optional<double> page_sample(const char* label, const char* uri, const std::string& page) {
    const auto& c = shell.services.config->current().settings_window;
    webshell::WindowDefinition d;
    d.label = label;
    d.title = label;
    d.visible = false;
    d.decorations = false;
    d.page = std::string(uri).substr(std::string_view("korvel://localhost/").size());
    d.width = std::max<std::uint32_t>(c.width, 640);
    d.height = std::max<std::uint32_t>(c.height, 480);
    struct Load {
      const char* uri;
      bool done = false;
    } load{uri};
    const MainThreads before = main_threads_now();
    auto start = Clock::now();
    auto made = shell.shell->create_window(d);
    if (!made) {
      fault = std::string(label) + ": the window could not be made: " + made.error().message();
      return std::nullopt;
    }
    WebKitWebView* view = (*made)->web_view();
    auto on_load = +[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
      auto* l = static_cast<Load*>(data);
      const char* at = webkit_web_view_get_uri(v);
      if (event == WEBKIT_LOAD_FINISHED && at && std::string_view(at) == l->uri) l->done = true;
    };
    gulong handler = g_signal_connect(view, "load-changed", G_CALLBACK(on_load), &load);
    webkit_web_view_load_html(view, page.c_str(), uri);
    // Shown once its page has loaded, as korvel shows a new settings window.
    bool ok = gtk::spin_until([&] { return load.done; }, kWaitDeadline);
    (*made)->focus();
    g_signal_handler_disconnect(view, handler);
    if (!ok) {
      fault = std::string(label) + ": the page did not load";
      return std::nullopt;
    }
    if (!painted(label, kTwoFrames)) return std::nullopt;
    const double took = ms_since(start);
    spent = since(before);
    return took;
  }

  static MainThreads since(const MainThreads& before) {
    const MainThreads now = main_threads_now();
    return {now.web - before.web, now.own - before.own};
  }

  // Whether the floor's window shows the Layout page with its stylesheet, and for the React
  // floor every recorded element in #root.
  bool same_page(const char* label, std::int64_t elements) {
    auto same = webshell::eval_in_page(shell.shell->window(label)->web_view(), R"JS(
      const rules = [...document.styleSheets].reduce((n, s) => n + s.cssRules.length, 0);
      const shown = rules > 100 && getComputedStyle(document.querySelector('.settings-panel')).display !== 'inline'
        && [...document.querySelectorAll('.settings-panel h2')].some((h) => h.textContent === 'Layout');
      return shown ? document.querySelectorAll('#root *').length : -1;
    )JS");
    if (same && same->is_number_integer() && same->get<std::int64_t>() >= 0 &&
        (elements == 0 || same->get<std::int64_t>() == elements))
      return true;
    fault = std::string(label) + ": the page lacks the stylesheet or the Layout page" +
            (elements ? " or some of the recorded elements" : "");
    return false;
  }

  std::optional<double> floor_sample() {
    auto took = page_sample(kFloorLabel, kFloorUri, markup);
    if (took && !floor_checked && !(floor_checked = same_page(kFloorLabel, 0))) took.reset();
    shell.shell->destroy_window(kFloorLabel);
    settle();
    return took;
  }

  std::optional<double> framework_sample(FrameworkFloor& f) {
    auto took = page_sample(f.label, f.uri, f.markup);
    if (took && !f.checked && !(f.checked = same_page(f.label, recorded_elements))) took.reset();
    shell.shell->destroy_window(f.label);
    settle();
    return took;
  }
};

Bench& bench_state() {
  static Bench b;
  return b;
}

// One kind of sample: its times, and the main threads' run time in the timed part of each.
struct Samples {
  std::vector<double> ms, web_cpu, own_cpu;

  void add(double took, const MainThreads& spent) {
    ms.push_back(took);
    web_cpu.push_back(spent.web);
    own_cpu.push_back(spent.own);
  }

  // Medians and ranges as counters under `name`; returns the time's median.
  double report(benchmark::State& state, const std::string& name) const {
    const double m = median(ms);
    state.counters[name + "_ms"] = m;
    state.counters[name + "_min_ms"] = *std::min_element(ms.begin(), ms.end());
    state.counters[name + "_max_ms"] = *std::max_element(ms.begin(), ms.end());
    state.counters[name + "_web_main_cpu_ms"] = median(web_cpu);
    state.counters[name + "_own_main_cpu_ms"] = median(own_cpu);
    return m;
  }
};

// The time of an iteration is the first opening's; the medians of all kinds are counters.
void BM_OpenSettingsToLayoutPainted(benchmark::State& state) {
  auto& b = bench_state();
  if (!b.error.empty()) {
    state.SkipWithError(b.error.c_str());
    return;
  }
  Samples cold, warm, floor;
  std::vector<Samples> frameworks(b.frameworks.size());
  const int kinds = 3 + static_cast<int>(b.frameworks.size());
  int i = 0;
  for (auto _ : state) {
    std::optional<double> c, w, f;
    std::vector<std::optional<double>> r(b.frameworks.size());
    // The order turns each iteration, so no kind always follows the same other one.
    const int turn = i++ % kinds;
    for (int k = 0; k < kinds; ++k) {
      switch ((turn + k) % kinds) {
        case 0:
          if ((f = b.floor_sample())) floor.add(*f, b.spent);
          break;
        case 1:
          if ((c = b.cold_sample())) cold.add(*c, b.spent);
          break;
        case 2:
          if ((w = b.warm_sample())) warm.add(*w, b.spent);
          break;
        default: {
          const std::size_t n = static_cast<std::size_t>((turn + k) % kinds - 3);
          if ((r[n] = b.framework_sample(b.frameworks[n]))) frameworks[n].add(*r[n], b.spent);
          break;
        }
      }
    }
    if (!c || !w || !f || std::find(r.begin(), r.end(), std::nullopt) != r.end()) {
      state.SkipWithError(b.fault.c_str());
      return;
    }
    if (std::getenv("KORVEL_BENCH_SAMPLES")) {
      std::fprintf(stderr, "first %.0f reopen %.0f static %.0f", *c, *w, *f);
      for (std::size_t n = 0; n < r.size(); ++n)
        std::fprintf(stderr, " %s %.0f", b.frameworks[n].name, *r[n]);
      std::fprintf(stderr, "\n");
    }
    state.SetIterationTime(*c / 1e3);
  }
  const double cm = cold.report(state, "first");
  const double wm = warm.report(state, "reopen");
  const double fm = floor.report(state, "static");
  state.counters["first_ratio"] = fm > 0 ? cm / fm : 0;
  state.counters["reopen_ratio"] = fm > 0 ? wm / fm : 0;
  for (std::size_t n = 0; n < frameworks.size(); ++n) {
    const std::string name = b.frameworks[n].name;
    const double rm = frameworks[n].report(state, name);
    state.counters[name + "_ratio"] = fm > 0 ? rm / fm : 0;
    state.counters["first_per_" + name] = rm > 0 ? cm / rm : 0;
  }
}
BENCHMARK(BM_OpenSettingsToLayoutPainted)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(21);

}  // namespace
