// The record tables of the MCP tool records (types.hpp, plugin_types.hpp, catalog_types.hpp)
// and the codecs of the member types the frame adds: every key, its documentation as
// agents read it and when it is left out. For .cpp files only: it includes the whole
// nlohmann header through the tree and schema codecs.
#pragma once

#include <nlohmann/json.hpp>

#include "core/config/schema.hpp"
#include "core/config/tables.hpp"
#include "core/fonts/inventory_tables.hpp"
#include "core/json/record_schema.hpp"
#include "core/logging/query.hpp"
#include "core/mcp/catalog_types.hpp"
#include "core/mcp/plugin_types.hpp"
#include "core/mcp/types.hpp"
#include "core/plugins/package/manifest.hpp"
#include "core/plugins/supervisor.hpp"
#include "core/store/view.hpp"
#include "core/themes/list_tables.hpp"

namespace korvel::mcp {

// The schemas of the values other folders write.
struct PluginStatusTag {
  // Embedded<PluginStatusTag> reaches this function by its name `schema`, through the SchemaCodec
  // for Embedded further down. The caller's own context is passed on, so definitions added along
  // the way land in the same document as the record that refers to them.
  static nlohmann::json schema(json::SchemaContext& ctx) {
    return plugins::plugin_status_schema(ctx);
  }
};
struct TileDefTag {
  // Same pattern as the status tag: the struct holds no data and exists so that a member type can
  // name its schema at compile time. The tile value itself travels as plain JSON.
  static nlohmann::json schema(json::SchemaContext& ctx) {
    return plugins::plugin_tile_def_schema(ctx);
  }
};
// The body lives in tables.cpp. An edit of the log entry's keys goes there, and members of type
// Embedded<LogEntryTag> follow without a change here.
struct LogEntryTag {
  static nlohmann::json schema(json::SchemaContext& ctx);
};
// Each use expands to an empty struct whose `schema` calls the named function of korvel::config.
// `fn` stands behind `config::`, so it takes a bare function name, and the expansion ends without
// a semicolon, which the use supplies. KORVEL_CONFIG_TAG(ZOrderTag, z_order_schema) gives
// ZOrderTag::schema(ctx), which returns config::z_order_schema(ctx).
#define KORVEL_CONFIG_TAG(Tag, fn)                                                     \
  struct Tag {                                                                         \
    static nlohmann::json schema(json::SchemaContext& ctx) { return config::fn(ctx); } \
  }
// The macro is undefined after the last of these lines, so a further config tag belongs inside
// this block. Its function must already be declared at this point, since the call is compiled here
// and not at first use.
KORVEL_CONFIG_TAG(LayoutConfigTag, layout_config_schema);
KORVEL_CONFIG_TAG(ZOrderTag, z_order_schema);
KORVEL_CONFIG_TAG(ShortcutsConfigTag, shortcuts_config_schema);
KORVEL_CONFIG_TAG(EffectsConfigTag, effects_config_schema);
KORVEL_CONFIG_TAG(AppearanceConfigTag, appearance_config_schema);
KORVEL_CONFIG_TAG(PopupsConfigTag, popups_config_schema);
KORVEL_CONFIG_TAG(McpConfigTag, mcp_config_schema);
KORVEL_CONFIG_TAG(SettingsWindowConfigTag, settings_window_config_schema);
#undef KORVEL_CONFIG_TAG
// Defined in tables.cpp like LogEntryTag. It adds ProviderKind and ProviderEvent to the context
// and hands back a reference, so several members with this tag share one definition.
struct ProviderEventTag {
  static nlohmann::json schema(json::SchemaContext& ctx);
};
// Used only as whole results: `root` is the record's own schema body.
struct StoreOverviewTag {
  // With no `schema` member, this tag does not meet the constraint on SchemaCodec<Embedded<Tag>>,
  // so that codec does not apply to it as a record member. `root` returns the body itself, and the
  // name that goes with it is kept apart in `name`.
  static nlohmann::json root(json::SchemaContext& ctx) {
    return json::record_definition<store::StoreOverview>(ctx);
  }
  static constexpr std::string_view name = "StoreOverview";
};
// Same shape as StoreOverviewTag, over the record table of store::StoreDetail. The string in
// `name` is not derived from the type, so a rename has to be made in both places.
struct StoreDetailTag {
  static nlohmann::json root(json::SchemaContext& ctx) {
    return json::record_definition<store::StoreDetail>(ctx);
  }
  static constexpr std::string_view name = "StoreDetail";
};

}  // namespace korvel::mcp

