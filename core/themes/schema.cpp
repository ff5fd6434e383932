/*
 * Turns the theme contract and the token census, both plain JSON, into a JSON Schema for theme
 * documents, and wraps that schema in a larger contract object. Token and setting entries become
 * property schemas one by one, and `build_theme_schema` gathers them into a lenient `dropIn`
 * definition and a `bundled` one that adds required members. `served_theme_contract` loads the
 * inputs, calls that builder, and adds the configuration schema, the compiled-in themes and the
 * token names. Sections that are missing or not objects are read as empty.
 */
#include "core/themes/schema.hpp"

#include <nlohmann/json.hpp>

#include "core/config/schema.hpp"
#include "core/theme_contract/contract.hpp"
#include "core/themes/bundled.hpp"

namespace korvel::themes {
namespace {

constexpr std::string_view kDraft = "https://json-schema.org/draft/2020-12/schema";
// No ';', '{', '}' or C0 control; written with \u escapes so the JSON text stays readable.
constexpr std::string_view kValuePattern = "^[^;{}\\u0000-\\u001F\\u007F]+$";

// Returns a reference into `doc` or to a shared empty object, so calls can be chained through
// missing levels without copies. `doc` has to outlive the result, so a temporary must not be
// passed.
const nlohmann::json& object_member(const nlohmann::json& doc, const char* key) {
  static const nlohmann::json empty = nlohmann::json::object();
  if (!doc.is_object()) return empty;
  auto it = doc.find(key);
  return it != doc.end() && it->is_object() ? *it : empty;
}

// Null counts as absent: an entry with `"default": null` gets no `default` keyword, where a copied
// null would contradict the string type.
void copy_if(nlohmann::json& out, const nlohmann::json& entry, const char* from, const char* to) {
  if (!entry.is_object()) return;
  auto it = entry.find(from);
  if (it != entry.end() && !it->is_null()) out[to] = *it;
}

}  // namespace

nlohmann::json token_value_schema(const nlohmann::json& entry) {
  // Token values are strings even when they hold a number, as CSS text does. The pattern keeps out
  // characters that could end a declaration or open a block.
  nlohmann::json s = {{"type", "string"}, {"minLength", 1}, {"pattern", kValuePattern}};
  // Facts with no JSON Schema keyword go under an `x-` name, where they inform readers but have no
  // effect on validation.
  const std::pair<const char*, const char*> copies[] = {
      {"default", "default"},
      {"meaning", "description"},
      {"type", "x-tokenType"},
      {"group", "x-group"},
      {"scope", "x-scope"},
      {"themeable", "x-themeable"},
      {"dependencies", "x-dependencies"},
      {"consumers", "x-consumers"},
      {"cssConsumers", "x-cssConsumers"},
      {"contextualDefaults", "x-contextualDefaults"},
  };
  for (const auto& [from, to] : copies) copy_if(s, entry, from, to);
  if (entry.is_object()) {
    if (auto allowed = entry.find("allowed"); allowed != entry.end()) {
      // CSS limits stay in an annotation because numeric keywords do not apply to strings: a
      // `maximum` of 100 beside `"type": "string"` would check nothing.
      s["x-cssAllowed"] = *allowed;
      if (allowed->is_object()) {
        // A closed list of words can be enforced on strings, so it also becomes an `enum`, such as
        // dark and light for `--kv-color-scheme`.
        if (auto values = allowed->find("values"); values != allowed->end() && values->is_array())
          s["enum"] = *values;
      }
    }
  }
  return s;
}

nlohmann::json setting_path_schema(const nlohmann::json& entry) {
  // Type names other than the three accepted below, and a missing type, fall back to string.
  std::string type = "string";
  if (entry.is_object() && entry.contains("type") && entry["type"].is_string()) {
    const auto& t = entry["type"].get_ref<const std::string&>();
    if (t == "boolean" || t == "integer" || t == "number") type = t;
  }
  nlohmann::json s = {{"type", type}};
  copy_if(s, entry, "default", "default");
  copy_if(s, entry, "meaning", "description");
  copy_if(s, entry, "unit", "x-unit");
  copy_if(s, entry, "minimum", "minimum");
  copy_if(s, entry, "maximum", "maximum");
  if (entry.is_object() && entry.contains("values") && entry["values"].is_array()) {
    // With both a list and a range, a value may satisfy either. For `layout.maxWidth` the list is
    // [0] and the range 400 to 2400, so this choice accepts 0 and 800 but refuses 200.
    if (entry.contains("range") && entry["range"].is_object()) {
      nlohmann::json ranged = {{"type", type}};
      copy_if(ranged, entry["range"], "minimum", "minimum");
      copy_if(ranged, entry["range"], "maximum", "maximum");
      s["anyOf"] = nlohmann::json::array({{{"enum", entry["values"]}}, ranged});
    } else {
      s["enum"] = entry["values"];
    }
  }
  return s;
}

// The bounds are in characters: an empty text and one of 201 characters are both refused.
nlohmann::json meta_field_schema(std::string_view description) {
  return {{"type", "string"}, {"minLength", 1}, {"maxLength", 200}, {"description", description}};
}

nlohmann::json build_theme_schema(const nlohmann::json& contract, const nlohmann::json& census) {
  nlohmann::json properties = nlohmann::json::object();
  const auto& base = object_member(contract, "baseTokens");
  // Base tokens go in whatever their entry says about being themeable, while the public component
  // tokens below have to pass a test.
  for (const auto& [name, entry] : base.items()) properties[name] = token_value_schema(entry);
  for (const auto& [name, entry] : object_member(census, "publicComponentTokens").items()) {
    // Only a literal true lets a token in. A missing member reads as null, and neither null nor
    // the text "true" equals true.
    if (entry.is_object() && entry.value("themeable", nlohmann::json()) == true)
      properties[name] = token_value_schema(entry);
  }
  const auto& paths = object_member(object_member(contract, "settings"), "allowedPaths");
  nlohmann::json setting_properties = nlohmann::json::object();
  nlohmann::json setting_names = nlohmann::json::array();
  // The dotted path is a single key, so `layout.margin` is one property and not a `margin` inside
  // a `layout` object.
  for (const auto& [path, entry] : paths.items()) {
    setting_properties[path] = setting_path_schema(entry);
    setting_names.push_back(path);
  }
  // Closed, so a path the contract does not allow, such as `layout.monitor`, is refused.
  properties["settings"] = {
      {"type", "object"}, {"properties", setting_properties}, {"additionalProperties", false}};
  // Unlike the settings, this block is open: `{"x": 1}` passes, while the four known fields still
  // have to be texts of 1 to 200 characters.
  properties["meta"] = {
      {"type", "object"},
      {"description",
       "Optional self-describing metadata. Ignored by the resolver, preserved on export/import; "
       "fill it for themes meant to be shared."},
      {"properties",
       {{"name", meta_field_schema("Display name; the theme's identity stays the file stem.")},
        {"author", meta_field_schema("Who made this theme.")},
        {"version", meta_field_schema("Free-form version string.")},
        {"description", meta_field_schema("One-line description of the look.")}}},
      {"additionalProperties", true}};

  // A complete theme needs the base tokens and the settings block. Public component tokens and
  // `meta` stay optional even there.
  nlohmann::json required = nlohmann::json::array();
  for (const auto& [name, entry] : base.items()) required.push_back(name);
  required.push_back("settings");

  // Names that match neither a listed property nor the pattern are refused. `--my-plugin-glow`
  // passes through the pattern, but an unknown `--kv-` name is stopped by its lookahead, so a
  // misspelt built-in token cannot pass as an extension.
  nlohmann::json drop_in = {
      {"type", "object"},
      {"description",
       "A partial theme. Missing base tokens inherit from the selected bundled base."},
      {"properties", std::move(properties)},
      {"patternProperties",
       {{"^--(?!kv-)[A-Za-z0-9_-]+$",
         {{"type", "string"},
          {"minLength", 1},
          {"pattern", kValuePattern},
          {"description",
           "Plugin-specific extension token. The --kv-* namespace remains closed."}}}}},
      {"additionalProperties", false}};
  // The second part adds just the required lists. New properties could not be added here, because
  // the closed `dropIn` part checks the same document and would refuse them.
  nlohmann::json bundled = {
      {"allOf",
       nlohmann::json::array({{{"$ref", "#/$defs/dropIn"}},
                              {{"required", required},
                               {"properties", {{"settings", {{"required", setting_names}}}}}}})}};
  // The root points to `dropIn`, so validating without choosing a definition accepts partial
  // themes.
  return {
      {"$schema", kDraft},
      {"title", "Korvel theme document"},
      {"description",
       "Flat CSS custom properties plus the reserved settings object. Use the bundled definition "
       "when validating a compiled base theme."},
      {"$ref", "#/$defs/dropIn"},
      {"$defs", {{"dropIn", std::move(drop_in)}, {"bundled", std::move(bundled)}}},
      {"x-entrypoints", {{"dropIn", "#/$defs/dropIn"}, {"bundled", "#/$defs/bundled"}}},
      {"$comment",
       "CSS grammar, opaque-surface dependency checks, URL schemes and percentage numeric ranges "
       "receive additional runtime validation."},
  };
}

nlohmann::json served_theme_contract() {
  nlohmann::json served = theme_contract::load_theme_contract();
  const auto& census = theme_contract::load_component_token_census();
  // Member writes on an array or a string would throw, so anything but an object is replaced
  // first. `served` is a copy, and the loaded contract does not change.
  if (!served.is_object()) served = nlohmann::json::object();
  served["publicComponentTokens"] = object_member(census, "publicComponentTokens");
  served["internalTokens"] = object_member(census, "internalTokens");
  served["themeSchema"] = build_theme_schema(served, census);
  nlohmann::json config = config::config_schema_document();
  config["$schema"] = kDraft;
  config["title"] = "KorvelConfig";
  served["configSchema"] = std::move(config);
  nlohmann::json reference = nlohmann::json::object();
  for (const auto& row : bundled_themes()) {
    // Starts as an object so that a theme without settings gives `{}` rather than null.
    nlohmann::json settings = nlohmann::json::object();
    for (const auto& [path, value] : row.document.settings) settings[path] = value.tree();
    reference[row.name] = {{"tokens", row.document.tokens}, {"settings", std::move(settings)}};
  }
  served["referenceThemes"] = std::move(reference);
  nlohmann::json names = nlohmann::json::array();
  // Base names come first and public component names after them, and readers may see that order in
  // the array.
  for (const auto& n : theme_contract::section_token_names("baseTokens")) names.push_back(n);
  for (const auto& n : theme_contract::section_token_names("publicComponentTokens"))
    names.push_back(n);
  served["canonicalTokenNames"] = std::move(names);
  return served;
}

}  // namespace korvel::themes
