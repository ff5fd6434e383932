// The bar tools of the real korvel over its MCP endpoint, called with the official SDK client
// (which checks each result against the tool's output schema), and the bar they change as the
// X server and a capture of the root window show it; and the plugin guide's template,
// written and photographed as an agent following the guide would.
#include <png.h>

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include "tests/support/display_windows.hpp"
#include "tests/support/korvel_process.hpp"
#include "tests/support/mcp_home.hpp"
#include "tests/support/mcp_sdk_session.hpp"
#include "tests/support/shell_command.hpp"
#include "tests/support/testing.hpp"
#include "tests/support/waits.hpp"
#include "tests/support/xvfb.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using Json = nlohmann::json;
using namespace std::chrono_literals;

using testing::free_port;

// A decoded PNG, 0xRRGGBB per pixel.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
};

std::optional<Picture> decode_png(const std::string& base64) {
  std::vector<unsigned char> bytes(base64.size());
  const int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(base64.data()),
                                static_cast<int>(base64.size()));
  if (n < 0) return std::nullopt;
  std::size_t size = static_cast<std::size_t>(n);
  if (base64.ends_with("=="))
    size -= 2;
  else if (base64.ends_with("="))
    size -= 1;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), size)) return std::nullopt;
  image.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return std::nullopt;
  Picture out{static_cast<int>(image.width), static_cast<int>(image.height), {}};
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
    out.pixels.push_back(std::uint32_t(rgb[i]) << 16 | std::uint32_t(rgb[i + 1]) << 8 | rgb[i + 2]);
  return out;
}

class McpBarTools : public ::testing::Test {
 protected:
  void SetUp() override {
    auto config = testing::config_with_mcp(true, port_);
    // The clock alone, so that nothing else changes on the bar between two pictures.
    config["pluginsDeactivated"] = {"system"};
    testing::write_accepted_home(home_.path(), config);
    korvel_.emplace(home_.path(), testing::KorvelOptions{.display = &display_});
    ASSERT_TRUE(korvel_->wait_ready()) << korvel_->log();
    ASSERT_TRUE(korvel_->wait_for_log(testing::mcp_listening(port_), 60s)) << korvel_->log();
    auto bar = testing::the_dock_window(display_, 60s);
    ASSERT_TRUE(bar) << korvel_->log();
    bar_ = *bar;
    ASSERT_TRUE(testing::eventually([&] { return clock_status() == "running"; }, 90s))
        << korvel_->log();
  }
  void TearDown() override {
    if (!korvel_) return;
    EXPECT_TRUE(korvel_->signal(SIGTERM));
    EXPECT_TRUE(korvel_->wait_exit(30s).has_value()) << korvel_->log();
  }

  // {"result": …} or {"error": {"code", "message"}}, as the SDK client saw the answer.
  Json call(const std::string& tool, const Json& arguments = Json::object()) {
    const auto script = testing::source_dir() / "tests/node/mcp/call.mjs";
    const std::string out =
        testing::run("node " + testing::quoted(script) + " " + std::to_string(port_) + " " + tool +
                     " '" + arguments.dump() + "'");
    const auto line = out.substr(out.rfind('\n') + 1);
    return Json::parse(line, nullptr, false);
  }
  // The structured content of a result.
  Json structured(const std::string& tool, const Json& arguments = Json::object()) {
    Json answer = call(tool, arguments);
    EXPECT_TRUE(answer.contains("result")) << tool << ": " << answer;
    return answer.contains("result") ? answer["result"].value("structuredContent", Json()) : Json();
  }
  std::string message(const std::string& tool, const Json& arguments) {
    return structured(tool, arguments).value("message", "");
  }
  // Polls on these (and on the screen's pixels) remain: a plugin's status and the shootable
  // targets reach the test only as answers to MCP calls, and nothing announces a repaint.
  std::string clock_status() {
    for (const auto& plugin : structured("plugin_list").value("plugins", Json::array()))
      if (plugin.value("id", "") == "clock") return plugin.value("status", "");
    return {};
  }
  // The names bar_ui_state reports as shootable now.
  std::string targets_text() {
    Json answer = call("bar_ui_state", {{"action", "close_settings"}});
    if (!answer.contains("result")) return {};
    return answer["result"]["content"][0].value("text", "");
  }
  bool has_target(const std::string& name) {
    const std::string text = targets_text();
    return text.find(" " + name + ",") != std::string::npos || text.ends_with(" " + name);
  }