namespace korvel::json {

// --- member types ------------------------------------------------------------------------

template <>
struct TreeCodec<mcp::Usize> {
  // Both failing paths of `read` pass this word on as the type that was expected.
  static constexpr std::string_view word = "usize";
  // Takes integers only and writes `out` on success alone. 7 is stored as 7, -1 is an invalid
  // value, and 7.0 or "7" is a type error, since nlohmann keeps a float apart from the integers
  // even when it is whole.
  static TreeResult read(const nlohmann::json& v, mcp::Usize& out) {
    if (v.is_number_unsigned()) {
      out.value = v.get<std::uint64_t>();
      return {};
    }
    // is_number_integer is true for unsigned numbers as well, so the unsigned branch has to come
    // first and only signed storage gets this far. nlohmann's parser stores non-negative integers
    // as unsigned; a non-negative value here typically comes from a tree built in code, such as
    // json(5) from an int.
    if (v.is_number_integer()) {
      auto s = v.get<std::int64_t>();
      if (s >= 0) {
        // The cast is exact: the check above leaves 0 to 2^63-1, and all of that range fits in
        // uint64_t.
        out.value = static_cast<std::uint64_t>(s);
        return {};
      }
      // A negative number is an error about the value and not about the type, so the number found,
      // such as -3, is handed to the error.
      return std::unexpected(invalid_value(found_integer(s), word));
    }
    return tree_type_error(v, word);
  }
  // A uint64_t becomes an unsigned JSON number, which the first branch of `read` accepts, so
  // values up to 2^64-1 survive a round trip. Nothing here can fail, hence the unnamed error
  // collector.
  static nlohmann::json write(const mcp::Usize& v, TreeWriteErrors&) { return v.value; }
};
// The schema is built in place, with no definition added to the context. Its minimum of 0
// announces the same lower bound that `read` enforces.
template <>
struct SchemaCodec<mcp::Usize> {
  static nlohmann::json schema(SchemaContext&) {
    // nlohmann makes an object from a list whose elements are all pairs starting with a string. A
    // schema with one pair needs the outer braces too: {"type", "integer"} alone would be a
    // two-element array.
    return {{"type", "integer"}, {"format", "uint"}, {"minimum", 0}};
  }
};

// The wrappers of free JSON values take every value as it is.
template <class W>
concept FreeJsonMember = std::is_same_v<W, mcp::AnyJsonValue> ||
    std::is_same_v<W, mcp::JsonObjectValue> || std::is_same_v<W, mcp::StringMapValue> ||
    std::is_same_v<W, mcp::CommandArgumentsValue> || std::is_same_v<W, mcp::AnyValue>;

// One codec serves the five wrappers named in the concept. Each needs a `value` member that can be
// assigned from a Value and hands its JSON back through `tree()`. A sixth wrapper has to be added
// to the concept and also needs a SchemaCodec of its own, since the schemas differ.
template <FreeJsonMember W>
struct TreeCodec<W> {
  // Does not hold the value against the announced schema: the array [1] is read into a
  // JsonObjectValue without an error. Code that takes such a member has to look at the kind before
  // using it as an object.
  static TreeResult read(const nlohmann::json& v, W& out) {
    out.value = Value(v);
    return {};
  }
  static nlohmann::json write(const W& v, TreeWriteErrors&) { return v.value.tree(); }
};
// Spells out the six JSON type names where AnyValue announces an empty schema. Both admit any
// value; `number` covers integers, so no kind is missing from the list.
template <>
struct SchemaCodec<mcp::AnyJsonValue> {
  static nlohmann::json schema(SchemaContext&) {
    return {{"type", {"object", "array", "string", "number", "boolean", "null"}}};
  }
};
// Announces an object and leaves its members open. It says nothing about their types, unlike the
// string map below.
template <>
struct SchemaCodec<mcp::JsonObjectValue> {
  static nlohmann::json schema(SchemaContext&) { return {{"type", "object"}}; }
};
// Optional but announced without null: the body treats null as left out.
template <>
struct SchemaCodec<std::optional<mcp::JsonObjectValue>> {
  // A full specialization is preferred over a partial one for std::optional, so this schema is
  // used for the optional member even where a general rule for optionals exists.
  static nlohmann::json schema(SchemaContext&) { return {{"type", "object"}}; }
};
// additionalProperties sets the schema of the values: {"a": "1"} fits and {"a": 1} does not. This
// is announced only; the shared codec above reads either one.
template <>
struct SchemaCodec<mcp::StringMapValue> {
  static nlohmann::json schema(SchemaContext&) {
    return {{"type", "object"}, {"additionalProperties", {{"type", "string"}}}};
  }
};
// Any members; the empty schema stands for "any value" (see SchemaDialect).
template <>
struct SchemaCodec<mcp::CommandArgumentsValue> {
  static nlohmann::json schema(SchemaContext&) {
    // json::object() is written out because an empty pair of braces would become null in nlohmann,
    // and null is not a schema.
    return {{"type", "object"}, {"additionalProperties", nlohmann::json::object()}};
  }
};
// Has no `type` key, so nothing narrows the value. The explicit object() matters here as well:
// `return {}` would give null.
template <>
struct SchemaCodec<mcp::AnyValue> {
  static nlohmann::json schema(SchemaContext&) { return nlohmann::json::object(); }
};

// Hands the work to the string vector codec and passes its errors through. Min and Max are not
// checked here: for BoundedStrings<1, 4>, neither an empty list nor one of five strings is turned
// down for its length, so code using the member has to apply the bounds.
template <std::size_t Min, std::size_t Max>
struct TreeCodec<mcp::BoundedStrings<Min, Max>> {
  static TreeResult read(const nlohmann::json& v, mcp::BoundedStrings<Min, Max>& out) {
    return TreeCodec<std::vector<std::string>>::read(v, out.items);
  }
  static nlohmann::json write(const mcp::BoundedStrings<Min, Max>& v, TreeWriteErrors& e) {
    return TreeCodec<std::vector<std::string>>::write(v.items, e);
  }
};
// The bounds show up on this side: BoundedStrings<1, 4> is announced with minItems 1 and maxItems
// 4. They are part of the type, so a change at the record's member changes the schema with no edit
// in the tables.
template <std::size_t Min, std::size_t Max>
struct SchemaCodec<mcp::BoundedStrings<Min, Max>> {
  static nlohmann::json schema(SchemaContext&) {
    return {
        {"type", "array"}, {"items", {{"type", "string"}}}, {"minItems", Min}, {"maxItems", Max}};
  }
};

// The embedded value is JSON already, so both directions pass the tree through, and the tag plays
// no part in them. Reading does not compare the value with the tag's schema.
template <class Tag>
struct TreeCodec<mcp::Embedded<Tag>> {
  static TreeResult read(const nlohmann::json& v, mcp::Embedded<Tag>& out) {
    out.value = Value(v);
    return {};
  }
  static nlohmann::json write(const mcp::Embedded<Tag>& v, TreeWriteErrors&) {
    return v.value.tree();
  }
};
// The constraint asks for a static `schema` that can be called with a SchemaContext. Tags that
// only have `root`, such as StoreDetailTag, fall outside it. Because the context is passed on, a
// record with an Embedded<LogEntryTag> member gets the LogEntry definition added to its own
// document.
template <class Tag>
requires requires(SchemaContext& ctx) { Tag::schema(ctx); }
struct SchemaCodec<mcp::Embedded<Tag>> {
  static nlohmann::json schema(SchemaContext& ctx) { return Tag::schema(ctx); }
};

// --- enumerations other folders keep without a table ---------------------------------

template <>
struct EnumTraits<capture::UiAction> {
  using A = capture::UiAction;
  static constexpr std::string_view name = "UiAction";
  static constexpr std::string_view doc =
      "UI state an agent can set before taking a picture of it.";
  // Each row ties an enum value to its wire word and a text. Keep the 6 in step with the rows: a
  // seventh does not compile, but after a removal the last element would be initialized from empty
  // braces. The same six words are listed in the description of `action` in BarUiStateParams, so
  // the two change together.
  static constexpr std::array<EnumValue<A>, 6> values{{
      {A::kOpenFlyout, "open_flyout", "Pin a tile's flyout open. Needs a tile id."},
      {A::kCloseFlyout, "close_flyout", "Close the flyout, whichever tile owns it."},
      {A::kOpenOverlay, "open_overlay", "Open the secondary row in the bar window (solo layout)."},
      {A::kCloseOverlay, "close_overlay", {}},
      {A::kOpenSettings, "open_settings", {}},
      {A::kCloseSettings, "close_settings", {}},
  }};
};

// --- shared records ------------------------------------------------------------------

// Parameter records pass over keys they do not name.
struct McpParams {
  // Serves as a base of RecordTraits, where the constant is found as an inherited member. The cost
  // is that a misspelled optional key goes unnoticed: {"id": "hello", "pth": "a.py"} for
  // PluginReadParams reads as if `path` had been omitted. UiKitParams is the one parameter record
  // here that does not derive from it.
  static constexpr bool skip_unknown_fields = true;
};

// The pattern of the record tables from here on: `name` and `doc` describe the record, and
// `fields` ties each JSON key to a member through a pointer to member. The key string is the
// contract with agents, so a C++ member can be renamed without them noticing while a key cannot.
// The members differ in type, hence a tuple and not an array.
template <>
struct RecordTraits<mcp::AckResult> {
  using R = mcp::AckResult;
  static constexpr std::string_view name = "AckResult";
  static constexpr std::string_view doc = "Confirmation of a completed mutation.";
  static constexpr auto fields = std::make_tuple(required_field("message", &R::message));
};
// For tools that need nothing but a plugin. The allowed characters are told to the agent in the
// description; the table does not test them, so an id that decodes may still be malformed or
// unknown.
template <>
struct RecordTraits<mcp::PluginIdParams> : McpParams {
  using R = mcp::PluginIdParams;
  static constexpr std::string_view name = "PluginIdParams";
  static constexpr std::string_view doc = "Selects one plugin by its stable id.";
  static constexpr auto fields = std::make_tuple(
      required_field("id", &R::id, "Plugin id (`[a-z0-9-]`), as listed by `plugin_list`."));
};
// Pin ids are generated, so an agent cannot work one out from a label or a path. The value comes
// from `id` of a PinnedShortcutOut.
template <>
struct RecordTraits<mcp::ShortcutIdParams> : McpParams {
  using R = mcp::ShortcutIdParams;
  static constexpr std::string_view name = "ShortcutIdParams";
  static constexpr std::string_view doc = "Selects one pinned shortcut by its pin id.";
  static constexpr auto fields = std::make_tuple(
      required_field("id", &R::id, "Generated pin id, as listed by `shortcut_list`."));
};

// --- plugin tools --------------------------------------------------------------------

template <>
struct RecordTraits<mcp::PluginInfoOut> {
  using R = mcp::PluginInfoOut;
  // The \n breaks in these texts are part of what agents read, while a break between adjacent
  // literals adds nothing. A space at such a seam has to stand in one of the two pieces, as after
  // "waits for" in the text of `error`.
  static constexpr std::string_view name = "PluginInfoOut";
  static constexpr std::string_view doc =
      "One known plugin: manifest data (when registered) plus lifecycle status.";
  // The manifest keys are optional because a plugin can be known without being registered; id,
  // status, dataDir, updateAvailable and hiddenTiles are required in either case. Omit::kWhenUnset
  // leaves a key out when its member is unset, so agents have to test for `name` or `tiles` before
  // using them.
  static constexpr auto fields = std::make_tuple(
      required_field("id", &R::id), field("name", &R::name, {}, Omit::kWhenUnset),
      field("version", &R::version, {}, Omit::kWhenUnset),
      field("description", &R::description, {}, Omit::kWhenUnset),
      required_field("status", &R::status),
      field("error", &R::error,
            "Failure reason when status is `failed`; while `starting`, what the\nstart waits for "
            "(the managed Python runtime).",
            Omit::kWhenUnset),
      field("tiles", &R::tiles, {}, Omit::kWhenUnset),
      field("dir", &R::dir,
            "Absolute plugin folder path (missing for a folder that failed to load).",
            Omit::kWhenUnset),
      required_field("dataDir", &R::data_dir,
                     "Absolute writable data directory (`~/.korvel/data/<id>/`)."),
      required_field("updateAvailable", &R::update_available,
                     "True for a bundled plugin that was edited locally while a newer\nbundled "
                     "version shipped: the replacement waits for a user decision.\nAlways "
                     "serialized: the derived schema lists it as required."),
      required_field("hiddenTiles", &R::hidden_tiles,
                     "Tile ids of this plugin the user hid (`pluginsHidden`): the plugin\nruns, "
                     "but these tiles are off the bar until `plugin_set_visible`.\nAlways present, "
                     "including an empty list, as required by the output schema."));
};
// A structured tool result in MCP is a JSON object, so the list is wrapped under a key and not
// sent as a bare array. The other list results here do the same.
template <>
struct RecordTraits<mcp::PluginListResult> {
  using R = mcp::PluginListResult;
  static constexpr std::string_view name = "PluginListResult";
  static constexpr std::string_view doc = {};
  static constexpr auto fields = std::make_tuple(required_field("plugins", &R::plugins));
};
// When `content` is absent, the two flags tell why: `truncated` for a file over 64 KiB, `binary`
// for one that is not UTF-8. Truncated means that the whole text is missing, not that a first part
// was sent: a file of 65,537 bytes, one past the limit, shows its size and no content.
template <>
struct RecordTraits<mcp::PluginFileOut> {
  using R = mcp::PluginFileOut;
  static constexpr std::string_view name = "PluginFileOut";
  static constexpr std::string_view doc = "One file inside a plugin folder.";
  static constexpr auto fields = std::make_tuple(
      required_field("path", &R::path, "Path relative to the plugin folder."),
      required_field("size", &R::size, "File size in bytes."),
      field("content", &R::content, "UTF-8 content; omitted for large or binary files.",
            Omit::kWhenUnset),
      required_field("truncated", &R::truncated,
                     "True when the content was omitted because the file exceeds 64 KiB."),
      required_field("binary", &R::binary,
                     "True when the content was omitted because the file is not UTF-8."));
};
// `path` picks between two modes: a name narrows the answer to one file or subfolder, and no
// `path` asks for the whole folder under the caps given in PluginReadResult. It is also the way to
// fetch files that `leftOut` lists.
template <>
struct RecordTraits<mcp::PluginReadParams> : McpParams {
  using R = mcp::PluginReadParams;
  static constexpr std::string_view name = "PluginReadParams";
  static constexpr std::string_view doc = {};
  static constexpr auto fields = std::make_tuple(
      required_field("id", &R::id, "Plugin id (`[a-z0-9-]`), as listed by `plugin_list`."),
      field("path", &R::path,
            "One file or subfolder to read, relative to the plugin folder. Omit to read the "
            "whole folder.",
            Omit::kWhenUnset));
};
// `count` can be larger than the length of `paths`, which stops at 100. With 250 files left out,
// count is 250 and paths holds 100 names, so the total has to be taken from `count`.
template <>
struct RecordTraits<mcp::PluginReadLeftOut> {
  using R = mcp::PluginReadLeftOut;
  static constexpr std::string_view name = "PluginReadLeftOut";
  static constexpr std::string_view doc = "The files one answer left out to stay within its caps.";
  static constexpr auto fields = std::make_tuple(
      required_field("count", &R::count, "How many files were left out."),
      required_field("paths", &R::paths, "Their paths in path order (the first 100)."),
      required_field("message", &R::message, "What was left out and how to read it."));
};
// Either cap can end the answer first. Files of 64 KiB, the largest that carry content, use up 2
// MiB after 32 files, while files of 1 KiB reach the limit of 200 with about 200 KiB used. The
// table announces these numbers and does not enforce them, so text and behavior have to be changed
// together.
template <>
struct RecordTraits<mcp::PluginReadResult> {
  using R = mcp::PluginReadResult;
  static constexpr std::string_view name = "PluginReadResult";
  static constexpr std::string_view doc = {};
  static constexpr auto fields = std::make_tuple(
      required_field("dir", &R::dir, "Absolute plugin folder path."),
      required_field("files", &R::files,
                     "The files in path order, up to 200 files and 2 MiB of content."),
      field("leftOut", &R::left_out, "Present when the folder holds more than one answer carries.",
            Omit::kWhenUnset));
};
// `content` stands for the whole file, so an agent that changes one line has to send the rest as
// well. The rule about `..` and absolute paths is told to the agent here; the table does not test
// the path.
template <>
struct RecordTraits<mcp::PluginWriteFileParams> : McpParams {
  using R = mcp::PluginWriteFileParams;
  static constexpr std::string_view name = "PluginWriteFileParams";
  static constexpr std::string_view doc = {};
  static constexpr auto fields = std::make_tuple(
      required_field("id", &R::id, "Plugin id (`[a-z0-9-]`); its folder is created when missing."),
      required_field("path", &R::path,
                     "File path relative to the plugin folder, e.g. `korvel.json` or\n`plugin.py`. "
                     "Parent directories are created; `..` and absolute paths\nare rejected."),
      required_field("content", &R::content, "Full new file content (UTF-8)."));
};
// Plugin log lines and core log entries have different shapes. Here the time is `ts`, in
// milliseconds, and `fields` may be absent; in LogEntryTag the time is the string `timestamp`, and
// `fields` is required. Code that merges the two has to convert.
template <>
struct RecordTraits<mcp::PluginLogEntry> {
  using R = mcp::PluginLogEntry;
  static constexpr std::string_view name = "PluginLogEntry";
  static constexpr std::string_view doc = "One line of a plugin's JSONL log file.";
  static constexpr auto fields = std::make_tuple(
      required_field("ts", &R::ts, "Unix timestamp in milliseconds."),
      required_field("level", &R::level),
      required_field("source", &R::source,
                     "`log` (an app.log call), `stdout` (a non-RPC line), `stderr` (a\ntraceback "
                     "lands here), `core` (a request korvel rejected), or `shell`\n(the bar's "
                     "report about the rendered markup)."),
      required_field("message", &R::message), field("fields", &R::fields, {}, Omit::kWhenUnset));
};
// `count` is the full number of distinct problems while `messages` stops at ten, so 14 problems
// give a count of 14 and ten messages. Test `count` and not the list's length for the total.
template <>
struct RecordTraits<mcp::ReloadWarnings> {
  using R = mcp::ReloadWarnings;
  static constexpr std::string_view name = "ReloadWarnings";
  static constexpr std::string_view doc =
      "What went wrong during one (re)start, condensed so it cannot be missed.";
  static constexpr auto fields = std::make_tuple(
      required_field("count", &R::count,
                     "Number of distinct problems this start produced; 0 is a clean start."),
      required_field("messages", &R::messages,
                     "The problems, each prefixed with its source (`shell:`, `core:`,\n`stderr:`), "
                     "newest last; at most ten."));
};
// Read `settled` before `status`: when it is false, `status` is only the state seen as the wait
// ran out. `tiles` holds what the plugin declares and `rendered` what has arrived, so tiles
// [current, week] with rendered [current] means that `week` has not pushed yet.
template <>
struct RecordTraits<mcp::ReloadOutcomeOut> {
  using R = mcp::ReloadOutcomeOut;
  static constexpr std::string_view name = "ReloadOutcomeOut";
  static constexpr std::string_view doc = "The real outcome of a plugin (re)start.";
  // `error` has two meanings, told apart by `status`: the reason of a failure with `failed`, and
  // what the start is waiting for with `starting`. PluginInfoOut words it the same way, so the
  // key's presence alone does not mean that a plugin failed.
  static constexpr auto fields = std::make_tuple(
      required_field("status", &R::status,
                     "`running`, `failed`, `starting`, `stopped`, or `deactivated`."),
      field("error", &R::error,
            "Why it failed, when `status` is `failed`; while `starting`, what the\nstart waits for "
            "(the managed Python runtime).",
            Omit::kWhenUnset),
      required_field("settled", &R::settled,
                     "`false` when the wait timed out before the plugin settled; `status` is\nthen "
                     "the last known level, not a final answer."),
      required_field("hotReload", &R::hot_reload,
                     "`false` when the plugins folder is not being watched — then only "
                     "an\nexplicit plugin_reload picks changes up."),
      required_field("tiles", &R::tiles, "Tile ids the plugin currently declares."),
      required_field("logs", &R::logs, "The newest log entries of this (re)start (up to 20)."),
      required_field(
          "warnings", &R::warnings,
          "Every warning this start produced: markup the shell removed or\nflagged, requests the "
          "core rejected, the stderr cause of a crash.\n`count` 0 is a clean start."),
      required_field("rendered", &R::rendered,
                     "Declared tiles whose tile rendered during this start. A declared\ntile "
                     "missing here has not pushed a tile yet."),
      field("designReview", &R::design_review,
            "Pending visual review with concrete tool calls for the declared tiles\nand the "
            "machine-checkable completion criteria under `done`. Only\nreturned after a successful "
            "start; runtime success is not UI approval.",
            Omit::kWhenUnset));
};
// `reload` is left out, not filled with a failure, when nothing could be started. Writing
// `plugin.py` before `korvel.json` exists gives path, bytesWritten and message; an outcome can
// follow once the manifest is there.
template <>
struct RecordTraits<mcp::PluginWriteResult> {
  using R = mcp::PluginWriteResult;
  static constexpr std::string_view name = "PluginWriteResult";
  static constexpr std::string_view doc = {};
  static constexpr auto fields = std::make_tuple(
      required_field("path", &R::path, "Path of the written file relative to the plugin folder."),
      required_field("bytesWritten", &R::bytes_written), required_field("message", &R::message),
      field("reload", &R::reload,
            "What the (re)start actually did. Absent when the write could not start\nanything yet "
            "— that is the normal answer for an entry script written\nbefore its manifest exists.",
            Omit::kWhenUnset));
};
// `reload` is required here but optional in PluginWriteResult: an explicit restart has an outcome
// to report, also when the plugin fails.
template <>
struct RecordTraits<mcp::PluginReloadResult> {
  using R = mcp::PluginReloadResult;
  static constexpr std::string_view name = "PluginReloadResult";
  static constexpr std::string_view doc = "Result of an explicit plugin restart.";
  static constexpr auto fields =
      std::make_tuple(required_field("message", &R::message), required_field("reload", &R::reload));
};
// `id` and `tile` are two parts of a registry id: for `plugin:weather:current` they are `weather`
// and `current`. `value` keeps its JSON kind on the way to the handler, so the number 3 and the
// string "3" are different payloads.
template <>
struct RecordTraits<mcp::PluginActionParams> : McpParams {
  using R = mcp::PluginActionParams;
  static constexpr std::string_view name = "PluginActionParams";
  static constexpr std::string_view doc = "One UI action to forward to a running plugin.";
  static constexpr auto fields = std::make_tuple(
      required_field("id", &R::id, "Plugin id (`[a-z0-9-]`), as listed by `plugin_list`."),
      required_field("tile", &R::tile,
                     "Manifest-local tile id, e.g. `weather`; do not use the "
                     "shell's\n`plugin:<pluginId>:<tileId>` registry id."),
      required_field("action", &R::action,
                     "Action name handled by `@app.on_action`, exactly as written "
                     "in\n`data-action` or a context-menu entry."),
      field("value", &R::value,
            "Optional real JSON payload delivered as the handler's `value`\nargument; never a "
            "JSON-encoded string."));
};
// All four keys are optional, so {} is a complete request and asks for the newest 100 entries of
// the core log. `level` is a lower bound: `warn` keeps warn and error. `contains` works on the raw
// line, so a search for `message` also hits lines that merely have that key.
template <>
struct RecordTraits<mcp::PluginLogsParams> : McpParams {
  using R = mcp::PluginLogsParams;
  static constexpr std::string_view name = "PluginLogsParams";
  static constexpr std::string_view doc = {};
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id, "Plugin id to read `logs/plugin-<id>.log`; omit for the core korvel log.",
            Omit::kWhenUnset),
      field("level", &R::level, "Minimum level: trace, debug, info, warn, or error.",
            Omit::kWhenUnset),
      field("limit", &R::limit, "Keep only the newest N entries (default 100).", Omit::kWhenUnset),
      field("contains", &R::contains,
            "Keep only entries whose raw JSONL line contains this substring.", Omit::kWhenUnset));
};
// With `id`, both lists can be there: pluginEntries from the plugin's own log, and coreEntries
// narrowed to that plugin. Without it, pluginEntries is absent and coreEntries covers the whole
// core log. An absent list is not part of the answer, which differs from an empty one, where
// nothing matched.
template <>
struct RecordTraits<mcp::PluginLogsResult> {
  using R = mcp::PluginLogsResult;
  static constexpr std::string_view name = "PluginLogsResult";
  static constexpr std::string_view doc = {};
  static constexpr auto fields = std::make_tuple(
      field("pluginEntries", &R::plugin_entries,
            "Entries from `logs/plugin-<id>.log`; present when `id` was given.", Omit::kWhenUnset),
      field("coreEntries", &R::core_entries,
            "Entries from the core korvel log: with `id`, those about that plugin;\nwithout, all "
            "of them.",
            Omit::kWhenUnset),
      required_field("skippedLines", &R::skipped_lines,
                     "Lines that could not be parsed as log entries."));
};
// The announced name is PluginCommandInfo and not the struct's own, so a search for one does not
// find the other. The record is also closed, so a fifth key has to be entered in this table before
// the schema admits it.
template <>
struct RecordTraits<mcp::PluginCommandOut> {
  using R = mcp::PluginCommandOut;
  static constexpr std::string_view name = "PluginCommandInfo";
  static constexpr std::string_view doc = {};
  static constexpr bool closed_schema = true;
  static constexpr auto fields = std::make_tuple(required_field("name", &R::name),
                                                 required_field("description", &R::description),
                                                 required_field("inputSchema", &R::input_schema),
                                                 required_field("outputSchema", &R::output_schema));
};
// Feeds CallParams: the `name` of an entry goes into `command`, and its `inputSchema` tells what
// `arguments` may hold.
template <>
struct RecordTraits<mcp::CommandsResult> {
  using R = mcp::CommandsResult;
  static constexpr std::string_view name = "CommandsResult";
  static constexpr std::string_view doc = {};
  static constexpr auto fields = std::make_tuple(required_field("commands", &R::commands));
};
// Decoding `arguments` does not compare it with the command's inputSchema, which is data of the
// plugin and known only at run time. A repeated call has to carry the same requestId as the first,
// or the plugin cannot tell the retry from a new write.
template <>
struct RecordTraits<mcp::CallParams> : McpParams {
  using R = mcp::CallParams;
  static constexpr std::string_view name = "CallParams";
  static constexpr std::string_view doc = {};
  static constexpr auto fields = std::make_tuple(
      required_field("id", &R::id), required_field("command", &R::command),
      required_field("arguments", &R::arguments,
                     "JSON object matching the command's inputSchema. Reuse requestId after\nan "
                     "ambiguous timeout if the plugin advertises idempotent writes."));
};
// Works on a whole plugin and its process. Plugins switched off this way are listed by plugin id
// in `pluginsDeactivated` of the bar state. To hide a tile and leave the process running,
// PluginSetVisibleParams is the one to use.
template <>
struct RecordTraits<mcp::PluginSetActiveParams> : McpParams {
  using R = mcp::PluginSetActiveParams;
  static constexpr std::string_view name = "PluginSetActiveParams";
  static constexpr std::string_view doc = {};
  static constexpr auto fields = std::make_tuple(
      required_field("id", &R::id, "Plugin id (`[a-z0-9-]`), as listed by `plugin_list`."),
      required_field("active", &R::active,
                     "`false` stops the process and keeps it stopped across restarts;\n`true` "
                     "starts it again. Nothing is deleted either way."));
};
// Takes the full registry id, such as `plugin:weather:current`, where PluginActionParams takes the
// plugin id and the local tile id apart. It works per tile, so a plugin with two tiles can have
// one of them hidden; `pluginsHidden` in the bar state then lists that tile.
template <>
struct RecordTraits<mcp::PluginSetVisibleParams> : McpParams {
  using R = mcp::PluginSetVisibleParams;
  static constexpr std::string_view name = "PluginSetVisibleParams";
  static constexpr std::string_view doc = {};
  static constexpr auto fields = std::make_tuple(
      required_field("tileId", &R::tile_id, "Tile id, always `plugin:<pluginId>:<tileId>`."),
      required_field("visible", &R::visible,
                     "`false` takes the tile off the bar while its plugin keeps running;\n`true` "
                     "shows it again."));
};
// The presence of `path` decides the form of PluginDataResult: without it the answer is a listing,
// with it the one file. The path starts at the data directory and not at the plugin folder that
// PluginReadParams uses.
template <>
struct RecordTraits<mcp::PluginDataParams> : McpParams {
  using R = mcp::PluginDataParams;
  static constexpr std::string_view name = "PluginDataParams";
  static constexpr std::string_view doc =
      "Which plugin's data directory to read, and optionally which file.";
  static constexpr auto fields = std::make_tuple(
      required_field("id", &R::id, "Plugin id (the folder name under `~/.korvel/plugins/`)."),
      field("path", &R::path, "File to read, relative to the data directory. Omit to list it.",
            Omit::kWhenUnset));
};
// `modified` counts seconds, while `ts` in a plugin log entry counts milliseconds, so a comparison
// needs a factor of 1000: 60 here is 60000 there. The key is left out when the time is unset.
template <>
struct RecordTraits<mcp::DataFileOut> {
  using R = mcp::DataFileOut;
  static constexpr std::string_view name = "DataFileOut";
  static constexpr std::string_view doc =
      "One file in a plugin's data directory, listed without reading it.";
  static constexpr auto fields =
      std::make_tuple(required_field("path", &R::path, "Path relative to the data directory."),
                      required_field("size", &R::size, "File size in bytes."),
                      field("modified", &R::modified,
                            "Last modification, seconds since the unix epoch.", Omit::kWhenUnset));
};
// `files` and `file` belong to different modes, but only `file` can be absent: for a single file,
// `files` is still sent as an empty list. `totalBytes` follows the mode too: two listed files of
// 100 and 50 bytes give 150, a single read gives the size of that file.
template <>
struct RecordTraits<mcp::PluginDataResult> {
  using R = mcp::PluginDataResult;
  static constexpr std::string_view name = "PluginDataResult";
  static constexpr std::string_view doc =
      "A plugin's data directory: the listing, or one file's content.";
  static constexpr auto fields = std::make_tuple(
      required_field("pluginId", &R::plugin_id),
      required_field("dir", &R::dir, "Absolute path of the data directory."),
      required_field("exists", &R::exists, "False when the plugin has never written anything."),
      required_field("totalBytes", &R::total_bytes,
                     "Bytes in the listing, or the size of the single file read."),
      required_field("truncatedListing", &R::truncated_listing,
                     "True when the listing hit its entry cap."),
      required_field("files", &R::files, "The listing; empty when a single file was requested."),
      field("file", &R::file, "The requested file; absent for a listing.", Omit::kWhenUnset));
};

