/*
 * Runs the consent functions directly on a scratch data root, with fixed times and a recording
 * announcer in place of the windows. Each case checks the answer or refusal together with its side
 * effects: the file on disk, the events sent or the log lines. The hooks that drop the terms'
 * version or fail a write are global, so they are reset right after the call and before the
 * assertions; a failing ASSERT, which returns at once, then cannot leave them on for a later test.
 */
#include "app/commands/legal.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/base/atomic_file.hpp"
#include "core/legal/acceptance.hpp"
#include "core/legal/documents.hpp"
#include "tests/support/testing.hpp"

namespace korvel::commands {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::system_clock;

// Records what accepting announces; `fail` makes the announcement fail.
struct Announcements {
  std::vector<std::pair<std::string, Json>> sent;
  bool fail = false;
  // The returned function keeps `this`, so the object must outlive it. `fail` is read when the
  // announcement happens, not when the function is made.
  Announce announce() {
    return [this](const std::string& event,
                  const std::string& payload) -> std::expected<void, CommandError> {
      if (fail) return std::unexpected(CommandError::failed("no windows"));
      // Parsing also checks that the payload is valid JSON, because parse throws on anything else.
      sent.emplace_back(event, Json::parse(payload));
      return {};
    };
  }
};

system_clock::time_point at_millis(std::int64_t ms) {
  return system_clock::time_point(milliseconds(ms));
}

TEST(LegalCommands, AcceptingRecordsTheTermsAndTellsEveryWindow) {
  testing::ScratchDir root;
  testing::CaptureLogs logs;
  Announcements windows;
  auto answer = accept_terms(root.path(), "en", at_millis(1757583000123), windows.announce());
  ASSERT_TRUE(answer) << answer.error().message();

  // accept_terms takes the version from the bundled terms, so this expectation and the logged
  // `version` below have to change whenever the terms do.
  EXPECT_EQ(testing::read_file(root / "legal.json"),
            legal::acceptance_text("2026-09-11", 1757583000123));
  auto accepted = Json::parse(*answer);
  EXPECT_EQ(accepted["required"], false);
  EXPECT_EQ(accepted["acceptedAt"], 1757583000123);
  ASSERT_EQ(windows.sent.size(), 1u);
  EXPECT_EQ(windows.sent[0].first, "legal-changed");
  EXPECT_EQ(windows.sent[0].second, Json::parse(R"({"required":false})"));
  auto info = logs.with_message("terms of use accepted");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].level, log::Level::kInfo);
  EXPECT_EQ(info[0].target, "korvel::commands::legal");
  EXPECT_EQ(info[0].field("version"), "2026-09-11");

  // The status reads the file back; the time is the one written.
  auto status = Json::parse(legal_status_json(root.path(), "en"));
  EXPECT_EQ(status["required"], false);
  // value_or puts a default record in place of one that does not load, so the line compares values
  // instead of reading an absent one.
  EXPECT_EQ(status["acceptedAt"],
            legal::load_acceptance(root.path()).value_or(legal::Acceptance{}).accepted_at);

  // Accepting again replaces the record; a clock before the epoch records 0; a failed
  // announcement is only logged.
  windows.fail = true;
  // The answer still succeeds although the announcement fails. The language shapes only the
  // returned status, which is why the title below is German.
  answer = accept_terms(root.path(), "de", at_millis(-5), windows.announce());
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(Json::parse(*answer)["acceptedAt"], 0);
  EXPECT_EQ(Json::parse(*answer)["terms"]["title"], "Nutzungsbedingungen");
  auto warned = logs.with_message(
      "could not announce the accepted terms; the bar picks them up at the next start");
  // Two acceptances ran, but only the second had `fail` set, so one warning is expected.
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("error"), "no windows");
}

// Stops an atomic write at its open step and lets the other steps proceed. Unlike taking away the
// folder's write permission, this also works when the tests run as root.
base::FaultAction fail_open(base::AtomicStep step) {
  return step == base::AtomicStep::kOpen ? base::FaultAction::kFail : base::FaultAction::kProceed;
}

// Terms without a version cannot be accepted at all; that is no failure to save, so the
// refusal is the sentence alone and nothing is written.
TEST(LegalCommands, TermsWithoutAVersionRefuseWithTheirOwnSentence) {
  testing::ScratchDir root;
  legal::drop_terms_version_for_testing(true);
  Announcements windows;
  auto answer = accept_terms(root.path(), "en", at_millis(1757583000123), windows.announce());
  legal::drop_terms_version_for_testing(false);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(),
            "the bundled terms of use carry no `updated` date, so this build cannot record an "
            "acceptance; reinstall korvel");
  EXPECT_FALSE(fs::exists(root / "legal.json"));
  EXPECT_TRUE(windows.sent.empty());
}

TEST(LegalCommands, AnUnwritableDataRootRefusesAndLeavesTheStateAlone) {
  const struct {
    const char* why;
    bool folder_in_place;  // else the folder refuses new files
    const char* cause;
  } cases[] = {
      {"a folder where legal.json belongs", true, "Is a directory"},
      {"a folder that refuses new files", false, "Permission denied"},
  };
  for (const auto& c : cases) {
    testing::ScratchDir root;
    const fs::path file = root / "legal.json";
    // An earlier version than the bundled one, so the status asks for consent while this record
    // stays in place.
    const std::string old = legal::acceptance_text("2026-01-01", 7);
    if (c.folder_in_place) {
      // A directory occupies the record's own path, so here the write itself fails, with no hook
      // set.
      fs::create_directory(file);
    } else {
      testing::write_file(file, old);
      base::set_atomic_fault_hook_for_testing(fail_open);
    }
    Announcements windows;
    auto answer = accept_terms(root.path(), "en", at_millis(1757583000123), windows.announce());
    base::set_atomic_fault_hook_for_testing(nullptr);

    ASSERT_FALSE(answer) << c.why;
    // Comparing the whole sentence shows that the cause is the system's text alone: the path
    // appears once, from the answer, and is not repeated by the I/O error.
    EXPECT_EQ(answer.error().message(), "cannot save the acceptance to " + file.string() + ": " +
                                            c.cause + "; make the folder writable and accept again")
        << c.why;
    EXPECT_TRUE(windows.sent.empty()) << c.why;
    if (c.folder_in_place)
      EXPECT_TRUE(fs::is_directory(file)) << c.why;
    else
      EXPECT_EQ(testing::read_file(file), old) << c.why;
    // Consent is still required in both cases: one has only a directory where the record belongs,
    // the other a record of older terms.
    EXPECT_EQ(Json::parse(legal_status_json(root.path(), "en"))["required"], true) << c.why;
  }
}

TEST(LegalCommands, DecliningQuitsAndRecordsNothing) {
  testing::ScratchDir root;
  const std::string old = legal::acceptance_text("2026-01-01", 7);
  testing::write_file(root / "legal.json", old);
  testing::CaptureLogs logs;
  int quits = 0;
  decline_terms([&quits] { ++quits; });
  // The count is read straight after the call, so decline_terms has to call the function itself,
  // once, before it returns.
  EXPECT_EQ(quits, 1);
  // An earlier acceptance survives a decline byte for byte.
  EXPECT_EQ(testing::read_file(root / "legal.json"), old);
  auto info = logs.with_message("terms of use declined; quitting korvel");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].target, "korvel::commands::legal");
}

}  // namespace
}  // namespace korvel::commands
