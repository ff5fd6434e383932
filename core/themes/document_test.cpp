/*
 * Pins down the strict reader, the canonical writer and the error sentences, mostly by exact text.
 * The reader cases go through problems(), which reduces a parse to its list of messages, so an
 * accepted document is an empty list. The writer tests go both ways: canonical text must survive
 * reading and writing unchanged, and documents built in memory must be refused when the reader
 * would not take them. No files are used; the paths in the error cases are only text.
 */
#include "core/themes/document.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace korvel::themes {
namespace {

// A second copy of the list of allowed settings, kept apart from kAllowedSummary so that a change
// of the message shows up here. The first closing bracket ends the remark on tokens, the second
// the list.
constexpr std::string_view kNotAllowed =
    "is not allowed (themes may set: layout.* except layout.monitor, "
    "appearance.barChrome/tileChrome/shortcutAlign/pluginAlign/pluginAccent, effects.*, "
    "shortcuts.labels/iconSize/labelSize, zOrder, popups.position (tokens belong in the theme's "
    "top-level --kv-* map, never appearance.tokens))";
const std::string kMetaName = "meta.name must be a plain string of 1-200 characters";

std::vector<std::string> problems(std::string_view text) {
  auto doc = parse_theme_document(text);
  return doc ? std::vector<std::string>{} : doc.error();
}

TEST(ThemeDocumentReader, ReportsEveryProblemInVisitingOrder) {
  struct Case {
    std::string text;
    std::vector<std::string> messages;
  };
  // Exactly at the limit; the cases use it as it is, which passes, and with one more x, which does
  // not.
  const std::string name200(200, 'x');
  std::string wide200;
  for (int i = 0; i < 200; ++i) wide200 += "\xC3\xA9";  // 200 characters in 400 bytes
  // The raw strings leave escapes to the JSON parser, so "a\tb" becomes a real tab and is refused
  // as a control character. The C2 85 case is U+0085, a C1 control, and needs an ordinary literal
  // for its bytes. An unknown meta field or a member without "--" gives no message even with a
  // number as its value, as neither is read.
  const Case cases[] = {
      {"{}", {}},
      {R"({"accent": 5, "--kv-accent": "#123456"})", {}},  // no "--": ignored
      {R"({"--kv-accent": 5})", {"token \"--kv-accent\" must have a string value"}},
      {R"({"--kv-nope": "x"})",
       {"invalid token \"--kv-nope\": is not a known public --kv-* token; use a non-kv "
        "extension namespace for plugin tokens"}},
      {R"({"meta": "x"})", {"\"meta\" must be a JSON object of string fields"}},
      {R"({"meta": {"name": ")" + name200 + R"("}})", {}},
      {R"({"meta": {"name": ")" + wide200 + R"("}})", {}},
      {R"({"meta": {"name": ")" + name200 + R"(x"}})", {kMetaName}},
      {R"({"meta": {"name": ""}})", {kMetaName}},
      {R"({"meta": {"name": "a\tb"}})", {kMetaName}},
      {"{\"meta\": {\"name\": \"a\xC2\x85\"}}", {kMetaName}},
      {R"({"meta": {"name": null}})", {kMetaName}},
      {R"({"meta": {"license": 5}})", {}},
      {R"({"settings": "{}"})",
       {"`settings` arrived as a JSON-encoded string; pass a real JSON object"}},
      {R"({"settings": "x"})",
       {"`settings` must be a JSON object mapping dotted config paths to values"}},
      {R"({"settings": []})",
       {"`settings` must be a JSON object mapping dotted config paths to values"}},
      {R"({"settings": {"layout.monitor": 1}})",
       {"theme setting \"layout.monitor\" " + std::string(kNotAllowed)}},
      {R"({"settings": {"layout": {}}})", {"theme setting \"layout\" " + std::string(kNotAllowed)}},
      {R"({"settings": {"appearance.tokens": {}}})",
       {"theme setting \"appearance.tokens\" " + std::string(kNotAllowed)}},
      {R"({"settings": {"layout.margin": 3}})", {}},
  };
  for (const auto& c : cases) {
    auto got = problems(c.text);
    EXPECT_EQ(got, c.messages) << c.text;
  }
}

TEST(ThemeDocumentReader, ReportsTokenMetaAndSettingProblemsTogether) {
  // The members stand in reverse of the reporting order, so the test fails if messages follow the
  // text instead of the sorted keys.
  auto got = problems(R"({"settings": {"zOrder": "sideways"}, "meta": {"author": ""},
                          "--kv-accent": 1})");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "token \"--kv-accent\" must have a string value");
  EXPECT_EQ(got[1], "meta.author must be a plain string of 1-200 characters");
  // The refused value is described by the settings model's own words.
  EXPECT_TRUE(got[2].starts_with("theme setting \"zOrder\": ")) << got[2];
  EXPECT_TRUE(ThemeError::invalid_document(got).message().starts_with(
      "invalid theme document: token \"--kv-accent\" must have a string value; meta.author"));
}

