/*
 * Pins the exact sentences that users read for StoreError and ArchiveError, and the debug text
 * meant for logs. Two table tests pair a constructed error with its whole sentence, and collect
 * the variant index of each row, so an alternative without a row fails the test even though every
 * sentence matches. The test between them covers what the tables leave out: reading a carried
 * value back by its type, and the nesting and quoting of debug_string.
 */
#include "core/store/error.hpp"

#include <gtest/gtest.h>

#include <set>

namespace korvel::store {
namespace {

// Stands in for a manifest or folder-swap error of the layers above the store.
struct OuterError {
  // This text deliberately differs from the debug form below, so a test can tell which of the two
  // a StoreError printed. The Replace and Theme rows expect it alone, while the Manifest row
  // expects it after a prefix.
  std::string message() const { return "cannot read /p/korvel.json: gone"; }
  // Having this method makes CarriedError::of take its debug_string branch. Without it the debug
  // form would be the message in quotes, and the Replace expectation in the nested-error test
  // would fail.
  std::string debug_string() const { return "Read { path: \"/p/korvel.json\" }"; }
};

// A reworded sentence or a new StoreError alternative has to be matched here: the loop compares
// whole strings, and the last check compares the alternatives covered with the size of the
// variant.
TEST(StoreError, EveryVariantHasItsSentence) {
  using E = StoreError;
  // The code is passed explicitly, so the row does not depend on the global errno. ENOENT supplies
  // the "No such file or directory" that ends the Io sentence.
  auto enoent = base::IoError::from_errno({}, ENOENT);
  // Each alternative converts to StoreError through its forwarding constructor; the io row is
  // already one. Fields are positional, and some sentences name them in another order:
  // IdMismatch{"clock", "clack"} holds the listed id first, yet its sentence starts with the
  // manifest's "clack". StartFailed has two rows because rolled_back picks the ending, either the
  // restored state or the hint about the backup folder.
  const std::pair<StoreError, std::string> cases[] = {
      {E::LocalArchive{"as it is"}, "as it is"},
      {E::Fetch{FetchError{FetchError::TooLarge{"the archive", 4096}}},
       "the archive is larger than the 4096-byte limit; refusing to read it"},
      {E::Catalog{CatalogError{CatalogError::Kind::kKey, "short"}},
       "the embedded store key is malformed: short"},
      {E::NoCatalog{}, "no catalog is available yet; refresh the store while online"},
      {E::Unknown{"clock"}, "\"clock\" is not listed in the catalog; refresh the store"},
      {E::DigestMismatch{"korvel.json", "clock"},
       "korvel.json of \"clock\" does not match its listed SHA-256; refresh and try again"},
      {E::Endpoint{"x must end with a slash"},
       "KORVEL_STORE_ENDPOINT is not a usable base URL: x must end with a slash"},
      {E::StoreUnreachable{"offline"},
       "the store could not be reached (offline); installing needs a fresh catalog — try again"},
      {E::Busy{}, "another install is running; wait for it to finish"},
      {E::InvalidId{""}, "\"\" is not a valid id; ids contain only [a-z0-9-]"},
      {E::VersionChanged{"clock", "1.0.0", "1.1.0"},
       "the listing of \"clock\" changed since you looked (expected 1.0.0, now 1.1.0); refresh "
       "and try again"},
      {E::BasePlugin{"clock"}, "\"clock\" ships with korvel; bundled plugins cannot be replaced"},
      {E::UserPlugin{"clock", "/d/plugins/clock"},
       "\"clock\" exists as your own plugin in /d/plugins/clock without a store receipt; the store "
       "never replaces it — remove it first"},
      {E::Blocked{"clock", "1.0.0", "malware"}, "\"clock\" 1.0.0 is blocked by the store: malware"},
      {E::Incompatible{"clock", "korvel >= 2.0.0", "1.5.0", "linux"},
       "\"clock\" needs korvel >= 2.0.0; this korvel is 1.5.0 on linux"},
      {E::LocallyModified{"clock", "/d/store/backups/clock"},
       "\"clock\" was edited locally since the store installed it; confirm to replace it (a backup "
       "is kept in /d/store/backups/clock)"},
      {E::Contract{"clock", "no commit"},
       "the listing of \"clock\" violates the catalog contract (no commit); refresh, and report "
       "this if it persists"},
      {E::TreeMismatch{"clock", "aaa", "bbb"},
       "the downloaded archive of \"clock\" does not match the listed tree (aaa vs bbb); the "
       "repository may use export-ignore or eol attributes — nothing was installed"},
      {E::Archive{ArchiveError{ArchiveError::LocalLayout{}}},
       "ZIP must contain exactly one korvel.json at its root or inside one enclosing folder"},
      {E::Manifest{CarriedError::of(OuterError{})},
       "the downloaded korvel.json is invalid: cannot read /p/korvel.json: gone"},
      {E::IdMismatch{"clock", "clack"},
       "the downloaded manifest declares id \"clack\", the listing says \"clock\""},
      {E::VersionMismatch{"clock", "1.0.0", "0.9.0"},
       "the downloaded manifest of \"clock\" says version 0.9.0, the listing says 1.0.0"},
      {E::EntryMissing{"clock", "main.py"},
       "\"clock\" names the entry script \"main.py\", which is not a file inside the plugin "
       "folder"},
      {E::Replace{CarriedError::of(OuterError{})}, "cannot read /p/korvel.json: gone"},
      {E::StartFailed{"clock", "crashed", true},
       "\"clock\" failed to start after the install (crashed); the previous state was restored"},
      {E::StartFailed{"clock", "crashed", false},
       "\"clock\" failed to start after the install (crashed); check the backup folder"},
      {E::Theme{CarriedError::of(OuterError{})}, "cannot read /p/korvel.json: gone"},
      {E::BundledTheme{"paper"},
       "\"paper\" is a theme compiled into korvel; it cannot be installed from the store"},
      {E::LocalTheme{"mine", "/d/themes/mine.json"},
       "a theme named \"mine\" exists in /d/themes/mine.json without a store receipt; the store "
       "never replaces it — delete it first"},
      {E::NoUpdate{"clock"},
       "\"clock\" is already installed; the catalog has no newer or changed version to install"},
      {E::io("write", "/d/store/installed.json", enoent),
       "cannot write /d/store/installed.json: No such file or directory"},
      {E::TermsNotAccepted{},
       "the terms of use are not accepted yet; accept them under Settings › Legal, then install "
       "again"},
  };
  // A set, because rows may share an alternative: the two StartFailed rows add one index, so the
  // 32 rows give 31 entries.
  std::set<std::size_t> seen;
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.message(), text);
    // The index is the position of the alternative in the variant, so it tells apart rows whose
    // text is the same, such as Replace and Theme.
    seen.insert(error.error.index());
  }
  // Fails when an alternative is added to StoreError without a row above.
  EXPECT_EQ(seen.size(), std::variant_size_v<decltype(StoreError::error)>);
}

