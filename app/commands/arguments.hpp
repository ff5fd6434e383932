// The argument records of the page commands, one per command that takes arguments, with
// the JSON keys the pages send. Records of other parts (a bar reply, a measure) are carried
// as JSON here and read by the command's body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/platform/input_shape.hpp"
#include "core/json/record.hpp"
#include "core/json/value.hpp"

namespace korvel::commands {

// What a settings file panel is for.
enum class FilePurpose : unsigned char { kThemeImport, kThemeSave, kPluginZip };
// Enumerators travel as strings, so a new one in any of these enums also needs its text in the
// matching EnumTraits at the end.
enum class FontSourceArg : unsigned char { kSystem, kGoogle };
enum class SpecialShortcut : unsigned char { kComputer, kTrash };
enum class BarEdge : unsigned char { kTop, kBottom };
enum class StoreKind : unsigned char { kPlugin, kTheme };

namespace args {

struct Name {
  std::string name;
};
struct Id {
  std::string id;
};
struct PluginId {
  std::string plugin_id;
};
// A JavaScript number holds whole numbers exactly only up to 2^53, so a page cannot send the full
// 64-bit range as a plain number.
struct Generation {
  std::uint64_t generation = 0;
};
// Uses the same key as Generation, but the optional keeps a call without a generation apart from
// one that sends 0.
struct OptionalGeneration {
  std::optional<std::uint64_t> generation;
};
struct Measure {
  json::Value measure;
};
struct Path {
  std::string path;
};
struct ExpectedVersion {
  std::string expected_version;
};
struct Query {
  std::optional<std::string> query;
};
struct BarReply {
  json::Value reply;
};
struct ChooseFile {
  // The empty braces start it at the first enumerator, kThemeImport, so a fresh record never holds
  // an indeterminate value.
  FilePurpose purpose{};
  std::optional<std::string> suggested;
};
struct ExportTheme {
  std::string name;
  std::optional<std::string> directory;
};
// Each filter is optional, so one that was not given differs from a false, a 0 or an empty text
// that was sent.
struct FontList {
  std::optional<std::string> query;
  std::optional<FontSourceArg> source;
  std::optional<bool> monospaced;
  std::optional<std::uint32_t> limit;
};
// The type allows both members, one or neither; the command has to settle which one counts.
struct AppIcon {
  std::optional<std::string> desktop_id;
  std::optional<std::string> path;
};
struct ImportTheme {
  std::string path;
  // Starts as false, so a record that nobody filled in does not ask for a replacement.
  bool overwrite = false;
};
struct InstallPluginZip {
  std::string path;
  // Held as plain text: the type says nothing about its length or digits, so a comparison must
  // cope with any string.
  std::string archive_sha256;
  std::optional<std::string> previous_digest;
};
struct OpenContextMenu {
  // The entries stay JSON, so one with the wrong shape shows up only when the command reads it,
  // not when this record is filled.
  std::vector<json::Value> items;
  json::Value anchor;
  bool keep_flyout = false;
};
struct OpenFlyout {
  std::string tile_id;
  std::string mode;
  // A nested object, read through the RecordTraits of PageRect further down.
  platform::PageRect trigger;
};
struct Group {
  std::string group;
};
struct OpenTooltip {
  std::string text;
  platform::PageRect trigger;
};
struct Url {
  std::string url;
};
struct PinFlyout {
  std::uint64_t generation = 0;
  bool replace_content = false;
};
// Every member is optional and nothing here ties them together, so the command must cope with any
// mix, including none at all. An optional index keeps position 0 apart from no position given.
struct PinShortcut {
  std::optional<std::string> desktop_id;
  std::optional<std::string> path;
  std::optional<std::string> url;
  std::optional<std::string> label;
  std::optional<std::uint32_t> index;
  std::optional<bool> separator;
};
struct PinSpecial {
  // Value-initialized, so it starts as kComputer and not as an indeterminate value.
  SpecialShortcut special{};
};
struct PluginAction {
  std::string plugin_id;
  std::string tile_id;
  std::string action;
  // An optional around a JSON value, so an action without a value can be told from one that
  // carries it.
  std::optional<json::Value> value;
  std::optional<std::uint64_t> popup_instance_id;
};
struct MarkupChecked {
  std::string plugin_id;
  std::string tile_id;
  std::uint64_t generation = 0;
};
struct PopupEvent {
  std::uint64_t instance_id = 0;
  // Plain text and not an enum, so an unknown word gets through the record and is left for the
  // command to handle.
  std::string state;
};
struct SaveTheme {
  std::string name;
  bool overwrite = false;
};
// Repeats the members of SaveTheme and adds path. The two are unrelated types, so a change to one
// does not reach the other.
struct SaveThemeCopy {
  std::string name;
  bool overwrite = false;
  std::string path;
};
struct Enabled {
  bool enabled = false;
};
struct BarGeometry {
  // Starts as kTop, the first enumerator.
  BarEdge position{};
  platform::PageRect rect;
  json::Value surface;
};
// The durations and heights are unsigned, so a negative number has no place in them.
struct BarRevealed {
  bool revealed = false;
  std::uint32_t duration_ms = 0;
  std::uint32_t visible_height = 0;
};
struct InputShape {
  // May be empty, and the record sets no upper count.
  std::vector<platform::PageRect> rects;
};
struct OverlayPointer {
  bool inside = false;
};
struct Notice {
  std::string key;
  std::uint32_t ttl_ms = 0;
};
struct StoreDetail {
  StoreKind kind{};
  std::string id;
};
struct StoreInstallPlugin {
  std::string id;
  std::string expected_version;
  // Starts as false, so the consent has to be sent and is not assumed.
  bool confirm_modified = false;
};
// A theme is picked by name here, where StoreInstallPlugin uses an id.
struct StoreInstallTheme {
  std::string name;
  std::string expected_version;
};
struct StoreThemePreview {
  std::string name;
  std::string expected_commit;
};
struct SurfaceReady {
  // 0 is not a usable ratio, so it can only come from a record that was not filled in or from a
  // bad message.
  double device_pixel_ratio = 0;
};
struct UiLog {
  // Free text as far as this record goes; mapping it to a log level is left to the command.
  std::string level;
  std::string message;
  std::optional<json::Value> fields;
  std::optional<std::string> plugin_id;
};
struct UpdateConfig {
  std::string path;
  // Can hold any JSON type, so checking it against the setting at path is left to the command.
  json::Value value;
};
struct WriteThemeCopy {
  std::string path;
  std::string document;
};

}  // namespace args
}  // namespace korvel::commands

