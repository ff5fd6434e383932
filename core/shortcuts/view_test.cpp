#include "core/shortcuts/view.hpp"

#include <gtest/gtest.h>

namespace korvel::shortcuts {
namespace {

TEST(ShortcutsView, WritesThePageFormAndRefusesPathsThatAreNotUtf8) {
  ShortcutsView view;
  view.pinned.push_back({"w", "Site", {"icon.png"}, std::nullopt, false});
  config::ShortcutEntry web;
  web.id = "w";
  web.url = "https://x";
  view.entries.push_back(web);
  korvel::json::Writer s;
  s.begin_object();
  ASSERT_TRUE(write_shortcuts_field(s, view));
  s.end_object();
  EXPECT_EQ(
      s.text(),
      R"({"shortcuts":{"pinned":[{"id":"w","label":"Site","icons":["icon.png"],"separator":false}],)"
      R"("labels":"hidden","iconSize":24,"labelSize":12,"entries":[{"id":"w","url":"https://x"}]}})");
  view.entries[0].path = std::filesystem::path("/x/\xFF");
  korvel::json::Writer bad;
  auto r = serialize_shortcuts_view(bad, view);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace korvel::shortcuts
