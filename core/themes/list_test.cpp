/*
 * Checks theme listings made from scratch folders: which names appear and in what order, where
 * colors come from, what previews show and how files that cannot be imported are reported. The
 * tests write theme files, call `list_themes`, and look at the records and at the JSON that
 * `serialize_theme_list` makes of them. The last test compares the generated schema with a golden
 * file and runs a validator over a real listing. Tests share no state, and a log capture has to
 * exist before the listing whose warnings it counts.
 */
#include "core/themes/list.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json/schema.hpp"
#include "core/themes/bundled.hpp"
#include "core/themes/files.hpp"
#include "tests/support/schema_validator.hpp"
#include "tests/support/testing.hpp"

namespace korvel::themes {
namespace {

namespace fs = std::filesystem;

// Keeps the order of the listing, so comparing the result also checks the sorting by name.
std::vector<std::string> names_of(const std::vector<ThemeInfo>& list) {
  std::vector<std::string> out;
  for (const auto& t : list) out.push_back(t.name);
  return out;
}

TEST(ThemeList, ListsCompiledInThemesAndDropInStems) {
  testing::ScratchDir root;
  auto settings = config::default_config();
  settings.theme = "paper";
  // The scratch root has no themes folder yet, and that must give the four compiled-in themes
  // rather than an error.
  auto bare = list_themes(root.path(), settings);
  EXPECT_EQ(names_of(bare), (std::vector<std::string>{"default", "paper", "terminal", "topbar"}));
  for (const auto& t : bare) {
    EXPECT_EQ(t.source, "bundled");
    EXPECT_EQ(t.active, t.name == "paper");
    EXPECT_FALSE(t.meta);
  }

  auto put = [&](std::string file, std::string_view text) {
    testing::write_file(root / "themes" / file, text);
  };
  put("aurora.json", R"({"meta": {"author": "me"}})");
  put("zen.json", R"({"meta": {}})");
  // This file has the stem of a compiled-in theme, so it must not add a second `paper`. The entry
  // stays `bundled`, with the file laid over it: the accent becomes #123456 and the surface keeps
  // the compiled-in #f4f2ed.
  put("paper.json", R"({"--kv-accent": "#123456", "meta": {"name": "Paper+"}})");
  // None of these three may be listed: a different extension, a name with nothing before the
  // extension, and an extension in capitals, since matching is case-sensitive.
  put("notes.txt", "{}");
  put(".json", "{}");
  put("THEME.JSON", "{}");
  // A folder can carry the name of a theme file. It is still listed, as `x`, but reading it fails
  // and it shows the default theme's colors.
  fs::create_directories(root / "themes" / "x.json");

  // Capturing starts here so that the count below covers the second listing and not the bare one.
  testing::CaptureLogs logs;
  auto list = list_themes(root.path(), settings);
  EXPECT_EQ(names_of(list), (std::vector<std::string>{"aurora", "default", "paper", "terminal",
                                                      "topbar", "x", "zen"}));
  const auto& paper = list[2];
  EXPECT_EQ(paper.source, "bundled");
  EXPECT_EQ(paper.colors.accent, "#123456");
  EXPECT_EQ(paper.colors.surface, "#f4f2ed");
  EXPECT_EQ(paper.meta->name, "Paper+");
  EXPECT_EQ(list[5].source, "dropin");
  EXPECT_EQ(list[5].colors.accent, default_theme_tokens().at("--kv-accent"));
  // The folder x.json is looked up three times: tokens, meta, settings.
  EXPECT_EQ(logs.with_message("theme drop-in not readable; falling back to default").size(), 3u);

  // The indexes follow the sorted names checked above: 0 is aurora, 1 is default and 6 is zen.
  auto json = nlohmann::json::parse(serialize_theme_list(list).value());
  EXPECT_EQ(json[0]["meta"], nlohmann::json::parse(R"({"author": "me"})"));
  EXPECT_FALSE(json[6].contains("meta"));  // zen's empty meta
  EXPECT_EQ(json[1]["fonts"]["sans"]["source"], "system");
}

TEST(ThemeList, PreviewsShowTheThemesLookWithoutChangingTheSettings) {
  testing::ScratchDir root;
  // A theme may set `layout.margin` but may not choose another theme, so one file covers both an
  // accepted and a refused setting.
  testing::write_file(root / "themes" / "odd.json",
                      R"({"settings": {"theme": "paper", "layout.margin": 4}})");
  auto settings = config::default_config();
  // These two settings differ on purpose from what the default theme gives, so a preview that
  // leaked the current look would show top or #abcdef.
  settings.layout.position = config::BarPosition::kTop;
  settings.appearance.tokens["--kv-accent"] = "#abcdef";

  testing::CaptureLogs logs;
  auto list = list_themes(root.path(), settings);
  const auto& def = list[0];
  // The preview takes the position and margin of the previewed theme, bottom and 10, although the
  // settings passed in say top.
  EXPECT_EQ(def.preview.layout.position, config::BarPosition::kBottom);
  EXPECT_EQ(def.preview.layout.margin, 10);
  EXPECT_EQ(def.preview.appearance.tokens, default_theme_tokens());
  // The caller's settings must come back untouched: previews are worked out on something other
  // than this object.
  EXPECT_EQ(settings.layout.position, config::BarPosition::kTop);

  const auto& odd = list[1];
  EXPECT_EQ(odd.name, "odd");
  EXPECT_EQ(odd.preview.layout.margin, 4);
  auto warned = logs.with_message("ignored invalid theme setting in preview");
  // Asserted rather than expected, because the next line indexes the first record. One warning
  // also shows that the accepted margin raised none.
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_TRUE(warned[0].field("warning")->starts_with("theme setting \"theme\" is not allowed"));
}

// The schemas the agents' tool catalogue announces: one golden document for the list, each
// named entry a reference into it, and a real listing (with and without meta) accepted by it.
// A drop-in that would not import is listed with the import's own words: a JSON error with
// its line and column (nothing of the file is used), refused tokens with their reasons.
TEST(ThemeList, MarksDropInsThatWouldNotImportWithTheImportsTexts) {
  testing::ScratchDir root;
  auto put = [&](std::string name, std::string_view text) {
    testing::write_file(root / "themes" / (name + ".json"), text);
  };
  put("broken", "{\n  \"--kv-accent\": \"#123456\"\n  \"--kv-text\": \"#000000\"\n}\n");
  // Well-formed JSON that is an array, not an object, counts as unreadable just like a syntax
  // error.
  put("list", "[1]");
  // The first color has five hex digits and is refused. The accent beside it is good, so the file
  // is not unreadable as a whole.
  put("bad-colour", R"({"--kv-bar-bg": "#f4f2e", "--kv-accent": "#123456"})");
  put("fine", R"({"--kv-accent": "#123456"})");
  const fs::path themes = root / "themes";
  // Runs the real import on the same file and returns its error text, so the checks below compare
  // the two paths instead of fixed wording. A successful import gives the word `imported`, which
  // would fail those comparisons. The target is a separate root, which keeps the listed folder as
  // it was.
  auto import_text = [&](std::string name) {
    auto imported =
        io::import_theme_file(root / "elsewhere", themes / (name + ".json"), Overwrite::kNo);
    return imported ? std::string("imported") : imported.error().message();
  };
  auto list = list_themes(root.path(), config::default_config());
  std::map<std::string, std::optional<ThemeProblem>> problems;
  for (const auto& t : list) problems[t.name] = t.problem;
  // The assertion guards the dereferences that follow, since the problem is optional.
  ASSERT_TRUE(problems["broken"]);
  EXPECT_TRUE(problems["broken"]->unreadable);
  EXPECT_EQ(problems["broken"]->message, import_text("broken"));
  EXPECT_NE(problems["broken"]->message.find("line 3"), std::string::npos)
      << problems["broken"]->message;
  ASSERT_TRUE(problems["list"]);
  EXPECT_TRUE(problems["list"]->unreadable);
  EXPECT_EQ(problems["list"]->message, import_text("list"));
  ASSERT_TRUE(problems["bad-colour"]);
  EXPECT_FALSE(problems["bad-colour"]->unreadable);
  EXPECT_EQ(problems["bad-colour"]->message, import_text("bad-colour"));
  EXPECT_NE(problems["bad-colour"]->message.find("--kv-bar-bg"), std::string::npos);
  EXPECT_FALSE(problems["fine"]);
  EXPECT_FALSE(problems["default"]);

  auto json = nlohmann::json::parse(serialize_theme_list(list).value());
  for (const auto& entry : json) {
    // `unreadable` is written even when it is false, because the table marks it as required.
    if (entry["name"] == "bad-colour")
      EXPECT_EQ(entry["problem"], (nlohmann::json{{"message", problems["bad-colour"]->message},
                                                  {"unreadable", false}}));
    if (entry["name"] == "fine") EXPECT_FALSE(entry.contains("problem"));
  }
}

TEST(ThemeListSchema, MatchesTheGoldenDocumentAndAcceptsARealListing) {
  // One context serves all the calls below, so the named records gather as shared definitions and
  // the calls return references to them.
  json::SchemaContext ctx;
  auto root = theme_info_list_schema(ctx);
  auto ref = [](std::string_view name) {
    return nlohmann::json{{"$ref", "#/$defs/" + std::string(name)}};
  };
  EXPECT_EQ(theme_info_schema(ctx), ref("ThemeInfo"));
  EXPECT_EQ(theme_meta_schema(ctx), ref("ThemeMeta"));
  // An optional record is spelled as a choice between the reference and null.
  EXPECT_EQ(theme_meta_option_schema(ctx),
            (nlohmann::json{{"anyOf", {ref("ThemeMeta"), {{"type", "null"}}}}}));
  EXPECT_EQ(theme_colors_schema(ctx), ref("ThemeColors"));
  EXPECT_EQ(theme_fonts_schema(ctx), ref("ThemeFonts"));
  EXPECT_EQ(theme_font_schema(ctx), ref("ThemeFont"));
  EXPECT_EQ(theme_preview_schema(ctx), ref("ThemePreview"));
  // The document is finished after the other schema calls, and the root is moved into it, so
  // `root` must not be used afterwards.
  auto document = ctx.finish_document(std::move(root), "ThemeInfoList");
  auto golden = nlohmann::json::parse(
      testing::read_file(testing::source_dir() / "core/themes/testdata/theme_list_schema.json"));
  EXPECT_EQ(document, golden) << document.dump(2);

  testing::ScratchDir root_dir;
  testing::write_file(root_dir / "themes/aurora.json",
                      R"({"--kv-accent": "#123456", "meta": {"author": "someone"}})");
  auto listing = serialize_theme_list(list_themes(root_dir.path(), config::default_config()));
  ASSERT_TRUE(listing);
  testing::ScratchDir dir;
  testing::write_file(dir / "schema.json", document.dump());
  testing::write_file(dir / "listing.json", *listing);
  auto broken = nlohmann::json::parse(*listing);
  // Removing a required member from one entry gives a listing that the schema has to refuse, which
  // shows that it checks more than the outer array. It goes in under an `invalid-` name, and the
  // run as a whole must still end with status 0.
  broken[0].erase("colors");
  testing::write_file(dir / "invalid-no-colors.json", broken.dump());
  auto run = testing::validate_schema_files(dir.path(), {"listing.json", "invalid-no-colors.json"});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status, 0) << run->output;
}

}  // namespace
}  // namespace korvel::themes
