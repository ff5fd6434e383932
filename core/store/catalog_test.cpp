/*
 * Checks how catalog text becomes a listing and when a signed catalog is refused. The CatalogRead
 * tests feed JSON to catalog::read_listing, mostly fixture text with a piece spliced in, and
 * compare the listing or the exact error message. The CatalogVerify test signs bytes with two
 * separate signers and expects signature, JSON and schema refusals from
 * catalog::parse_verified_catalog. Messages are compared word for word, so rewording one in the
 * reader or verifier means changing the tables here.
 */
#include "core/store/catalog.hpp"

#include <gtest/gtest.h>

#include "tests/support/store_fixture.hpp"

namespace korvel::store {
namespace {

using testing::catalog_item_json;
using testing::catalog_json;
using testing::CatalogItem;

// The reader's message without its position.
std::string read_error(std::string_view text) {
  auto listing = catalog::read_listing(text);
  if (listing) return "ok";
  // The last match is cut, so the same words inside a quoted value survive. A message without a
  // position gives npos, and substr then keeps the whole text.
  auto at = listing.error().rfind(" at line ");
  return listing.error().substr(0, at);
}

// The item is pasted in as it stands, so a caller may pass two items joined by a comma, or
// something that is not an object, such as a bare string or [].
std::string doc_with_item(std::string item) {
  return "{\"generatedAt\":\"g\",\"items\":[" + item + "]}";
}

// The fixture's plugin item with `from` replaced by `to` (which may be empty).
std::string plugin_with(std::string from, std::string to) {
  auto item = catalog_item_json({.id = "clock"});
  auto at = item.find(from);
  // When the fixture no longer holds `from`, this reports the text looked for. The check is not
  // fatal, and replace then throws std::out_of_range because the position is npos.
  EXPECT_NE(at, std::string::npos) << from;
  return item.replace(at, from.size(), to);
}

// The theme carries a numeric runtime and still reads, because that member matters to plugins
// only. The two block records take other accepted shapes: the first is an array of kind, id and
// reason, the second an object whose kind is written as {"plugin":null} and which has an unknown
// nested member.
TEST(CatalogRead, ReadsEveryRecordWithItsDefaults) {
  auto text =
      catalog_json({{.id = "clock"}, {.kind = "theme", .id = "dusk", .extra = "\"runtime\":7"}},
                   {"[\"theme\",\"dusk\",\"bad\"]",
                    "{\"kind\":{\"plugin\":null},\"id\":\"clock\",\"reason\":\"r\","
                    "\"version\":\"1.0.0\",\"note\":[[[{}]]]}"});
  auto listing = catalog::read_listing(text);
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ(listing->schema, 1u);
  ASSERT_EQ(listing->items.size(), 2u);
  const auto* plugin = listing->items[0].plugin();
  ASSERT_NE(plugin, nullptr);
  EXPECT_EQ(plugin->runtime, PluginRuntime::kExec);
  EXPECT_EQ(plugin->source.tree_oid, std::string(40, 'b'));
  const auto& common = plugin->common;
  EXPECT_EQ(common.id, "clock");
  EXPECT_EQ(common.description, "");
  EXPECT_EQ(common.requirements.os, (std::vector<std::string>{"linux", "windows", "macos"}));
  EXPECT_EQ(common.repo.stars, 0);
  EXPECT_FALSE(common.icon);
  EXPECT_EQ(listing->items[1].kind(), ItemKind::kTheme);
  ASSERT_EQ(listing->blocklist.size(), 2u);
  EXPECT_EQ(listing->blocklist[0].kind, ItemKind::kTheme);
  EXPECT_FALSE(listing->blocklist[0].version);
  EXPECT_EQ(listing->blocklist[1].kind, ItemKind::kPlugin);
  // The plugin block names version 1.0.0 and so leaves 2.0.0 alone; the theme block has no version
  // and matches even 9. The result points into the listing's own blocklist and must not outlive
  // it.
  EXPECT_EQ(find_block(*listing, ItemKind::kPlugin, "clock", "2.0.0"), nullptr);
  EXPECT_EQ(find_block(*listing, ItemKind::kPlugin, "clock", "1.0.0"), &listing->blocklist[1]);
  EXPECT_EQ(find_block(*listing, ItemKind::kTheme, "dusk", "9"), &listing->blocklist[0]);
}

TEST(CatalogRead, RefusesTheWholeDocumentAtTheFirstProblem) {
  // Reads without error on its own. The unknown kind case puts it before a broken item to show
  // that one bad item refuses the whole document.
  const std::string good = catalog_item_json({.id = "ok"});
  struct Case {
    std::string name, text, expected;
  };
  // Arrays are read by position: [] and [1] both report length 1, because schema may be left out
  // and generatedAt, the next element, is the first one needed; [1,"g"] is enough. 4294967296 is
  // one above the largest u32. An explicit null is refused for description and requires but
  // accepted for icon. Schema 2 reads here, since the number is judged later, in
  // parse_verified_catalog.
  const Case cases[] = {
      {"only generatedAt", "{\"generatedAt\":\"g\"}", "ok"},
      {"schema 2 reads", "{\"schema\":2,\"generatedAt\":\"g\"}", "ok"},
      {"negative schema", "{\"schema\":-1,\"generatedAt\":\"g\"}",
       "invalid value: integer `-1`, expected u32"},
      {"schema beyond u32", "{\"schema\":4294967296,\"generatedAt\":\"g\"}",
       "invalid value: integer `4294967296`, expected u32"},
      {"fractional schema", "{\"schema\":1.0,\"generatedAt\":\"g\"}",
       "invalid type: floating point `1.0`, expected u32"},
      {"not an object", "\"x\"", "invalid type: string \"x\", expected struct Listing"},
      {"trailing value", "{\"generatedAt\":\"g\"} {}", "trailing characters"},
      {"empty array", "[]", "invalid length 1, expected struct Listing with 4 elements"},
      {"array of a schema", "[1]", "invalid length 1, expected struct Listing with 4 elements"},
      {"array of schema and time", "[1,\"g\"]", "ok"},
      {"array starting with text", "[\"g\"]", "invalid type: string \"g\", expected u32"},
      {"unknown kind",
       doc_with_item(good + "," + plugin_with("\"kind\":\"plugin\"", "\"kind\":\"widget\"")),
       "unknown variant `widget`, expected `plugin` or `theme`"},
      {"no kind", doc_with_item(plugin_with("\"kind\":\"plugin\",", "")), "missing field `kind`"},
      {"kind a number", doc_with_item(plugin_with("\"kind\":\"plugin\"", "\"kind\":3")),
       "invalid type: integer `3`, expected variant identifier"},
      {"two kinds",
       doc_with_item(plugin_with("\"kind\":\"plugin\"", "\"kind\":\"plugin\",\"kind\":\"theme\"")),
       "duplicate field `kind`"},
      {"item a string", doc_with_item("\"x\""),
       "invalid type: string \"x\", expected internally tagged enum Entry"},
      {"item an empty array", doc_with_item("[]"), "missing field `kind`"},
      {"plugin without runtime", doc_with_item(plugin_with("\"runtime\":\"exec\",", "")),
       "missing field `runtime`"},
      {"runtime object",
       doc_with_item(plugin_with("\"runtime\":\"exec\"", "\"runtime\":{\"python\":{}}")), "ok"},
      {"runtime unknown",
       doc_with_item(plugin_with("\"runtime\":\"exec\"", "\"runtime\":\"node\"")),
       "unknown variant `node`, expected `python` or `exec`"},
      {"runtime two names",
       doc_with_item(
           plugin_with("\"runtime\":\"exec\"", "\"runtime\":{\"python\":null,\"exec\":null}")),
       "expected value"},
      {"plugin with a theme source", doc_with_item(plugin_with("\"archiveUrl\"", "\"fileUrl\"")),
       "missing field `archiveUrl`"},
      {"icon null",
       doc_with_item(plugin_with("\"id\":\"clock\"", "\"id\":\"clock\",\"icon\":null")), "ok"},
      {"description null",
       doc_with_item(plugin_with("\"id\":\"clock\"", "\"id\":\"clock\",\"description\":null")),
       "invalid type: null, expected a string"},
      {"requires null",
       doc_with_item(plugin_with("\"id\":\"clock\"", "\"id\":\"clock\",\"requires\":null")),
       "invalid type: null, expected struct Requires"},
      {"stars 12.0", doc_with_item(plugin_with("\"id\":7", "\"id\":7,\"stars\":12.0")),
       "invalid type: floating point `12.0`, expected i64"},
      {"negative repository id", doc_with_item(plugin_with("\"id\":7", "\"id\":-5")), "ok"},
      {"id twice", doc_with_item(plugin_with("\"id\":\"clock\"", "\"id\":\"clock\",\"id\":\"x\"")),
       "duplicate field `id`"},
      {"unknown members at every level",
       "{\"x\":1,\"generatedAt\":\"g\",\"items\":[" +
           plugin_with("\"treeOid\"", "\"more\":{\"a\":[1]},\"treeOid\"")
               .replace(1, 0, "\"y\":[],") +
           "],\"blocklist\":[{\"kind\":\"theme\",\"id\":\"a\",\"reason\":\"r\",\"z\":null}]}",
       "ok"},
      {"block kind unknown",
       "{\"generatedAt\":\"g\",\"blocklist\":[{\"kind\":\"font\",\"id\":\"a\",\"reason\":\"r\"}]}",
       "unknown variant `font`, expected `plugin` or `theme`"},
      {"skipped member still JSON", "{\"x\":[1,,2],\"generatedAt\":\"g\"}", "expected value"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.expected) << c.name;
}

TEST(CatalogRead, KindMayStandAnywhereAndPayloadFaultsStandAtTheItemsEnd) {
  auto item = catalog_item_json({.id = "clock"});
  // Drops everything up to the first comma and the closing brace, then adds kind at the end. For
  // {"kind":"plugin","id":"x"} the comma is at offset 16 of 26 characters, so the 8 characters
  // from 17 on remain. This works only while the fixture writes kind first.
  auto moved = "{" + item.substr(item.find(',') + 1, item.size() - item.find(',') - 2) +
               ",\"kind\":\"plugin\"}";
  auto listing = catalog::read_listing(doc_with_item(moved));
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ(listing->items[0].common().id, "clock");

  auto missing = plugin_with("\"runtime\":\"exec\",", "");
  auto text = doc_with_item(missing);
  auto failed = catalog::read_listing(text);
  ASSERT_FALSE(failed);
  // find counts from 0 and columns from 1, so start plus length is the column of the item's
  // closing brace. The item starts at offset 28 here, so one of 200 characters would end at column
  // 228.
  auto end_column = text.find(missing) + missing.size();
  EXPECT_EQ(failed.error(),
            "missing field `runtime` at line 1 column " + std::to_string(end_column));
}

TEST(CatalogRead, SkipsUnknownMembersOfAnyDepthOutsideItems) {
  // A skipper that recursed once per level could overflow the stack at this depth.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto listing = catalog::read_listing("{\"x\":" + deep +
                                       ",\"generatedAt\":\"g\",\"blocklist\":[{\"kind\":\"plugin\","
                                       "\"id\":\"a\",\"reason\":\"r\",\"y\":" +
                                       deep + "}]}");
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ(listing->blocklist.size(), 1u);
  // Inside an item the depth limit holds.
  auto item = plugin_with("\"id\":\"clock\"", "\"id\":\"clock\",\"x\":" + std::string(200, '[') +
                                                  std::string(200, ']'));
  EXPECT_EQ(read_error(doc_with_item(item)), "recursion limit exceeded");
}

TEST(CatalogVerify, VerifiesBeforeReadingAndRefusesOtherSchemas) {
  testing::CatalogSigner signer;
  testing::CatalogSigner other;
  auto key = decode_catalog_key(signer.public_key());
  ASSERT_TRUE(key);
  auto good = catalog_json({{.id = "clock"}});
  struct Case {
    std::string name, bytes, signature, expected;
  };
  // Each case about content signs its own bytes, so that the signature holds and the text decides
  // the result. The unparseable document with schema 2 reports its missing field, not its schema,
  // which shows that the schema number is compared only after the listing has been read.
  const Case cases[] = {
      {"good", good, signer.sign(good), "ok"},
      {"no schema", "{\"generatedAt\":\"g\"}", signer.sign("{\"generatedAt\":\"g\"}"), "ok"},
      {"other key", good, other.sign(good),
       "catalog signature rejected (the signature was made with a different key); the catalog "
       "was altered or signed by another key"},
      {"byte added", good + "\n", signer.sign(good),
       "catalog signature rejected (signature verification failed); the catalog was altered or "
       "signed by another key"},
      {"legacy", good, signer.sign(good, testing::SignatureForm::kLegacy),
       "catalog signature rejected (legacy signatures over the raw content are not accepted); "
       "the catalog was altered or signed by another key"},
      {"not json", "hello", signer.sign("hello"),
       "catalog is not valid JSON: expected value at line 1 column 1"},
      {"schema 2", "{\"schema\":2,\"generatedAt\":\"g\"}",
       signer.sign("{\"schema\":2,\"generatedAt\":\"g\"}"),
       "catalog schema 2 is not supported (this korvel reads schema 1)"},
      {"unparseable with schema 2", "{\"schema\":2}", signer.sign("{\"schema\":2}"),
       "catalog is not valid JSON: missing field `generatedAt` at line 1 column 11"},
  };
  for (const auto& c : cases) {
    auto listing = catalog::parse_verified_catalog(c.bytes, c.signature, *key);
    EXPECT_EQ(listing ? "ok" : listing.error().message(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace korvel::store
