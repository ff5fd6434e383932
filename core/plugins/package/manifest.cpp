/*
 * Turns manifest text into a checked PluginManifest with warnings, or into a ManifestError.
 * parse_manifest drives the steps: the text becomes a node tree, decode_root sorts the root
 * members into a RawManifest, read_tile converts the tiles one by one, and the rules for the
 * manifest as a whole are checked last. A bad required root field ends the parse, while an
 * unusable optional value or tile only costs a warning. The raw record points into the node tree,
 * so the tree has to stay alive until the tiles are read.
 */
#include "core/plugins/package/manifest.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/json_string.hpp"
#include "core/config/value_tree.hpp"
#include "core/json/document.hpp"
#include "core/json/messages.hpp"
#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/plugins/package/manifest_tables.hpp"
#include "core/plugins/package/quoted.hpp"
#include "core/theme_contract/validate.hpp"

namespace korvel::plugins {

using Json = nlohmann::json;

std::string_view runtime_name(PluginRuntime runtime) {
  return runtime == PluginRuntime::kExec ? "exec" : "python";
}

std::string_view tile_scale_name(TileScale scale) {
  switch (scale) {
    case TileScale::kS: return "s";
    case TileScale::kM: return "m";
    case TileScale::kL: return "l";
  }
  // Reached only by a value outside the enumeration, which is then named like the default step.
  return "m";
}

bool is_safe_tile_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    // Plain range checks do not depend on the locale, and they refuse every byte of a non-ASCII
    // character, so the size in bytes is also the number of characters.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

nlohmann::ordered_json tile_def_json(const PluginTileDef& tile) {
  using nlohmann::ordered_json;
  // An unset optional becomes JSON null, so the set of keys is the same for every tile.
  auto text = [](const std::optional<std::string>& v) {
    return v ? ordered_json(*v) : ordered_json();
  };
  ordered_json out = ordered_json::object();
  out["id"] = tile.id;
  out["name"] = tile.name;
  out["hasFlyout"] = tile.has_flyout;
  out["tile"] = tile.tile ? ordered_json(tile.tile == config::TileChrome::kFlat ? "flat" : "card")
                          : ordered_json();
  out["tileScale"] = tile.tile_scale ? ordered_json(std::string(tile_scale_name(*tile.tile_scale)))
                                     : ordered_json();
  out["iconSvg"] = text(tile.icon_svg);
  out["usePluginIcon"] = tile.use_plugin_icon;
  out["accent"] = text(tile.accent);
  out["accent2"] = text(tile.accent2);
  out["accentFg"] = text(tile.accent_fg);
  return out;
}

namespace {

// The path as UTF-8 text with invalid bytes replaced.
std::string display_path(const std::filesystem::path& path) {
  const auto& raw = path.native();
  if (base::is_valid_utf8(raw)) return raw;
  std::string literal;
  // Writing the path as a JSON string replaces the invalid bytes; parsing that literal again takes
  // off the quotes and escapes it added.
  base::append_json_string(literal, raw);
  return Json::parse(literal).get<std::string>();
}

constexpr std::size_t kMaxIconSvgBytes = 8192;
constexpr std::size_t kMaxAccentBytes = 128;
constexpr std::size_t kMaxPluginIdBytes = 64;

// A root key that is not listed here ends up in the unknown-fields warning. "store" is listed for
// that reason alone: decode_root refuses a second one but otherwise drops its value.
constexpr std::array<std::string_view, 11> kRootKeys = {
    "id",          "name",  "version", "protocolVersion", "runtime", "tiles",
    "description", "entry", "command", "settingsSchema",  "store"};
constexpr std::array<std::string_view, 6> kRequiredRootKeys = {
    "id", "name", "version", "protocolVersion", "runtime", "tiles"};
constexpr std::array<std::string_view, 10> kTileKeys = {
    "id",      "name",          "hasFlyout", "tile",    "tileScale",
    "iconSvg", "usePluginIcon", "accent",    "accent2", "accentFg"};

// The content of the file before the checks.
struct RawManifest {
  std::string id, name, version;
  std::uint32_t protocol_version = 0;
  PluginRuntime runtime = PluginRuntime::kPython;
  // Points into the tree given to decode_root and is valid only as long as that tree. It is set
  // after every successful decode, because "tiles" is required.
  const korvel::json::Node* tiles = nullptr;
  std::map<std::string, Json> optional;  // description, entry, command, settingsSchema
  // Being a map, it lists the names in byte order in the warning, and a repeated unknown key
  // appears once.
  std::map<std::string, Json> unknown;
  std::vector<std::string> settings_order;  // settingsSchema's property names as written
};

// The names in a schema's "properties" object in the order the file writes them (of repeated
// "properties" members the last, as the tree keeps it; a repeated name at its first place).
std::vector<std::string> property_order(const korvel::json::Node& schema) {
  using korvel::json::Kind;
  std::vector<std::string> order;
  if (schema.kind != Kind::kObject) return order;
  const korvel::json::Node* properties = nullptr;
  // The loop runs on after a match so that the last "properties" member wins.
  for (const auto& m : schema.members)
    if (m.key == "properties") properties = &m.value;
  if (!properties || properties->kind != Kind::kObject) return order;
  // Properties written as b, a, b give the order b, a.
  for (const auto& m : properties->members)
    if (std::find(order.begin(), order.end(), m.key) == order.end()) order.push_back(m.key);
  return order;
}

std::unexpected<ManifestError> parse_error(const std::filesystem::path& path, std::string_view text,
                                           const korvel::json::ReadFailure& failure) {
  return std::unexpected(ManifestError{
      ManifestError::Parse{path, korvel::json::message_with_position(text, failure)}});
}

// Takes the members in file order, so the first bad one is the one reported; missing keys are
// looked for only after all present ones have been read. Types are enforced here for the required
// fields alone.
std::expected<RawManifest, korvel::json::ReadFailure> decode_root(const korvel::json::Node& root) {
  using korvel::json::Codec;
  using korvel::json::Kind;
  if (root.kind != Kind::kObject) return korvel::json::fail_type(root, "struct RawPluginManifest");
  RawManifest raw;
  std::set<std::string_view> seen;
  for (const auto& m : root.members) {
    auto known = std::find(kRootKeys.begin(), kRootKeys.end(), m.key);
    if (known == kRootKeys.end()) {
      raw.unknown.insert_or_assign(m.key, korvel::json::to_tree(m.value));
      continue;
    }
    // The set holds views into kRootKeys, not into the parsed text. A repeated known key is an
    // error even for an optional field, whereas a repeated unknown key simply keeps its last
    // value.
    if (!seen.insert(*known).second) {
      return korvel::json::fail_at(korvel::json::duplicate_field(m.key), m.key_end);
    }
    // The branches for tiles, store and the optional fields leave this at its default, which
    // counts as success in the check below.
    korvel::json::TextResult r;
    if (m.key == "id") {
      r = Codec<std::string>::read(m.value, raw.id);
    } else if (m.key == "name") {
      r = Codec<std::string>::read(m.value, raw.name);
    } else if (m.key == "version") {
      r = Codec<std::string>::read(m.value, raw.version);
    } else if (m.key == "protocolVersion") {
      r = Codec<std::uint32_t>::read(m.value, raw.protocol_version);
    } else if (m.key == "runtime") {
      r = Codec<PluginRuntime>::read(m.value, raw.runtime);
    } else if (m.key == "tiles") {
      // Only the array itself is checked here. Its elements wait for read_tile, so that one bad
      // tile is skipped without failing the whole manifest.
      if (m.value.kind != Kind::kArray) return korvel::json::fail_type(m.value, "a sequence");
      raw.tiles = &m.value;
    } else if (m.key != "store") {
      // Kept without a type check, so that a wrong type can become a warning in parse_manifest.
      // The property order has to be taken from the node at this point, because the converted tree
      // sorts its keys.
      raw.optional[m.key] = korvel::json::to_tree(m.value);
      if (m.key == "settingsSchema") raw.settings_order = property_order(m.value);
    }
    if (!r) return std::unexpected(r.error());
  }
  for (auto key : kRequiredRootKeys) {
    // With several keys missing, the first in the order of kRequiredRootKeys is named: a file
    // without "tiles" and "name" is told about "name".
    if (!seen.contains(key)) {
      return korvel::json::fail_at(korvel::json::missing_field(key), root.end - 1);
    }
  }
  return raw;
}

std::string field_list(const std::map<std::string, Json>& unknown) {
  std::string out;
  for (const auto& [key, value] : unknown) {
    if (!out.empty()) out += ", ";
    out += key;
  }
  return out;
}

void ignored(std::vector<std::string>& warnings, std::string_view label,
             std::string_view expected) {
  warnings.push_back(fmt::format("{} was ignored; use {}", label, expected));
}

// Null means that the key is absent, which differs from a key with the JSON value null. The
// pointer is valid as long as the map keeps the entry.
const Json* member(const std::map<std::string, Json>& values, const std::string& key) {
  auto it = values.find(key);
  return it == values.end() ? nullptr : &it->second;
}

// An absent or null value is unset without a warning, a string is taken as it is, even when empty,
// and another type is unset with a warning.
std::optional<std::string> optional_text(const Json* v, std::string_view label,
                                         std::string_view expected,
                                         std::vector<std::string>& warnings) {
  if (!v || v->is_null()) return std::nullopt;
  if (v->is_string()) return v->get<std::string>();
  ignored(warnings, label, expected);
  return std::nullopt;
}

std::optional<bool> optional_bool(const Json* v, std::string_view label,
                                  std::vector<std::string>& warnings) {
  if (!v || v->is_null()) return std::nullopt;
  // Nothing is converted: 1 or "true" is ignored with a warning.
  if (v->is_boolean()) return v->get<bool>();
  ignored(warnings, label, "true or false");
  return std::nullopt;
}

// The enumeration's name as a string, or the one-key object {name: null}.
std::optional<std::string> enum_word(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  // So "m" and {"m": null} both give m, while {"m": 1} gives nothing.
  if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) return v.begin().key();
  return std::nullopt;
}

std::optional<TileScale> tile_scale(const Json* v, std::string_view label,
                                    std::vector<std::string>& warnings) {
  if (!v || v->is_null()) return std::nullopt;
  auto word = enum_word(*v);
  // An empty optional equals none of these words, so a value of the wrong type gets the same
  // warning as an unknown word. Case matters: "M" is ignored.
  if (word == "s") return TileScale::kS;
  if (word == "m") return TileScale::kM;
  if (word == "l") return TileScale::kL;
  ignored(warnings, label, "\"s\", \"m\", or \"l\"");
  return std::nullopt;
}

// Reads tiles[i]; nullopt when the element is skipped (its warning is appended).
std::optional<PluginTileDef> read_tile(const Json& element, std::size_t i,
                                       std::vector<std::string>& warnings) {
  auto skip = [&](const std::string& error) -> std::optional<PluginTileDef> {
    warnings.push_back(
        fmt::format("tiles[{}] was ignored ({}); use an object with string id and name", i, error));
    return std::nullopt;
  };
  if (!element.is_object()) {
    return skip(
        korvel::json::invalid_type(korvel::json::describe(element), "struct RawPluginTileDef"));
  }
  // Keys in byte order, as the decoder meets them.
  for (const auto& [key, value] : element.items()) {
    // Wrong types are reported before missing keys: {"name": 5} is told about the type of name,
    // not about the absent id.
    if ((key == "id" || key == "name") && !value.is_string()) {
      return skip(korvel::json::invalid_type(korvel::json::describe(value), "a string"));
    }
  }
  if (!element.contains("id")) return skip(korvel::json::missing_field("id"));
  if (!element.contains("name")) return skip(korvel::json::missing_field("name"));

  PluginTileDef tile;
  // Indexing a const JSON object requires the key to exist, and get needs a string, so these two
  // lines rely on the checks above.
  tile.id = element["id"].get<std::string>();
  tile.name = element["name"].get<std::string>();
  // From here on the warnings name the tile by its index in the file and its id.
  const std::string label = fmt::format("tiles[{}] ({})", i, quoted_text(tile.id));

  std::map<std::string, Json> values;
  std::map<std::string, Json> unknown;
  for (const auto& [key, value] : element.items()) {
    bool known = std::find(kTileKeys.begin(), kTileKeys.end(), key) != kTileKeys.end();
    (known ? values : unknown)[key] = value;
  }
  if (!unknown.empty()) {
    warnings.push_back(fmt::format(
        "{} unknown fields {} were ignored; supported tile fields are id, name, hasFlyout, tile, "
        "tileScale, iconSvg, usePluginIcon, accent, accent2, and accentFg",
        label, field_list(unknown)));
  }
  auto key_label = [&](std::string_view key) { return label + "." + std::string(key); };

  // Absent, null and unusable values all end as false; only the unusable one adds a warning. The
  // order of these reads is also the order of the warnings.
  tile.has_flyout =
      optional_bool(member(values, "hasFlyout"), key_label("hasFlyout"), warnings).value_or(false);
  if (const Json* chrome = member(values, "tile"); chrome && !chrome->is_null()) {
    auto read = config::tile_chrome_from_value(*chrome);
    if (read) {
      tile.tile = *read;
    } else {
      ignored(warnings, key_label("tile"), "\"card\" or \"flat\"");
    }
  }
  tile.tile_scale = tile_scale(member(values, "tileScale"), key_label("tileScale"), warnings);
  tile.icon_svg = optional_text(member(values, "iconSvg"), key_label("iconSvg"),
                                "a string containing one SVG root", warnings);
  tile.use_plugin_icon =
      optional_bool(member(values, "usePluginIcon"), key_label("usePluginIcon"), warnings)
          .value_or(false);
  // Pairs each key with its member, so that the type check here and the content check further down
  // cover the same three colors.
  struct Accent {
    const char* key;
    std::optional<std::string> PluginTileDef::*slot;
  };
  const Accent accents[] = {{"accent", &PluginTileDef::accent},
                            {"accent2", &PluginTileDef::accent2},
                            {"accentFg", &PluginTileDef::accent_fg}};
  for (const auto& a : accents) {
    tile.*a.slot =
        optional_text(member(values, a.key), key_label(a.key), "a CSS color string", warnings);
  }

  // Exactly 8192 bytes still pass. A longer icon is dropped alone and the tile stays.
  if (tile.icon_svg && tile.icon_svg->size() > kMaxIconSvgBytes) {
    tile.icon_svg.reset();
    warnings.push_back(fmt::format("{} was ignored; use at most {} UTF-8 bytes",
                                   key_label("iconSvg"), kMaxIconSvgBytes));
  }
  for (const auto& a : accents) {
    auto& value = tile.*a.slot;
    if (value &&
        (value->size() > kMaxAccentBytes || !theme_contract::is_simple_css_value(*value))) {
      value.reset();
      warnings.push_back(fmt::format(
          "{} was ignored; use a simple CSS color of at most 128 characters", key_label(a.key)));
    }
  }
  // Tile ids name files and page keys, so only ids that are safe as both are kept.
  if (!is_safe_tile_id(tile.id)) {
    // Tested after the other fields, so the warnings they raised stay in the list although the
    // tile itself is dropped.
    warnings.push_back(fmt::format(
        "{} was ignored; use a tile id of 1 to 64 ASCII letters, digits, '.', '_' or '-'", label));
    return std::nullopt;
  }
  return tile;
}

// Leaves the length to parse_manifest, which reports it with a message of its own. Dots and
// slashes are refused, so an id is always a single plain path component.
bool valid_plugin_id(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// A relative path that stays inside the folder it is relative to.
bool inside_folder(std::string_view entry) {
  std::filesystem::path p(entry);
  if (p.is_absolute() || p.has_root_name() || p.has_root_directory()) return false;
  // A system call would end the path at the NUL, so the file opened could differ from the path
  // checked here.
  if (entry.find('\0') != std::string_view::npos) return false;
  // Compares whole components: "a..b/main.py" passes, while "src/../main.py" is refused although
  // it would lead back inside.
  for (const auto& part : p) {
    if (part == "..") return false;
  }
  return true;
}

}  // namespace

std::string ManifestError::message() const {
  // Needs one overload per alternative of the error variant; an alternative without one does not
  // compile.
  struct Visitor {
    std::string operator()(const Read& e) const {
      return "cannot read " + display_path(e.path) + ": " + e.source.message();
    }
    std::string operator()(const Parse& e) const {
      return display_path(e.path) + " is not a valid manifest: " + e.source;
    }
    std::string operator()(const Invalid& e) const {
      return "invalid manifest " + display_path(e.path) + ": " + e.reason;
    }
  };
  return std::visit(Visitor{}, error);
}

std::expected<ParsedManifest, ManifestError> parse_manifest(std::string_view text,
                                                            const std::filesystem::path& path) {
  std::size_t end = 0;
  auto root = korvel::json::parse_value(text, &end);
  if (!root) return parse_error(path, text, root.error());
  // Runs before the check for trailing text, so a file with both faults reports the field.
  auto raw = decode_root(*root);
  if (!raw) return parse_error(path, text, raw.error());
  if (auto trailing = korvel::json::check_trailing(text, end); !trailing) {
    return parse_error(path, text, trailing.error());
  }

  ParsedManifest out;
  auto& warnings = out.warnings;
  auto& m = out.manifest;
  if (!raw->unknown.empty()) {
    warnings.push_back(fmt::format(
        "unknown root fields {} were ignored; supported root fields are id, name, version, "
        "description, protocolVersion, runtime, entry, command, tiles, settingsSchema, and store",
        field_list(raw->unknown)));
  }
  m.id = raw->id;
  m.name = raw->name;
  m.version = raw->version;
  m.protocol_version = raw->protocol_version;
  m.runtime = raw->runtime;
  m.description =
      optional_text(member(raw->optional, "description"), "description", "a string", warnings);
  m.entry = optional_text(member(raw->optional, "entry"), "entry", "a string", warnings);
  if (const Json* command = member(raw->optional, "command"); command && !command->is_null()) {
    // One element that is not a string discards the whole command, since a program run with an
    // argument missing would do something else. An empty array passes without a warning and is
    // caught below for the exec runtime.
    bool strings = command->is_array() && std::all_of(command->begin(), command->end(),
                                                      [](const Json& v) { return v.is_string(); });
    if (strings) {
      for (const auto& v : *command) m.command.push_back(v.get<std::string>());
    } else {
      ignored(warnings, "command", "an array of strings");
    }
  }
  std::set<std::string> seen;
  for (std::size_t i = 0; i < raw->tiles->items.size(); ++i) {
    // The index counts skipped tiles too, so it matches the position in the file.
    auto tile = read_tile(korvel::json::to_tree(raw->tiles->items[i]), i, warnings);
    if (!tile) continue;
    // The first tile with an id wins: ids a, b, a keep the first two. A tile that read_tile
    // dropped never gets here and does not block its id.
    if (!seen.insert(tile->id).second) {
      warnings.push_back(
          fmt::format("the later tile with duplicate id {} was ignored; use unique tile ids",
                      quoted_text(tile->id)));
      continue;
    }
    m.tiles.push_back(std::move(*tile));
  }
  // Taken whatever its JSON type is, and without a warning; the order is empty unless it holds an
  // object of properties.
  if (const Json* schema = member(raw->optional, "settingsSchema")) {
    m.settings_schema = korvel::json::Value(*schema);
    m.settings_order = raw->settings_order;
  }

  auto invalid = [&](std::string reason) {
    return std::unexpected(ManifestError{ManifestError::Invalid{path, std::move(reason)}});
  };
  // The rules run in a fixed order and the first broken one is returned, which discards the
  // collected warnings along with the record.
  if (!valid_plugin_id(m.id)) {
    return invalid(fmt::format("id \"{}\" must be non-empty and contain only [a-z0-9-]", m.id));
  }
  // Plugin ids name folders, log files and settings keys.
  if (m.id.size() > kMaxPluginIdBytes) {
    // The id has passed the character check by now, so it is pure ASCII and its bytes can be
    // called characters.
    return invalid(fmt::format("id \"{}\" must be at most 64 characters long", m.id));
  }
  if (m.protocol_version != 1) {
    return invalid(fmt::format("protocolVersion {} is not supported (this korvel speaks version 1)",
                               m.protocol_version));
  }
  // Also true when the file lists tiles but each of them was skipped.
  if (m.tiles.empty()) return invalid("\"tiles\" must contain at least one tile");
  // A command of the wrong type was dropped above, so for exec it ends here as an error instead of
  // a warning. The python runtime does the same with entry.
  if (m.runtime == PluginRuntime::kExec && m.command.empty()) {
    return invalid("runtime \"exec\" requires a non-empty \"command\" array");
  }
  if (m.runtime == PluginRuntime::kPython && (!m.entry || m.entry->empty())) {
    return invalid("runtime \"python\" requires an \"entry\" script file");
  }
  // Applies to the exec runtime as well, where entry may be left out but not lead outside.
  if (m.entry && !m.entry->empty() && !inside_folder(*m.entry)) {
    return invalid("\"entry\" must be a relative path inside the plugin folder");
  }
  return out;
}

}  // namespace korvel::plugins
