// The real bar page draws the system base plugin's tiles: the markup comes from the plugin's
// own builders (run by Python with the SDK), reaches the bar through the plugin event
// listener, and the page must draw the sparkline and the donut at a visible size.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/gtk/glib_support.hpp"
#include "app/webshell/page_eval.hpp"
#include "tests/support/test_bar_page.hpp"
#include "tests/support/testing.hpp"

namespace korvel::surfaces {
namespace {

using Json = nlohmann::json;
constexpr auto kSystemTilesPageDeadline = std::chrono::seconds(60);

// Runs the system plugin's own markup builders with Python and the SDK: `expression` is a
// Python expression over the plugin module `p`, printed as JSON.
Json system_markup(const std::string& expression) {
  const auto src = testing::source_dir() / "resources";
  const std::string script = "import json, sys; sys.path[:0] = ['" + (src / "sdk/python").string() +
                             "', '" + (src / "plugins/system").string() +
                             "']; import plugin as p; print(json.dumps(" + expression + "))";
  std::string command = "python3 -c \"" + script + "\"";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
  }
  return Json::parse(out, nullptr, false);
}

// The tile markup the system plugin renders for a CPU history and a memory share.
Json system_tiles_markup() {
  return system_markup(
      "{'cpu': p.tile('CPU', p.tile_percent(40), p.spark([12.4, 40, 22])), "
      "'memory': p.tile('Memory', p.tile_percent(25), p.donut('memory', 25))}");
}

// For each tile: the drawn chart's box and what its SVG parts say, or null while not drawn.
constexpr const char* kDrawnCharts = R"(
    const host = (tile) => document.querySelector(
        `.plugin-markup-host[data-tile-id="plugin:system:${tile}"]`)?.shadowRoot;
    const box = (el) => { const r = el.getBoundingClientRect(); return [r.width, r.height]; };
    const line = host('cpu')?.querySelector('[data-chart="sparkline"] > svg > polyline');
    const fill = host('memory')?.querySelector('[data-chart="donut"] > svg > circle.kv-donut-fill');
    if (!line || !fill) return null;
    return {
      spark: box(line.ownerSVGElement),
      points: line.getAttribute('points').split(' ').length,
      sparkStroke: getComputedStyle(line).stroke,
      donut: box(fill.ownerSVGElement),
      offset: fill.getAttribute('stroke-dashoffset'),
      donutStroke: getComputedStyle(fill).stroke,
      caption: host('memory').querySelector('.kv-chart-donut__value').textContent,
    };)";

class SystemTilesPageTest : public testing::BarPageTest {
 protected:
  // The bar started with the system plugin running and one tile of it, "cpu"; null when the
  // bar did not start.
  WebKitWebView* start_with_cpu_tile() {
    if (!start_bar_page()) return nullptr;
    plugins::PluginDescriptor system{.plugin_id = "system", .name = "System"};
    system.tiles.push_back({.id = "cpu", .name = "CPU"});
    bus_.emit(plugins::PluginAdded{system});
    bus_.emit(
        plugins::PluginStatusChanged{"system", plugins::PluginStatus::kRunning, std::nullopt});
    return shell_->window("bar")->web_view();
  }
  // Renders `markup` into the CPU tile and waits until the tile shows `text`.
  bool show_on_cpu_tile(WebKitWebView* bar, const std::string& markup, const std::string& text);
  // The frame-clock ticks over the renders after the first, each given time to tick.
  long frame_ticks_after_first(const std::vector<std::pair<std::string, std::string>>& renders);
};

