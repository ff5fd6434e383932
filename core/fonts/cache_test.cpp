/*
 * Pins down when a font folder on disk counts as a usable cached family, and how its manifest and
 * reply are written and read. A helper builds a complete valid folder and returns the manifest it
 * wrote. The defect table gives each case a fresh copy of that folder, changes it in one way and
 * compares the verdict with the expected one. Cases that stay cached sit beside the failing ones
 * to mark the edge of a rule. The last two tests need no disk and feed text straight to the
 * manifest reader and the small checks.
 */
#include "core/fonts/cache.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/base/sha256.hpp"
#include "tests/support/testing.hpp"

namespace korvel::fonts {
namespace {

namespace fs = std::filesystem;

// Only the four signature bytes and the length are real; the rest is padding, so these bytes pass
// the cache checks without being a font. A different `fill` gives a different hash at the same
// size.
std::string woff2_bytes(std::size_t size, char fill) {
  std::string b = "wOF2";
  b.resize(size, fill);
  return b;
}

// Id and family must equal those in write_valid_family, or every case would come out uncached. The
// row lists only "400" while the manifest also has an italic and a 700 face, so validation must
// not demand that faces follow `variants`.
const GoogleFont kRow{"roboto", "Roboto", FontCategory::kSansSerif, false, {"400"}, 2};

// A complete family folder: two files, three faces (one without a unicode range).
CachedManifest write_valid_family(const fs::path& folder) {
  fs::create_directories(folder);
  CachedManifest m{1, "roboto", "Roboto", {}, {}};
  for (auto [name, fill] : {std::pair{"font-000.woff2", 'a'}, std::pair{"font-001.woff2", 'b'}}) {
    std::string bytes = woff2_bytes(300, fill);
    testing::write_file(folder / name, bytes);
    // Size and hash come from the very bytes written above, so hashing the file again gives the
    // same record.
    m.files[name] = CachedFile{bytes.size(), base::sha256_hex(bytes)};
  }
  // The first and third face share font-000.woff2, which shows that several faces may use one
  // file. The third also covers a weight with a plus sign and a missing unicode range.
  m.faces = {{"font-000.woff2", "normal", "400", "U+0000-00FF"},
             {"font-001.woff2", "italic", "100 900", "U+0100-024F"},
             {"font-000.woff2", "normal", "+700", std::nullopt}};
  testing::write_file(folder / "manifest.json", write_manifest(m));
  return m;
}

TEST(GoogleFontCache, AValidFolderBecomesItsProvisionedFont) {
  testing::ScratchDir dir;
  const fs::path folder = dir / "roboto";
  auto m = write_valid_family(folder);
  auto font = validate_cached_family(folder, kRow);
  ASSERT_TRUE(font);
  EXPECT_EQ(font->id, "roboto");
  ASSERT_EQ(font->faces.size(), 3u);
  EXPECT_EQ(font->faces[1].path, (folder / "font-001.woff2").string());
  EXPECT_EQ(font->faces[1].weight, "100 900");
  EXPECT_FALSE(font->faces[2].unicode_range);
  EXPECT_EQ(read_manifest(write_manifest(m)), m);
  // ordered_json keeps the keys in document order; plain nlohmann::json would sort them and the
  // order check below would prove nothing.
  auto reply = nlohmann::ordered_json::parse(provisioned_font_json(*font));
  std::vector<std::string> keys;
  for (auto& [k, v] : reply["faces"][0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"family", "path", "style", "weight", "unicodeRange"}));
  EXPECT_FALSE(reply["faces"][2].contains("unicodeRange"));
  EXPECT_EQ(reply["family"], "Roboto");
}

TEST(GoogleFontCache, AnyDefectOfAValidFolderMakesItUncached) {
  using Mutate = std::function<void(const fs::path&, CachedManifest&)>;
  // A change to the manifest struct has no effect on validation until it is written back to the
  // folder.
  auto rewrite = [](const fs::path& folder, const CachedManifest& m) {
    testing::write_file(folder / "manifest.json", write_manifest(m));
  };
  // Renames the file on disk, its record and the faces that use it together, so everything still
  // agrees and the name itself is the only defect. The returned lambda copies `to` because it runs
  // after this call has ended.
  auto rename_file = [&](std::string to) {
    return [=](const fs::path& folder, CachedManifest& m) {
      fs::rename(folder / "font-001.woff2", folder / to);
      m.files[to] = m.files["font-001.woff2"];
      m.files.erase("font-001.woff2");
      for (auto& f : m.faces)
        if (f.file == "font-001.woff2") f.file = to;
      rewrite(folder, m);
    };
  };
  auto face = [&](std::function<void(CachedFace&)> change) {
    return [=](const fs::path& folder, CachedManifest& m) {
      change(m.faces[0]);
      rewrite(folder, m);
    };
  };
  struct Case {
    const char* name;
    Mutate mutate;
    bool cached;
  };
  std::vector<Case> cases = {
      {"untouched", [](auto&, auto&) {}, true},
      {"a file no face uses",
       [&](const fs::path& folder, CachedManifest& m) {
         std::string bytes = woff2_bytes(64, 'c');
         testing::write_file(folder / "font-002.woff2", bytes);
         // The extra file is recorded with its true size and hash, and its 64 bytes are above the
         // 48-byte minimum, so being unused is all that sets it apart.
         m.files["font-002.woff2"] = {bytes.size(), base::sha256_hex(bytes)};
         rewrite(folder, m);
       },
       true},
      {"an extra manifest key",
       [](const fs::path& folder, CachedManifest& m) {
         std::string text = write_manifest(m);
         // Position 1 is just after the opening brace, so the text stays valid JSON and only the
         // unknown key can be refused.
         text.insert(1, "\n  \"generator\": \"x\",");
         testing::write_file(folder / "manifest.json", text);
       },
       false},
      {"a file replaced by a link to an identical one",
       [](const fs::path& folder, CachedManifest&) {
         fs::copy_file(folder / "font-000.woff2", folder / "copy");
         fs::remove(folder / "font-000.woff2");
         // The link leads to identical bytes, so size and hash still match and cannot be what
         // refuses it.
         fs::create_symlink(folder / "copy", folder / "font-000.woff2");
       },
       false},
      {"a 47-byte file that matches its record",
       [&](const fs::path& folder, CachedManifest& m) {
         std::string bytes = woff2_bytes(47, 'd');
         testing::write_file(folder / "font-001.woff2", bytes);
         // The record is true for the 47 bytes, so neither size nor hash objects; the file is one
         // byte short of the smallest accepted WOFF2.
         m.files["font-001.woff2"] = {47, base::sha256_hex(bytes)};
         rewrite(folder, m);
       },
       false},
      {"edited contents",
       [](const fs::path& folder, CachedManifest&) {
         // Still 300 bytes with a good signature, so only the hash can tell.
         testing::write_file(folder / "font-000.woff2", woff2_bytes(300, 'z'));
       },
       false},
      {"weight 1001", face([](CachedFace& f) { f.weight = "1001"; }), false},
      {"weight of three numbers", face([](CachedFace& f) { f.weight = "100 200 300"; }), false},
      {"style Italic", face([](CachedFace& f) { f.style = "Italic"; }), false},
      {"family of another letter case",
       [&](const fs::path& folder, CachedManifest& m) {
         m.family = "roboto";
         rewrite(folder, m);
       },
       false},
      {"a file name of one digit", rename_file("font-1.woff2"), false},
      {"a file name of four digits", rename_file("font-0001.woff2"), false},
      {"a manifest of 2,097,153 bytes",
       [](const fs::path& folder, CachedManifest& m) {
         std::string text = write_manifest(m);
         // Trailing spaces are legal JSON white space, so the size alone decides: 2 * 1024 * 1024
         // + 1 is one byte over the limit.
         text.resize(2 * 1024 * 1024 + 1, ' ');
         testing::write_file(folder / "manifest.json", text);
       },
       false},
      {"a manifest of exactly 2 MiB",
       [](const fs::path& folder, CachedManifest& m) {
         std::string text = write_manifest(m);
         text.resize(2 * 1024 * 1024, ' ');
         testing::write_file(folder / "manifest.json", text);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScratchDir dir;
    const fs::path folder = dir / "roboto";
    auto m = write_valid_family(folder);
    c.mutate(folder, m);
    EXPECT_EQ(validate_cached_family(folder, kRow).has_value(), c.cached);
  }
}

TEST(GoogleFontCache, ManifestReadingIsStrict) {
  struct Case {
    std::string text;
    bool readable;
  };
  // Left without its closing brace so that a case can append another key before closing it.
  std::string face = R"({"file":"font-000.woff2","style":"normal","weight":"400")";
  // The hash "x" is no real digest, yet the first two cases must be readable: read_manifest leaves
  // the form of the hash unchecked.
  std::string files = R"({"font-000.woff2":{"bytes":48,"sha256":"x"}})";
  auto doc = [&](std::string faces, std::string f = "") {
    return R"({"version":1,"id":"a","family":"A","faces":[)" + faces + R"(],"files":)" +
           (f.empty() ? files : f) + "}";
  };
  for (const auto& c : std::vector<Case>{
           {doc(face + "}"), true},
           {doc(face + R"(,"unicodeRange":null})"), true},
           {doc(face + R"(,"style":"normal"})"), false},
           {doc(R"({"file":"font-000.woff2","style":"normal"})"), false},
           {doc(face + R"(,"unicodeRange":5})"), false},
           {doc(face + "}", R"({"font-000.woff2":{"bytes":-1,"sha256":"x"}})"), false},
           {doc(face + "}") + " x", false},
       })
    EXPECT_EQ(read_manifest(c.text).has_value(), c.readable) << c.text;
}

TEST(FontChecks, WeightsSignaturesAndFileNames) {
  // "1001" is read as a number and then found out of range, while "70000" already fails as
  // invalid. A wrong count of weights, none or three, is reported as out of range. "900 100"
  // passes, so the order of the two is not checked.
  for (auto [text, result] : std::vector<std::pair<std::string, std::string>>{
           {"400", ""},
           {"100 900", ""},
           {"900 100", ""},
           {"+400", ""},
           {" 1\t1000 ", ""},
           {"0", "font face weight is out of range"},
           {"1001", "font face weight is out of range"},
           {"", "font face weight is out of range"},
           {"100 200 300", "font face weight is out of range"},
           {"bold", "font face weight is invalid"},
           {"70000", "font face weight is invalid"},
           {"4.5", "font face weight is invalid"}}) {
    auto r = check_font_weight(text);
    EXPECT_EQ(r ? std::string() : r.error(), result) << text;
  }
  EXPECT_TRUE(check_woff2_signature(woff2_bytes(48, 'x')));
  EXPECT_FALSE(check_woff2_signature(woff2_bytes(47, 'x')));
  // 64 bytes long, so only the signature can be at fault.
  EXPECT_FALSE(check_woff2_signature("wOFF" + std::string(60, 'x')));
  EXPECT_TRUE(is_cached_font_file_name("font-511.woff2"));
  EXPECT_FALSE(is_cached_font_file_name("font-1.woff2"));
  EXPECT_FALSE(is_cached_font_file_name("font-00a.woff2"));
}

}  // namespace
}  // namespace korvel::fonts