// --- fonts, bar, settings, providers -------------------------------------------------

template <>
struct RecordTraits<mcp::FontListParams> : McpParams {
  using R = mcp::FontListParams;
  static constexpr std::string_view name = "FontListParams";
  static constexpr std::string_view doc = {};
  // `monospaced` has three states, so unset must not be folded into false: false excludes
  // monospace families, unset keeps both kinds. `limit` is an upper wish and not a promise:
  // omitted it means 50, 20 means 20, and 500 is cut to 100.
  static constexpr auto fields = std::make_tuple(
      field("query", &R::query,
            "Case-insensitive substring matched against the family or catalog id;\nomit to list "
            "the Google fonts in alphabetical order (the catalog has no popularity "
            "figure) or "
            "the system inventory.",
            Omit::kWhenUnset),
      field("source", &R::source, "Restrict results to `system` or `google`; omit to search both.",
            Omit::kWhenUnset),
      field("monospaced", &R::monospaced,
            "`true` returns only monospace families; `false` excludes them; omit\nfor both.",
            Omit::kWhenUnset),
      field("limit", &R::limit, "Maximum result count. Defaults to 50 and is always capped at 100.",
            Omit::kWhenUnset));
};
// The reply has no key that tells whether the limit cut it short. A result exactly as long as the
// limit may therefore be incomplete and calls for a narrower `query`.
template <>
struct RecordTraits<mcp::FontListResult> {
  using R = mcp::FontListResult;
  static constexpr std::string_view name = "FontListResult";
  static constexpr std::string_view doc = {};
  static constexpr auto fields = std::make_tuple(
      required_field("fonts", &R::fonts,
                     "Matching system families and Google catalog entries. For Google\nthemes, "
                     "pair `cssStack` with the source token `google:<catalog-id>`."));
};
// All keys are required, so agents can read them without a test for presence. They are also valid
// first segments for SettingsSetParams, where `rendering` and `audio` can be set besides but have
// no key here. `pluginsHidden` holds tile ids and `pluginsDeactivated` plugin ids, so entries of
// the two lists cannot be compared directly.
template <>
struct RecordTraits<mcp::BarStateResult> {
  using R = mcp::BarStateResult;
  static constexpr std::string_view name = "BarStateResult";
  static constexpr std::string_view doc = {};
  static constexpr auto fields = std::make_tuple(
      required_field("layout", &R::layout), required_field("zOrder", &R::z_order),
      required_field("language", &R::language), required_field("theme", &R::theme),
      required_field("pluginOrder", &R::plugin_order),
      required_field("pluginsHidden", &R::plugins_hidden,
                     "Tile ids taken off the bar; their plugins keep running."),
      required_field("pluginsDeactivated", &R::plugins_deactivated,
                     "Plugin ids switched off: no process runs for them."),
      required_field("shortcuts", &R::shortcuts), required_field("effects", &R::effects),
      required_field("appearance", &R::appearance), required_field("popups", &R::popups),
      required_field("mcp", &R::mcp), required_field("settingsWindow", &R::settings_window),
      required_field("plugins", &R::plugins));
};
template <>
struct RecordTraits<mcp::BarSetPositionParams> : McpParams {
  using R = mcp::BarSetPositionParams;
  static constexpr std::string_view name = "BarSetPositionParams";
  static constexpr std::string_view doc = {};
  static constexpr auto fields =
      std::make_tuple(required_field("position", &R::position, "Screen edge to occupy."));
};
// Dots separate the levels: `plugins.hello.city` leads to `plugins`, then `hello`, then `city`.
// Leaving `path` out asks for the whole config, and SettingsGetResult then leaves out its own
// `path` as well.
template <>
struct RecordTraits<mcp::SettingsGetParams> : McpParams {
  using R = mcp::SettingsGetParams;
  static constexpr std::string_view name = "SettingsGetParams";
  static constexpr std::string_view doc = {};
  static constexpr auto fields =
      std::make_tuple(field("path", &R::path,
                            "Dotted path into the config, e.g. `layout.position` "
                            "or\n`plugins.hello.city`; omit for the whole config.",
                            Omit::kWhenUnset));
};
// `path` repeats the question, so a reply can be understood without the request. `value` is
// required and has no Omit flag, so the result keeps its key whatever kind of JSON the setting
// holds.
template <>
struct RecordTraits<mcp::SettingsGetResult> {
  using R = mcp::SettingsGetResult;
  static constexpr std::string_view name = "SettingsGetResult";
  static constexpr std::string_view doc = {};
  static constexpr auto fields = std::make_tuple(
      field("path", &R::path, "The queried path; absent when the whole config was returned.",
            Omit::kWhenUnset),
      required_field("value", &R::value));
};
// The list of first segments is text and not a check, so a new config section has to be added by
// hand before agents learn of it. For `layout.position` the first segment is `layout`. `value`
// keeps its JSON kind: true and "true" are different settings.
template <>
struct RecordTraits<mcp::SettingsSetParams> : McpParams {
  using R = mcp::SettingsSetParams;
  static constexpr std::string_view name = "SettingsSetParams";
  static constexpr std::string_view doc = {};
  static constexpr auto fields = std::make_tuple(
      required_field("path", &R::path,
                     "Dotted path; the first segment must be one of zOrder, language,\ntheme, "
                     "pluginOrder, plugins, mcp, rendering, layout, shortcuts,\npluginsHidden, "
                     "pluginsDeactivated, effects, appearance, popups,\nsettingsWindow, audio."),
      required_field(
          "value", &R::value,
          "New JSON value for that path. A real JSON value — never a\nJSON-encoded string."));
};
// The position in the array is the display order. Entries are full registry ids, so tiles of
// different plugins can be mixed, as in plugin:a:x, plugin:b:y, plugin:a:z.
template <>
struct RecordTraits<mcp::PluginOrderSetParams> : McpParams {
  using R = mcp::PluginOrderSetParams;
  static constexpr std::string_view name = "PluginOrderSetParams";
  static constexpr std::string_view doc = {};
  static constexpr auto fields = std::make_tuple(required_field(
      "order", &R::order,
      "Tile ids in display order. Every tile comes from a plugin:\n`plugin:<pluginId>:<tileId>`."));
};
template <>
struct RecordTraits<mcp::ProviderSnapshotResult> {
  using R = mcp::ProviderSnapshotResult;
  static constexpr std::string_view name = "ProviderSnapshotResult";
  static constexpr std::string_view doc = {};
  static constexpr auto fields = std::make_tuple(required_field("providers", &R::providers));
};

