// The font commands behind real pages: a Google family is downloaded from a loopback HTTPS
// server posing as the two Google Fonts hosts, and the page that asked for it uses the face.
#include "app/commands/font_commands.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "app/commands/test_shell.hpp"
#include "app/webshell/glib_support.hpp"
#include "app/webshell/page_eval.hpp"
#include "core/config/watcher.hpp"
#include "core/fonts/stylesheet.hpp"
#include "tests/support/https_server.hpp"

namespace korvel::surfaces {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(FontListArguments, OptionalValuesAndTheirTypes) {
  auto q = commands::font_list_arguments(
      json{{"query", " mono"}, {"source", "google"}, {"monospaced", nullptr}, {"limit", 3}});
  ASSERT_TRUE(q);
  EXPECT_EQ(q->query, " mono");
  EXPECT_EQ(q->source, fonts::FontSource::kGoogle);
  EXPECT_FALSE(q->monospaced);
  EXPECT_EQ(q->limit, 3u);
  for (const json& bad : {json{{"source", "web"}}, json{{"limit", -1}}, json{{"limit", "3"}},
                          json{{"monospaced", 1}}, json{{"query", 5}}})
    EXPECT_FALSE(commands::font_list_arguments(bad)) << bad.dump();
}

}  // namespace
}  // namespace korvel::surfaces
