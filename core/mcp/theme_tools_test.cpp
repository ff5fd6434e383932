/*
 * Runs the theme tools through the fixture's router against a scratch data root and pins their
 * replies, refusals and effects on the files. The list, write and remove tests place theme files
 * and change settings between calls to reach the active, patched and missing cases. One test sets
 * theme removals against a second thread to prove the lock order. The contract tests follow paths
 * from an index back to their nodes, and the last one calls the selection function directly, with
 * nodes sized to the byte.
 */
#include "core/mcp/theme_tools.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core/mcp/test_tools.hpp"
#include "core/store/receipts.hpp"

namespace korvel::mcp {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// Spelled out again because the tool's own constant is local to its source; a change of wording
// there must be repeated here.
constexpr std::string_view kNotObject =
    "`tokens` must be a JSON object mapping CSS custom-property names to string values";

TEST(McpThemeList, ListsEveryNameOnceWithItsLookAndMeta) {
  testing::ToolFixture f;
  // "paper" is a compiled-in name, so this file patches it, while "ocean" exists as a drop-in
  // alone. The two give the two values of `source` checked below.
  korvel::testing::write_file(f.root / "themes/paper.json", R"({"--kv-accent":"#123456"})");
  korvel::testing::write_file(f.root / "themes/ocean.json",
                              R"({"--kv-accent":"#0000ff","meta":{"author":"Ann"}})");
  f.set_setting([](config::KorvelConfig& c) { c.theme = "ocean"; });
  // The tool takes no parameters, and a stray argument must not make the call fail.
  auto answer = f.call("theme_list", Json{{"ignored", {1, 2}}});
  ASSERT_TRUE(answer) << answer.error().message;
  const auto& themes = answer->at("themes");
  std::vector<std::string> names;
  for (const auto& t : themes) names.push_back(t.at("name"));
  // The indexes used below rest on this order: 0 is "default", 1 is "ocean" and 2 is "paper".
  EXPECT_EQ(names, (std::vector<std::string>{"default", "ocean", "paper", "terminal", "topbar"}));
  EXPECT_EQ(themes[1].at("source"), "dropin");
  EXPECT_EQ(themes[1].at("active"), true);
  EXPECT_EQ(themes[1].at("colors").at("accent"), "#0000ff");
  EXPECT_EQ(themes[1].at("meta"), (Json{{"author", "Ann"}}));
  EXPECT_EQ(themes[2].at("source"), "bundled");  // patched, still listed once as compiled in
  EXPECT_EQ(themes[2].at("colors").at("accent"), "#123456");
  EXPECT_FALSE(themes[2].contains("meta"));
  EXPECT_TRUE(themes[0].at("preview").at("layout").is_object());
  EXPECT_TRUE(themes[0].at("fonts").at("sans").contains("source"));
  // The preview's tokens are the settings' overrides, not the theme's resolved map.
  for (const auto& t : themes)
    EXPECT_EQ(t.at("preview").at("appearance").at("tokens"), Json::object()) << t.at("name");
  // A user override has to appear in the preview of "ocean" although the theme's own file sets the
  // same token to #0000ff.
  f.set_setting([](config::KorvelConfig& c) { c.appearance.tokens["--kv-accent"] = "#abcdef"; });
  auto overridden = f.call("theme_list");
  ASSERT_TRUE(overridden) << overridden.error().message;
  EXPECT_EQ(overridden->at("themes")[1].at("preview").at("appearance").at("tokens"),
            (Json{{"--kv-accent", "#abcdef"}}));
}

// Many of the cases carry two faults, so the expected text shows which check ran first. "Ocean"
// with the tokens 5, for instance, must be answered for its name, and "paper" with the same tokens
// for being compiled in.
TEST(McpThemeWrite, ChecksRunInOrderAndTheFirstFaultAnswers) {
  testing::ToolFixture f;
  struct Case {
    Json arguments;
    std::string expected;
  };
  const Case cases[] = {
      {{{"name", "Ocean"}, {"tokens", 5}},
       "theme name \"Ocean\" must be non-empty and contain only [a-z0-9-]"},
      {{{"name", "paper"}, {"tokens", 5}},
       "\"paper\" is a compiled-in theme and read-only; to vary it, write your tokens under a NEW "
       "name (it inherits bundled default) or patch this bundled base with a same-named drop-in "
       "file edited by hand"},
      {{{"name", "ocean"}, {"tokens", R"({"--kv-accent":"#fff"})"}, {"settings", 1}},
       "`tokens` arrived as a JSON-encoded string; pass a real JSON object"},
      {{{"name", "ocean"}, {"tokens", "red"}}, std::string(kNotObject)},
      {{{"name", "ocean"}, {"tokens", "[1]"}}, std::string(kNotObject)},
      {{{"name", "ocean"}, {"tokens", nullptr}}, std::string(kNotObject)},
      {{{"name", "ocean"}, {"tokens", Json::array()}}, std::string(kNotObject)},
      {{{"name", "ocean"}, {"tokens", {{"--kv-b", 1}, {"--kv-a", true}}}},
       "token \"--kv-a\" must have a string value"},
      {{{"name", "ocean"}, {"tokens", {{"--kv-color-scheme", "Dark"}, {"--kv-z", 1}}}},
       "invalid token \"--kv-color-scheme\": must be one of: dark | light"},
      {{{"name", "ocean"}, {"tokens", Json::object()}, {"settings", R"({"zOrder":"top"})"}},
       "`settings` arrived as a JSON-encoded string; pass a real JSON object"},
      {{{"name", "ocean"}, {"tokens", Json::object()}, {"settings", Json::array()}},
       "`settings` must be a JSON object mapping dotted config paths to values"},
      {{{"name", "ocean"}, {"tokens", Json::object()}, {"meta", {{"name", ""}}}},
       "invalid theme meta: "},
  };
  // Messages are compared by their beginning, since the meta case gives no more than the prefix
  // and leaves the validator's own wording open.
  for (const auto& c : cases) {
    auto answer = f.call("theme_write", c.arguments);
    ASSERT_FALSE(answer) << c.arguments.dump();
    EXPECT_EQ(answer.error().code, kInvalidParams);
    EXPECT_TRUE(answer.error().message.starts_with(c.expected)) << c.arguments.dump() << "\n"
                                                                << answer.error().message;
  }
  // This block is a well-formed object and passes the shape check; the refusal comes from trying
  // it on the default settings.
  auto settings = f.call(
      "theme_write",
      Json{{"name", "ocean"}, {"tokens", Json::object()}, {"settings", {{"layout.monitor", 1}}}});
  ASSERT_FALSE(settings);
  EXPECT_TRUE(settings.error().message.starts_with(
      "invalid theme settings: theme setting \"layout.monitor\" is not allowed (themes may set: "))
      << settings.error().message;
  // The name "ocean" was valid in most of the calls above, so a write made before a later check
  // had failed would have left this file behind.
  EXPECT_FALSE(fs::exists(f.root / "themes/ocean.json"));  // no failed check writes
}

// Three writes to the same path go through the variants of the reply: a new file, an existing file
// with settings, and the active theme.
TEST(McpThemeWrite, RepliesCountTokensAndSettingsAndOfferPublishingOnlyForNewFiles) {
  testing::ToolFixture f;
  const std::string path = (f.root / "themes/ocean.json").string();
  const std::string hint = "; activate it via settings_set(\"theme\", \"ocean\")";
  const std::string publish =
      " After final verification, follow plugin_guide(section=\"publishing\").offer.";
  // The file does not exist yet, so this reply ends with the publishing hint. Empty tokens are
  // accepted and counted as 0.
  EXPECT_EQ(f.message("theme_write", {{"name", "ocean"}, {"tokens", Json::object()}}),
            "wrote " + path + " with 0 token(s)" + hint + publish);
  // The second write finds the file in place and must succeed without the hint. The two settings
  // are counted by their dotted paths, giving "2 activation setting(s)".
  EXPECT_EQ(f.message("theme_write", {{"name", "ocean"},
                                      {"tokens", {{"--kv-accent", "#0000ff"}}},
                                      {"settings", {{"layout.position", "top"}, {"zOrder", "top"}}},
                                      {"meta", {{"author", "Ann"}}}}),
            "wrote " + path +
                " with 1 token(s) and 2 activation setting(s) (applied one-shot on "
                "every activation)" +
                hint);
  // In the file the tokens are members of the top-level object, next to `meta`.
  auto document = Json::parse(korvel::testing::read_file(path));
  EXPECT_EQ(document.at("--kv-accent"), "#0000ff");
  EXPECT_EQ(document.at("meta").at("author"), "Ann");

  f.set_setting([](config::KorvelConfig& c) { c.theme = "ocean"; });
  // An empty settings object counts as no settings, so the activation phrase is missing, just as
  // when the argument is left out.
  EXPECT_EQ(
      f.message("theme_write",
                {{"name", "ocean"}, {"tokens", Json::object()}, {"settings", Json::object()}}),
      "wrote " + path +
          " with 0 token(s); this is the ACTIVE theme — explicitly switch to another theme "
          "and back to apply both its tokens and activation settings (e.g. "
          "settings_set(\"theme\", \"default\") and back)");
}

TEST(McpThemeRemove, RefusesActiveAndCompiledInThemesThenDropsFileAndReceipt) {
  testing::ToolFixture f;
  ASSERT_TRUE(f.call("theme_write", Json{{"name", "ocean"}, {"tokens", Json::object()}}));
  f.set_setting([](config::KorvelConfig& c) { c.theme = "ocean"; });
  // The refusals come from different places: "ocean" from the check inside the settings update,
  // "default" and "gone" from the themes service, and "A" from the name check before any lock is
  // taken.
  const std::pair<std::string, std::string> refused[] = {
      {"ocean",
       "theme \"ocean\" is active; use settings_set(\"theme\", \"default\") or another theme "
       "before removing it"},
      {"default", "\"default\" is a compiled-in theme and read-only"},
      {"gone", "no drop-in theme \"gone\""},
      {"A", "theme name \"A\" must be non-empty and contain only [a-z0-9-]"},
  };
  // The whole error is compared, so the code must be that of invalid params as well as the text.
  for (const auto& [name, text] : refused)
    EXPECT_EQ(f.call("theme_remove", Json{{"name", name}}).error(), invalid_params(text)) << name;
  // The refusal of the active theme must leave its file in place.
  EXPECT_TRUE(fs::exists(f.root / "themes/ocean.json"));

  // Does two things at once: it frees "ocean" for removal, and it makes a compiled-in theme
  // active, which must still be refused as compiled in and not with the advice to switch themes.
  f.set_setting([](config::KorvelConfig& c) { c.theme = "default"; });
  EXPECT_EQ(f.call("theme_remove", Json{{"name", "default"}}).error(),
            invalid_params("\"default\" is a compiled-in theme and read-only"));  // even active
  EXPECT_EQ(f.message("theme_remove", {{"name", "ocean"}}),
            "removed theme \"ocean\" and its store receipt");
  EXPECT_FALSE(fs::exists(f.root / "themes/ocean.json"));
  // The store's receipts lock is free again.
  EXPECT_TRUE(f.server.supervisor.store_locks()->receipts.try_lock());
}

TEST(McpThemeRemove, TakesTheReceiptsLockBeforeTheSettingsLock) {
  testing::ToolFixture f;
  // A plugin removal's order: the receipts lock, then a settings update inside it. Run it
  // against theme removals; the other order would deadlock within a few rounds and
  // block_on's timeout would fail the test.
  std::atomic<bool> stop{false};
  // The settings alternate between "default" and "paper" and never name "ocean", so the removals
  // in the main thread are not refused for an active theme. The receipts lock is dropped at the
  // end of each turn, which lets the other side in.
  std::thread removal([&] {
    for (int i = 0; !stop; ++i) {
      auto receipts = f.server.supervisor.store_locks()->receipts.lock_blocking();
      auto done = f.server.config->update(
          [&](config::KorvelConfig& c) { c.theme = i % 2 ? "paper" : "default"; });
      EXPECT_TRUE(done);
    }
  });
  // Each round writes the theme again, since a removal needs a file to remove.
  for (int round = 0; round < 40; ++round) {
    ASSERT_TRUE(f.call("theme_write", Json{{"name", "ocean"}, {"tokens", Json::object()}}));
    EXPECT_TRUE(f.call("theme_remove", Json{{"name", "ocean"}})) << round;
  }
  // The thread uses the fixture by reference, so it is stopped and joined before the fixture goes
  // out of scope.
  stop = true;
  removal.join();
}

TEST(McpThemeGet, ResolvesTheThemeAndRefusesUnknownNames) {
  testing::ToolFixture f;
  // Without arguments the tool answers for the active theme, which is "default" in a fresh data
  // root.
  auto active = f.call("theme_get");
  ASSERT_TRUE(active) << active.error().message;
  EXPECT_EQ(active->at("name"), "default");
  EXPECT_EQ(active->at("baseTheme"), "default");
  // The two tools must agree on the resolved accent, so the value is taken from the list and not
  // written out here.
  EXPECT_EQ(active->at("tokens").at("--kv-accent"),
            f.call("theme_list")->at("themes")[0].at("colors").at("accent"));
  std::vector<std::string> keys;
  for (const auto& [key, unused] : active->at("contract").items()) keys.push_back(key);
  // Without a path the contract holds the eight kept keys and the added `paths`, in byte order.
  EXPECT_EQ(keys, (std::vector<std::string>{"baseThemes", "fonts", "hierarchy", "paths",
                                            "responsiveBreakpoints", "settings", "themeFormat",
                                            "transparency", "version"}));
  // The paths count the assembled contract's top-level keys, including those not kept in the
  // overview; `paths` itself is not among them. A key added to the contract changes this number
  // and the root index's total below.
  EXPECT_EQ(active->at("contract").at("paths").size(), 17u);

  // An offset of 0 equals none, so it is accepted without a `contractPath`; the 5 at the end of
  // this test is not.
  auto paper = f.call("theme_get", Json{{"name", "paper"}, {"offset", 0}});
  ASSERT_TRUE(paper);
  EXPECT_EQ(paper->at("baseTheme"), "paper");
  EXPECT_EQ(paper->at("settings").at("layout.position"), "top");

  // A drop-in may hold nothing but meta; it is still a known theme and falls back to "default" as
  // its base.
  korvel::testing::write_file(f.root / "themes/ocean.json", R"({"meta":{"name":"Ocean"}})");
  auto ocean = f.call("theme_get", Json{{"name", "ocean"}});
  ASSERT_TRUE(ocean);
  EXPECT_EQ(ocean->at("baseTheme"), "default");
  EXPECT_EQ(ocean->at("meta"), (Json{{"name", "Ocean"}}));

  EXPECT_EQ(
      f.call("theme_get", Json{{"name", "nope"}}).error(),
      invalid_params("no theme \"nope\"; known themes: default, ocean, paper, terminal, topbar"));
  EXPECT_EQ(f.call("theme_get", Json{{"offset", 5}}).error(),
            invalid_params("offset needs contractPath"));
}

TEST(McpThemeGet, ContractPathsPageLargeNodesAndResolveBack) {
  testing::ToolFixture f;
  // Keeps the contract part of the answer and passes errors on unchanged, so that the checks below
  // can compare both.
  auto contract = [&](Json arguments) -> std::expected<Json, McpError> {
    auto answer = f.call("theme_get", std::move(arguments));
    if (!answer) return std::unexpected(answer.error());
    return answer->at("contract");
  };
  // The empty path names the root, which is too large to return inline. Its 17 children fit on one
  // page, hence the null next offset.
  auto root = contract({{"contractPath", ""}});
  ASSERT_TRUE(root);
  EXPECT_EQ(root->at("kind"), "index");
  EXPECT_EQ(root->at("total"), 17);
  EXPECT_EQ(root->at("entries")[0].at("path"), "/baseThemes");
  EXPECT_EQ(root->at("nextOffset"), nullptr);

  auto first = contract({{"contractPath", "/baseTokens"}});
  ASSERT_TRUE(first);
  const std::size_t total = first->at("total");
  // Guards the checks that follow: with 100 tokens or fewer there would be no second page to ask
  // for.
  ASSERT_GT(total, 100u);
  EXPECT_EQ(first->at("entries").size(), 100u);
  EXPECT_EQ(first->at("nextOffset"), 100);
  auto rest = contract({{"contractPath", "/baseTokens"}, {"offset", 100}});
  ASSERT_TRUE(rest);
  // The second page holds what is left, capped at 100: a total of 130 would give 30 entries, a
  // total of 250 would give 100.
  EXPECT_EQ(rest->at("entries").size(), std::min<std::size_t>(100, total - 100));
  // The offset equal to the total is the first one out of range.
  EXPECT_EQ(contract({{"contractPath", "/baseTokens"}, {"offset", total}}).error(),
            invalid_params("offset is past the end of the child-path index"));

  // A path taken from the index is passed back as it stands. It leads to a node small enough to
  // come inline, where an offset has no meaning and is refused.
  const std::string token = first->at("entries")[0].at("path");
  auto one = contract({{"contractPath", token}});
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->is_object());
  EXPECT_EQ(contract({{"contractPath", token}, {"offset", 1}}).error(),
            invalid_params("offset is only valid for a child-path index"));
  // A pointer without its leading slash is malformed, yet it gets the same answer as a path that
  // leads nowhere.
  EXPECT_EQ(contract({{"contractPath", "fonts"}}).error(),
            invalid_params("no contract value at fonts; use contractPath=\"\" to list available "
                           "paths"));
  EXPECT_TRUE(contract({{"contractPath", "/fonts"}}));
}

TEST(McpThemeGet, TheBudgetIsSixteenKibibytesAndNamesAreEscaped) {
  using theme_tools::select_contract_part;
  // {"a":"xx…"} with the string sized so the compact text is exactly `bytes` long.
  auto sized = [](std::size_t bytes) {
    // The 8 bytes taken off are the braces, the quoted key, the colon and the string's own quotes,
    // so 16384 asks for 16376 letters.
    return Json{{"a/b~c", Json{{"a", std::string(bytes - 8, 'x')}}}};
  };
  const std::optional<std::string> node = "/a~1b~0c";
  auto inline_node = select_contract_part(sized(16384), node, 0);
  ASSERT_TRUE(inline_node);
  EXPECT_EQ(inline_node->dump().size(), 16384u);

  // One byte more turns the same node into an index, here with a single child.
  auto index = select_contract_part(sized(16385), node, 0);
  ASSERT_TRUE(index);
  EXPECT_EQ(*index, (Json{{"entries", {{{"path", "/a~1b~0c/a"}}}},
                          {"kind", "index"},
                          {"nextOffset", nullptr},
                          {"path", "/a~1b~0c"},
                          {"total", 1}}));
  // The two quotes count towards the size, which puts this string one byte over the budget, and a
  // string has no children to list.
  const Json long_text = {{"s", std::string(16383, 'x')}};  // "\"" + 16383 + "\"": 16385
  auto scalar = select_contract_part(long_text, std::string("/s"), 0);
  EXPECT_EQ(scalar.error(),
            internal_error("a scalar contract value exceeds the 16 KiB response budget"));
  // The parent's index names the escaped member and that path resolves to it.
  auto parent = select_contract_part(sized(16385), std::string(""), 0);
  ASSERT_TRUE(parent);
  EXPECT_EQ(parent->at("entries")[0].at("path"), "/a~1b~0c");
}

}  // namespace
}  // namespace korvel::mcp