TEST_F(SystemTilesPageTest, TheBarDrawsTheSystemPluginsSparklineAndDonut) {
  const Json markup = system_tiles_markup();
  ASSERT_TRUE(markup.is_object() && markup.contains("cpu")) << "the system plugin's builders ran";

  ASSERT_TRUE(start_bar_page());
  auto& bus = bus_;
  plugins::PluginDescriptor system{.plugin_id = "system", .name = "System"};
  system.tiles.push_back({.id = "cpu", .name = "CPU"});
  system.tiles.push_back({.id = "memory", .name = "Memory"});
  bus.emit(plugins::PluginAdded{system});
  bus.emit(plugins::PluginStatusChanged{"system", plugins::PluginStatus::kRunning, std::nullopt});
  for (const char* tile : {"cpu", "memory"}) {
    bus.emit(plugins::PluginRender{"system", tile, plugins::RenderTarget::kTile,
                                   markup[tile].get<std::string>(), std::nullopt});
  }

  WebKitWebView* bar = shell_->window("bar")->web_view();
  std::expected<Json, webshell::WebshellError> drawn;
  ASSERT_TRUE(gtk::spin_until(
      [&] {
        drawn = webshell::eval_in_page(bar, kDrawnCharts);
        return drawn && drawn->is_object();
      },
      kSystemTilesPageDeadline))
      << (drawn ? drawn->dump() : drawn.error().message());
  const Json& d = *drawn;
  // Drawn at a visible size inside the tile, in a colour, with every point and the share.
  EXPECT_GT(d["spark"][0].get<double>(), 10) << d.dump();
  EXPECT_GT(d["spark"][1].get<double>(), 4) << d.dump();
  EXPECT_EQ(d["points"], 3);
  EXPECT_GT(d["donut"][0].get<double>(), 10) << d.dump();
  EXPECT_EQ(d["donut"][0], d["donut"][1]) << d.dump();
  EXPECT_EQ(d["offset"], "75");
  EXPECT_EQ(d["caption"], "25%");
  for (const char* stroke : {"sparkStroke", "donutStroke"}) {
    const auto colour = d[stroke].get<std::string>();
    EXPECT_TRUE(colour.starts_with("rgb")) << stroke << " " << colour;
    EXPECT_NE(colour, "rgba(0, 0, 0, 0)") << stroke;
  }
}

// The width of a system tile on the bar and the figure it shows, or null before its markup.
std::string tile_on_bar(const std::string& tile) {
  return "const el = document.querySelector('.plugin-tile[data-tile-id=\"plugin:system:" + tile +
         "\"]'); const root = el?.querySelector('.plugin-markup-host')?.shadowRoot;"
         "const title = root?.querySelector('.kv-title');"
         "return title ? {text: title.textContent, width: el.getBoundingClientRect().width} : "
         "null;";
}

// A figure whose number of digits changes keeps its tile's width: a tile that changed width
// would resize the bar window and repaint all of it with every new sample.
TEST_F(SystemTilesPageTest, AFigureThatChangesLengthKeepsItsTilesWidth) {
  const Json figures = system_markup(
      "{'cpu': [[p.tile('CPU', t, p.spark([1, 2])), t.strip()] for t in map(p.tile_percent, (3, "
      "42, "
      "100))], "
      "'network': [[p.tile('Network', t, p.spark([1, 2])), t.strip()] for t in "
      "(p.tile_rate(n, '↓ ') for n in (0, 40960, 1023000))]}");
  ASSERT_TRUE(figures.is_object() && figures.contains("network")) << "the builders ran";

  ASSERT_TRUE(start_bar_page());
  plugins::PluginDescriptor system{.plugin_id = "system", .name = "System"};
  for (const auto& [tile, _] : figures.items()) system.tiles.push_back({.id = tile, .name = tile});
  bus_.emit(plugins::PluginAdded{system});
  bus_.emit(plugins::PluginStatusChanged{"system", plugins::PluginStatus::kRunning, std::nullopt});

  WebKitWebView* bar = shell_->window("bar")->web_view();
  std::map<std::string, double> first_width;
  for (std::size_t i = 0; i < 3; ++i) {
    for (const auto& [tile, steps] : figures.items()) {
      bus_.emit(plugins::PluginRender{"system", tile, plugins::RenderTarget::kTile,
                                      steps[i][0].get<std::string>(), std::nullopt});
    }
    for (const auto& [tile, steps] : figures.items()) {
      const auto text = steps[i][1].get<std::string>();
      std::expected<Json, webshell::WebshellError> shown;
      ASSERT_TRUE(gtk::spin_until(
          [&] {
            shown = webshell::eval_in_page(bar, tile_on_bar(tile));
            return shown && shown->is_object() && (*shown)["text"] == text;
          },
          kSystemTilesPageDeadline))
          << tile << " never showed " << text << ": "
          << (shown ? shown->dump() : shown.error().message());
      const double width = (*shown)["width"].get<double>();
      first_width.try_emplace(tile, width);
      EXPECT_NEAR(width, first_width[tile], 0.5) << tile << " showing " << text;
    }
  }
}