  struct Screenshot {
    Picture png;
    std::string text;
  };
  std::optional<Screenshot> screenshot(const Json& arguments) {
    Json answer = call("bar_screenshot", arguments);
    EXPECT_TRUE(answer.contains("result")) << answer.dump().substr(0, 400);
    if (!answer.contains("result")) return std::nullopt;
    const Json& content = answer["result"]["content"];
    EXPECT_EQ(content[0]["type"], "image");
    EXPECT_EQ(content[0]["mimeType"], "image/png");
    auto png = decode_png(content[0]["data"].get<std::string>());
    EXPECT_TRUE(png);
    if (!png) return std::nullopt;
    return Screenshot{std::move(*png), content[1]["text"].get<std::string>()};
  }

  testing::VirtualDisplay display_;
  testing::ScratchDir home_;
  std::uint16_t port_ = free_port();
  std::optional<testing::KorvelProcess> korvel_;
  std::string bar_;
};

// Every channel within 16 of the other's.
bool close_colours(std::uint32_t a, std::uint32_t b) {
  for (int shift : {0, 8, 16})
    if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > 16) return false;
  return true;
}

// The text's "<name>: <w>x<h>" pair.
std::pair<int, int> size_in(const std::string& text, const std::string& name) {
  int w = -1, h = -1;
  auto at = text.find(name + ": ");
  if (at != std::string::npos) std::sscanf(text.c_str() + at + name.size() + 2, "%dx%d", &w, &h);
  return {w, h};
}

TEST_F(McpBarTools, BarSetPositionMovesTheDockWindowAndItsReservation) {
  const auto at_edge = [&](bool top) {
    return testing::wait_for_root_events(
        display_,
        [&] {
          auto g = testing::window_geometry(display_, bar_);
          auto strut = testing::strut_of(display_, bar_);
          if (!g || strut.size() != 12) return false;
          const bool placed = top ? g->y == 0 : g->y + g->height == 800;
          const long band = top ? strut[2] : strut[3], other = top ? strut[3] : strut[2];
          return placed && band > 0 && other == 0;
        },
        30s);
  };
  ASSERT_TRUE(at_edge(false));
  EXPECT_EQ(message("bar_set_position", {{"position", "top"}}), "bar moved to layout.position=top");
  EXPECT_TRUE(at_edge(true))
      << testing::window_geometry(display_, bar_).value_or(testing::WindowGeometry{});
  EXPECT_EQ(structured("bar_get_state")["layout"]["position"], "top");
  EXPECT_EQ(message("bar_set_position", {{"position", "bottom"}}),
            "bar moved to layout.position=bottom");
  EXPECT_TRUE(at_edge(false));
  EXPECT_EQ(structured("settings_get", {{"path", "layout.position"}})["value"], "bottom");
}

TEST_F(McpBarTools, SettingsSetChangesTheThemeAndLeavesTheEndpointForARestart) {
  auto g = testing::window_geometry(display_, bar_);
  ASSERT_TRUE(g);
  const auto colours = [&] {
    auto shot = testing::capture_root(display_);
    std::map<std::uint32_t, int> counts;
    for (int y = std::max(0, g->y); y < std::min(shot.height, g->y + g->height); ++y)
      for (int x = std::max(0, g->x); x < std::min(shot.width, g->x + g->width); ++x)
        ++counts[shot.pixels[std::size_t(y) * shot.width + x]];
    // The most common colour is the bar's background.
    return std::ranges::max_element(counts, {}, &std::pair<const std::uint32_t, int>::second)
        ->first;
  };
  const std::uint32_t before = colours();
  EXPECT_EQ(message("settings_set", {{"path", "theme"}, {"value", "paper"}}), "\"theme\" updated");
  EXPECT_EQ(structured("settings_get", {{"path", "theme"}})["value"], "paper");
  // The theme's one-shot settings came with it.
  EXPECT_EQ(structured("settings_get", {{"path", "layout.margin"}})["value"], 8);
  EXPECT_TRUE(testing::eventually([&] { return colours() != before; }, 30s));

  const auto other = free_port();
  EXPECT_EQ(message("settings_set", {{"path", "mcp.port"}, {"value", other}}),
            "\"mcp.port\" updated (takes effect after an app restart)");
  // Still served on the old port, which the settings no longer name.
  EXPECT_EQ(structured("settings_get", {{"path", "mcp.port"}})["value"], other);
}