// --- themes --------------------------------------------------------------------------

template <>
struct RecordTraits<mcp::ThemeListResult> {
  using R = mcp::ThemeListResult;
  static constexpr std::string_view name = "ThemeListResult";
  static constexpr std::string_view doc = {};
  static constexpr auto fields = std::make_tuple(required_field("themes", &R::themes));
};
// `contractPath` is a JSON Pointer and starts with a slash, unlike the dotted paths of the
// settings tools. `offset` matters only when a node is answered with an index: with 250 child
// paths, the offsets 0, 100 and 200 fetch the three pages.
template <>
struct RecordTraits<mcp::ThemeGetParams> : McpParams {
  using R = mcp::ThemeGetParams;
  static constexpr std::string_view name = "ThemeGetParams";
  static constexpr std::string_view doc = {};
  static constexpr auto fields = std::make_tuple(
      field("name", &R::name,
            "Theme name (`[a-z0-9-]`), as listed by `theme_list`; omit for the\nactive theme.",
            Omit::kWhenUnset),
      field("contractPath", &R::contract_path,
            "JSON Pointer into the full contract, e.g. `/fonts` or\n`/baseTokens/--kv-accent`. "
            "Omit for the compact authoring overview.\nLarge nodes return a child-path index "
            "instead of their full contents.",
            Omit::kWhenUnset),
      field("offset", &R::offset,
            "Offset into a large node's child-path index (100 entries per page).",
            Omit::kWhenUnset));
};
// `contract` comes in three forms, picked by the request and by size: the overview without a
// contractPath, the fragment itself for a small node, and a paged index above 16 KiB. `tokens` is
// resolved and so includes inherited values; it is not the content of the drop-in file, and
// writing it back would fix the inherited values there.
template <>
struct RecordTraits<mcp::ThemeGetResult> {
  using R = mcp::ThemeGetResult;
  static constexpr std::string_view name = "ThemeGetResult";
  static constexpr std::string_view doc = {};
  // InstallOutcomeOut is the only other record here that sets this switch; the rest leave the
  // choice to the record codec.
  static constexpr bool schema_defaults = false;
  static constexpr auto fields = std::make_tuple(
      required_field("name", &R::name),
      required_field("tokens", &R::tokens,
                     "Fully resolved token map. A same-named drop-in patches its bundled\nbase; a "
                     "drop-in-only theme inherits the bundled default."),
      required_field("settings", &R::settings,
                     "Behavior settings the theme applies on each activation. Every bundled\nbase "
                     "is complete; a custom drop-in may keep this empty or partial."),
      required_field("baseTheme", &R::base_theme,
                     "Bundled theme providing inherited values (`default` for a "
                     "drop-in-only\ntheme, or the matching bundle for a same-named patch)."),
      field("meta", &R::meta, "Self-describing metadata of a drop-in file, when it carries any.",
            Omit::kWhenUnset),
      required_field("contract", &R::contract,
                     "Compact authoring overview, requested contract fragment, or a "
                     "paged\nchild-path index when the requested fragment exceeds 16 KiB."));
};
// `tokens` is flat, one level of names and values. `settings` has dotted paths as its keys:
// {"layout.width": "auto"} is one entry, not an object `layout` holding a `width`. Because the
// block is applied at activation, a setting changed afterwards stays changed until a theme that
// sets it is activated.
template <>
struct RecordTraits<mcp::ThemeWriteParams> : McpParams {
  using R = mcp::ThemeWriteParams;
  static constexpr std::string_view name = "ThemeWriteParams";
  static constexpr std::string_view doc = {};
  // The four bundled names are spelled out in the text of `name`, so a theme added to the bundle
  // needs an edit here too.
  static constexpr auto fields = std::make_tuple(
      required_field("name", &R::name,
                     "Theme name (`[a-z0-9-]`); bundled names (default, paper, terminal,\ntopbar) "
                     "are read-only."),
      required_field(
          "tokens", &R::tokens,
          "Flat JSON object mapping CSS custom-property names (`--kv-accent`,\n`--my-plugin-glow`, "
          "…) to simple CSS values. Must be a real JSON\nobject, not a JSON string. Tokens missing "
          "here fall back to the\ndefault theme at resolve time."),
      field("settings", &R::settings,
            "Optional behavior block: a JSON object of dotted config paths applied\nONE-SHOT each "
            "time the theme is activated (allowed: layout.*,\nappearance "
            "chrome/alignment/pluginAccent, effects.*, shortcuts\nlabels/sizes, zOrder, "
            "popups.position; never appearance.tokens).\nExample: {\"layout.width\": "
            "\"auto\",\n\"appearance.tileChrome\": \"flat\"}. Omit for a pure look theme.",
            Omit::kWhenUnset),
      field(
          "meta", &R::meta,
          "Optional self-describing metadata: a JSON object with the string\nfields `name` "
          "(display name), `author`, `version`, `description`\n(each 1-200 characters). Ignored by "
          "the resolver, preserved on\nexport — fill it when creating a theme meant to be shared.",
          Omit::kWhenUnset));
};
// Two preconditions are told to the agent and not tested by the table: the theme is a drop-in, and
// it is not the active one. An agent that wants the active theme gone has to switch to another
// first.
template <>
struct RecordTraits<mcp::ThemeRemoveParams> : McpParams {
  using R = mcp::ThemeRemoveParams;
  static constexpr std::string_view name = "ThemeRemoveParams";
  static constexpr std::string_view doc = {};
  static constexpr auto fields = std::make_tuple(
      required_field("name", &R::name,
                     "Drop-in theme name from `theme_list`. Activate another theme "
                     "before\nremoving the active one. Bundled themes cannot be removed."));
};

