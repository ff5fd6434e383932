/*
 * Checks the language tables end to end: the built-in ones against the source file, the merging of
 * drop-ins, and the refusal of bad codes and unusable files. The tests that resolve a language
 * work in a scratch data root, write drop-ins there and compare the result with built-in English
 * or an expected text. Captured log events show which fallback was taken, since several of them
 * return the same table.
 */
#include "core/i18n/locale.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "tests/support/odd_files.hpp"
#include "tests/support/testing.hpp"

namespace korvel::i18n {
namespace {

TEST(Locale, BuiltInTablesShareTheSource) {
  auto en = builtin_english();
  auto de = builtin_german();
  ASSERT_FALSE(en.empty());
  // A key added to English alone fails here and is named in the message; extra German keys are not
  // caught.
  for (const auto& item : en.items()) EXPECT_TRUE(de.contains(item.key())) << item.key();
  auto on_disk = nlohmann::json::parse(
      testing::read_file(testing::source_dir() / "resources/locales/en.json"));
  // The compiled-in table must equal the source file, so an edit to en.json that was not built in
  // fails here.
  EXPECT_EQ(en, on_disk);
  EXPECT_EQ(en["tray.quit"], "Quit");
  EXPECT_EQ(de["tray.quit"], "Beenden");
  EXPECT_EQ(de["kit.filterCount"], "{shown} von {total} Zeilen");
}

TEST(Locale, ResolvesLanguagesAndDropIns) {
  testing::ScratchDir root;
  testing::CaptureLogs logs;
  const auto& en = builtin_english();
  // This drop-in must have no effect, since "en" returns before any file is read.
  testing::write_file(root / "locales/en.json", R"({"tray.quit":"ignored"})");
  EXPECT_EQ(resolve_locale(root.path(), "en"), en);

  auto de = resolve_locale(root.path(), "de");
  EXPECT_EQ(de["tray.quit"], "Beenden");
  // No de.json exists yet, and that must not be logged.
  EXPECT_TRUE(logs.events().empty());

  testing::write_file(root / "locales/de.json", R"({"tray.quit":"Schluss","extra.key":"neu"})");
  de = resolve_locale(root.path(), "de");
  EXPECT_EQ(de["tray.quit"], "Schluss");
  EXPECT_EQ(de["tray.settings"], "Einstellungen…");
  EXPECT_EQ(de["extra.key"], "neu");

  testing::write_file(root / "locales/fr.json", R"({"tray.quit":"Quitter"})");
  auto fr = resolve_locale(root.path(), "fr");
  EXPECT_EQ(fr["tray.quit"], "Quitter");
  EXPECT_EQ(fr["tray.settings"], en["tray.settings"]);

  EXPECT_EQ(resolve_locale(root.path(), "FR"), en);  // looks for FR.json, which is missing
  auto missing = logs.with_message(
      "configured locale file is missing; add a flat JSON locale file at this path or set "
      "\"language\" to \"en\" or \"de\"; using English fallback");
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_TRUE(missing[0].field("path")->ends_with("locales/FR.json"));

  // Each of these is refused before a path is built, so three codes leave three warnings.
  for (std::string bad : {"../x", "fr ", ""}) EXPECT_EQ(resolve_locale(root.path(), bad), en);
  EXPECT_EQ(logs.with_message("invalid language code; falling back to English").size(), 3u);

  testing::write_file(root / "locales/xx.json", R"({"tray.quit":5})");
  EXPECT_EQ(resolve_locale(root.path(), "xx"), en);
  EXPECT_EQ(logs.with_message(
                    "locale drop-in is not a flat JSON string map; using bundled locale fallback")
                .size(),
            1u);
}

// A language file is read whenever a page, the tray or a plugin asks for the table; a FIFO
// or an endless device in its place must cost one refused open, not a hung thread.
TEST(Locale, OddDropInsAreRefusedAndTheBuiltInTableKept) {
  using testing::OddFile;
  namespace fs = std::filesystem;
  const auto& en = builtin_english();
  struct Case {
    std::string code;
    std::function<void(const fs::path&)> make;
    std::string cause;
  };
  auto odd = [](OddFile kind) {
    return [kind](const fs::path& p) { testing::make_odd_file(p, kind); };
  };
  const Case cases[] = {
      {"xx", odd(OddFile::kFifo), " is not a regular file"},
      {"yy", odd(OddFile::kSocket), " is not a regular file"},
      {"zz", odd(OddFile::kFolder), " is not a regular file"},
      {"de", odd(OddFile::kLinkToDevZero), " is not a regular file"},
      {"big", [](const fs::path& p) { testing::make_sized_file(p, 1024 * 1024 + 1); },
       " is larger than 1048576 bytes"},
  };
  testing::ScratchDir root;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // A fresh capture for each case keeps the count of one warning below from adding up over the
    // loop.
    testing::CaptureLogs logs;
    auto path = root / "locales" / (c.code + ".json");
    c.make(path);
    auto table = resolve_locale(root.path(), c.code);
    // For "de" the expected table comes from an empty data root: German without a drop-in. That
    // second call logs nothing, as a missing de.json is silent, so the warning count below still
    // holds.
    EXPECT_EQ(table, c.code == "de" ? resolve_locale(testing::ScratchDir().path(), "de") : en);
    auto warned = logs.with_message("locale drop-in not readable; using bundled locale fallback");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].field("path"), path.string());
    EXPECT_EQ(warned[0].field("error"), path.string() + c.cause);
  }

  // Exactly the cap is still read.
  std::string text = R"({"tray.quit":"Fin"})";
  // Spaces after the closing brace are legal JSON, so the 19 bytes of text grow by 1048557 spaces
  // to 1048576 and still parse.
  text.append(1024 * 1024 - text.size(), ' ');
  testing::write_file(root / "locales/fi.json", text);
  EXPECT_EQ(resolve_locale(root.path(), "fi")["tray.quit"], "Fin");
}

}  // namespace
}  // namespace korvel::i18n
