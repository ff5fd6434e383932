#include "core/config/settings_pages.hpp"

#include <string_view>

#include <nlohmann/json.hpp>

namespace korvel::config {
namespace detail {
extern const std::string_view kSettingsPageIdsJson;
}  // namespace detail

namespace {

SettingsPageIds parse_page_ids() {
  // The table is part of the build; a broken one fails the settings tests, not a user.
  const nlohmann::json doc = nlohmann::json::parse(detail::kSettingsPageIdsJson);
  SettingsPageIds out;
  for (const auto& page : doc.at("pages")) out.pages.push_back(page.at("id").get<std::string>());
  for (const auto& [from, to] : doc.at("aliases").items())
    out.aliases.emplace(from, to.get<std::string>());
  for (const auto& [from, to] : doc.at("nativeAliases").items())
    out.native_aliases.emplace(from, to.get<std::string>());
  return out;
}

}  // namespace

const SettingsPageIds& settings_page_ids() {
  static const SettingsPageIds ids = parse_page_ids();
  return ids;
}

}  // namespace korvel::config
