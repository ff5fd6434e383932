/*
 * Pins the exact texts and shapes that tool callers see. The decoder tests feed JSON text to a
 * parameter record and compare the fault word for word; the result tests compare the written text
 * and the structured tree; the check tests cover name, path and shortcut error rules. Most cases
 * are rows of a local table run by one loop, so a new case is usually a new row.
 */
#include "core/mcp/frame.hpp"

#include <gtest/gtest.h>

#include "core/mcp/checks.hpp"
#include "core/shortcuts/error.hpp"

namespace korvel::mcp {
namespace {

using Json = nlohmann::json;

std::optional<json::Value> args(std::string_view text) {
  return json::Value(nlohmann::json::parse(text));
}

// "ok", or the decoder's fault.
template <class P>
std::string fault(std::string_view text) {
  auto decoded = decode_fault<P>(args(text));
  return decoded ? "ok" : decoded.error();
}

// A row of input and expected outcome, also used by the path test, where `arguments` holds a path.
struct Case {
  std::string_view arguments;
  std::string_view expected;
};

// A number's spelling in the message follows its parsed kind: 2.0 keeps its fraction and 1e3,
// which is read as a double, is shown as 1000.0.
TEST(McpDecoder, NamesEachJsonKindThatArrivesInAStringField) {
  const Case cases[] = {
      {R"({})", "missing field `id`"},
      {R"({"id":null})", "invalid type: null, expected a string"},  // required: null is no value
      {R"({"id":true})", "invalid type: boolean `true`, expected a string"},
      {R"({"id":7})", "invalid type: integer `7`, expected a string"},
      {R"({"id":-7})", "invalid type: integer `-7`, expected a string"},
      {R"({"id":2.5})", "invalid type: floating point `2.5`, expected a string"},
      {R"({"id":2.0})", "invalid type: floating point `2.0`, expected a string"},
      {R"({"id":1e3})", "invalid type: floating point `1000.0`, expected a string"},
      {R"({"id":[1]})", "invalid type: sequence, expected a string"},
      {R"({"id":{}})", "invalid type: map, expected a string"},
      {R"({"id":"clock","verbose":true})", "ok"},  // undeclared keys are passed over
  };
  for (const auto& c : cases)
    EXPECT_EQ(fault<PluginIdParams>(c.arguments), c.expected) << c.arguments;
  EXPECT_EQ(fault<ShortcutIdParams>(R"({"id":null,"x":1})"),
            "invalid type: null, expected a string");
}

// Every JSON kind in every kind of field: one row per value, one column per field kind.
TEST(McpDecoder, EachJsonKindInEachFieldKind) {
  // Parallel to `found` below: both are read with the same index, and the tests on `i` further
  // down name rows by position, so inserting a value means adjusting all of them.
  constexpr std::string_view kValues[] = {"null", "true", "5",         "-5",  "2.5",
                                          "2.0",  "1e3",  R"("a\"b")", "[1]", R"({"k":1})"};
  const std::string found[] = {"null",
                               "boolean `true`",
                               "integer `5`",
                               "integer `-5`",
                               "floating point `2.5`",
                               "floating point `2.0`",
                               "floating point `1000.0`",
                               R"(string "a\"b")",
                               "sequence",
                               "map"};
  auto type = [](const std::string& f, std::string_view expected) {
    return "invalid type: " + f + ", expected " + std::string(expected);
  };
  for (std::size_t i = 0; i < std::size(kValues); ++i) {
    std::string v(kValues[i]);
    const std::string& f = found[i];
    // Row 7 is the string, row 1 the boolean and row 0 null.
    bool is_string = i == 7, is_bool = i == 1, is_null = i == 0;
    SCOPED_TRACE(v);
    EXPECT_EQ(fault<PluginIdParams>(R"({"id":)" + v + "}"), is_string ? "ok" : type(f, "a string"));
    EXPECT_EQ(fault<PluginSetActiveParams>(R"({"id":"a","active":)" + v + "}"),
              is_bool ? "ok" : type(f, "a boolean"));
    // The optional count takes the integer 5 and null. For -5 the kind is right but the value is
    // not, hence "invalid value" in place of "invalid type".
    std::string count = i == 2 || is_null ? "ok"
                        : i == 3          ? "invalid value: integer `-5`, expected usize"
                                          : type(f, "usize");
    EXPECT_EQ(fault<PluginLogsParams>(R"({"limit":)" + v + "}"), count);
    // Row 8 is a real sequence, so decoding goes on to its element and complains about the 1
    // inside.
    std::string list =
        i == 8 ? "invalid type: integer `1`, expected a string" : type(f, "a sequence");
    EXPECT_EQ(fault<PluginOrderSetParams>(R"({"order":)" + v + "}"), list);
    // A string is taken as a variant name and so is the key of a one-member object: {"k":1} fails
    // on `k` before its value matters. The quote in a"b stands unescaped here, unlike in the
    // string row of `found`.
    std::string word = is_string ? "unknown variant `a\"b`, expected `top` or `bottom`"
                       : i == 9  ? "unknown variant `k`, expected `top` or `bottom`"
                                 : type(f, "string or map");
    EXPECT_EQ(fault<BarSetPositionParams>(R"({"position":)" + v + "}"), word);
    // A field for any JSON value accepts all ten rows, null included.
    EXPECT_EQ(fault<SettingsSetParams>(R"({"path":"p","value":)" + v + "}"), "ok");
  }
}

// In the first row the text starts with `tile`, yet the fault names the 2 of `action`, so the
// order of writing has no influence. With only `tile` given, both `id` and `action` are missing
// and `id` is named, as it is declared first.
TEST(McpDecoder, ReportsTheFirstWrongMemberByByteOrderAndMissingOnesAfterIt) {
  const Case cases[] = {
      // `action` sorts before `id` and `tile`.
      {R"({"tile":1,"id":"a","action":2})", "invalid type: integer `2`, expected a string"},
      // Upper case sorts before lower case: `Zed` is no member, so `id` fails first.
      {R"({"Zed":1,"id":3})", "invalid type: integer `3`, expected a string"},
      // Missing fields come after every present one, in declared order.
      {R"({"tile":"t"})", "missing field `id`"},
      {R"({"id":"a","tile":"t"})", "missing field `action`"},
      {R"({"id":"a","tile":"t","action":"go"})", "ok"},  // `value` defaults to null
      {R"({"id":"a","tile":"t","action":"go","value":null})", "ok"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fault<PluginActionParams>(c.arguments), c.expected) << c.arguments;
  // "ok" says nothing about the decoded content, so the default of the omitted `value` is checked
  // separately.
  auto decoded = decode_fault<PluginActionParams>(args(R"({"id":"a","tile":"t","action":"go"})"));
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->value.value.tree().is_null());
}

// The kind decides before the value does: 2.0 and 1e3 are whole numbers but arrive as doubles, so
// they are refused, and so is the string "5".
TEST(McpDecoder, UnsignedCountsTakeOnlyNonNegativeIntegers) {
  const Case cases[] = {
      {R"({"limit":0})", "ok"},
      {R"({"limit":100000})", "ok"},
      {R"({"limit":null})", "ok"},  // optional: null is not given
      {R"({"limit":-1})", "invalid value: integer `-1`, expected usize"},
      {R"({"limit":2.5})", "invalid type: floating point `2.5`, expected usize"},
      {R"({"limit":2.0})", "invalid type: floating point `2.0`, expected usize"},
      {R"({"limit":1e3})", "invalid type: floating point `1000.0`, expected usize"},
      {R"({"limit":"5"})", "invalid type: string \"5\", expected usize"},
      {R"({"level":"x\"y"})", "ok"},
      {R"({"level":7})", "invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fault<PluginLogsParams>(c.arguments), c.expected) << c.arguments;
  // A huge integer cannot be a count either; the reader holds it as a double.
  EXPECT_NE(fault<PluginLogsParams>(R"({"limit":99999999999999999999999})"), "ok");
  // 255 is the largest u8, so 256 is an integer of the right kind with a value out of range. The 9
  // fits the type and decodes.
  EXPECT_EQ(fault<BarScreenshotParams>(R"({"scale":256})"),
            "invalid value: integer `256`, expected u8");
  EXPECT_EQ(fault<BarScreenshotParams>(R"({"scale":9})"), "ok");
}

// A word may also come as an object with that word as its single key and null as its value. So
// {"top":null} equals "top", {"top":1} fails on its value, and two keys fail before either is
// chosen.
TEST(McpDecoder, EnumerationsTakeTheirExactWordOrTheOneMemberObject) {
  const Case position[] = {
      {R"({"position":"bottom"})", "ok"},
      {R"({"position":{"top":null}})", "ok"},
      {R"({"position":"left"})", "unknown variant `left`, expected `top` or `bottom`"},
      {R"({"position":"Top"})", "unknown variant `Top`, expected `top` or `bottom`"},
      {R"({"position":{"top":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"position":{"top":null,"bottom":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"position":5})", "invalid type: integer `5`, expected string or map"},
      {R"({"position":null})", "invalid type: null, expected string or map"},
      {R"({})", "missing field `position`"},
  };
  for (const auto& c : position)
    EXPECT_EQ(fault<BarSetPositionParams>(c.arguments), c.expected) << c.arguments;
  // Two choices are joined by "or"; this longer list is introduced by "one of" and separated by
  // commas.
  EXPECT_EQ(fault<BarUiStateParams>(R"({"action":"open"})"),
            "unknown variant `open`, expected one of `open_flyout`, `close_flyout`, "
            "`open_overlay`, `close_overlay`, `open_settings`, `close_settings`");
  EXPECT_EQ(fault<StoreDetailParams>(R"({"kind":"font","id":"x"})"),
            "unknown variant `font`, expected `plugin` or `theme`");
  EXPECT_EQ(fault<FontListParams>(R"({"source":"Google"})"),
            "unknown variant `Google`, expected `system` or `google`");
}

// Leaving a member out and setting it to null are different things, and each kind of field has its
// own rule for them.
TEST(McpDecoder, NullRulesPerField) {
  // Flags with a default refuse null; values of any JSON type take it.
  EXPECT_EQ(
      fault<StoreInstallPluginParams>(R"({"id":"a","expectedVersion":"1","confirmModified":null})"),
      "invalid type: null, expected a boolean");
  EXPECT_EQ(fault<ShortcutAddParams>(R"({"separator":null})"),
            "invalid type: null, expected a boolean");
  // Leaving `separator` out is accepted although null is refused above.
  EXPECT_EQ(fault<ShortcutAddParams>(R"({})"), "ok");
  EXPECT_EQ(fault<SettingsSetParams>(R"({"path":"theme","value":null})"), "ok");
  // Null counts as a given value for this field, but a missing member does not become null by
  // itself.
  EXPECT_EQ(fault<SettingsSetParams>(R"({"path":"theme"})"), "missing field `value`");
  EXPECT_EQ(fault<ThemeWriteParams>(R"({"name":"x","tokens":"{}","settings":null})"), "ok");
  // The second element is at fault, but the message carries neither its position nor the name of
  // the field.
  EXPECT_EQ(fault<PluginOrderSetParams>(R"({"order":["a",1]})"),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(fault<PluginSetActiveParams>(R"({"id":"a","active":"yes"})"),
            "invalid type: string \"yes\", expected a boolean");
}

// This record is closed, so a misspelt key is an error naming the known ones; PluginIdParams above
// passes `verbose` over.
TEST(McpDecoder, UiKitRefusesUndeclaredKeysAndArgumentsMustBeAnObject) {
  EXPECT_EQ(fault<UiKitParams>(R"({"section":["all"]})"),
            "unknown field `section`, expected `sections` or `classes`");
  EXPECT_EQ(fault<UiKitParams>(R"({"sections":"all"})"),
            "invalid type: string \"all\", expected a sequence");
  EXPECT_EQ(fault<UiKitParams>(R"({"sections":["a","b","c","d","e"]})"), "ok");  // the body refuses
  // Refused before any field is read, although its one element could be matched to the one field
  // by position.
  EXPECT_EQ(fault<PluginIdParams>(R"([1])"), "invalid type: sequence, expected a map");
  // No arguments at all decode like an empty object: fine while every member is optional, as here,
  // and a missing field for a record that requires one.
  auto absent = decode_params<SettingsGetParams>(std::nullopt);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->path);
  // decode_params puts its lead before the fault, which the `fault` helper leaves out.
  EXPECT_EQ(decode_params<PluginIdParams>(std::nullopt).error(),
            invalid_params("failed to deserialize parameters: missing field `id`"));
}

// --- results -------------------------------------------------------------------------

std::string text_of(const ToolResult& r) {
  // Checks the one-item shape on the way. These are EXPECT checks because the fatal ASSERT ones
  // cannot be used in a function that returns a value.
  const auto& content = r.content.tree();
  EXPECT_EQ(content.size(), 1u);
  EXPECT_EQ(content[0]["type"], "text");
  return content[0]["text"].get<std::string>();
}

TEST(McpResults, TextIsCompactWithKeysInByteOrderAndTheExactEscapes) {
  struct Golden {
    nlohmann::json value;
    std::string_view text;
  };
  // The literal with the invalid byte is split in two because a hex escape takes every hex digit
  // that follows, and the `b` would become part of it.
  const Golden goldens[] = {
      {{{"zOrder", 1}, {"layout", {{"b", 2}, {"B", 1}}}, {"appearance", 3}, {"Zed", 0}},
       R"({"Zed":0,"appearance":3,"layout":{"B":1,"b":2},"zOrder":1})"},
      {{{"s", "quote \" back \\ nl \n tab \t cr \r bs \b ff \f ctl \x01 / é"}},
       R"({"s":"quote \" back \\ nl \n tab \t cr \r bs \b ff \f ctl \u0001 / é"})"},
      {{{"n", {1.0, 0.35, -0.0, 12, -3}}}, R"({"n":[1.0,0.35,-0.0,12,-3]})"},
      {{{"bad",
         "a\xff"
         "b"}},
       "{\"bad\":\"a\xef\xbf\xbd"
       "b\"}"},  // invalid byte: U+FFFD
  };
  for (const auto& g : goldens) {
    auto r = value_result(g.value);
    EXPECT_EQ(text_of(r), g.text);
    // The text reads back as the structured content.
    EXPECT_EQ(nlohmann::json::parse(text_of(r)), r.structured_content->tree());
  }
  // The quotes and the line break must be escaped once within the inner text.
  auto ack = ack_result({"say \"hi\"\nnow"});
  ASSERT_TRUE(ack);
  EXPECT_EQ(text_of(*ack), R"({"message":"say \"hi\"\nnow"})");
  EXPECT_EQ(text_of(*ack_result({"tile order updated"})), R"({"message":"tile order updated"})");
  // Passing an lvalue picks the copying overload, and the reply must carry the success flag.
  EXPECT_EQ(tool_result_json(*ack).tree()["isError"], false);
}