// The bar web view's repaints: the clip of every draw since the last reset, in page pixels.
struct Repaints {
  std::vector<GdkRectangle> clips;
  static gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer self) {
    GdkRectangle clip;
    if (gdk_cairo_get_clip_rectangle(cr, &clip))
      static_cast<Repaints*>(self)->clips.push_back(clip);
    return FALSE;  // the view still draws itself
  }
};

// Whether the bar window has the width its page asks for: the width of the dock and the
// shortcut zones, as the page measures it for its geometry report, is the window's width
// and the width the page is laid out in. Until then a resize, and the repaint of the whole
// bar that comes with it, is still on its way (the native side paces resizes).
bool bar_fits_its_page(WebKitWebView* bar) {
  auto widths = webshell::eval_in_page(
      bar,
      "const boxes = [document.querySelector('[data-bar-dock]'), "
      "...document.querySelectorAll('[data-shortcut-zone]')].filter(Boolean)"
      ".map((el) => el.getBoundingClientRect()).filter((r) => r.width > 0 && r.height > 0);"
      "if (!boxes.length) return null;"
      "const wanted = Math.ceil(Math.max(...boxes.map((r) => r.right)) - "
      "Math.min(...boxes.map((r) => r.left)));"
      "return [wanted, window.innerWidth];");
  if (!widths || !widths->is_array()) return false;
  const int wanted = (*widths)[0].get<int>();
  return (*widths)[1].get<int>() == wanted &&
         gtk_widget_get_allocated_width(GTK_WIDGET(bar)) == wanted;
}

// Spins until what the bar page has drawn so far is on the screen: the page lets two of its
// frames begin (the second begins only after the first was painted and sent to the window),
// then the window draws a frame of its own, which paints every update it was sent by then.
::testing::AssertionResult page_frames_on_screen(WebKitWebView* bar) {
  auto frames = webshell::eval_in_page(
      bar,
      "await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));"
      "return true;");
  if (!frames)
    return ::testing::AssertionFailure() << "the page let no frame pass: " << frames.error();
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(bar));
  if (!clock) return ::testing::AssertionFailure() << "the bar has no frame clock";
  int painted = 0;
  const gulong counted =
      g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](int* n) { ++*n; }), &painted);
  gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_PAINT);
  const bool drawn = gtk::spin_until([&] { return painted > 0; }, kSystemTilesPageDeadline);
  g_signal_handler_disconnect(clock, counted);
  if (!drawn) return ::testing::AssertionFailure() << "the bar window drew no frame";
  return ::testing::AssertionSuccess();
}

// The box of a system tile on the bar, [left, top, right, bottom], or null before it shows
// `text`.
std::string tile_box(const std::string& tile, const std::string& text) {
  return "const el = document.querySelector('.plugin-tile[data-tile-id=\"plugin:system:" + tile +
         "\"]'); const title = el?.querySelector('.plugin-markup-host')?.shadowRoot"
         "?.querySelector('.kv-title'); if (!title || title.textContent !== " +
         Json(text).dump() +
         ") return null; const r = el.getBoundingClientRect();"
         "return [r.left, r.top, r.right, r.bottom];";
}