TEST_F(McpBarTools, ScreenshotsOfTheBarATileAndItsFlyout) {
  auto g = testing::window_geometry(display_, bar_);
  ASSERT_TRUE(g);
  auto bar = screenshot(Json::object());
  ASSERT_TRUE(bar);
  EXPECT_TRUE(bar->text.starts_with("target: bar\ncss rect: ")) << bar->text;
  EXPECT_EQ(size_in(bar->text, "png"), std::pair(bar->png.width, bar->png.height)) << bar->text;
  EXPECT_NE(bar->text.find("\navailable targets: bar"), std::string::npos) << bar->text;
  // The picture is what the screen shows where the bar is in its window (the clock may tick
  // in between). The bar is translucent: the PNG keeps its alpha, which the decoder lays
  // over black, while the screen lays it over the desktop, so colours differ a little.
  int w = 0, h = 0, x = 0, y = 0;
  const auto rect = bar->text.find("css rect: ");
  ASSERT_EQ(std::sscanf(bar->text.c_str() + rect, "css rect: %dx%d at (%d, %d)", &w, &h, &x, &y),
            4);
  ASSERT_EQ(std::pair(bar->png.width, bar->png.height), std::pair(w, h)) << bar->text;
  auto root = testing::capture_root(display_);
  ASSERT_LE(g->x + x + w, root.width);
  ASSERT_LE(g->y + y + h, root.height);
  std::size_t same = 0;
  for (int row = 0; row < h; ++row)
    for (int col = 0; col < w; ++col)
      same += close_colours(bar->png.pixels[std::size_t(row) * w + col],
                            root.pixels[std::size_t(g->y + y + row) * root.width + g->x + x + col]);
  EXPECT_GT(same * 10, bar->png.pixels.size() * 9) << same << " of " << bar->png.pixels.size();

  auto tile = screenshot({{"target", "plugin:clock:time"}});
  auto big = screenshot({{"target", "plugin:clock:time"}, {"scale", 3}});
  ASSERT_TRUE(tile && big);
  const auto css = size_in(tile->text, "css rect");
  EXPECT_EQ(size_in(tile->text, "png"), css) << tile->text;
  EXPECT_EQ(std::pair(big->png.width, big->png.height), std::pair(css.first * 3, css.second * 3))
      << big->text;

  // The flyout shows on the screen as well: a picture's worth of pixels change (the clock's
  // own ticking changes a few at most).
  const auto closed_screen = testing::capture_root(display_);
  Json opened = call("bar_ui_state", {{"action", "open_flyout"}, {"tileId", "plugin:clock:time"}});
  ASSERT_TRUE(opened.contains("result")) << opened;
  const std::string listed = opened["result"]["content"][0]["text"];
  EXPECT_TRUE(listed.starts_with("applied. screenshot targets now available: ")) << listed;
  EXPECT_NE(listed.find("flyout"), std::string::npos) << listed;
  auto flyout = screenshot({{"target", "flyout"}});
  ASSERT_TRUE(flyout);
  EXPECT_GT(flyout->png.width, 0);
  EXPECT_TRUE(flyout->text.starts_with("target: flyout\n")) << flyout->text;
  const auto differing = [&](const testing::RootShot& a, const testing::RootShot& b) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i)
      n += !close_colours(a.pixels[i], b.pixels[i]);
    return n;
  };
  const std::size_t flyout_area = flyout->png.pixels.size();
  EXPECT_TRUE(testing::eventually(
      [&] { return differing(closed_screen, testing::capture_root(display_)) * 2 > flyout_area; },
      20s));
  ASSERT_TRUE(call("bar_ui_state", {{"action", "close_flyout"}}).contains("result"));
  EXPECT_TRUE(testing::eventually([&] { return !has_target("flyout"); }, 20s)) << targets_text();
  EXPECT_TRUE(testing::eventually(
      [&] { return differing(closed_screen, testing::capture_root(display_)) * 2 < flyout_area; },
      20s));
  Json gone = call("bar_screenshot", {{"target", "flyout"}});
  EXPECT_EQ(gone["error"]["code"], -32602) << gone;

  Json refused = call("bar_ui_state", {{"action", "open_flyout"}, {"tileId", ""}});
  EXPECT_EQ(refused["error"]["message"], "OpenFlyout needs a tileId — take one from bar_get_state");
}

