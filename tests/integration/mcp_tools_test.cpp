// Theme and shortcut tools of the real korvel, driven by the official SDK client: a theme
// written, listed, activated, refused removal while active and removed after a switch; and
// the desktop's own applications found, pinned and launched.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/store/receipts.hpp"
#include "tests/support/korvel_process.hpp"
#include "tests/support/mcp_home.hpp"
#include "tests/support/mcp_sdk_session.hpp"
#include "tests/support/testing.hpp"
#include "tests/support/waits.hpp"
#include "tests/support/xvfb.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// The same colour as the "#2e5d3a" that the test below writes for that token, so the two must
// change together. The theme sets the bar's opacity to 100%, so nothing behind the bar mixes into
// the pixels being counted.
constexpr std::uint32_t kWrittenMossBar = 0x2e5d3a;  // the written theme's --kv-bar-bg

// Chooses `theme` the way another program or the user's editor would: in config.json, which
// the settings service follows.
void choose_theme(const fs::path& config_file, const std::string& theme) {
  // Parses the whole file and replaces one key, so the other settings keep their values. It
  // returns without waiting for korvel to notice the change, so callers poll is_active afterwards.
  auto config = Json::parse(testing::read_file(config_file));
  config["theme"] = theme;
  testing::write_file(config_file, config.dump(2) + "\n");
}

// Empty both when the call fails and when no listed theme has that name.
std::optional<Json> listed(testing::SdkSession& agent, const std::string& name) {
  auto answer = agent.call("theme_list");
  if (!answer) return std::nullopt;
  for (const auto& theme : answer.structured().at("themes"))
    if (theme.at("name") == name) return theme;
  return std::nullopt;
}

// A failed call or an unlisted theme counts as not active, so a poll simply tries again.
bool is_active(testing::SdkSession& agent, const std::string& name) {
  auto theme = listed(agent, name);
  return theme && theme->at("active") == true;
}

using Korvel = testing::McpKorvel;

// The steps build on each other: the theme must be listed before it is chosen, active for the
// refusal, and inactive again for the removal.
TEST(McpToolsProcess, AThemeIsWrittenListedActivatedAndRemovedAfterASwitch) {
  Korvel korvel;
  ASSERT_NO_FATAL_FAILURE(korvel.start());
  const fs::path root = korvel.process->data_root();
  const fs::path file = root / "themes/moss.json";
  testing::SdkSession agent(korvel.port);

  // Three tokens go in, which is the count the message below reports. The name "moss" becomes the
  // file name and the key for later calls, while "Moss" in the meta is only carried along.
  auto wrote = agent.call(
      "theme_write",
      {{"name", "moss"},
       {"tokens",
        {{"--kv-bar-bg", "#2e5d3a"}, {"--kv-bar-opacity", "100%"}, {"--kv-accent", "#ff8800"}}},
       {"meta", {{"name", "Moss"}}}});
  EXPECT_EQ(wrote.structured().at("message"),
            "wrote " + file.string() +
                " with 3 token(s); activate it via settings_set(\"theme\", \"moss\") After final "
                "verification, follow plugin_guide(section=\"publishing\").offer.");

  // The listing derives its colours from the tokens: surface is the written --kv-bar-bg and accent
  // is --kv-accent.
  auto moss = listed(agent, "moss");
  ASSERT_TRUE(moss);
  EXPECT_EQ(moss->at("source"), "dropin");
  EXPECT_EQ(moss->at("active"), false);
  EXPECT_EQ(moss->at("colors").at("surface"), "#2e5d3a");
  EXPECT_EQ(moss->at("colors").at("accent"), "#ff8800");
  EXPECT_EQ(moss->at("meta"), (Json{{"name", "Moss"}}));
  EXPECT_TRUE(moss->at("preview").at("layout").is_object());

  // As if the store had installed it: the removal drops this receipt too.
  store::Receipts receipts;
  // Keyed by the theme's name, with a path relative to the data root that leads to the same file
  // as `file`.
  receipts.themes["moss"] = {.repo_id = 7,
                             .name_with_owner = "someone/moss",
                             .path = "themes/moss.json",
                             .version = "1.0.0"};
  ASSERT_TRUE(store::receipts::write_receipts(root, receipts));

  choose_theme(korvel.config_file, "moss");
  // Polls here and below: the active theme reaches the test only as the answer to an MCP call,
  // and nothing announces a repaint.
  ASSERT_TRUE(testing::eventually([&] { return is_active(agent, "moss"); }, 30s))
      << korvel.process->log();
  testing::RootShot shot;
  // Being listed as active does not prove that the bar was repainted, so the screen itself is
  // checked. The threshold of 2000 pixels keeps a few stray matches from passing for a drawn bar.
  EXPECT_TRUE(testing::eventually(
      [&] {
        // Each try needs a new picture, as an earlier one cannot show a later repaint.
        shot = testing::capture_root(korvel.display);
        return shot.count(kWrittenMossBar) > 2000;
      },
      90s))
      << "the bar is not drawn in the active theme";

  // -32602 is JSON-RPC's code for invalid params. The refusal must also leave the theme's file in
  // place.
  auto refused = agent.call("theme_remove", {{"name", "moss"}});
  EXPECT_EQ(refused.code, -32602);
  EXPECT_EQ(refused.message,
            "theme \"moss\" is active; use settings_set(\"theme\", \"default\") or another theme "
            "before removing it");
  EXPECT_TRUE(fs::exists(file));

  choose_theme(korvel.config_file, "paper");
  // Removal is refused for as long as moss is active, so the switch has to be visible through the
  // tools before the next call.
  ASSERT_TRUE(testing::eventually([&] { return is_active(agent, "paper"); }, 30s));
  auto removed = agent.call("theme_remove", {{"name", "moss"}});
  EXPECT_EQ(removed.structured().at("message"), "removed theme \"moss\" and its store receipt");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(listed(agent, "moss"));
  // The receipts must still be readable, so that moss being absent means its entry was dropped and
  // not that the read failed.
  auto kept = store::receipts::read_receipts(root);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->themes.contains("moss"));
}