// --- shortcuts and applications -----------------------------------------------------

template <>
struct RecordTraits<mcp::AppSearchParams> : McpParams {
  using R = mcp::AppSearchParams;
  static constexpr std::string_view name = "AppSearchParams";
  static constexpr std::string_view doc = {};
  // `query` is required although it may be empty, so listing every application is an explicit
  // request and not the effect of a forgotten key. FontListParams differs: there the key is simply
  // omitted to list.
  static constexpr auto fields = std::make_tuple(
      required_field("query", &R::query,
                     "Case-insensitive substring matched against application names and\ncomments; "
                     "an empty string lists every installed application."));
};
// `desktopId` and `path` have the same keys in ShortcutAddParams, so a found application can be
// pinned by copying one of them over. Copy only one, since shortcut_add takes exactly one source.
// Which one is present depends on the platform.
template <>
struct RecordTraits<mcp::AppInfoOut> {
  using R = mcp::AppInfoOut;
  static constexpr std::string_view name = "AppInfoOut";
  static constexpr std::string_view doc =
      "One installed application (no icon data — the shell fetches icons).";
  static constexpr auto fields = std::make_tuple(
      field("desktopId", &R::desktop_id,
            "XDG desktop-file id, usable as `shortcut_add` source on Linux.", Omit::kWhenUnset),
      field("path", &R::path,
            "Absolute native application/link path, usable as `shortcut_add` source on "
            "Windows/macOS.",
            Omit::kWhenUnset),
      required_field("name", &R::name), field("comment", &R::comment, {}, Omit::kWhenUnset));
};
template <>
struct RecordTraits<mcp::AppSearchResult> {
  using R = mcp::AppSearchResult;
  static constexpr std::string_view name = "AppSearchResult";
  static constexpr std::string_view doc = {};
  static constexpr auto fields = std::make_tuple(required_field("apps", &R::apps));
};
// desktopId, path, url and special mirror the four sources of ShortcutAddParams, and the one that
// is present tells the kind of pin. `separator` is required and not dropped when false, so it can
// be read directly. `id` is the value that ShortcutIdParams expects.
template <>
struct RecordTraits<mcp::PinnedShortcutOut> {
  using R = mcp::PinnedShortcutOut;
  static constexpr std::string_view name = "PinnedShortcutOut";
  static constexpr std::string_view doc =
      "One pinned shortcut, resolved for listing. Icon bytes are deliberately\n"
      "omitted (they are large base64 blobs); `icon_resolved` tells whether the\n"
      "shell will show a real icon or an initial-letter tile.";
  static constexpr auto fields = std::make_tuple(
      required_field("id", &R::id), required_field("label", &R::label),
      field("desktopId", &R::desktop_id, {}, Omit::kWhenUnset),
      field("path", &R::path, "Set for an absolute file/folder path pin.", Omit::kWhenUnset),
      field("url", &R::url, "Set for website pins: the URL that opens in the system browser.",
            Omit::kWhenUnset),
      field("special", &R::special, "Set for curated system-item pins.", Omit::kWhenUnset),
      required_field("iconResolved", &R::icon_resolved),
      required_field("separator", &R::separator));
};
template <>
struct RecordTraits<mcp::ShortcutListResult> {
  using R = mcp::ShortcutListResult;
  static constexpr std::string_view name = "ShortcutListResult";
  static constexpr std::string_view doc = {};
  static constexpr auto fields = std::make_tuple(required_field("pinned", &R::pinned));
};
// All seven keys are optional in the table, so {} decodes. The rule of exactly one source among
// desktopId, path, url and special, or none for a separator, cannot be expressed by the field list
// and has to be checked on the decoded record.
template <>
struct RecordTraits<mcp::ShortcutAddParams> : McpParams {
  using R = mcp::ShortcutAddParams;
  static constexpr std::string_view name = "ShortcutAddParams";
  static constexpr std::string_view doc = {};
  static constexpr auto fields = std::make_tuple(
      field("desktopId", &R::desktop_id,
            "XDG desktop-file id from `app_search` (exactly one source; omit for a separator).",
            Omit::kWhenUnset),
      field("path", &R::path, "Absolute path to an existing file or folder (exactly one source).",
            Omit::kWhenUnset),
      field("url", &R::url,
            "http(s) website URL, e.g. \"https://example.com/\" (exactly one source).",
            Omit::kWhenUnset),
      field("special", &R::special,
            "Curated system item (`computer` or `trash`; exactly one source).", Omit::kWhenUnset),
      field("label", &R::label,
            "Display label; defaults to the app/path/system-item name or website host.",
            Omit::kWhenUnset),
      field("index", &R::index, "Insert position among the pinned shortcuts; appends when omitted.",
            Omit::kWhenUnset),
      field("separator", &R::separator,
            "Add a visual separator instead of a launchable shortcut."));
};

