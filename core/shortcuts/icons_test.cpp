/*
 * Checks that the prefetch starts a task when a pin has a URL and none otherwise. The service runs
 * on a fake platform with a cache folder that already holds the icon, and the log shows that the
 * task ended.
 */
#include "core/shortcuts/icons.hpp"

#include <gtest/gtest.h>

#include "core/shortcuts/service.hpp"
#include "tests/support/fake_shortcut_platform.hpp"
#include "tests/support/testing.hpp"

namespace korvel::shortcuts {
namespace {

using namespace std::chrono_literals;
using config::ShortcutEntry;

// The website the pin below names already has an icon, so the task makes no request.
std::shared_ptr<ShortcutService> service(const testing::ScratchDir& cache) {
  // The stem must equal icon_cache_key of the pin's URL, or cached_website_icon would not find the
  // file.
  testing::write_file(cache / "example.org.png", "icon");
  return std::make_shared<ShortcutService>(std::make_shared<testing::FakeShortcutPlatform>(),
                                           cache.path());
}

TEST(WebsiteIconPrefetch, StartsATaskOnlyWhenAPinHasAUrl) {
  base::Runtime rt;
  testing::ScratchDir cache;
  // Capturing starts before the first call, so a task wrongly started by the calls without URLs
  // could show up in the count below.
  testing::CaptureLogs logs;
  std::vector<ShortcutEntry> without_urls = {
      {.id = "a", .desktop_id = "org.example.Editor.desktop"},
      {.id = "b", .path = "/home/someone/notes.txt"},
      {.id = "c", .separator = true},
  };
  EXPECT_FALSE(prefetch_website_icons(rt, service(cache), {}));
  EXPECT_FALSE(prefetch_website_icons(rt, service(cache), without_urls));

  auto with_url = without_urls;
  with_url.push_back({.id = "d", .url = "https://example.org/"});
  auto task = prefetch_website_icons(rt, service(cache), with_url);
  ASSERT_TRUE(task);
  ASSERT_TRUE(task->wait_blocking(10s));
  ASSERT_TRUE(logs.wait_for_message("task ended", 10s));
  auto ended = logs.with_message("task ended");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].level, log::Level::kDebug);
  EXPECT_EQ(ended[0].field("task"), "website icon prefetch");
}

}  // namespace
}  // namespace korvel::shortcuts