TEST(ThemeDocumentReader, NonObjectsGiveOneMessage) {
  // The first two are valid JSON of the wrong type and the last does not parse; they leave the
  // reader by different exits with the same start of the message.
  for (std::string_view text : {"[]", "\"x\"", "not json"}) {
    auto got = problems(text);
    ASSERT_EQ(got.size(), 1u) << text;
    EXPECT_TRUE(got[0].starts_with("not a JSON object: ")) << got[0];
  }
}

TEST(ThemeDocumentWriter, WritesCanonicalTextThatReadsBackByteForByte) {
  EXPECT_EQ(io::serialize_theme_document({}).value(), "{}\n");

  // Empty blocks read as absent, so neither name appears in the output.
  auto doc = parse_theme_document(R"({"settings": {}, "meta": {}, "--my-x": "1"})").value();
  EXPECT_EQ(io::serialize_theme_document(doc).value(), "{\n  \"--my-x\": \"1\"\n}\n");

  const std::string canonical =
      "{\n"
      "  \"--kv-accent\": \"#123456\",\n"
      "  \"--kv-font-sans\": \"'Inter \\\"x\\\"', \xC3\xA9\",\n"
      "  \"meta\": {\n"
      "    \"author\": \"me\",\n"
      "    \"name\": \"Ocean\"\n"
      "  },\n"
      "  \"settings\": {\n"
      "    \"effects.hoverMagnify.scale\": 1.0,\n"
      "    \"layout.margin\": 3\n"
      "  }\n"
      "}\n";
  auto read = parse_theme_document(canonical);
  ASSERT_TRUE(read) << read.error()[0];
  EXPECT_EQ(io::serialize_theme_document(*read).value(), canonical);
}

TEST(ThemeDocumentWriter, RefusesWhatTheReaderWouldRefuse) {
  ThemeDocument doc;
  doc.tokens["--kv-nope"] = "x";
  auto text = io::serialize_theme_document(doc);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind, ThemeError::Kind::kInvalidDocument);
  EXPECT_TRUE(text.error().message().starts_with("invalid theme document: invalid token"));

  ThemeDocument bad_bytes;
  // The byte FF never occurs in UTF-8, so dump() throws before the re-read is reached, hence
  // kSerialize and not kInvalidDocument.
  bad_bytes.tokens["--my-x"] = "\xFF";
  auto failed = io::serialize_theme_document(bad_bytes);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ThemeError::Kind::kSerialize);
  EXPECT_TRUE(failed.error().message().starts_with("cannot serialize theme: "));
}

TEST(ThemeErrorText, EachVariantHasItsSentence) {
  // not_found passes its text through unchanged, while the others wrap their fields in a sentence.
  const std::pair<ThemeError, std::string_view> cases[] = {
      {ThemeError::invalid_name("A b"),
       "theme name \"A b\" must be non-empty and contain only [a-z0-9-]"},
      {ThemeError::bundled_read_only("paper"), "\"paper\" is a compiled-in theme and read-only"},
      {ThemeError::exists("ocean"), "a theme named \"ocean\" already exists"},
      {ThemeError::not_found("no drop-in theme \"x\""), "no drop-in theme \"x\""},
      {ThemeError::invalid_document({"a", "b"}), "invalid theme document: a; b"},
      {ThemeError::parse("/t/x.json", "oops"), "invalid theme document /t/x.json: oops"},
      {ThemeError::io("roll back", "/t/x.json", "denied"), "cannot roll back /t/x.json: denied"},
      {ThemeError::serialize("theme", "bad"), "cannot serialize theme: bad"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
  EXPECT_EQ(ThemeError::io("read", "/x", "e").debug_string(),
            R"(Io { action: "read", path: "/x", source: "e" })");
}

}  // namespace
}  // namespace korvel::themes