// --- UI kit and guide ----------------------------------------------------------------

template <>
struct RecordTraits<mcp::UiKitParams> {
  using R = mcp::UiKitParams;
  // Without McpParams as its base, this record treats a misspelled key as an error: {"section":
  // "forms"} is refused, where passing over the key would have turned it into a request for the
  // index.
  static constexpr std::string_view name = "UiKitParams";
  static constexpr std::string_view doc = {};
  static constexpr bool closed_schema = true;  // unknown keys are refused, also when decoding
  // The two keys are alternatives: neither gives the index, `sections` gives the named parts, and
  // `classes` looks up exact names. Both are optional to the table, which has no way to say that
  // they exclude each other, so that rule stands in the texts alone.
  static constexpr auto fields = std::make_tuple(
      field("sections", &R::sections,
            "One to four sections to return in full: `bestPractices`,\n`coverLayouts`, `snippets`, "
            "`behaviour`, `conventions`, `sanitizer`,\n`media`, `formContract`, `branding`, "
            "`renderTargets`, `tileChrome`,\n`charts`, `icons`, `tokens`, `classes` (every class), "
            "`all`, or a\nclass category: `actions`, `forms`, `data`, `content`, "
            "`layout`,\n`overlays`, `feedback`, `disclosure`. Omit both parameters for the\nindex; "
            "omit this one when using `classes`.",
            Omit::kWhenUnset),
      field("classes", &R::classes,
            "Exact class names to return, e.g. `[\"kv-section\", \"kv-table\"]`.\nOmit `sections` "
            "when using this targeted lookup; unknown names fail\ninstead of silently returning an "
            "incomplete result.",
            Omit::kWhenUnset));
};
// Only `version` is required. The other keys come and go with the request, and Omit::kWhenUnset
// keeps unset ones out of the reply. The texts of designRules and tileSizing promise them in every
// reply although they are optional here, so code that fills the record has to set both itself.
template <>
struct RecordTraits<mcp::UiKitResult> {
  using R = mcp::UiKitResult;
  static constexpr std::string_view name = "UiKitResult";
  static constexpr std::string_view doc =
      "The plugin UI kit contract; sections outside the requested set are\nomitted.";
  // Some keys change their depth with the request. `behaviour` holds one line per hook under `all`
  // and the full entries under its own name, and `coverLayouts` likewise has an index form and a
  // full form. A reader has to go by what was asked, not by the presence of the key.
  static constexpr auto fields = std::make_tuple(
      required_field("version", &R::version, "Contract version."),
      field("sections", &R::sections,
            "The map of the contract: one line per section and category plus the\nsnippet names. "
            "Only in the parameterless index reply.",
            Omit::kWhenUnset),
      field("designRules", &R::design_rules,
            "Shared design rules for compact plugin panels, including ~340px flyouts.\nAlways "
            "included, whatever section was requested.",
            Omit::kWhenUnset),
      field("bestPractices", &R::best_practices,
            "Practical design workflow and review checklist. Included with `all`\nand when "
            "`bestPractices` is requested.",
            Omit::kWhenUnset),
      field("tokens", &R::tokens,
            "Live-resolved tokens of the ACTIVE theme (`--kv-*` custom properties).",
            Omit::kWhenUnset),
      field("tokenContract", &R::token_contract,
            "Where the machine-readable token/theme/config contract lives\n(theme_get). A pointer, "
            "included with the `tokens` section.",
            Omit::kWhenUnset),
      field("classes", &R::classes,
            "The kv-* kit classes with purpose, example markup and category:\nkorvel's own core "
            "vocabulary for `all`, every class for `classes`,\none category's slice for a category "
            "section.",
            Omit::kWhenUnset),
      field("classCategories", &R::class_categories,
            "What each class category holds and how to fetch it — the index to\nthe classes `all` "
            "does not include.",
            Omit::kWhenUnset),
      field("behaviour", &R::behaviour,
            "The markup hooks the shell implements. `all` carries the index (one\nline per hook); "
            "`behaviour` carries the full entries with examples.",
            Omit::kWhenUnset),
      field("coverLayouts", &R::cover_layouts,
            "The nine named tile cover recipes. Every reply carries the index\n(one line per "
            "layout); `coverLayouts` carries the full entries with\nmarkup, animation and sizing "
            "notes.",
            Omit::kWhenUnset),
      field("icons", &R::icons, "Icon names usable via `data-lucide`.", Omit::kWhenUnset),
      field("iconsUsage", &R::icons_usage, {}, Omit::kWhenUnset),
      field("charts", &R::charts, "The `data-chart` conventions (donut, sparkline).",
            Omit::kWhenUnset),
      field("sanitizer", &R::sanitizer, "What the HTML sanitizer keeps and drops.",
            Omit::kWhenUnset),
      field("media", &R::media, "Images, videos, links: allowed URLs/attributes and media classes.",
            Omit::kWhenUnset),
      field("formContract", &R::form_contract, "How `data-field` form values reach the plugin.",
            Omit::kWhenUnset),
      field("branding", &R::branding, "Per-tile accent branding via the manifest.",
            Omit::kWhenUnset),
      field("conventions", &R::conventions,
            "Shell-enhanced data attributes (`data-marquee`, `data-badge`).", Omit::kWhenUnset),
      field("renderTargets", &R::render_targets,
            "Valid `ui.render` targets including proactive popups.", Omit::kWhenUnset),
      field("tileChrome", &R::tile_chrome, "Global and per-tile tile chrome rules.",
            Omit::kWhenUnset),
      field("tileSizing", &R::tile_sizing,
            "How to keep a bar tile a stable, hugging width, and the height budget\nit has. Always "
            "included: `designRules` points at it, and it is the\nmost concrete layout guidance in "
            "the contract.",
            Omit::kWhenUnset),
      field("snippets", &R::snippets, "Copy-paste flyout skeletons.", Omit::kWhenUnset));
};
// Unlike UiKitParams, this record passes over unknown keys, so {"sections": "sdk"} is read as no
// section at all and brings the START document. Of the section words, `start` and `all` are the
// two that name no key of GuideResult.
template <>
struct RecordTraits<mcp::GuideParams> : McpParams {
  using R = mcp::GuideParams;
  static constexpr std::string_view name = "GuideParams";
  static constexpr std::string_view doc = "Which part of the plugin authoring guide to return.";
  static constexpr auto fields = std::make_tuple(
      field("section", &R::section,
            "Omit for the START document (`start`). One reference block instead:\n`manifest` "
            "(incl. the generated JSON Schema), `sdk`, `storage`,\n`lifecycle`, `debugging`, "
            "`template` (a complete multi-file plugin in\nwrite order), `publishing` (plugins and "
            "themes), `capabilities` (the index alone), or `all`.",
            Omit::kWhenUnset));
};
// The section asked for decides which keys are set. By these texts, `storage` brings version,
// goldenPath and storage, while Start brings terms, style, sections and capabilities beside the
// first two. `sections` belongs to Start only and is not part of `all`.
template <>
struct RecordTraits<mcp::GuideResult> {
  using R = mcp::GuideResult;
  static constexpr std::string_view name = "GuideResult";
  static constexpr std::string_view doc =
      "The plugin authoring contract: how to write, start and debug a plugin.";
  // The member is called `template_` because `template` is a C++ keyword; the key that agents see
  // stays `template`. The key string and the member name are independent, so neither has to follow
  // the other.
  static constexpr auto fields = std::make_tuple(
      required_field("version", &R::version, "Guide version."),
      field("goldenPath", &R::golden_path,
            "The ordered steps from nothing to a finished plugin, each with its\ncompletion "
            "criterion and reference calls. Always included.",
            Omit::kWhenUnset),
      field("terms", &R::terms,
            "The words the steps and the tool replies use (surface, sibling, clean\nstart, "
            "photograph, cover), defined once. Start and `all`.",
            Omit::kWhenUnset),
      field("style", &R::style,
            "The markup rules in brief: they decide what the HTML looks like, so\nthey arrive "
            "before the API. Start and `all`.",
            Omit::kWhenUnset),
      field("sections", &R::sections, "What each `section` discloses. Start only.",
            Omit::kWhenUnset),
      field("capabilities", &R::capabilities,
            "Host techniques and targeted follow-up calls, independent of installed\nplugins, with "
            "the live services/providers sent at initialize. Start,\n`capabilities` and `all`.",
            Omit::kWhenUnset),
      field("manifest", &R::manifest,
            "Manifest fields, validation rules, and the python PEP 723 header.", Omit::kWhenUnset),
      field("manifestSchema", &R::manifest_schema,
            "JSON Schema generated from the manifest struct the core parses.", Omit::kWhenUnset),
      field("sdk", &R::sdk, "The Python SDK surface, member by member.", Omit::kWhenUnset),
      field("storage", &R::storage,
            "Where and how a plugin persists things: the data directory, SQLite,\natomic writes, "
            "serving cached data during a refresh, and networking.",
            Omit::kWhenUnset),
      field("lifecycle", &R::lifecycle,
            "Startup order, the shared handler lock, error and shutdown behaviour.",
            Omit::kWhenUnset),
      field("debugging", &R::debugging, "Where to look when a plugin misbehaves.",
            Omit::kWhenUnset),
      field("publishing", &R::publishing,
            "Optional public sharing and the existing GitHub/Zorevovar Uvevu workflow\nfor both "
            "plugins and themes. Included with `publishing` and `all`.",
            Omit::kWhenUnset),
      field("template", &R::template_,
            "A complete, runnable multi-file plugin as `files` in write order, plus\na `note` on "
            "copying it.",
            Omit::kWhenUnset));
};

