// The updater facility: the settings of korvel's self-update (the update-manifest endpoints
// and the public key every update package must be signed with), taken from the application
// context when the application is assembled and kept in the services for the update
// commands, which check for, download and install releases with them.
//
// Lives on any thread; the settings never change after start-up.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/updater/error.hpp"

namespace korvel::app {

struct Services;

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // https URLs of the release manifest
  std::string pubkey;                  // base64 text of a minisign public-key file
  bool insecure_transport = false;     // plain-HTTP endpoints are refused
};

// Reads the `updater` block of the context's plugin settings
// ({"updater":{"endpoints":[...],"pubkey":"..."}}); fails naming what is missing.
[[nodiscard]] std::expected<UpdaterSettings, UpdaterError> updater_settings(
    std::string_view plugins_json);

// Keeps the settings in `services`; fails when the context holds none.
[[nodiscard]] std::expected<void, UpdaterError> register_updater(Services& services,
                                                                 std::string_view plugins_json);

}  // namespace korvel::app
