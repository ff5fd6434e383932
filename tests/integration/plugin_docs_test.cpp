// docs/plugins.md followed as a person would: the first plugin it describes, its files copied
// from the page into a scratch plugins folder, starts on the real korvel, shows its tile, and
// the Save button of its flyout reaches the plugin, which stores the form's values.
#include <gtest/gtest.h>

#include <regex>

#include <nlohmann/json.hpp>

#include "tests/support/display_windows.hpp"
#include "tests/support/korvel_desktop.hpp"
#include "tests/support/waits.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

struct PageFile {
  std::string path;  // below ~/.korvel/plugins/
  std::string content;
};

// The files of the page's first plugin: each "### N. `~/.korvel/plugins/<path>`" heading of
// the "A first plugin" section with the fenced block that follows it, in page order.
std::vector<PageFile> first_plugin_files(const std::string& page) {
  const auto begin = page.find("\n## A first plugin");
  const auto end = page.find("\n## ", begin + 1);
  const std::string section = page.substr(begin, end - begin);
  static const std::regex step(
      R"(### \d+\. `~/\.korvel/plugins/([^`]+)`\n[\s\S]*?```[a-z]*\n([\s\S]*?)```)");
  std::vector<PageFile> files;
  for (std::sregex_iterator it(section.begin(), section.end(), step), stop; it != stop; ++it)
    files.push_back({(*it)[1], (*it)[2]});
  return files;
}

using testing::run_xdotool;

class PluginDocs : public testing::KorvelDesktop {};

TEST_F(PluginDocs, TheFirstPluginOfThePageRunsAndItsSaveButtonReachesIt) {
  auto files = first_plugin_files(testing::read_file(testing::source_dir() / "docs/plugins.md"));
  ASSERT_EQ(files.size(), 5u);
  EXPECT_EQ(files.back().path, "folder-watch/korvel.json") << "the manifest comes last";
  for (const auto& file : files) testing::write_file(plugins_dir() / file.path, file.content);
  // The folder the plugin watches by default, with something in it.
  testing::write_file(home_ / "Downloads/report.bin", std::string(3000, 'x'));

  auto config = test_config();
  config["pluginsDeactivated"] = {"clock", "system"};
  write_config(config);
  ASSERT_NO_FATAL_FAILURE(start_korvel({}));

  const fs::path log = korvel_->data_root() / "logs/plugin-folder-watch.log";
  auto shown = testing::wait_for_texts(bus_, display_.env(), {"2.9 KB"}, 90s);
  ASSERT_TRUE(shown.ok) << shown.tree << korvel_->log()
                        << (fs::exists(log) ? testing::read_file(log) : "");

  // A click on the tile opens its flyout, with the figures and the settings form.
  auto tile = testing::find_on_screen(bus_, display_.env(), "Folder watch", 30s);
  ASSERT_TRUE(tile) << testing::page_tree(bus_, display_.env());
  run_xdotool(display_,
              {"mousemove", std::to_string(tile->centre_x()), std::to_string(tile->centre_y())});
  run_xdotool(display_, {"click", "1"});
  auto flyout = testing::wait_for_texts(bus_, display_.env(), {"re:(?i)measured at", "Save"}, 30s);
  ASSERT_TRUE(flyout.ok) << flyout.tree << korvel_->log();
  auto saved = testing::press_button(bus_, display_.env(), "", "Save", 30s);
  ASSERT_TRUE(saved.ok) << saved.tree;

  // The save action stored the form's fields, and kept the setting the form does not carry.
  Json stored;
  ASSERT_TRUE(testing::wait_for_files(
      config_file_.parent_path(),
      [&] {
        auto now = Json::parse(testing::read_file(config_file_), nullptr, false);
        if (now.is_discarded() || !now.contains("plugins")) return false;
        stored = now["plugins"].value("folder-watch", Json());
        return stored.is_object() && stored.contains("limitGb");
      },
      30s))
      << testing::read_file(config_file_) << testing::read_file(log);
  EXPECT_EQ(stored["folder"], "~/Downloads");
  EXPECT_EQ(stored["limitGb"], 5.0);
  EXPECT_TRUE(
      testing::plugin_log_entries(log, "limitGb is not a number; kept the old value").empty());
}

}  // namespace
}  // namespace korvel