// --- capture -------------------------------------------------------------------------

template <>
struct RecordTraits<mcp::BarScreenshotParams> : McpParams {
  using R = mcp::BarScreenshotParams;
  static constexpr std::string_view name = "BarScreenshotParams";
  static constexpr std::string_view doc = {};
  // `target` takes several forms: a tile id starting with `plugin:`, `shortcut:` with a pin id, or
  // a fixed word for an open surface. A surface has to be open first, so an agent sends
  // open_flyout with a tile id through BarUiStateParams and then shoots `flyout`. The range of
  // `scale` is stated in the text and not checked by the table.
  static constexpr auto fields = std::make_tuple(
      field("target", &R::target,
            "What to shoot. Omit for the whole bar. A namespaced tile id from\n`bar_get_state` "
            "(`plugin:<pluginId>:<tileId>`), `shortcut:<id>`, or\nan open surface: `flyout`, "
            "`overlay` (secondary solo row), `settings`, `popup`.",
            Omit::kWhenUnset),
      field("scale", &R::scale, "Magnification, 1-4. Small tiles are easier to judge at 2-3.",
            Omit::kWhenUnset));
};
// `tileId` and `group` each belong to one action, open_flyout and open_settings. The table can
// only mark them as optional, since it has no way to tie a key to the value of another. {"action":
// "open_flyout"} therefore decodes, and the missing tile has to be caught afterwards.
template <>
struct RecordTraits<mcp::BarUiStateParams> : McpParams {
  using R = mcp::BarUiStateParams;
  static constexpr std::string_view name = "BarUiStateParams";
  static constexpr std::string_view doc = {};
  static constexpr auto fields = std::make_tuple(
      required_field("action", &R::action,
                     "`open_flyout` (needs `tileId`), `close_flyout`, "
                     "`open_overlay`,\n`close_overlay`, `open_settings`, `close_settings`."),
      field("tileId", &R::tile_id, "The tile whose flyout to open, e.g. `plugin:weather:current`.",
            Omit::kWhenUnset),
      field("group", &R::group,
            "For `open_settings`: `bar/layout`, `bar/behavior`, `bar/themes`, "
            "`bar/colors`,\n`bar/appearance`, `bar/community`, `shortcuts`, `plugins`, "
            "`plugins/store`,\n`plugins/detail/<id>`, or `system/general`, `system/audio`, "
            "`system/advanced`,\n`system/about`, `system/legal`. Legacy group IDs remain accepted. "
            "Default `bar`.",
            Omit::kWhenUnset));
};