TEST_F(McpBarTools, TheClockStopsAndHidesAndComesBack) {
  const std::string tile = "plugin:clock:time";
  ASSERT_TRUE(testing::eventually([&] { return has_target(tile); }, 30s)) << targets_text();
  EXPECT_EQ(message("plugin_set_active", {{"id", "clock"}, {"active", false}}),
            "plugin \"clock\" is now deactivated; its process was stopped and its tiles left the "
            "bar");
  EXPECT_TRUE(testing::eventually([&] { return clock_status() == "deactivated"; }, 30s));
  EXPECT_TRUE(testing::eventually([&] { return !has_target(tile); }, 30s)) << targets_text();
  EXPECT_EQ(message("plugin_set_active", {{"id", "clock"}, {"active", true}}),
            "plugin \"clock\" is now active; its process is starting");
  EXPECT_TRUE(testing::eventually([&] { return clock_status() == "running"; }, 60s));
  EXPECT_TRUE(testing::eventually([&] { return has_target(tile); }, 30s)) << targets_text();

  EXPECT_EQ(message("plugin_set_visible", {{"tileId", tile}, {"visible", false}}),
            "tile \"" + tile +
                "\" is hidden; its plugin keeps running — use plugin_set_active to stop the "
                "process");
  EXPECT_TRUE(testing::eventually([&] { return !has_target(tile); }, 30s)) << targets_text();
  EXPECT_EQ(clock_status(), "running");
  EXPECT_EQ(message("plugin_set_visible", {{"tileId", tile}, {"visible", true}}),
            "tile \"" + tile + "\" is shown again");
  EXPECT_TRUE(testing::eventually([&] { return has_target(tile); }, 30s)) << targets_text();

  // A pending store recovery keeps the plugin, which runs again.
  testing::write_file(korvel_->data_root() / "store/transaction.json", "{}");
  Json refused = call("plugin_remove", {{"id", "clock"}});
  EXPECT_EQ(refused["error"]["code"], -32603) << refused;
  EXPECT_TRUE(refused["error"].value("message", "").starts_with("cannot delete ")) << refused;
  EXPECT_TRUE(fs::exists(korvel_->data_root() / "plugins/clock/korvel.json"));
  EXPECT_TRUE(testing::eventually([&] { return clock_status() == "running"; }, 60s));
}