// A new figure and sparkline in one tile repaint that tile, not the row around it: the bar
// page repaints on every sample, and a repaint of the whole bar costs the web process and the
// window many times the tile's.
TEST_F(SystemTilesPageTest, ARenderRepaintsOnlyItsOwnTile) {
  const Json steps = system_markup(
      "[[p.tile('CPU', p.tile_percent(v), p.spark([5, v, 30 + v])), p.tile_percent(v).strip()] "
      "for v in (7, 12, 48, 3, 65)]");
  const Json network = system_markup("p.tile('Network', p.tile_rate(2048, '↓ '), p.spark([1, 2]))");
  ASSERT_TRUE(steps.is_array() && network.is_string()) << "the builders ran";

  ASSERT_TRUE(start_bar_page());
  plugins::PluginDescriptor system{.plugin_id = "system", .name = "System"};
  system.tiles.push_back({.id = "cpu", .name = "CPU"});
  system.tiles.push_back({.id = "network", .name = "Network"});
  bus_.emit(plugins::PluginAdded{system});
  bus_.emit(plugins::PluginStatusChanged{"system", plugins::PluginStatus::kRunning, std::nullopt});
  bus_.emit(plugins::PluginRender{"system", "network", plugins::RenderTarget::kTile,
                                  network.get<std::string>(), std::nullopt});

  WebKitWebView* bar = shell_->window("bar")->web_view();
  Repaints repaints;
  const gulong handler = g_signal_connect(bar, "draw", G_CALLBACK(&Repaints::on_draw), &repaints);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto text = steps[i][1].get<std::string>();
    // The first two renders mount the tile beside the network tile and size the bar around
    // both (the window's resize and the page's repaint at the new size come a little later);
    // from then on the bar keeps its size and only the tile may change.
    if (i == 2) {
      ASSERT_TRUE(gtk::spin_until([&] { return bar_fits_its_page(bar); }, kSystemTilesPageDeadline))
          << "the bar never took the width its page asks for";
      ASSERT_TRUE(page_frames_on_screen(bar));
    }
    repaints.clips.clear();
    bus_.emit(plugins::PluginRender{"system", "cpu", plugins::RenderTarget::kTile,
                                    steps[i][0].get<std::string>(), std::nullopt});
    std::expected<Json, webshell::WebshellError> box;
    ASSERT_TRUE(gtk::spin_until(
        [&] {
          box = webshell::eval_in_page(bar, tile_box("cpu", text));
          return box && box->is_array();
        },
        kSystemTilesPageDeadline))
        << "the tile never showed " << text;
    const double left = (*box)[0].get<double>(), top = (*box)[1].get<double>();
    const double right = (*box)[2].get<double>(), bottom = (*box)[3].get<double>();
    const auto touches_tile = [&](const GdkRectangle& c) {
      return c.x < right && c.x + c.width > left && c.y < bottom && c.y + c.height > top;
    };
    ASSERT_TRUE(gtk::spin_until([&] { return std::ranges::any_of(repaints.clips, touches_tile); },
                                kSystemTilesPageDeadline))
        << "the tile was never repainted after showing " << text;
    if (i < 2) continue;
    for (const GdkRectangle& c : repaints.clips) {
      EXPECT_GE(c.x, left - 4) << text << ": a repaint " << c.width << "x" << c.height << " at "
                               << c.x << "," << c.y << " beside the tile [" << left << ", " << right
                               << "]";
      EXPECT_LE(c.x + c.width, right + 4)
          << text << ": a repaint " << c.width << "x" << c.height << " at " << c.x << "," << c.y
          << " beside the tile [" << left << ", " << right << "]";
    }
  }
  g_signal_handler_disconnect(bar, handler);
}

// The display refreshes this process's frame clock has counted: the engine's "VBlankMonitor"
// threads, which run only while a page waits for refreshes and end some refreshes after.
// `seen` keeps the highest count of each thread, so that one that ended still counts.
struct FrameClock {
  std::map<std::string, long> seen;
  long ticks() {
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      if (!std::getline(comm, name) || name != "VBlankMonitor") continue;
      std::ifstream status(task.path() / "status");
      for (std::string line; std::getline(status, line);) {
        if (line.starts_with("voluntary_ctxt_switches:"))
          seen[task.path().filename()] =
              std::max(seen[task.path().filename()], std::stol(line.substr(line.find(':') + 1)));
      }
    }
    long sum = 0;
    for (const auto& [_, n] : seen) sum += n;
    return sum;
  }
  // Spins the main loop until the clock has not ticked for `quiet`.
  bool settle(std::chrono::milliseconds quiet) {
    long last = ticks();
    auto since = std::chrono::steady_clock::now();
    return gtk::spin_until(
        [&] {
          const long now = ticks();
          if (now != last) {
            last = now;
            since = std::chrono::steady_clock::now();
          }
          return std::chrono::steady_clock::now() - since >= quiet;
        },
        kSystemTilesPageDeadline);
  }
};

bool SystemTilesPageTest::show_on_cpu_tile(WebKitWebView* bar, const std::string& markup,
                                           const std::string& text) {
  bus_.emit(
      plugins::PluginRender{"system", "cpu", plugins::RenderTarget::kTile, markup, std::nullopt});
  return gtk::spin_until(
      [&] {
        auto box = webshell::eval_in_page(bar, tile_box("cpu", text));
        return box && box->is_array();
      },
      kSystemTilesPageDeadline);
}

