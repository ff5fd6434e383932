/*
 * Checks the exact sentences of command errors, first on hand-built values and then on a failed
 * settings write against a real watcher in a scratch folder.
 */
#include "app/commands/error.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/commands/dispatch.hpp"
#include "app/commands/settings_write.hpp"
#include "core/base/runtime.hpp"
#include "core/config/watcher.hpp"
#include "tests/support/testing.hpp"

namespace korvel::commands {
namespace {

using Json = nlohmann::json;
using Code = CommandError::Code;

// The expected texts are written out in full rather than built from the parts, so a change of
// wording or a swap of subject and detail fails here.
TEST(CommandError, EachCodeReachesThePageAsItsSentence) {
  struct Case {
    CommandError error;
    std::string text;
  } cases[] = {
      {CommandError::missing_key("update_config", "value"),
       "invalid args `value` for command `update_config`: command update_config missing "
       "required key value"},
      {CommandError::invalid_argument("ui_log", "level",
                                      "invalid type: integer `3`, expected a string"),
       "invalid args `level` for command `ui_log`: invalid type: integer `3`, expected a string"},
      {{Code::kBadNoticeKey, {}, {}}, "notice key must be 1-128 ASCII key characters"},
      {{Code::kNoSettings, {}, {}}, "settings are not loaded"},
      {{Code::kHideTimedOut, {}, {}}, "failed to hide the notifications surface in time"},
      {{Code::kNotSaved, "/data/legal.json", "Permission denied"},
       "cannot save the acceptance to /data/legal.json: Permission denied; make the folder "
       "writable and accept again"},
      // Another part's sentence goes to the page unchanged.
      {CommandError::failed("surface lifecycle lock poisoned"), "surface lifecycle lock poisoned"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.text);
    // page_error is what handlers return to the shell, so it must carry the same sentence with
    // nothing added.
    EXPECT_EQ(page_error(c.error).error(), c.text);
  }
}

// A write to an unknown path must come back as kFailed with the settings' own sentence, not as a
// bad argument.
TEST(UpdateConfig, APathTheSettingsDoNotHaveFailsWithThePathsSentence) {
  base::Runtime rt;
  testing::ScratchDir root;
  auto watcher = config::ConfigWatcher::spawn(&rt, root.path());
  ASSERT_TRUE(watcher) << watcher.error().message();
  // A copy taken before the write, so the last check can show that the refused write left this
  // setting alone.
  const auto before = (*watcher)->current().language;
  args::UpdateConfig write{"nosuch", korvel::json::Value(nlohmann::json(1))};
  auto unknown = update_config(**watcher, write);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, Code::kFailed);
  // Only the start is compared, so further names may follow in the list without breaking the test.
  EXPECT_TRUE(unknown.error().message().starts_with(
      "config path \"nosuch\" must start with one of: zOrder, language"))
      << unknown.error().message();
  EXPECT_EQ((*watcher)->current().language, before);
}

}  // namespace
}  // namespace korvel::commands