// Checks that wrapping loses nothing: the carried value can still be reached by its type, and an
// inner debug form appears inside the outer one.
TEST(StoreError, NestedErrorsKeepTheirValueAndDebugForms) {
  auto carried = CarriedError::of(OuterError{});
  // The std::any holds a copy of the OuterError, so asking for that exact type gives a pointer to
  // it.
  ASSERT_NE(carried.as<OuterError>(), nullptr);
  // A wrong type gives null instead of throwing, because as() uses the pointer form of any_cast.
  EXPECT_EQ(carried.as<int>(), nullptr);
  // The carried debug text goes between the parentheses as it is, with no second round of quoting.
  EXPECT_EQ(StoreError(StoreError::Replace{carried}).debug_string(),
            "Replace(Read { path: \"/p/korvel.json\" })");
  // Plain string fields are quoted and their inner quotes escaped, unlike the carried text above;
  // the bool prints as a bare word.
  EXPECT_EQ(StoreError(StoreError::StartFailed{"clock", "a \"b\"", true}).debug_string(),
            "StartFailed { id: \"clock\", reason: \"a \\\"b\\\"\", rolled_back: true }");
  // An IoError made from text alone shows up as a quoted string in the source field.
  EXPECT_EQ(StoreError::io("write", "/x", base::IoError::other("full")).debug_string(),
            "Io { action: \"write\", path: \"/x\", source: \"full\" }");
  // An alternative without fields prints its bare name, with no braces.
  EXPECT_EQ(StoreError(StoreError::Busy{}).debug_string(), "Busy");
  // A nested store error prints as Outer(Inner { ... }), and the expected text also fixes the
  // field order of FileTooLarge: name, size, limit.
  EXPECT_EQ(StoreError(StoreError::Archive{ArchiveError{ArchiveError::FileTooLarge{"a", 2, 1}}})
                .debug_string(),
            "Archive(FileTooLarge { name: \"a\", size: 2, limit: 1 })");
  EXPECT_EQ(StoreError(StoreError::Fetch{FetchError{FetchError::Status{"https://x/", 404}}})
                .debug_string(),
            "Fetch(Status { url: \"https://x/\", status: 404 })");
}