// The guide's template as an agent takes it: its five files written in the order given, the
// manifest last, whose write is a clean start with a design review; the review's own calls
// answer pictures of the sizes their texts name, and the tile is on the screen.
TEST_F(McpBarTools, TheGuidesTemplateStartsCleanAndItsReviewCallsAnswerPictures) {
  // The folder the template measures by default, so its tile shows a size.
  testing::write_file(home_ / "Downloads/report.txt", std::string(4096, 'x'));
  testing::SdkSession agent(port_);
  auto guide = agent.call("plugin_guide", {{"section", "template"}});
  const Json files = guide.structured().at("template").at("files");
  ASSERT_EQ(files.size(), 5u);
  ASSERT_EQ(files.back().at("path"), "korvel.json");
  const std::string id = Json::parse(files.back().at("content").get<std::string>()).at("id");

  Json reload;
  for (const auto& file : files) {
    auto written =
        agent.call("plugin_write_file",
                   {{"id", id}, {"path", file.at("path")}, {"content", file.at("content")}});
    const Json& answer = written.structured();
    if (file.at("path") != "korvel.json") {
      EXPECT_FALSE(answer.contains("reload")) << answer.dump();
      continue;
    }
    reload = answer.value("reload", Json());
    EXPECT_NE(answer.value("message", "").find("clean start"), std::string::npos) << answer.dump();
  }
  ASSERT_EQ(reload.value("status", ""), "running") << reload.dump();
  EXPECT_EQ(reload.at("settled"), true);
  EXPECT_EQ(reload.at("warnings").at("count"), 0) << reload.at("warnings").dump();
  ASSERT_TRUE(reload.contains("designReview")) << reload.dump();
  const Json& tiles = reload.at("designReview").at("tiles");
  ASSERT_EQ(tiles.size(), 1u);
  const std::string tile = tiles[0].at("tileId");

  // The review's calls as given: the tile at scale 3, the flyout opened, the flyout at 2.
  std::vector<std::string> tools;
  for (const auto& step : tiles[0].at("calls")) {
    const std::string tool = step.at("tool");
    tools.push_back(tool);
    auto answered = agent.call(tool, step.at("arguments"));
    ASSERT_TRUE(answered) << tool << ": " << answered.message;
    const Json& content = answered.result->at("content");
    if (tool != "bar_screenshot") {
      EXPECT_TRUE(content[0].value("text", "").starts_with("applied.")) << content.dump();
      continue;
    }
    ASSERT_EQ(content[0].at("mimeType"), "image/png");
    auto png = decode_png(content[0].at("data").get<std::string>());
    ASSERT_TRUE(png);
    const std::string text = content[1].at("text");
    const int scale = step.at("arguments").at("scale");
    const auto css = size_in(text, "css rect");
    EXPECT_EQ(size_in(text, "png"), std::pair(png->width, png->height)) << text;
    EXPECT_EQ(std::pair(png->width, png->height), std::pair(css.first * scale, css.second * scale))
        << text;
    EXPECT_GT(png->width, 0) << text;
  }
  EXPECT_EQ(tools, (std::vector<std::string>{"bar_screenshot", "bar_ui_state", "bar_screenshot"}));
  ASSERT_TRUE(agent.call("bar_ui_state", {{"action", "close_flyout"}}));

  // The tile as the screen shows it: a capture of the root window where the tile's picture
  // says it is matches that picture.
  auto g = testing::window_geometry(display_, bar_);
  ASSERT_TRUE(g);
  auto shot = screenshot({{"target", tile}});
  ASSERT_TRUE(shot);
  int w = 0, h = 0, x = 0, y = 0;
  const auto rect = shot->text.find("css rect: ");
  ASSERT_EQ(std::sscanf(shot->text.c_str() + rect, "css rect: %dx%d at (%d, %d)", &w, &h, &x, &y),
            4)
      << shot->text;
  ASSERT_EQ(std::pair(shot->png.width, shot->png.height), std::pair(w, h)) << shot->text;
  auto root = testing::capture_root(display_);
  ASSERT_LE(g->x + x + w, root.width);
  ASSERT_LE(g->y + y + h, root.height);
  std::size_t same = 0;
  for (int row = 0; row < h; ++row)
    for (int col = 0; col < w; ++col)
      same += close_colours(shot->png.pixels[std::size_t(row) * w + col],
                            root.pixels[std::size_t(g->y + y + row) * root.width + g->x + x + col]);
  EXPECT_GT(same * 10, shot->png.pixels.size() * 9) << same << " of " << shot->png.pixels.size();
}

}  // namespace
}  // namespace korvel
