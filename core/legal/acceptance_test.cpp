/*
 * Tests the acceptance record from its JSON text up to the legal status built on it. The first
 * tests work on text alone; the later ones put a legal.json into a scratch data root, load it and
 * look at the result together with the captured log events. The last two cover how a record's
 * version is weighed against the current terms and what the status JSON reports. The expected
 * dates and titles there come from the bundled legal texts, so changing those texts means changing
 * these values too.
 */
#include "core/legal/acceptance.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "core/legal/terms.hpp"
#include "tests/support/odd_files.hpp"
#include "tests/support/testing.hpp"

namespace korvel::legal {
namespace {

namespace fs = std::filesystem;

// Runs a table of record texts through parse_acceptance. The valid rows show what is tolerated: a
// missing or different schema, a negative time, an unknown key. The other rows each break one rule
// and name the start of the error they must produce.
TEST(AcceptanceRecord, ReadsStrictlyButIgnoresKeysItDoesNotKnow) {
  const struct {
    const char* text;
    const char* error;  // empty: valid
    const char* why;
  } cases[] = {
      {R"({"schema":1,"termsVersion":"2026-09-11","acceptedAt":1757583000000})", "", "full"},
      {R"({"termsVersion":"2026-09-11","acceptedAt":-5})", "", "schema may be left out"},
      {R"({"schema":7,"termsVersion":"2026-09-11","acceptedAt":0,"note":[1]})", "",
       "another schema number and an unknown key"},
      {R"({"termsVersion":"2026-09-11"})", "missing field `acceptedAt` at line 1 column 28",
       "no time"},
      {R"({"acceptedAt":1})", "missing field `termsVersion`", "no version"},
      {R"({"termsVersion":"2026-09-11","acceptedAt":1.5})",
       "invalid type: floating point `1.5`, expected i64", "a fraction"},
      {R"({"termsVersion":"2026-09-11","acceptedAt":"1"})",
       "invalid type: string \"1\", expected i64", "a string time"},
      {R"({"termsVersion":"2026-09-11","acceptedAt":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64", "past 64 signed bits"},
      {R"({"schema":"1","termsVersion":"2026-09-11","acceptedAt":1})", "invalid type",
       "a string schema"},
      {R"({"termsVersion":"2026-09-11","acceptedAt":1,"termsVersion":"2026-12-01"})",
       "duplicate field `termsVersion`", "a repeated key"},
      {R"({"termsVersion":"2026-09-11","acceptedAt":1} x)", "trailing characters",
       "text after the object"},
      {R"({"termsVersion":"2026-9-11","acceptedAt":1})",
       "termsVersion 2026-9-11 is not a YYYY-MM-DD date", "a one-digit month"},
      {"[]", "invalid type: sequence, expected struct Acceptance", "not an object"},
  };
  for (const auto& c : cases) {
    auto record = parse_acceptance(c.text);
    if (*c.error == '\0') {
      // The message calls error(), which is valid only without a value; the macro evaluates it
      // only when the check fails, so a good record never gets there.
      EXPECT_TRUE(record) << c.why << ": " << record.error();
      continue;
    }
    // This has to be ASSERT: the next line reads error(), which must not be touched if parsing
    // succeeded.
    ASSERT_FALSE(record) << c.why;
    // rfind with position 0 matches only at the start, so a row may leave out the tail of the
    // message, such as the line and column.
    EXPECT_EQ(record.error().rfind(c.error, 0), 0u) << c.why << ": " << record.error();
  }
  // The table checks success alone; this compares the fields, including the schema of 1 that is
  // filled in when the key is absent.
  EXPECT_EQ(parse_acceptance(R"({"termsVersion":"2026-09-11","acceptedAt":-5})"),
            (Acceptance{1, "2026-09-11", -5}));
}

TEST(AcceptanceRecord, TheWrittenFormIsFiveLinesThatReadBack) {
  std::string text = acceptance_text("2026-09-11", 1757583000123);
  EXPECT_EQ(text,
            "{\n  \"schema\": 1,\n  \"termsVersion\": \"2026-09-11\",\n"
            "  \"acceptedAt\": 1757583000123\n}\n");
  // Reading the text back ties writer and reader together: a change to the format on one side
  // alone fails here.
  EXPECT_EQ(parse_acceptance(text), (Acceptance{1, "2026-09-11", 1757583000123}));
}

TEST(AcceptanceRecord, LoadingWarnsAboutABadFileAndLeavesItAsItIs) {
  testing::ScratchDir root;
  testing::CaptureLogs logs;
  // Must run before the file is written, since it covers the missing file and expects an empty
  // log.
  EXPECT_EQ(load_acceptance(root.path()), std::nullopt);
  EXPECT_TRUE(logs.events().empty()) << "a missing file is silent";

  const std::string invalid = R"({"termsVersion":"2026-09-11"})";
  testing::write_file(root / "legal.json", invalid);
  EXPECT_EQ(load_acceptance(root.path()), std::nullopt);
  auto warned =
      logs.with_message("ignoring an invalid terms acceptance; the notice is shown again");
  // ASSERT guards the indexing of warned[0] below.
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, log::Level::kWarn);
  EXPECT_EQ(warned[0].field("path"), (root / "legal.json").string());
  // The text has 29 characters, and the position named is the one just before the closing brace,
  // hence column 28.
  EXPECT_EQ(warned[0].field("error"), "missing field `acceptedAt` at line 1 column 28");
  EXPECT_EQ(testing::read_file(root / "legal.json"), invalid);
}

// legal.json in the data root can be anything a user leaves there; none of it may block
// start-up, which asks for the acceptance before the bar comes up.
TEST(AcceptanceRecord, OddFilesAndOversizedRecordsAreRefusedWithoutBlocking) {
  using testing::OddFile;
  struct Case {
    std::string label;
    std::function<void(const fs::path&)> make;
    std::string cause;  // after the path
  };
  // Returns a maker for one kind of file. The kind is captured by value because the maker runs
  // later from the table, after this call has ended.
  auto odd = [](OddFile kind) {
    return [kind](const fs::path& p) { testing::make_odd_file(p, kind); };
  };
  const Case cases[] = {
      {"fifo", odd(OddFile::kFifo), " is not a regular file"},
      {"socket", odd(OddFile::kSocket), " is not a regular file"},
      {"folder", odd(OddFile::kFolder), " is not a regular file"},
      {"link to /dev/zero", odd(OddFile::kLinkToDevZero), " is not a regular file"},
      {"one byte over 64 KiB",
       [](const fs::path& p) { testing::make_sized_file(p, 64 * 1024 + 1); },
       " is larger than 65536 bytes"},
  };
  // Each case gets a fresh folder and log capture, so the count of exactly one warning cannot
  // include an earlier case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::ScratchDir root;
    testing::CaptureLogs logs;
    c.make(root / "legal.json");
    // That this call returns at all is part of the test: a plain open of a fifo without a writer
    // would wait, and reading /dev/zero never reaches an end.
    EXPECT_EQ(load_acceptance(root.path()), std::nullopt);
    auto warned = logs.with_message("cannot read the terms acceptance; the notice is shown again");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].field("path"), (root / "legal.json").string());
    EXPECT_EQ(warned[0].field("error"), (root / "legal.json").string() + c.cause);
  }

  // A valid record padded to exactly the cap still counts.
  testing::ScratchDir root;
  std::string record = acceptance_text("2026-09-11", 5);
  // White space after the object is allowed, unlike other text, so padding keeps the record valid.
  // At 65536 bytes it loads, while the table's 65537 bytes are refused, which pins the limit from
  // both sides.
  record.append(64 * 1024 - record.size(), ' ');
  testing::write_file(root / "legal.json", record);
  auto loaded = load_acceptance(root.path());
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->accepted_at, 5);
}

