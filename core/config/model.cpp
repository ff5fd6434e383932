/*
 * Applies the generic functions json::equal, json::read_text and json::write_text to the settings
 * types. Fields are not listed here, except that changed_sections names its sections by hand and
 * needs a new line when a page is to follow another one. Parsing does not validate, while
 * serializing does, so text from serialize_config has passed the checks.
 */
#include "core/config/model.hpp"

#include "core/base/json_string.hpp"
#include "core/config/tables.hpp"

namespace korvel::config {

KorvelConfig default_config() { return KorvelConfig{}; }

bool config_equals(const KorvelConfig& a, const KorvelConfig& b) { return json::equal(a, b); }
bool section_equals(const ShortcutsConfig& a, const ShortcutsConfig& b) {
  return json::equal(a, b);
}
bool section_equals(const AudioConfig& a, const AudioConfig& b) { return json::equal(a, b); }

std::vector<PageSection> changed_sections(const KorvelConfig& previous,
                                          const KorvelConfig& current) {
  const auto& a = previous;
  const auto& b = current;
  std::vector<PageSection> out;
  auto check = [&out](PageSection section, bool same) {
    if (!same) out.push_back(section);
  };
  // The calls stand in PageSection order, which makes the result follow that order. A change in
  // `theme`, `theme_export_dir`, `shortcuts`, `audio`, `mcp`, `autostart_initialized`, `rendering`
  // or `plugins` adds nothing to the list.
  check(PageSection::kLanguage, json::equal(a.language, b.language));
  check(PageSection::kLayout, json::equal(a.layout, b.layout));
  check(PageSection::kZOrder, json::equal(a.z_order, b.z_order));
  check(PageSection::kEffects, json::equal(a.effects, b.effects));
  check(PageSection::kAppearance, json::equal(a.appearance, b.appearance));
  check(PageSection::kPopups, json::equal(a.popups, b.popups));
  check(PageSection::kSettingsWindow, json::equal(a.settings_window, b.settings_window));
  check(PageSection::kPluginsHidden, json::equal(a.plugins_hidden, b.plugins_hidden));
  check(PageSection::kPluginsDeactivated,
        json::equal(a.plugins_deactivated, b.plugins_deactivated));
  check(PageSection::kPluginOrder, json::equal(a.plugin_order, b.plugin_order));
  return out;
}

std::string ConfigValidationError::debug_string() const {
  std::string out = "ConfigValidationError(";
  base::append_json_string(out, message);
  out += ")";
  return out;
}

std::expected<KorvelConfig, std::string> parse_config(std::string_view text) {
  return json::read_text<KorvelConfig>(text);
}

std::expected<std::string, ConfigError> serialize_config(const KorvelConfig& config) {
  // Checking first reports a bad value as kValidation; what the writer itself refuses, such as a
  // path that is not UTF-8, becomes kSerialize.
  auto valid = validate_config(config);
  if (!valid) return std::unexpected(ConfigError::validation(valid.error()));
  auto text = json::write_text(config, json::Layout::kPretty);
  if (!text) return std::unexpected(ConfigError::serialize(std::move(text).error()));
  text->push_back('\n');
  return std::move(*text);
}

}  // namespace korvel::config