// The opener and both entries are written before the start, since korvel gets the folders holding
// them through its environment.
TEST(McpToolsProcess, AppSearchFindsTheDesktopsApplicationsAndALaunchRunsTheirCommand) {
  Korvel korvel;
  const fs::path dir = korvel.home / "desktop";
  // The opener the entries name, found first on korvel's PATH; it records its arguments.
  const fs::path opener = dir / "bin/korvel-test-opener";
  // Prints one argument per line into a .tmp file and then renames it, so "opened" never exists
  // half written and its presence alone is enough to wait for.
  testing::write_file(opener, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (dir / "opened").string() +
                                  ".tmp\"\nmv \"" + (dir / "opened").string() + ".tmp\" \"" +
                                  (dir / "opened").string() + "\"\n");
  fs::permissions(opener, fs::perms::owner_all);
  // A launch without a URL drops the %u, which leaves --compose as the only argument.
  testing::write_file(dir / "share/applications/mail.desktop",
                      "[Desktop Entry]\nType=Application\nName=Mail\nComment=Read your post\n"
                      "Exec=korvel-test-opener --compose %u\n");
  testing::write_file(dir / "share/applications/notes.desktop",
                      "[Desktop Entry]\nType=Application\nName=Notes\nExec=korvel-test-opener\n");
  // XDG_DATA_DIRS names only the test's folder, which keeps the machine's own entries there out of
  // the results. /usr/bin and /bin stay on the PATH because the opener script calls mv.
  ASSERT_NO_FATAL_FAILURE(korvel.start({"XDG_DATA_DIRS=" + (dir / "share").string(),
                                        "PATH=" + (dir / "bin").string() + ":/usr/bin:/bin"}));
  testing::SdkSession agent(korvel.port);

  // Keeps the order of the answer. A failed call gives an empty list, which matches none of the
  // expectations below.
  auto names = [&](const std::string& query) {
    std::vector<std::string> out;
    auto answer = agent.call("app_search", {{"query", query}});
    if (answer)
      for (const auto& app : answer.structured().at("apps")) out.push_back(app.at("name"));
    return out;
  };
  EXPECT_EQ(names(""), (std::vector<std::string>{"Mail", "Notes"}));
  EXPECT_EQ(names("mAIL"), (std::vector<std::string>{"Mail"}));
  // Matches only through the comment "Read your post", as "post" is not in the name, and
  // regardless of case.
  EXPECT_EQ(names("POST"), (std::vector<std::string>{"Mail"}));
  auto mail = agent.call("app_search", {{"query", "mail"}});
  EXPECT_EQ(mail.structured().at("apps")[0],
            (Json{{"comment", "Read your post"}, {"desktopId", "mail.desktop"}, {"name", "Mail"}}));

  auto pinned = agent.call("shortcut_add", {{"desktopId", "mail.desktop"}});
  ASSERT_TRUE(pinned) << pinned.message;
  auto list = agent.call("shortcut_list");
  ASSERT_EQ(list.structured().at("pinned").size(), 1u);
  // The id is read back from the list because the launch takes it, not the desktopId.
  const std::string id = list.structured().at("pinned")[0].at("id");
  EXPECT_EQ(list.structured().at("pinned")[0].at("label"), "Mail");

  auto launched = agent.call("shortcut_launch", {{"id", id}});
  EXPECT_EQ(launched.structured().at("message"), "shortcut \"" + id + "\" launched");
  // The opener runs as a process of its own, so its file may appear only after the launch has been
  // answered.
  EXPECT_TRUE(testing::wait_for_files(
      dir, [&] { return fs::exists(dir / "opened"); }, 30s));
  EXPECT_EQ(testing::read_file(dir / "opened"), "--compose\n");
}

}  // namespace
}  // namespace korvel
