/*
 * Checks JSON reading, writing, comparison and schema output against exact expected results.
 * Sample, with its nested Point and Side, is described by trait tables, and the text reader,
 * writer, tree reader and schema builder are driven from those same tables. Typed failures are
 * compared as whole strings, with the position for text input, so a change in wording, field order
 * or stopping offset breaks a case. Number kinds, double formatting and value comparison are
 * tested directly, without a record.
 */
#include "core/json/record.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "core/json/record_schema.hpp"
#include "core/json/record_tree.hpp"

namespace korvel::json {
namespace {

enum class Side { kTop, kBottom };
struct Point {
  std::string id;
  std::string label;
};
// The member initialisers are the record's defaults: a key missing from the input leaves them in
// place, and the writer and schema tests expect them back.
struct Sample {
  Side side = Side::kBottom;
  std::uint16_t port = 7627;
  std::optional<Point> point;
  std::optional<std::string> note;
  bool flag = false;
  std::map<std::string, Value> extra;
};

}  // namespace

// A template can't be specialised from inside a nested unnamed namespace, so that namespace is
// closed above and reopened after the three tables.
template <>
struct EnumTraits<Side> {
  static constexpr std::string_view name = "Side";
  static constexpr std::string_view doc = "Which edge.";
  static constexpr std::array<EnumValue<Side>, 2> values{
      {{Side::kTop, "top"}, {Side::kBottom, "bottom"}}};
};
template <>
struct RecordTraits<Point> {
  static constexpr std::string_view name = "Point";
  static constexpr std::string_view doc = "";
  static constexpr auto fields =
      std::make_tuple(required_field("id", &Point::id), required_field("label", &Point::label));
};
template <>
struct RecordTraits<Sample> {
  static constexpr std::string_view name = "Sample";
  static constexpr std::string_view doc = "A sample.";
  // Declaration order fixes both the written order and the key list in "unknown field" messages.
  // An absent `point` is written as null, while an absent `note` or a false `flag` is left out.
  static constexpr auto fields = std::make_tuple(
      field("side", &Sample::side, "The side."), field("port", &Sample::port),
      field("point", &Sample::point), field("note", &Sample::note, "", Omit::kWhenUnset),
      field("flag", &Sample::flag, "", Omit::kWhenUnset), field("extra", &Sample::extra));
};

namespace {

std::string read_error(std::string_view text) {
  auto r = read_text<Sample>(text);
  return r ? std::string("ok") : r.error();
}

TEST(JsonReader, ReportsTypedFailuresWithThePlaceReadingStopped) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // Columns count the bytes read on the line. An unknown key stops after its closing quote, so
  // `{"sides"` gives column 8. A scalar stops after its last byte: 70000 starts at offset 9 and
  // ends at column 14. A Point array that is too short stops before its closing bracket: ["a"]
  // covers offsets 10 to 15, hence column 14.
  const Case cases[] = {
      {R"({"sides": 1})",
       "unknown field `sides`, expected one of `side`, `port`, `point`, "
       "`note`, `flag`, `extra` at line 1 column 8"},
      {R"({"port": 1, "port": 2})", "duplicate field `port` at line 1 column 18"},
      {R"({"port": 70000})", "invalid value: integer `70000`, expected u16 at line 1 column 14"},
      {R"({"port": -1})", "invalid value: integer `-1`, expected u16 at line 1 column 11"},
      {R"({"port": 400.0})",
       "invalid type: floating point `400.0`, expected u16 at line 1 column 14"},
      // A container is refused before its bracket is read.
      {"{\"port\":\n  [1]}", "invalid type: sequence, expected u16 at line 2 column 2"},
      {R"({"side": "Top"})",
       "unknown variant `Top`, expected `top` or `bottom` at line 1 column 14"},
      {R"({"side": {"top": 1}})", "invalid type: integer `1`, expected unit at line 1 column 18"},
      {R"({"side": {}})", "expected value at line 1 column 11"},
      {R"({"side": 1})", "expected value at line 1 column 10"},
      {R"({"point": {"id": "a"}})", "missing field `label` at line 1 column 20"},
      {R"({"point": ["a"]})",
       "invalid length 1, expected struct Point with 2 elements at line 1 "
       "column 14"},
      {R"({"point": ["a", "b", "c"]})", "trailing characters at line 1 column 22"},
      {R"({"note": 5})", "invalid type: integer `5`, expected a string at line 1 column 10"},
      {"5", "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.expected) << c.text;
}

TEST(JsonReader, LimitsNestingDepth) {
  // The two objects are levels one and two, so only levels - 2 brackets are added; `levels` must
  // be at least 2 or the repeat count goes negative.
  auto nested = [](int levels) {
    return "{\"extra\": {\"a\": " + std::string(levels - 2, '[') + std::string(levels - 2, ']') +
           "}}";
  };
  EXPECT_EQ(read_error(nested(127)), "ok");
  // The text before the brackets is 16 bytes long, and level 128 is opened by the 126th bracket,
  // so reading stops at 16 + 126 = 142.
  EXPECT_EQ(read_error(nested(128)), "recursion limit exceeded at line 1 column 142");
}

TEST(JsonReader, KeepsRepeatedKeysAndNumberKinds) {
  auto node = parse_document(R"({"a": 1, "a": -2, "b": 2.50, "c": 18446744073709551616})");
  ASSERT_TRUE(node);
  // The repeated `a` stays in the node, which is what lets a typed reader report a duplicate.
  ASSERT_EQ(node->members.size(), 4u);
  EXPECT_EQ(node->members[0].value.kind, Kind::kUint);
  EXPECT_EQ(node->members[1].value.kind, Kind::kInt);
  EXPECT_EQ(node->members[2].value.kind, Kind::kDouble);
  EXPECT_EQ(node->members[3].value.kind, Kind::kDouble);  // past u64: a double
  auto tree = to_tree(*node);
  EXPECT_EQ(tree["a"].get<std::int64_t>(), -2);  // the last repeat wins in a tree
}

TEST(JsonReader, RefusesLoneSurrogatesAndRawControlCharacters) {
  EXPECT_FALSE(parse_document(R"("\ud800")"));
  EXPECT_FALSE(parse_document("\"a\tb\""));
  // The pair combines to 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, which takes four bytes in
  // UTF-8.
  auto ok = parse_document(R"("\ud83d\ude00")");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->text, "\xF0\x9F\x98\x80");
}

TEST(JsonWriter, FormatsDoublesByTheNumberRule) {
  // Whole values keep a ".0" so that they read back as doubles. 1e15 is still written out in full
  // while 1e16 takes an exponent with an explicit sign. NaN has no JSON form and becomes null.
  const std::pair<double, std::string_view> cases[] = {
      {0.5, "0.5"},
      {1.0, "1.0"},
      {1.2, "1.2"},
      {1e-5, "0.00001"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.5e-7, "1.5e-7"},
      {2.5e300, "2.5e+300"},
      {-0.0, "-0.0"},
      {-2.5, "-2.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {NAN, "null"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(format_double(v), text);
}

TEST(JsonWriter, WritesDeclaredOrderAndOmissionRules) {
  Sample s;
  s.point = Point{"id1", "Left"};
  // The tree keeps object keys sorted, so `a` is written before `b` although it was added second.
  s.extra["z"] = Value(nlohmann::json{{"b", 1}, {"a", 2.0}});
  auto compact = write_text(s, Layout::kCompact);
  ASSERT_TRUE(compact);
  EXPECT_EQ(
      *compact,
      R"({"side":"bottom","port":7627,"point":{"id":"id1","label":"Left"},"extra":{"z":{"a":2.0,"b":1}}})");
  Sample empty;
  auto pretty = write_text(empty, Layout::kPretty);
  ASSERT_TRUE(pretty);
  EXPECT_EQ(
      *pretty,
      "{\n  \"side\": \"bottom\",\n  \"port\": 7627,\n  \"point\": null,\n  \"extra\": {}\n}");
}

TEST(JsonValue, ComparesNumbersByKind) {
  // The library's own == would call these equal; values_equal keeps integers and doubles apart,
  // but not signed and unsigned integers.
  EXPECT_FALSE(values_equal(nlohmann::json(1u), nlohmann::json(1.0)));
  EXPECT_TRUE(values_equal(nlohmann::json(std::int64_t{1}), nlohmann::json(1u)));
  EXPECT_TRUE(
      values_equal(nlohmann::json{{"a", 1u}, {"b", 2u}}, nlohmann::json{{"b", 2u}, {"a", 1u}}));
  EXPECT_FALSE(values_equal(nlohmann::json(NAN), nlohmann::json(NAN)));
}

TEST(JsonTree, ReadsWithTreeMessages) {
  struct Case {
    nlohmann::json tree;
    std::string_view expected;
  };
  // Trees carry no offsets, so these messages have no position. Some wording differs from the text
  // reader too: three elements for Point give "invalid length 3" here but "trailing characters"
  // there.
  const Case cases[] = {
      {{{"side", {{"top", nullptr}}}}, "ok"},
      {{{"side", nlohmann::json::object()}}, "invalid value: map, expected map with a single key"},
      {{{"side", 1}}, "invalid type: integer `1`, expected string or map"},
      {{{"port", 7627.0}}, "invalid type: floating point `7627.0`, expected u16"},
      {{{"point", nlohmann::json::object()}}, "missing field `id`"},
      {{{"point", {"a", "b", "c"}}}, "invalid length 3, expected fewer elements in array"},
      // Members are taken in key order: `note` passes, then `port` fails.
      {{{"port", "x"}, {"note", nullptr}}, R"(invalid type: string "x", expected u16)"},
  };
  for (const auto& c : cases) {
    auto r = from_tree<Sample>(c.tree);
    EXPECT_EQ(r ? std::string("ok") : r.error(), c.expected) << c.tree.dump();
  }
}

TEST(JsonSchema, DefinesNamedTypesOnceAndListsRequiredOnlyWithoutDefaults) {
  SchemaContext ctx;
  // As an argument, record_definition runs before finish_document is entered; both work on the
  // same ctx.
  auto root = ctx.finish_document(record_definition<Sample>(ctx), "Sample");
  EXPECT_EQ(root["$schema"], kMetaSchema);
  EXPECT_EQ(root["properties"]["side"]["$ref"], "#/$defs/Side");
  EXPECT_EQ(root["properties"]["side"]["default"], "bottom");
  EXPECT_EQ(root["properties"]["point"]["anyOf"][1]["type"], "null");
  EXPECT_EQ(root["properties"]["note"]["type"], nlohmann::json({"string", "null"}));
  // Absence is tested with contains because operator[] on a non-const tree inserts a null for a
  // missing key.
  EXPECT_FALSE(root["properties"]["note"].contains("default"));
  EXPECT_FALSE(root.contains("required"));
  EXPECT_EQ(root["$defs"]["Point"]["required"], nlohmann::json({"id", "label"}));
  EXPECT_EQ(root["$defs"]["Side"]["enum"], nlohmann::json({"top", "bottom"}));
  EXPECT_EQ(root["properties"]["extra"]["additionalProperties"], true);
}

}  // namespace
}  // namespace korvel::json
