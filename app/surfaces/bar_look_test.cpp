// What the real bar page draws in the web view, read back from a snapshot of the view: the
// kit's icons in a tile, each its own shape, and the system plugin's tiles with their figures
// and a ring that the tile does not cut. The snapshots are left in <temp>/korvel-bar-look.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <cairo.h>
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/webshell/page_eval.hpp"
#include "tests/support/test_bar_page.hpp"
#include "tests/support/testing.hpp"

namespace korvel::surfaces {
namespace {

using Json = nlohmann::json;
constexpr auto kBarLookDeadline = std::chrono::seconds(60);

// A snapshot of the view's visible part, in CSS pixels (the test display has scale 1).
class Snapshot {
 public:
  explicit Snapshot(WebKitWebView* view) {
    bool done = false;
    struct Out {
      bool* done;
      cairo_surface_t** surface;
    } out{&done, &surface_};
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* v, GAsyncResult* res, gpointer data) {
          auto* o = static_cast<Out*>(data);
          *o->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(v), res, nullptr);
          *o->done = true;
        },
        &out);
    gtk::spin_until([&] { return done; }, kBarLookDeadline);
    if (surface_) cairo_surface_flush(surface_);
  }
  ~Snapshot() {
    if (surface_) cairo_surface_destroy(surface_);
  }
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;

  bool ok() const { return surface_ != nullptr; }
  void save(const std::filesystem::path& file) const {
    if (surface_) cairo_surface_write_to_png(surface_, file.c_str());
  }
  // The pixels of the box [x, y, w, h] (clipped to the snapshot), row by row.
  std::vector<std::uint32_t> pixels(const Json& box) const {
    std::vector<std::uint32_t> out;
    if (!surface_) return out;
    const int w = cairo_image_surface_get_width(surface_);
    const int h = cairo_image_surface_get_height(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    const int x0 = std::max(0, box[0].get<int>()), y0 = std::max(0, box[1].get<int>());
    const int x1 = std::min(w, box[0].get<int>() + box[2].get<int>());
    const int y1 = std::min(h, box[1].get<int>() + box[3].get<int>());
    for (int y = y0; y < y1; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
      for (int x = x0; x < x1; ++x) out.push_back(row[x] & 0xffffff);
    }
    return out;
  }

 private:
  cairo_surface_t* surface_ = nullptr;
};

// The pixels of a box that differ from its most common colour (its background): the ink.
std::vector<bool> ink(const std::vector<std::uint32_t>& pixels) {
  std::map<std::uint32_t, int> counts;
  for (auto p : pixels) ++counts[p];
  std::uint32_t background = 0;
  int most = -1;
  for (auto [colour, n] : counts)
    if (n > most) most = n, background = colour;
  std::vector<bool> out;
  for (auto p : pixels) out.push_back(p != background);
  return out;
}

std::size_t count(const std::vector<bool>& mask) {
  return static_cast<std::size_t>(std::count(mask.begin(), mask.end(), true));
}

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

std::filesystem::path shots() {
  auto dir = std::filesystem::temp_directory_path() / "korvel-bar-look";
  std::filesystem::create_directories(dir);
  return dir;
}

class BarLookTest : public testing::BarPageTest {
 protected:
  void show_tiles(const std::string& plugin,
                  const std::vector<std::pair<std::string, std::string>>& tiles) {
    plugins::PluginDescriptor d{.plugin_id = plugin, .name = plugin};
    for (const auto& [tile, _] : tiles) d.tiles.push_back({.id = tile, .name = tile});
    bus_.emit(plugins::PluginAdded{d});
    bus_.emit(plugins::PluginStatusChanged{plugin, plugins::PluginStatus::kRunning, std::nullopt});
    for (const auto& [tile, html] : tiles)
      bus_.emit(
          plugins::PluginRender{plugin, tile, plugins::RenderTarget::kTile, html, std::nullopt});
  }
  // Runs `script` in the bar page until it returns something other than null.
  Json wait_for(const std::string& script) {
    std::expected<Json, webshell::WebshellError> got;
    gtk::spin_until(
        [&] {
          got = webshell::eval_in_page(shell_->window("bar")->web_view(), script);
          return got && !got->is_null();
        },
        kBarLookDeadline);
    return got ? *got : Json(got.error().message());
  }
};

constexpr const char* kIcons[] = {"sun", "cpu", "wifi", "battery", "bell", "trash-2"};

