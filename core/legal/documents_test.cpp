/*
 * Checks how bundled legal texts become documents: first the reading of the front matter block,
 * then a whole text with its error path, then the built-in terms, privacy notice and licence. The
 * early tests use short literals, while the last one reads the real documents and pins their
 * titles, dates and section counts. A change to those texts therefore has to be matched by the
 * expected values there.
 */
#include "core/legal/documents.hpp"

#include <gtest/gtest.h>

#include "tests/support/testing.hpp"

namespace korvel::legal {
namespace {

// The search resumes one character after the last hit, so overlapping hits count too: "aa" is
// found twice in "aaa".
std::size_t count(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(FrontMatter, RefusesTextsWithoutAValidBlock) {
  using E = FrontmatterError;
  // A row that has a block breaks a single rule, so the table does not settle which error wins
  // when a text has several faults.
  const struct {
    const char* text;
    E error;
    const char* why;
  } cases[] = {
      {"\xEF\xBB\xBF---\ntitle: T\nupdated: 2026-09-11\n---\n", E::kNoOpening,
       "a byte-order mark hides the opening line"},
      {"\n---\ntitle: T\nupdated: 2026-09-11\n---\n", E::kNoOpening, "empty first line"},
      {"# Terms\n", E::kNoOpening, "no block at all"},
      {"---\ntitle: T\nupdated: 2026-09-11\n", E::kNotClosed, "the text ends inside the block"},
      {"---\nupdated: 2026-09-11\n---\n", E::kNoTitle, "no title"},
      {"---\ntitle:   \nupdated: 2026-09-11\n---\n", E::kNoTitle, "a blank title"},
      {"---\ntitle: T\n---\n", E::kBadUpdated, "no date"},
      {"---\ntitle: T\nupdated: 2026-9-11\n---\n", E::kBadUpdated, "a one-digit month"},
      {"---\ntitle: T\nupdated: \"2026-09-11\"\n---\n", E::kBadUpdated, "quotes stay"},
  };
  for (const auto& c : cases) {
    auto read = read_front_matter(c.text);
    // Stops the test on a successful read, because calling error() on an expected that holds a
    // value is undefined behaviour.
    ASSERT_FALSE(read) << c.why;
    EXPECT_EQ(read.error(), c.error) << c.why;
  }
  EXPECT_EQ(frontmatter_error_text(E::kNoOpening),
            "the file does not start with a `---` frontmatter block");
  EXPECT_EQ(frontmatter_error_text(E::kNotClosed),
            "the frontmatter block is not closed by a `---` line");
  EXPECT_EQ(frontmatter_error_text(E::kNoTitle), "the frontmatter has no `title`");
  EXPECT_EQ(frontmatter_error_text(E::kBadUpdated),
            "the frontmatter `updated` is missing or not a YYYY-MM-DD date");
}

TEST(FrontMatter, KeepsTheLastValuesAsWrittenAndLeavesTheCalendarUnchecked) {
  // The title splits at its first colon and keeps the second. The later `updated` replaces
  // 2026-01-01 although it has blanks around key and value, and 2026-02-30 passes because just the
  // form counts.
  auto read = read_front_matter(
      "---  \r\ntitle: \"Terms: short\"\ndescription: not read\na line without colon\n"
      "updated: 2026-01-01\n  updated  :  2026-02-30 \t\n---\r\n# Body  \nline\n");
  ASSERT_TRUE(read) << frontmatter_error_text(read.error());
  EXPECT_EQ(read->title, "\"Terms: short\"");
  EXPECT_EQ(read->updated, "2026-02-30");
  EXPECT_EQ(read->body, "# Body  \nline\n");
}

TEST(ParseDocument, AnInvalidTextLogsItsErrorAndShowsAnEmptyPage) {
  // Must exist before the parse below, so that its log event is captured.
  testing::CaptureLogs logs;
  EXPECT_EQ(parse_document("privacy", "de", "no block"), LegalDocument{});
  auto errors = logs.with_message("bundled legal text is invalid; the notice shows an empty page");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].level, log::Level::kError);
  EXPECT_EQ(errors[0].field("what"), "privacy");
  EXPECT_EQ(errors[0].field("language"), "de");
  EXPECT_EQ(errors[0].field("error"), "the file does not start with a `---` frontmatter block");

  auto good = parse_document("terms", "en", "---\ntitle: T\nupdated: 2026-09-11\n---\n*hi*\n");
  EXPECT_EQ(good, (LegalDocument{"T", "2026-09-11", "<p><em>hi</em></p>\n"}));
}

TEST(BundledDocuments, CarryTheirTitlesDatesAndSections) {
  const struct {
    const LegalDocument& document;
    const char* title;
    std::size_t sections;
  } cases[] = {
      {terms_document("de"), "Nutzungsbedingungen", 6},
      {terms_document("en"), "Terms of use", 6},
      {privacy_document("de"), "Datenschutzhinweise der Desktop-App", 5},
      {privacy_document("en"), "Privacy notice for the desktop app", 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.document.title, c.title);
    // Both languages must carry the same date, since the version functions below read the English
    // texts alone.
    EXPECT_EQ(c.document.updated, "2026-09-11") << c.title;
    EXPECT_EQ(count(c.document.html, "<h2>"), c.sections) << c.title;
    EXPECT_NE(c.document.html.find("<h2>1. "), std::string::npos) << c.title;
  }
  EXPECT_EQ(terms_version(), "2026-09-11");
  EXPECT_EQ(privacy_version(), "2026-09-11");

  const LegalDocument& license = license_document();
  EXPECT_EQ(license.title, "MIT License");
  EXPECT_EQ(license.updated, std::nullopt);
  EXPECT_EQ(count(license.html, "<h1>"), 1u);
  EXPECT_GE(count(license.html, "<h2>"), 2u);
  EXPECT_NE(license.html.find("<a href=\"https://opensource.org/license/mit\">"),
            std::string::npos);

  // German only for exactly "de".
  for (const char* language : {"DE", "de-AT", "fr", "en", ""})
    EXPECT_EQ(terms_document(language).title, "Terms of use") << language;
}

}  // namespace
}  // namespace korvel::legal