// --- store ---------------------------------------------------------------------------

template <>
struct RecordTraits<mcp::StoreDetailParams> : McpParams {
  using R = mcp::StoreDetailParams;
  static constexpr std::string_view name = "StoreDetailParams";
  static constexpr std::string_view doc = {};
  // An id alone does not select a listing: `kind` is required beside it. Both values are meant to
  // be taken from the overview and not made up.
  static constexpr auto fields =
      std::make_tuple(required_field("kind", &R::kind),
                      required_field("id", &R::id, "The listed id, as `store_overview` shows it."));
};
// `expectedVersion` ties the install to what the agent saw. If the overview showed 1.2.0 and the
// listing has since moved to 1.3.0, the call is refused, and the overview has to be read again
// before a new attempt. `confirmModified` is the explicit consent to replace a copy that was
// edited locally.
template <>
struct RecordTraits<mcp::StoreInstallPluginParams> : McpParams {
  using R = mcp::StoreInstallPluginParams;
  static constexpr std::string_view name = "StoreInstallPluginParams";
  static constexpr std::string_view doc = {};
  static constexpr auto fields =
      std::make_tuple(required_field("id", &R::id, "The listed plugin id."),
                      required_field("expectedVersion", &R::expected_version,
                                     "The version `store_overview` showed; a listing that moved "
                                     "since is\nrefused so nothing installs unseen."),
                      field("confirmModified", &R::confirm_modified,
                            "Replace a locally edited copy (a backup is kept either way)."));
};
// Listings are picked by `name` here and by `id` for plugins. `expectedVersion` is required as in
// the plugin install, but there is no key to confirm the replacement of an edited copy.
template <>
struct RecordTraits<mcp::StoreInstallThemeParams> : McpParams {
  using R = mcp::StoreInstallThemeParams;
  static constexpr std::string_view name = "StoreInstallThemeParams";
  static constexpr std::string_view doc = {};
  static constexpr auto fields =
      std::make_tuple(required_field("name", &R::name, "The listed theme name."),
                      required_field("expectedVersion", &R::expected_version));
};
// The announced name drops the `Out` of the struct. As in ReloadOutcomeOut, `status` has to be
// read together with `settled`: with settled false the plugin is still starting, so the status is
// not the final answer.
template <>
struct RecordTraits<mcp::InstallOutcomeOut> {
  using R = mcp::InstallOutcomeOut;
  static constexpr std::string_view name = "InstallOutcome";
  static constexpr std::string_view doc = {};
  static constexpr bool schema_defaults = false;
  // replacedVersion, error and backup are optional but carry no Omit::kWhenUnset, unlike the
  // optional keys of ReloadOutcomeOut, so this table does not ask for them to be dropped when
  // unset. Copying a field line from one table to another carries that choice along.
  static constexpr auto fields =
      std::make_tuple(required_field("id", &R::id), required_field("version", &R::version),
                      field("replacedVersion", &R::replaced_version),
                      required_field("status", &R::status), field("error", &R::error),
                      required_field("settled", &R::settled,
                                     "A terminal status arrived within the wait; `false` means the "
                                     "plugin\nis still starting."),
                      field("backup", &R::backup));
};
// Has neither `status` nor `settled`, so the reply reports no start to wait for. Installing and
// activating are separate matters: `active` is false when another theme is in use, and the new one
// then has to be activated before it shows.
template <>
struct RecordTraits<mcp::ThemeInstallOutcomeOut> {
  using R = mcp::ThemeInstallOutcomeOut;
  static constexpr std::string_view name = "ThemeInstallOutcome";
  static constexpr std::string_view doc = {};
  static constexpr auto fields = std::make_tuple(
      required_field("name", &R::name), required_field("version", &R::version),
      required_field("path", &R::path),
      required_field("active", &R::active, "The installed theme is the active one."));
};

}  // namespace korvel::json