// The same table scheme for ArchiveError, whose sentences reach the user through
// StoreError::Archive as well.
TEST(ArchiveError, EveryVariantHasItsSentence) {
  using A = ArchiveError;
  // Shared by the Open and Io rows, which differ only in the verb: "cannot open" against "cannot
  // write".
  auto io = base::IoError::from_errno({}, EACCES);
  // The FileTooLarge row declares 16777217 bytes against a limit of 16777216, one byte over, so
  // swapped numbers would show in the sentence.
  const std::pair<ArchiveError, std::string> cases[] = {
      {A{A::Open{"/s/clock.zip", io}}, "cannot open /s/clock.zip: Permission denied"},
      {A{A::NotAZip{"selected ZIP", "Not a zip archive"}},
       "selected ZIP is not a zip archive: Not a zip archive"},
      {A{A::ForeignEntry{"other/x", "widgets-c/"}},
       "archive entry \"other/x\" lies outside \"widgets-c/\"; this is not GitHub's archive of "
       "that commit"},
      {A{A::NoManifest{""}},
       "the archive holds no \"korvel.json\"; the listed folder is not in this commit"},
      {A{A::UnsafePath{"../x"}},
       "archive entry \"../x\" has an unsafe path (absolute, \"..\", or a reserved name); "
       "refusing it"},
      {A{A::Symlink{"l"}}, "archive entry \"l\" is a symlink; symlinks cannot be installed"},
      {A{A::Duplicate{"Readme.md"}},
       "archive entry \"Readme.md\" collides with another entry once names are case-folded"},
      {A{A::TooManyFiles{5000}},
       "the plugin folder holds more than 5000 files; keep plugins small"},
      {A{A::TooManyDirectories{200}},
       "the plugin folder holds more than 200 directories; keep plugins small"},
      {A{A::TooDeep{"a/b"}}, "archive entry \"a/b\" nests deeper than allowed"},
      {A{A::FileTooLarge{"big", 16777217, 16777216}},
       "archive entry \"big\" declares 16777217 bytes, above the 16777216-byte limit"},
      {A{A::TotalTooLarge{209715200}},
       "the plugin folder unpacks to more than 209715200 bytes; refusing it"},
      {A{A::SizeLied{"f"}},
       "archive entry \"f\" does not hold the byte count it declares; the archive is corrupt"},
      {A{A::Entry{"#17", "CRC error"}}, "cannot read archive entry #17: CRC error"},
      {A{A::Io{"/s/clock/f", io}}, "cannot write /s/clock/f: Permission denied"},
      {A{A::LocalLayout{}},
       "ZIP must contain exactly one korvel.json at its root or inside one enclosing folder"},
      {A{A::Tree{"a//b"}}, "\"a//b\" is not a relative file path with non-empty components"},
  };
  std::set<std::size_t> seen;
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.message(), text);
    seen.insert(error.error.index());
  }
  // The 17 rows use 17 different alternatives, so this holds only while ArchiveError has exactly
  // that many.
  EXPECT_EQ(seen.size(), std::variant_size_v<decltype(ArchiveError::error)>);
}

}  // namespace
}  // namespace korvel::store
