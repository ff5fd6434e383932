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

using nlohmann::json;
using Code = CommandError::Code;

TEST(CommandError, EachCodeReachesThePageAsItsSentence) {
  struct Case {
    CommandError error;
    std::string text;
  } cases[] = {
      {{Code::kBadArguments, "ui_log", "expected {level, message, fields, pluginId}"},
       "invalid arguments for ui_log: expected {level, message, fields, pluginId}"},
      {{Code::kMissingKey, "update_config", "value"},
       "invalid args `value` for command `update_config`: command update_config missing "
       "required key value"},
      {{Code::kPathNotString, {}, "number"},
       "invalid args `path` for command `update_config`: invalid type: number, expected a "
       "string"},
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
    EXPECT_EQ(page_error(c.error).error(), c.text);
  }
}

TEST(UpdateConfig, RefusesArgumentsItCannotUseAndLeavesTheSettings) {
  base::Runtime rt;
  testing::ScratchDir root;
  auto watcher = config::ConfigWatcher::spawn(&rt, root.path());
  ASSERT_TRUE(watcher) << watcher.error().message();
  const auto before = (*watcher)->current().language;
  struct Case {
    json args;
    std::string text;
  } cases[] = {
      {json::array(),  // not an object: the path is what is missing first
       "invalid args `path` for command `update_config`: command update_config missing "
       "required key path"},
      {json{{"value", "de"}},
       "invalid args `path` for command `update_config`: command update_config missing "
       "required key path"},
      {json{{"path", 5}, {"value", "de"}},
       "invalid args `path` for command `update_config`: invalid type: number, expected a "
       "string"},
      {json{{"path", "language"}},
       "invalid args `value` for command `update_config`: command update_config missing "
       "required key value"},
  };
  for (const auto& c : cases) {
    auto done = update_config(**watcher, c.args);
    ASSERT_FALSE(done) << c.args;
    EXPECT_EQ(done.error().message(), c.text) << c.args;
  }
  // A path the settings do not have fails with the path's own sentence.
  auto unknown = update_config(**watcher, json{{"path", "nosuch"}, {"value", 1}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, Code::kFailed);
  EXPECT_TRUE(unknown.error().message().starts_with(
      "config path \"nosuch\" must start with one of: zOrder, language"))
      << unknown.error().message();
  EXPECT_EQ((*watcher)->current().language, before);
}

}  // namespace
}  // namespace korvel::commands