long SystemTilesPageTest::frame_ticks_after_first(
    const std::vector<std::pair<std::string, std::string>>& renders) {
  WebKitWebView* bar = start_with_cpu_tile();
  EXPECT_TRUE(bar) << "the bar started";
  if (!bar) return -1;
  FrameClock clock;
  long before = 0;
  for (std::size_t i = 0; i < renders.size(); ++i) {
    const auto& [markup, text] = renders[i];
    EXPECT_TRUE(show_on_cpu_tile(bar, markup, text)) << "the tile never showed " << text;
    // A started clock ticks about 60 times a second for a third of a second after its last
    // request, so a quiet half second after the render has seen any it made.
    EXPECT_TRUE(clock.settle(std::chrono::milliseconds(500)));
    // The first render mounts the tile, whose entry may animate.
    if (i == 0) before = clock.ticks();
  }
  return clock.ticks() - before;
}

// A sparkline that gets new points leaves the frame clock still: the bar redraws its
// sparklines with every sample, and a clock started for each would tick two dozen times
// every 2 s for nothing.
TEST_F(SystemTilesPageTest, NewSparklinePointsLeaveTheFrameClockStill) {
  const Json steps = system_markup(
      "[[p.tile('CPU', p.tile_percent(v), p.spark([5, v, 30 + v])), p.tile_percent(v).strip()] "
      "for v in (7, 12, 48, 3)]");
  ASSERT_TRUE(steps.is_array()) << "the builders ran";
  std::vector<std::pair<std::string, std::string>> renders;
  for (const auto& step : steps) renders.emplace_back(step[0], step[1]);
  EXPECT_EQ(frame_ticks_after_first(renders), 0) << "frame-clock ticks after three new sparklines";
}

// A plugin's own drawing in its markup leaves the frame clock still while only the tile's
// text changes: the markup is cleaned and compared anew at every render, and lines and paths
// copied into the page on the way would each start the clock.
TEST_F(SystemTilesPageTest, APluginsOwnSvgLeavesTheFrameClockStillWhileItsTextChanges) {
  std::vector<std::pair<std::string, std::string>> renders;
  for (const std::string figure : {"1", "2", "3", "4"}) {
    renders.emplace_back(
        "<div class=\"kv-tile\"><svg viewBox=\"0 0 24 24\" width=\"16\" height=\"16\">"
        "<path d=\"M2 2 L22 22\" stroke=\"currentColor\"/><polyline points=\"2,20 12,4 22,20\" "
        "fill=\"none\" stroke=\"currentColor\"/></svg><span class=\"kv-title\">" +
            figure + "</span></div>",
        figure);
  }
  EXPECT_EQ(frame_ticks_after_first(renders), 0) << "frame-clock ticks after three new figures";
}

// The bar page's state updates hand their follow-up work to a later task without a message
// channel: in this engine each message on a channel travels through the network process,
// a wake-up of that process and about 0.2 ms for every update of every page.
TEST_F(SystemTilesPageTest, TileRendersPostNothingOnAMessageChannel) {
  const Json steps = system_markup(
      "[[p.tile('CPU', p.tile_percent(v), ''), p.tile_percent(v).strip()] for v in (4, 8, 15, "
      "16)]");
  ASSERT_TRUE(steps.is_array()) << "the builders ran";

  WebKitWebView* bar = start_with_cpu_tile();
  ASSERT_TRUE(bar);
  ASSERT_TRUE(show_on_cpu_tile(bar, steps[0][0], steps[0][1])) << "the first render never showed";
  ASSERT_TRUE(webshell::eval_in_page(bar, R"(
      window.channelPosts = 0;
      const post = MessagePort.prototype.postMessage;
      MessagePort.prototype.postMessage = function (...args) {
        window.channelPosts += 1;
        return post.apply(this, args);
      };
      return true;)"));
  for (std::size_t i = 1; i < steps.size(); ++i)
    ASSERT_TRUE(show_on_cpu_tile(bar, steps[i][0], steps[i][1])) << "render " << i;
  // The scheduler posts while it commits, so the count is complete once the last figure shows.
  auto posts = webshell::eval_in_page(bar, "return window.channelPosts;");
  ASSERT_TRUE(posts) << posts.error().message();
  EXPECT_EQ(*posts, 0);
}

}  // namespace
}  // namespace korvel::surfaces