// The record's date must be equal to or later than the current one. The row with an empty current
// version needs a rule of its own, because in a plain text comparison every date ranks above an
// empty string.
TEST(TermsAcceptance, ARecordAcceptsTheCurrentTermsWhenItsVersionIsNotOlder) {
  auto record = [](const char* version) { return Acceptance{1, version, 1}; };
  const struct {
    std::optional<Acceptance> record;
    const char* current;
    bool accepted;
  } cases[] = {
      {record("2026-09-11"), "2026-09-11", true}, {record("2026-09-10"), "2026-09-11", false},
      {record("2026-12-01"), "2026-09-11", true}, {std::nullopt, "2026-09-11", false},
      {record("2026-09-11"), "", false},  // built-in terms without a version
  };
  for (const auto& c : cases) {
    EXPECT_EQ(accepts(c.record, c.current), c.accepted)
        << (c.record ? c.record->terms_version : "none") << " vs " << c.current;
  }
}

TEST(LegalStatus, ReportsAnOutdatedAcceptanceAndTheDocumentsInOrder) {
  testing::ScratchDir root;
  // ordered_json keeps the keys as they stand in the text; the plain json type would sort them and
  // the order check below would prove nothing.
  auto status = nlohmann::ordered_json::parse(status_json(build_status(root.path(), "de")));
  std::vector<std::string> keys;
  for (auto it = status.begin(); it != status.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"required", "termsVersion", "privacyVersion",
                                            "acceptedAt", "terms", "privacy", "license"}));
  EXPECT_EQ(status["required"], true);
  EXPECT_EQ(status["termsVersion"], "2026-09-11");
  EXPECT_EQ(status["privacyVersion"], "2026-09-11");
  // No record has been written yet, so there is no time to report.
  EXPECT_TRUE(status["acceptedAt"].is_null());
  std::vector<std::string> document_keys;
  for (auto it = status["terms"].begin(); it != status["terms"].end(); ++it)
    document_keys.push_back(it.key());
  EXPECT_EQ(document_keys, (std::vector<std::string>{"title", "updated", "html"}));
  EXPECT_EQ(status["terms"]["title"], "Nutzungsbedingungen");
  EXPECT_EQ(status["privacy"]["title"], "Datenschutzhinweise der Desktop-App");
  EXPECT_EQ(status["license"]["title"], "MIT License");
  EXPECT_TRUE(status["license"]["updated"].is_null());

  // This version is older than 2026-09-11: acceptance is still required, yet the status goes on to
  // report the old record's time, 42.
  testing::write_file(root / "legal.json", acceptance_text("2026-01-01", 42));
  EXPECT_FALSE(terms_accepted(root.path()));
  status = nlohmann::ordered_json::parse(status_json(build_status(root.path(), "en")));
  EXPECT_EQ(status["required"], true);
  EXPECT_EQ(status["acceptedAt"], 42);
  EXPECT_EQ(status["terms"]["title"], "Terms of use");

  // Overwrites the record in the same root, so the change from refused to accepted also shows that
  // the earlier answer was not kept.
  testing::write_file(root / "legal.json", acceptance_text("2026-09-11", 43));
  EXPECT_TRUE(terms_accepted(root.path()));
}

}  // namespace
}  // namespace korvel::legal
