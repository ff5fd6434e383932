/*
 * Checks the layering of theme_document against real files in a scratch folder, and the capture of
 * settings from a JSON tree. The themes cover a compiled-in name with no file, drop-ins with and
 * without settings, and a file the strict reader refuses. Error texts are compared word for word,
 * or by their start where the rest comes from the token check.
 */
#include "core/themes/complete.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/themes/bundled.hpp"
#include "tests/support/testing.hpp"

namespace korvel::themes {
namespace {

TEST(CompleteThemeDocument, LaysTheDropInOverItsBase) {
  testing::ScratchDir root;
  testing::write_file(root / "themes" / "ocean.json",
                      R"({"--kv-accent": "#123456", "meta": {"name": "Ocean"}})");
  testing::write_file(root / "themes" / "topbar.json",
                      R"({"--kv-accent": "#654321", "settings": {"layout.margin": 2}})");
  testing::write_file(root / "themes" / "broken.json", R"({"--kv-nope": "x"})");

  auto paper = theme_document(root.path(), "paper").value();
  EXPECT_EQ(paper.tokens, find_bundled("paper")->document.tokens);
  EXPECT_EQ(paper.settings.at("layout.position").tree(), "top");
  EXPECT_TRUE(paper.meta.empty());

  auto ocean = theme_document(root.path(), "ocean").value();
  auto expected = default_theme_tokens();
  expected["--kv-accent"] = "#123456";
  EXPECT_EQ(ocean.tokens, expected);
  // The drop-in has no settings of its own, so these come from `default`.
  EXPECT_EQ(ocean.settings.size(), 24u);
  EXPECT_EQ(ocean.meta.name, "Ocean");

  auto topbar = theme_document(root.path(), "topbar").value();
  EXPECT_EQ(topbar.tokens.at("--kv-accent"), "#654321");
  EXPECT_EQ(topbar.settings.at("layout.margin").tree(), 2);
  // Not in the drop-in, so it shows that the layers merge by key and the block is not replaced
  // whole.
  EXPECT_EQ(topbar.settings.at("layout.width").tree(), "full");

  const std::pair<std::string_view, std::string_view> failures[] = {
      {"nope", "no theme \"nope\""},
      {"Paper", "theme name \"Paper\" must be non-empty and contain only [a-z0-9-]"},
  };
  for (const auto& [name, text] : failures)
    EXPECT_EQ(theme_document(root.path(), name).error().message(), text);
  auto broken = theme_document(root.path(), "broken");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(
      broken.error().message().starts_with("invalid theme document: invalid token \"--kv-nope\""));
}

TEST(CompleteThemeDocument, CapturesTheAllowedSettingsThatHaveValues) {
  auto current = nlohmann::json::parse(R"({
    "zOrder": "bottom", "layout": {"position": "top", "monitor": 2, "maxWidth": null},
    "shortcuts": {"iconSize": 30}, "theme": "paper"})");
  auto block = settings::capture_settings(current);
  std::vector<std::string> paths;
  for (const auto& [path, value] : block) paths.push_back(path);
  // The order is that of the map, by path, not that of ALLOWED_THEME_SETTINGS, where zOrder is
  // first. layout.monitor and theme are missing because they are not allowed paths.
  EXPECT_EQ(paths, (std::vector<std::string>{"layout.maxWidth", "layout.position",
                                             "shortcuts.iconSize", "zOrder"}));
  EXPECT_TRUE(block.at("layout.maxWidth").tree().is_null());
  EXPECT_TRUE(settings::capture_settings(nullptr).empty());
}

}  // namespace
}  // namespace korvel::themes
