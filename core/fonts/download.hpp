// Downloading one Google Fonts family into the cache: reuse the cached copy while it still
// passes the cache check; otherwise replace the family folder, fetch the css2 stylesheet,
// read it strictly, download every WOFF2 file it names under fixed size limits and write the
// manifest last. Only the css2 host and the file host are contacted, and every URL
// requested or ended up at is checked.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/fonts/cache.hpp"
#include "core/fonts/catalog.hpp"
#include "core/fonts/font_error.hpp"

namespace korvel::fonts {

// Test hooks for the HTTP client of the download: a certificate file to trust and
// connect-to entries that send the two Google hosts elsewhere.
struct GoogleFontsNetwork {
  std::optional<std::filesystem::path> ca_file;
  std::vector<std::string> connect_to;
};

// Call it with the provisioning lock held (ensure_google_font serialises every call).
[[nodiscard]] boost::asio::awaitable<std::expected<ProvisionedFont, FontError>> load_google_font(
    std::filesystem::path cache_root, GoogleFont row, GoogleFontsNetwork network = {});

// The css2 request for `row`: https://<css host>/css2?family=<spec>&display=swap, with the
// query form-encoded.
std::string google_stylesheet_url(const GoogleFont& row);

}  // namespace korvel::fonts