// Two conventions for an unset member: `content` disappears from the file record, whereas
// `backup`, `error` and `replacedVersion` are written as null. Both depend on how the member is
// declared, so changing a declaration changes what callers receive.
TEST(McpResults, RecordsLeaveUnsetOptionalMembersOutOrWriteNullAsDeclared) {
  PluginFileOut file{"a.png", 10, std::nullopt, false, true};
  EXPECT_EQ(text_of(*to_tool_result(file)),
            R"({"binary":true,"path":"a.png","size":10,"truncated":false})");
  // Only `id` and `status` are set, so the remaining members show their defaults, such as an empty
  // `version`.
  InstallOutcomeOut outcome;
  outcome.id = "clock";
  outcome.status.value = json::Value(nlohmann::json("running"));
  EXPECT_EQ(text_of(*to_tool_result(outcome)),
            R"({"backup":null,"error":null,"id":"clock","replacedVersion":null,"settled":false,)"
            R"("status":"running","version":""})");
}

// Any JSON value may be returned, yet the announced schema promises an object. The wrapping under
// `result` is what keeps that promise.
TEST(McpResults, AnyValueGoesOutAsAnObjectValidAgainstItsSchema) {
  // The generated document names no type of its own, so output_schema adds "object"; the title has
  // been dropped by then.
  ASSERT_EQ((*output_schema<AnyValue>()),
            (nlohmann::json{{"$schema", "https://json-schema.org/draft/2020-12/schema"},
                            {"type", "object"}}));
  struct Row {
    nlohmann::json plugin_value;
    nlohmann::json structured;
  };
  // Braces are read by nlohmann's rule: a list made only of pairs that start with a string becomes
  // an object, so {{"count", 2}} is an object while {1, "two"} is an array.
  const Row rows[] = {
      {{{"count", 2}}, {{"count", 2}}},  // an object unchanged
      {nullptr, {{"result", nullptr}}},
      {{1, "two"}, {{"result", {1, "two"}}}},
      {"done", {{"result", "done"}}},
  };
  for (const auto& row : rows) {
    // Takes the copying path through to_tool_result; run_tool moves an AnyValue straight into
    // value_result, which has to give the same result.
    auto r = to_tool_result(AnyValue{json::Value(row.plugin_value)});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->structured_content->tree(), row.structured);
    EXPECT_TRUE(r->structured_content->tree().is_object());
    EXPECT_EQ(nlohmann::json::parse(text_of(*r)), row.structured);
  }
}

