// The file panel's request per purpose, and its answer when nobody waits for it any more.
#include "app/commands/file_dialog.hpp"

#include <gtest/gtest.h>

#include "tests/support/testing.hpp"

namespace korvel::commands {
namespace {

// An import and a theme save share the same filter and differ only in the panel's kind, so both
// are checked.
TEST(FilePanel, EachPurposeHasItsPanelFilterAndProposedName) {
  auto save = file_panel_request({FilePurpose::kThemeSave, "sunset.json"});
  EXPECT_EQ(save.kind, gtk::FilePanelKind::kSave);
  ASSERT_EQ(save.filters.size(), 1u);
  EXPECT_EQ(save.filters[0].name, "korvel Theme");
  EXPECT_EQ(save.filters[0].patterns, std::vector<std::string>{"*.json"});
  EXPECT_EQ(save.suggested_name, "sunset.json");
  auto import = file_panel_request({FilePurpose::kThemeImport, std::nullopt});
  EXPECT_EQ(import.kind, gtk::FilePanelKind::kOpen);
  EXPECT_EQ(import.filters[0].name, "korvel Theme");
  auto zip = file_panel_request({FilePurpose::kPluginZip, std::nullopt});
  EXPECT_EQ(zip.kind, gtk::FilePanelKind::kOpen);
  EXPECT_EQ(zip.filters[0].name, "Plugin ZIP");
  EXPECT_EQ(zip.filters[0].patterns, std::vector<std::string>{"*.zip"});
}

// Covers both sides of the delivery: a live receiver gets the path and nothing is logged, a
// dropped one causes exactly one DEBUG line.
TEST(FilePanel, AnAnswerNobodyWaitsForIsLoggedAndDropped) {
  testing::CaptureLogs logs;
  auto [tx, rx] = base::make_oneshot<gtk::FilePanelAnswer>();
  deliver_dialog_result(std::move(tx), std::optional<std::filesystem::path>("/tmp/a.json"));
  EXPECT_TRUE(logs.with_message("file dialog caller closed").empty());
  auto got = rx.try_take();
  // Checks in turn that an answer arrived, that it is not a panel error and that it holds a path;
  // only then may the next line dereference three times.
  ASSERT_TRUE(got && *got && **got);
  EXPECT_EQ(***got, "/tmp/a.json");

  // The receiver is moved into a local of the inner block and destroyed at its closing brace,
  // which leaves the sender without a listener.
  auto [late_tx, late_rx] = base::make_oneshot<gtk::FilePanelAnswer>();
  { auto gone = std::move(late_rx); }
  deliver_dialog_result(std::move(late_tx), std::optional<std::filesystem::path>());
  auto logged = logs.with_message("file dialog caller closed");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].target, "korvel::commands::files");
  EXPECT_EQ(logged[0].level, log::Level::kDebug);
}

}  // namespace
}  // namespace korvel::commands
