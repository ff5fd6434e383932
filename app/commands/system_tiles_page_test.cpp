// The real bar page draws the system base plugin's tiles: the markup comes from the plugin's
// own builders (run by Python with the SDK), reaches the bar through the plugin event
// listener, and the page must draw the sparkline and the donut at a visible size.
#include <cstdio>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/webshell/glib_support.hpp"
#include "app/webshell/page_eval.hpp"
#include "tests/support/test_bar_page.hpp"
#include "tests/support/testing.hpp"

namespace korvel::surfaces {
namespace {

using nlohmann::json;
constexpr auto kDeadline = std::chrono::seconds(60);

// The tile markup the system plugin renders for a CPU history and a memory share.
std::string system_tiles_markup() {
  const auto src = testing::source_dir() / "resources";
  const std::string script = "import json, sys; sys.path[:0] = ['" + (src / "sdk/python").string() +
                             "', '" + (src / "plugins/system").string() +
                             "']; import plugin as p; print(json.dumps({"
                             "'cpu': p.tile('CPU', p.percent(40), p.spark([12.4, 40, 22])), "
                             "'memory': p.tile('Memory', p.percent(25), p.donut('memory', 25))}))";
  std::string command = "python3 -c \"" + script + "\"";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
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

class SystemTilesPageTest : public testing::BarPageTest {};

TEST_F(SystemTilesPageTest, TheBarDrawsTheSystemPluginsSparklineAndDonut) {
  auto markup = json::parse(system_tiles_markup(), nullptr, false);
  ASSERT_TRUE(markup.is_object() && markup.contains("cpu")) << "the system plugin's builders ran";

  ASSERT_TRUE(start_bar_page());
  auto& bus = bus_;
  plugins::PluginDescriptor system{.plugin_id = "system", .name = "System"};
  system.tiles.push_back({.id = "cpu", .name = "CPU"});
  system.tiles.push_back({.id = "memory", .name = "Memory"});
  bus.emit(plugins::PluginAdded{system});
  bus.emit(plugins::PluginStatusChanged{"system", plugins::PluginStatus::kRunning, std::nullopt});
  for (const char* tile : {"cpu", "memory"}) {
    bus.emit(plugins::PluginRender{"system", tile, "tile", markup[tile].get<std::string>(),
                                   std::nullopt});
  }

  WebKitWebView* bar = shell_->window("bar")->web_view();
  std::expected<json, std::string> drawn;
  ASSERT_TRUE(webshell::spin_until(
      [&] {
        drawn = webshell::eval_in_page(bar, kDrawnCharts);
        return drawn && drawn->is_object();
      },
      kDeadline))
      << (drawn ? drawn->dump() : drawn.error());
  const json& d = *drawn;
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

}  // namespace
}  // namespace korvel::surfaces