// --- checks --------------------------------------------------------------------------

TEST(McpChecks, PluginIdsAndThemeNamesTakeOnlyLowercaseLettersDigitsAndDashes) {
  // Ids and theme names follow the same alphabet and differ in the wording of the refusal. A
  // leading digit is allowed.
  for (std::string_view good : {"a", "a-1", "0", "clock"}) {
    EXPECT_TRUE(plugin_tools::validate_plugin_id(good)) << good;
    EXPECT_TRUE(theme_tools::validate_theme_name(good)) << good;
  }
  // The last entry ends in the two UTF-8 bytes of é, so letters outside ASCII are refused as well.
  for (std::string_view bad : {"", "A", "a_b", "a.b", "a b", "caf\xc3\xa9"}) {
    EXPECT_EQ(plugin_tools::validate_plugin_id(bad).error(),
              invalid_params("plugin id \"" + std::string(bad) +
                             "\" must be non-empty and contain only [a-z0-9-]"));
    EXPECT_EQ(
        theme_tools::validate_theme_name(bad).error().message,
        "theme name \"" + std::string(bad) + "\" must be non-empty and contain only [a-z0-9-]");
  }
}

// "outside" and "none" in the expected column stand for the two refusals; other entries are the
// normalised path. Empty and "." parts are dropped, so "./a//b/" becomes "a/b", but ".." is
// refused even where it would stay inside, as in "src/../x". The paths with a NUL give their
// length, since a view made from a bare literal would end at the NUL.
TEST(McpChecks, RelativePathsNormaliseOrAreRefused) {
  const Case cases[] = {
      {"./plugin.py", "plugin.py"},
      {"src//main.py", "src/main.py"},
      {"./a//b/", "a/b"},
      {"a/./b", "a/b"},
      {"dir\\file", "dir\\file"},  // a backslash is part of the name
      {"src/../x", "outside"},
      {"..", "outside"},
      // The system's calls stop at a NUL: each would name another file than the one checked.
      {std::string_view("korvel.json\0.txt", 16), "outside"},
      {std::string_view("korvel.json\0", 12), "outside"},
      {std::string_view("sub\0evil/y.txt", 14), "outside"},
      {"/etc/x", "outside"},
      {".", "none"},
      {"", "none"},
      {"./", "none"},
  };
  for (const auto& c : cases) {
    auto r = plugin_tools::validate_relative_path(c.arguments);
    if (c.expected == "outside") {
      EXPECT_EQ(r.error(), invalid_params("path \"" + std::string(c.arguments) +
                                          "\" must stay inside the plugin folder: no \"..\", "
                                          "absolute paths, or drive prefixes"));
    } else if (c.expected == "none") {
      EXPECT_EQ(r.error(), invalid_params("path must name a file inside the plugin folder"));
    } else {
      // The fallback turns an unexpected refusal into a failed comparison, so the loop goes on
      // with the next row.
      EXPECT_EQ(r.value_or("?"), c.expected) << c.arguments;
    }
  }
}

// Failures of reading, launching or the platform are the machine's and map to the internal code; a
// wrong source, path or pin is the caller's and maps to invalid parameters. The message must pass
// through unchanged in both groups.
TEST(McpChecks, ShortcutFailuresOfTheMachineAreInternalErrors) {
  using E = shortcuts::ShortcutError;
  const std::pair<E, std::int32_t> cases[] = {
      {E::io("/x", "denied"), kInternalError},
      {E{E::Kind::kLaunchFailed, "app", "boom", {}}, kInternalError},
      {E{E::Kind::kPlatform, {}, "no", "open it"}, kInternalError},
      {E::invalid_source(), kInvalidParams},
      {E::separator_launch("s1"), kInvalidParams},
      {E::invalid_path("rel"), kInvalidParams},
      {E{E::Kind::kUnknownPin, "p", {}, {}}, kInvalidParams},
      {E{E::Kind::kAlreadyPinned, "p", {}, {}}, kInvalidParams},
  };
  for (const auto& [error, code] : cases) {
    auto mapped = shortcut_tools::to_mcp_error(error);
    EXPECT_EQ(mapped.code, code) << error.message();
    EXPECT_EQ(mapped.message, error.message());
  }
}

}  // namespace
}  // namespace korvel::mcp
