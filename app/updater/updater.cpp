#include "app/updater/updater.hpp"

#include <memory>

#include <nlohmann/json.hpp>

#include "app/services/services.hpp"

namespace korvel::app {

std::expected<UpdaterSettings, std::string> updater_settings(std::string_view plugins_json) {
  auto plugins = nlohmann::json::parse(plugins_json, nullptr, false);
  if (!plugins.is_object() || !plugins.contains("updater") || !plugins["updater"].is_object())
    return std::unexpected(std::string("the updater settings are missing"));
  const auto& block = plugins["updater"];
  UpdaterSettings settings;
  auto endpoints = block.find("endpoints");
  if (endpoints == block.end() || !endpoints->is_array() || endpoints->empty())
    return std::unexpected(std::string("the updater settings have no endpoints"));
  for (const auto& endpoint : *endpoints) {
    if (!endpoint.is_string())
      return std::unexpected(std::string("an updater endpoint is not a string"));
    settings.endpoints.push_back(endpoint.get<std::string>());
  }
  auto pubkey = block.find("pubkey");
  if (pubkey == block.end() || !pubkey->is_string() || pubkey->get<std::string>().empty())
    return std::unexpected(std::string("the updater settings have no public key"));
  settings.pubkey = pubkey->get<std::string>();
  return settings;
}

std::expected<void, std::string> register_updater(Services& services,
                                                  std::string_view plugins_json) {
  auto settings = updater_settings(plugins_json);
  if (!settings) return std::unexpected(settings.error());
  services.updater = std::make_shared<UpdaterSettings>(std::move(*settings));
  return {};
}

}  // namespace korvel::app
