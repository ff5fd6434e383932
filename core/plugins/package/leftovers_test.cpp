/*
 * Runs remove_plugin_leftovers on a scratch tree with two installed plugins, one of them reached
 * through a link, and the remains of two removed ones. Each case builds its own Layout, because a
 * clean-up changes the tree, and then checks the returned ids, what is left on disk and, in two
 * cases, the log lines.
 */
#include "core/plugins/package/leftovers.hpp"

#include <gtest/gtest.h>

#include "tests/support/testing.hpp"

namespace korvel::plugins {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

struct Layout {
  testing::ScratchDir dir;
  Layout() {
    fs::create_directories(dir / "plugins/clock");
    write_file(dir / "outside/real/korvel.json", "{}");
    // The real folder lies outside plugins/, so a clean-up that did not follow links would take
    // the data of this plugin for leftovers.
    fs::create_directory_symlink(dir / "outside/real", dir / "plugins/linked");
    for (auto id : {"clock", "linked", "weather", "news"}) {
      write_file(dir / "data" / id / "cache.json", "{}");
      write_file(dir / ("logs/plugin-" + std::string(id) + ".log"), "{}\n");
    }
    write_file(dir / "logs/plugin-weather.log.1", "");
    write_file(dir / "logs/plugin-weather.log.2", "");
    write_file(dir / "logs/korvel.log.2026-12-15", "");
    write_file(dir / "data/loose-file", "");
  }
  bool has(const char* p) const { return fs::exists(fs::symlink_status(dir / p)); }
};

TEST(Leftovers, RemovesDataAndLogsOfPluginsWithoutAFolder) {
  Layout l;
  testing::CaptureLogs logs;
  EXPECT_EQ(remove_plugin_leftovers(l.dir.path()), (std::vector<std::string>{"news", "weather"}));
  for (auto gone :
       {"data/weather", "logs/plugin-weather.log", "logs/plugin-weather.log.1", "data/news"})
    EXPECT_FALSE(l.has(gone)) << gone;
  for (auto kept : {"data/clock", "data/linked", "logs/plugin-clock.log",
                    "logs/plugin-weather.log.2", "logs/korvel.log.2026-12-15", "data/loose-file"})
    EXPECT_TRUE(l.has(kept)) << kept;
  // Five deletions: the data folder and log of news, and the data folder, log and .1 log of
  // weather.
  EXPECT_EQ(logs.with_message("removed a leftover of a plugin that no longer exists").size(), 5u);
}

TEST(Leftovers, OneIdOnlyAndTheCasesThatDeleteNothing) {
  {
    Layout l;
    EXPECT_EQ(remove_plugin_leftovers(l.dir.path(), "news"), (std::vector<std::string>{"news"}));
    EXPECT_TRUE(l.has("data/weather"));
  }
  {
    Layout l;
    // This journal makes a recovery pending, and journal_is_callers keeps its default of false, so
    // nothing may be deleted.
    write_file(l.dir / "store/transaction.json", "{}");
    testing::CaptureLogs logs;
    EXPECT_TRUE(remove_plugin_leftovers(l.dir.path()).empty());
    EXPECT_TRUE(l.has("data/weather"));
    EXPECT_EQ(logs.with_message("store recovery is pending; retaining plugin data and logs until "
                                "recovery succeeds")
                  .size(),
              1u);
  }
  {
    Layout l;
    fs::remove_all(l.dir / "plugins");  // plugins folder gone: no guessing
    EXPECT_TRUE(remove_plugin_leftovers(l.dir.path()).empty());
    EXPECT_TRUE(l.has("data/clock"));
  }
}

}  // namespace
}  // namespace korvel::plugins
