/*
 * Checks `theme_file_document` on a scratch data root: a valid drop-in must come back as the
 * canonical text of its completed document, and an unknown, misnamed or malformed theme as an
 * error sentence.
 */
#include "app/commands/theme_commands.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/themes/complete.hpp"
#include "core/themes/document.hpp"
#include "tests/support/testing.hpp"

namespace korvel::commands {
namespace {

using Json = nlohmann::json;

TEST(ThemeFileDocument, AnswersTheCompleteDocumentOrTheSentenceOfWhatIsWrong) {
  testing::ScratchDir root;
  testing::write_file(root / "themes" / "ocean.json",
                      R"({"--kv-accent": "#123456", "meta": {"name": "Ocean"}})");
  testing::write_file(root / "themes" / "broken.json", R"({"--kv-nope": "x"})");

  auto ocean = theme_file_document(root.path(), {"ocean"});
  ASSERT_TRUE(ocean) << ocean.error().message();
  // Built with the library's own serializer, so the test pins agreement with the canonical form
  // and not a particular layout.
  auto expected =
      themes::io::serialize_theme_document(*themes::theme_document(root.path(), "ocean"));
  EXPECT_EQ(*ocean, *expected);
  EXPECT_NE(ocean->find(R"("--kv-accent": "#123456")"), std::string::npos) << *ocean;

  const std::pair<std::string, std::string> refused[] = {
      {"nope", "no theme \"nope\""},
      {"Paper", "theme name \"Paper\" must be non-empty and contain only [a-z0-9-]"},
  };
  for (const auto& [name, text] : refused) {
    auto got = theme_file_document(root.path(), {name});
    ASSERT_FALSE(got) << name;
    EXPECT_EQ(got.error().message(), text) << name;
  }
  // The file exists and is valid JSON, but its unknown token makes the document invalid; just the
  // start of the message is fixed.
  auto broken = theme_file_document(root.path(), {"broken"});
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message().starts_with("invalid theme document: "))
      << broken.error().message();
}

}  // namespace
}  // namespace korvel::commands