TEST_F(BarLookTest, KitIconsInATileEachDrawTheirOwnShape) {
  ASSERT_TRUE(start_bar_page());
  std::string html = "<div class=\"kv-inline\">";
  for (const char* icon : kIcons) html += std::string("<i data-lucide=\"") + icon + "\"></i>";
  html += "</div>";
  show_tiles("icons", {{"row", html}});
  // Each icon's box in the window, once all are laid out at a drawable size.
  Json boxes = wait_for(R"(
      const root = document.querySelector('.plugin-markup-host[data-tile-id="plugin:icons:row"]')
          ?.shadowRoot;
      const icons = [...(root?.querySelectorAll('[data-lucide]') ?? [])];
      if (icons.length !== 6) return null;
      const boxes = icons.map((i) => { const r = i.getBoundingClientRect();
          return [Math.floor(r.left), Math.floor(r.top), Math.ceil(r.width), Math.ceil(r.height)]; });
      return boxes.every((b) => b[2] >= 12 && b[3] >= 12) ? boxes : null;)");
  ASSERT_TRUE(boxes.is_array()) << boxes.dump();
  // Painting follows layout by a frame or two.
  gtk::spin_until([] { return false; }, std::chrono::milliseconds(300));
  Snapshot shot(shell_->window("bar")->web_view());
  ASSERT_TRUE(shot.ok());
  shot.save(shots() / "kit-icons.png");
  std::set<std::vector<bool>> shapes;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    auto mask = ink(shot.pixels(boxes[i]));
    const std::size_t area = mask.size();
    // Strokes, not an empty box and not a filled square.
    EXPECT_GT(count(mask), area / 20) << kIcons[i] << " " << boxes[i].dump();
    EXPECT_LT(count(mask), area * 3 / 4) << kIcons[i] << " " << boxes[i].dump();
    shapes.insert(mask);
  }
  EXPECT_EQ(shapes.size(), boxes.size()) << "two icons drew the same shape";
}

TEST_F(BarLookTest, SystemTilesShowTheirFiguresAndTheRingStaysInsideTheTile) {
  const Json markup = system_markup(
      "{'cpu': p.tile('CPU', p.tile_percent(40), p.spark([12.4, 40, 22])), "
      "'memory': p.tile('Memory', p.tile_percent(62), p.donut('memory', 62))}");
  ASSERT_TRUE(markup.is_object() && markup.contains("memory"))
      << "the system plugin's builders ran";
  ASSERT_TRUE(start_bar_page());
  show_tiles("system", {{"cpu", markup["cpu"].get<std::string>()},
                        {"memory", markup["memory"].get<std::string>()}});
  Json drawn = wait_for(R"(
      const root = (t) => document.querySelector(
          `.plugin-markup-host[data-tile-id="plugin:system:${t}"]`)?.shadowRoot;
      const box = (el) => { const r = el.getBoundingClientRect();
          return [Math.floor(r.left), Math.floor(r.top), Math.ceil(r.width), Math.ceil(r.height)]; };
      const memory = root('memory')?.querySelector('.kv-root');
      const ring = memory?.querySelector('[data-chart="donut"] > svg');
      const cpu = root('cpu')?.querySelector('.kv-title');
      if (!ring || !cpu) return null;
      return { content: box(memory), ring: box(ring), figures: [cpu.textContent.trim(),
          memory.querySelector('.kv-title').textContent.trim(),
          memory.querySelector('.kv-chart-donut__value').textContent.trim()] };)");
  ASSERT_TRUE(drawn.is_object()) << drawn.dump();
  EXPECT_EQ(drawn["figures"], Json::parse(R"(["40%", "62%", "62%"])")) << drawn.dump();
  const Json& content = drawn["content"];
  const Json& ring = drawn["ring"];
  // The ring is as tall as the tile's content and inside it, not cut at top and bottom.
  EXPECT_GE(ring[1].get<int>(), content[1].get<int>()) << drawn.dump();
  EXPECT_LE(ring[1].get<int>() + ring[3].get<int>(),
            content[1].get<int>() + content[3].get<int>() + 1)
      << drawn.dump();
  EXPECT_GE(ring[3].get<int>() * 4, content[3].get<int>() * 3) << drawn.dump();

  gtk::spin_until([] { return false; }, std::chrono::milliseconds(300));
  Snapshot shot(shell_->window("bar")->web_view());
  ASSERT_TRUE(shot.ok());
  shot.save(shots() / "system-tiles.png");
  // The ring's top band (its track at twelve o'clock) and the figures' text carry ink.
  Json top = {ring[0], ring[1], ring[2], std::max(2, ring[3].get<int>() / 8)};
  EXPECT_GT(count(ink(shot.pixels(top))), 0u) << "the ring's top is not drawn " << drawn.dump();
  EXPECT_GT(count(ink(shot.pixels(content))), content[2].get<std::size_t>()) << drawn.dump();
}

}  // namespace
}  // namespace korvel::surfaces
