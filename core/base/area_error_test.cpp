#include "core/base/area_error.hpp"

#include <sstream>

#include <gtest/gtest.h>

namespace korvel::sample {

// An area of its own, as app/ folders declare theirs: its sentences are found beside its enum.
enum class SampleCode : unsigned char { kMissing, kRefused, kFailed };
using SampleError = base::AreaError<SampleCode>;

std::string message_of(const SampleError& e) {
  switch (e.code) {
    case SampleCode::kMissing: return e.subject + " is missing";
    case SampleCode::kRefused: return "refused " + e.subject + ": " + e.detail;
    case SampleCode::kFailed: return e.detail;
  }
  return e.detail;
}

namespace {

TEST(AreaError, SaysTheAreasSentenceWhereverItIsShownOrCompared) {
  const SampleError missing = SampleError::of(SampleCode::kMissing, "theme.json");
  EXPECT_EQ(missing.message(), "theme.json is missing");
  EXPECT_TRUE(missing == "theme.json is missing");
  EXPECT_FALSE(missing == "theme.json is missing ");
  std::ostringstream shown;
  shown << SampleError::of(SampleCode::kRefused, "a.zip", "not signed");
  EXPECT_EQ(shown.str(), "refused a.zip: not signed");
  // Another part's sentence passes through whole.
  EXPECT_EQ(SampleError::failed("the disk is full").message(), "the disk is full");
  EXPECT_EQ(SampleError::failed("the disk is full").code, SampleCode::kFailed);
}

TEST(AreaError, TwoErrorsAreEqualOnlyWhenCodeSubjectAndCauseAre) {
  // The same sentence from two codes is still two errors.
  const SampleError passed = SampleError::failed("x is missing");
  const SampleError own = SampleError::of(SampleCode::kMissing, "x");
  EXPECT_EQ(passed.message(), own.message());
  EXPECT_NE(passed, own);
  EXPECT_EQ(own, SampleError::of(SampleCode::kMissing, "x"));
  EXPECT_NE(SampleError::of(SampleCode::kRefused, "x", "a"),
            SampleError::of(SampleCode::kRefused, "x", "b"));
}

}  // namespace
}  // namespace korvel::sample
