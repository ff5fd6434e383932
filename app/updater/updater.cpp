/*
 * Turns the plugin JSON of the application context into checked updater settings and hands them to
 * the services as a shared object. Checks run in a fixed order, block, endpoints, then key, and
 * the first failure decides the error.
 */
#include "app/updater/updater.hpp"

#include <memory>

#include <nlohmann/json.hpp>

#include "app/services/services.hpp"
#include "core/base/error.hpp"

namespace korvel::app {

std::expected<UpdaterSettings, UpdaterError> updater_settings(std::string_view plugins_json) {
  // With exceptions off, bad JSON yields a discarded value that is not an object, so "not json"
  // fails just like "{}".
  auto plugins = nlohmann::json::parse(plugins_json, nullptr, false);
  if (!plugins.is_object() || !plugins.contains("updater") || !plugins["updater"].is_object())
    return std::unexpected(UpdaterError::of(UpdaterError::Code::kNoSettings));
  const auto& block = plugins["updater"];
  UpdaterSettings settings;
  auto endpoints = block.find("endpoints");
  if (endpoints == block.end() || !endpoints->is_array() || endpoints->empty())
    return std::unexpected(UpdaterError::of(UpdaterError::Code::kNoEndpoints));
  for (const auto& endpoint : *endpoints) {
    if (!endpoint.is_string())
      return std::unexpected(UpdaterError::of(UpdaterError::Code::kEndpointNotText));
    settings.endpoints.push_back(endpoint.get<std::string>());
  }
  auto pubkey = block.find("pubkey");
  if (pubkey == block.end() || !pubkey->is_string() || pubkey->get<std::string>().empty())
    return std::unexpected(UpdaterError::of(UpdaterError::Code::kNoPublicKey));
  settings.pubkey = pubkey->get<std::string>();
  return settings;
}

std::expected<void, UpdaterError> register_updater(Services& services,
                                                   std::string_view plugins_json) {
  services.updater = std::make_shared<UpdaterSettings>(KORVEL_TRY(updater_settings(plugins_json)));
  return {};
}

}  // namespace korvel::app
