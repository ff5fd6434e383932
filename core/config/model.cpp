#include "core/config/model.hpp"

#include "core/base/json_string.hpp"
#include "core/config/tables.hpp"

namespace korvel::config {

KorvelConfig default_config() { return KorvelConfig{}; }

bool config_equals(const KorvelConfig& a, const KorvelConfig& b) { return json::equal(a, b); }

std::string ConfigValidationError::debug() const {
  std::string out = "ConfigValidationError(";
  base::append_json_string(out, message);
  out += ")";
  return out;
}

std::expected<KorvelConfig, std::string> parse_config(std::string_view text) {
  return json::read_text<KorvelConfig>(text);
}

std::expected<std::string, ConfigError> serialize_config(const KorvelConfig& config) {
  auto valid = validate_config(config);
  if (!valid) return std::unexpected(ConfigError::validation(valid.error()));
  auto text = json::write_text(config, json::Layout::kPretty);
  if (!text) return std::unexpected(ConfigError::serialize(std::move(text).error()));
  text->push_back('\n');
  return std::move(*text);
}

}  // namespace korvel::config
