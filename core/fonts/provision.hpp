// ensure_google_font: makes sure a catalog family is in the local cache, downloading it when
// needed, and answers its faces with their file paths. Every provisioning in the process goes
// through one lock, so families are checked and downloaded strictly one at a time, in the
// order they were asked for.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/base/async_mutex.hpp"
#include "core/fonts/cache.hpp"
#include "core/fonts/catalog.hpp"
#include "core/fonts/download.hpp"

namespace korvel::fonts {

// The process-wide provisioning lock.
base::AsyncMutex& google_font_lock();

// Fails with "Unknown Google font <id>; choose a family returned by font_list." for an id
// `catalog` does not hold, and with "Could not download <family>. The fallback font remains
// active; check the network and try again." when the download fails, which it logs as a
// WARN with the whole cause chain.
[[nodiscard]] boost::asio::awaitable<std::expected<ProvisionedFont, std::string>>
ensure_google_font(std::filesystem::path data_root, std::string id,
                   const GoogleFontCatalog& catalog, GoogleFontsNetwork network = {});
// The same against the compiled-in catalog.
[[nodiscard]] boost::asio::awaitable<std::expected<ProvisionedFont, std::string>>
ensure_google_font(std::filesystem::path data_root, std::string id,
                   GoogleFontsNetwork network = {});

}  // namespace korvel::fonts