namespace korvel::json {

// Describes one argument record to the JSON reader by specializing RecordTraits for it.
// KORVEL_ARGS(Id, KORVEL_ARG("id", id)) gives the name "Id" and a tuple with the single entry
// json::field("id", &R::id), where R is commands::args::Id. The closing semicolon is left to each
// use. A record without such a line has no description here, and a member left out of the line is
// not read from the JSON.
#define KORVEL_ARGS(Type, ...)                                   \
  template <>                                                    \
  struct RecordTraits<commands::args::Type> {                    \
    using R = commands::args::Type;                              \
    static constexpr std::string_view name = #Type;              \
    static constexpr auto fields = std::make_tuple(__VA_ARGS__); \
  }
// R is the alias declared inside the specialization, so this works only within KORVEL_ARGS.
#define KORVEL_ARG(key, member) json::field(key, &R::member)

// The string is the key as the pages send it, in camel case, and the second part is the C++
// member. A member can be renamed here alone, but a changed key must change in the pages as well.
KORVEL_ARGS(Name, KORVEL_ARG("name", name));
KORVEL_ARGS(Id, KORVEL_ARG("id", id));
KORVEL_ARGS(PluginId, KORVEL_ARG("pluginId", plugin_id));
KORVEL_ARGS(Generation, KORVEL_ARG("generation", generation));
// A type of its own is needed although the key is the same as above, since the member's type
// decides whether the value is optional.
KORVEL_ARGS(OptionalGeneration, KORVEL_ARG("generation", generation));
KORVEL_ARGS(Measure, KORVEL_ARG("measure", measure));
KORVEL_ARGS(Path, KORVEL_ARG("path", path));
KORVEL_ARGS(ExpectedVersion, KORVEL_ARG("expectedVersion", expected_version));
KORVEL_ARGS(Query, KORVEL_ARG("query", query));
KORVEL_ARGS(BarReply, KORVEL_ARG("reply", reply));
KORVEL_ARGS(ChooseFile, KORVEL_ARG("purpose", purpose), KORVEL_ARG("suggested", suggested));
KORVEL_ARGS(ExportTheme, KORVEL_ARG("name", name), KORVEL_ARG("directory", directory));
KORVEL_ARGS(FontList, KORVEL_ARG("query", query), KORVEL_ARG("source", source),
            KORVEL_ARG("monospaced", monospaced), KORVEL_ARG("limit", limit));
KORVEL_ARGS(AppIcon, KORVEL_ARG("desktopId", desktop_id), KORVEL_ARG("path", path));
KORVEL_ARGS(ImportTheme, KORVEL_ARG("path", path), KORVEL_ARG("overwrite", overwrite));
KORVEL_ARGS(InstallPluginZip, KORVEL_ARG("path", path), KORVEL_ARG("archiveSha256", archive_sha256),
            KORVEL_ARG("previousDigest", previous_digest));
KORVEL_ARGS(OpenContextMenu, KORVEL_ARG("items", items), KORVEL_ARG("anchor", anchor),
            KORVEL_ARG("keepFlyout", keep_flyout));
KORVEL_ARGS(OpenFlyout, KORVEL_ARG("tileId", tile_id), KORVEL_ARG("mode", mode),
            KORVEL_ARG("trigger", trigger));
KORVEL_ARGS(Group, KORVEL_ARG("group", group));
KORVEL_ARGS(OpenTooltip, KORVEL_ARG("text", text), KORVEL_ARG("trigger", trigger));
KORVEL_ARGS(Url, KORVEL_ARG("url", url));
KORVEL_ARGS(PinFlyout, KORVEL_ARG("generation", generation),
            KORVEL_ARG("replaceContent", replace_content));
KORVEL_ARGS(PinShortcut, KORVEL_ARG("desktopId", desktop_id), KORVEL_ARG("path", path),
            KORVEL_ARG("url", url), KORVEL_ARG("label", label), KORVEL_ARG("index", index),
            KORVEL_ARG("separator", separator));
// The string for an enum member is looked up in the EnumTraits below, not in this line.
KORVEL_ARGS(PinSpecial, KORVEL_ARG("special", special));
KORVEL_ARGS(PluginAction, KORVEL_ARG("pluginId", plugin_id), KORVEL_ARG("tileId", tile_id),
            KORVEL_ARG("action", action), KORVEL_ARG("value", value),
            KORVEL_ARG("popupInstanceId", popup_instance_id));
KORVEL_ARGS(MarkupChecked, KORVEL_ARG("pluginId", plugin_id), KORVEL_ARG("tileId", tile_id),
            KORVEL_ARG("generation", generation));
KORVEL_ARGS(PopupEvent, KORVEL_ARG("instanceId", instance_id), KORVEL_ARG("state", state));
KORVEL_ARGS(SaveTheme, KORVEL_ARG("name", name), KORVEL_ARG("overwrite", overwrite));
KORVEL_ARGS(SaveThemeCopy, KORVEL_ARG("name", name), KORVEL_ARG("overwrite", overwrite),
            KORVEL_ARG("path", path));
KORVEL_ARGS(Enabled, KORVEL_ARG("enabled", enabled));
KORVEL_ARGS(BarGeometry, KORVEL_ARG("position", position), KORVEL_ARG("rect", rect),
            KORVEL_ARG("surface", surface));
KORVEL_ARGS(BarRevealed, KORVEL_ARG("revealed", revealed), KORVEL_ARG("durationMs", duration_ms),
            KORVEL_ARG("visibleHeight", visible_height));
KORVEL_ARGS(InputShape, KORVEL_ARG("rects", rects));
KORVEL_ARGS(OverlayPointer, KORVEL_ARG("inside", inside));
KORVEL_ARGS(Notice, KORVEL_ARG("key", key), KORVEL_ARG("ttlMs", ttl_ms));
KORVEL_ARGS(StoreDetail, KORVEL_ARG("kind", kind), KORVEL_ARG("id", id));
KORVEL_ARGS(StoreInstallPlugin, KORVEL_ARG("id", id),
            KORVEL_ARG("expectedVersion", expected_version),
            KORVEL_ARG("confirmModified", confirm_modified));
KORVEL_ARGS(StoreInstallTheme, KORVEL_ARG("name", name),
            KORVEL_ARG("expectedVersion", expected_version));
KORVEL_ARGS(StoreThemePreview, KORVEL_ARG("name", name),
            KORVEL_ARG("expectedCommit", expected_commit));
KORVEL_ARGS(SurfaceReady, KORVEL_ARG("devicePixelRatio", device_pixel_ratio));
KORVEL_ARGS(UiLog, KORVEL_ARG("level", level), KORVEL_ARG("message", message),
            KORVEL_ARG("fields", fields), KORVEL_ARG("pluginId", plugin_id));
KORVEL_ARGS(UpdateConfig, KORVEL_ARG("path", path), KORVEL_ARG("value", value));
KORVEL_ARGS(WriteThemeCopy, KORVEL_ARG("path", path), KORVEL_ARG("document", document));

#undef KORVEL_ARG
#undef KORVEL_ARGS

// A rectangle of whole CSS pixels: {x, y, w, h}, the size not negative.
template <>
struct RecordTraits<platform::PageRect> {
  // Written out by hand, as KORVEL_ARGS only reaches types in commands::args. It uses
  // required_field where the records above use json::field, as a rectangle lacking a side has no
  // meaning.
  static constexpr std::string_view name = "Rect";
  static constexpr auto fields = std::make_tuple(
      required_field("x", &platform::PageRect::x), required_field("y", &platform::PageRect::y),
      required_field("w", &platform::PageRect::w), required_field("h", &platform::PageRect::h));
};

template <>
struct EnumTraits<commands::FilePurpose> {
  static constexpr std::string_view name = "FilePurpose";
  // Each pair ties an enumerator to the string that stands for it in JSON. The C++ name can change
  // alone; the string is shared with the pages.
  static constexpr EnumValue<commands::FilePurpose> values[] = {
      {commands::FilePurpose::kThemeImport, "themeImport"},
      {commands::FilePurpose::kThemeSave, "themeSave"},
      {commands::FilePurpose::kPluginZip, "pluginZip"}};
};
template <>
struct EnumTraits<commands::FontSourceArg> {
  // The name drops the Arg of the C++ type; the two need not match, since the name is only text.
  static constexpr std::string_view name = "FontSource";
  static constexpr EnumValue<commands::FontSourceArg> values[] = {
      {commands::FontSourceArg::kSystem, "system"}, {commands::FontSourceArg::kGoogle, "google"}};
};
template <>
struct EnumTraits<commands::SpecialShortcut> {
  static constexpr std::string_view name = "SpecialShortcut";
  static constexpr EnumValue<commands::SpecialShortcut> values[] = {
      {commands::SpecialShortcut::kComputer, "computer"},
      {commands::SpecialShortcut::kTrash, "trash"}};
};
template <>
struct EnumTraits<commands::BarEdge> {
  static constexpr std::string_view name = "BarEdge";
  // Both enumerators must be listed, as one without a pair would have no string to arrive by.
  static constexpr EnumValue<commands::BarEdge> values[] = {{commands::BarEdge::kTop, "top"},
                                                            {commands::BarEdge::kBottom, "bottom"}};
};
template <>
struct EnumTraits<commands::StoreKind> {
  static constexpr std::string_view name = "StoreKind";
  static constexpr EnumValue<commands::StoreKind> values[] = {
      {commands::StoreKind::kPlugin, "plugin"}, {commands::StoreKind::kTheme, "theme"}};
};

}  // namespace korvel::json
