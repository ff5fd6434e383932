// The system plugin's tile figures on the real bar page keep the bar's width while their
// number of digits changes, in any face the user may choose for the interface: a bar whose
// width followed the figures would resize its window and repaint all of it several times a
// minute (CPU moving between 99 % and 100 %).
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/gtk/glib_support.hpp"
#include "app/webshell/page_eval.hpp"
#include "tests/support/system_plugin_markup.hpp"
#include "tests/support/test_bar_page.hpp"

namespace korvel::surfaces {
namespace {

using Json = nlohmann::json;

// Whether fontconfig has the family (the faces come with scripts/setup).
bool installed(const std::string& family) {
  std::string out;
  if (FILE* pipe = popen(("fc-list '" + family + "' family").c_str(), "r")) {
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
  }
  return !out.empty();
}

// Once the CPU tile shows `text` (padding aside): the tile's width and the bar's width as the page
// reports it (the dock and the shortcut zones, rounded up to whole pixels); null before.
std::string widths_showing(const std::string& text) {
  return R"(
      const tile = document.querySelector('.plugin-tile[data-tile-id="plugin:system:cpu"]');
      const title = tile?.querySelector('.plugin-markup-host')?.shadowRoot?.querySelector('.kv-title');
      if (!title || title.textContent.trim() !== )" +
         Json(text).dump() + R"() return null;
      const boxes = [document.querySelector('[data-bar-dock]'),
          ...document.querySelectorAll('[data-shortcut-zone]')].filter(Boolean)
          .map((el) => el.getBoundingClientRect()).filter((r) => r.width > 0 && r.height > 0);
      return { tile: tile.getBoundingClientRect().width,
               bar: Math.ceil(Math.max(...boxes.map((r) => r.right)) -
                              Math.min(...boxes.map((r) => r.left))) };)";
}

class SystemTileFiguresPageTest : public testing::BarPageTest {};

TEST_F(SystemTileFiguresPageTest, TheBarKeepsItsWidthAsAFigureGainsADigitInEveryFace) {
  // One, two and three digits, as the plugin renders them for its CPU tile.
  const Json steps = testing::system_plugin_markup(
      "[[p.tile('CPU', p.tile_percent(v), p.spark([1, 2])), p.tile_percent(v).strip()] "
      "for v in (5, 99, 100)]");
  ASSERT_TRUE(steps.is_array()) << "the system plugin's builders ran";

  // The theme's own stack, faces without a figure space of their own (what is drawn in its
  // place comes from another face, of other widths) and one with it.
  const std::vector<std::string> faces = {"", "Nimbus Sans", "URW Gothic", "DejaVu Serif"};
  for (const auto& face : faces)
    if (!face.empty()) ASSERT_TRUE(installed(face)) << face << " is not installed";

  ASSERT_TRUE(start_bar_page());
  plugins::PluginDescriptor system{.plugin_id = "system", .name = "System"};
  system.tiles.push_back({.id = "cpu", .name = "CPU"});
  bus_.emit(plugins::PluginAdded{system});
  bus_.emit(plugins::PluginStatusChanged{"system", plugins::PluginStatus::kRunning, std::nullopt});
  WebKitWebView* bar = shell_->window("bar")->web_view();

  for (const auto& face : faces) {
    if (!face.empty()) {
      const std::string stack = Json(face).dump() + ", sans-serif";
      ASSERT_TRUE(webshell::eval_in_page(
          bar, "document.documentElement.style.setProperty('--kv-font-sans', " +
                   Json(stack).dump() + "); return true;"));
    }
    Json first;
    for (const auto& step : steps) {
      bus_.emit(plugins::PluginRender{"system", "cpu", plugins::RenderTarget::kTile,
                                      step[0].get<std::string>(), std::nullopt});
      const auto text = step[1].get<std::string>();
      std::expected<Json, webshell::WebshellError> shown;
      ASSERT_TRUE(gtk::spin_until(
          [&] {
            shown = webshell::eval_in_page(bar, widths_showing(text));
            return shown && shown->is_object();
          },
          std::chrono::seconds(60)))
          << "the tile never showed " << text << " in " << face;
      if (first.is_null()) first = *shown;
      EXPECT_EQ((*shown)["bar"], first["bar"]) << face << " showing " << text << ": " << *shown;
      EXPECT_EQ((*shown)["tile"], first["tile"]) << face << " showing " << text << ": " << *shown;
    }
  }
}

}  // namespace
}  // namespace korvel::surfaces
