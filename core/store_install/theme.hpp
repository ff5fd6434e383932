// Theme install from the store: one listed JSON theme document, taken from GitHub's raw
// host at the listed commit, proved against the listed SHA-256, handed to the themes
// import and recorded with a ThemeReceipt. No journal and no backup: the import writes the
// single file atomically, and a check that fails writes nothing under themes/.
//
// The download step is shared with the theme preview through the client's theme-file
// cache, so a preview followed by the install fetches the file once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "core/store/catalog.hpp"
#include "core/store/client.hpp"
#include "core/store/error.hpp"

namespace korvel::store_install::themes {

// What a theme install produced.
struct ThemeInstallOutcome {
  std::string name;
  std::string version;         // the listed version now installed
  std::filesystem::path path;  // themes/<name>.json under the data root
  bool active = false;         // the installed theme is the active one
  bool operator==(const ThemeInstallOutcome&) const = default;
};

// {"name", "version", "path", "active"}.
nlohmann::ordered_json theme_install_outcome_json(const ThemeInstallOutcome& outcome);

// A theme file larger than this is refused by the fetch (and by the import).
inline constexpr std::uint64_t kThemeFileCap = 524288;
// Before an insert into a cache this full, the whole cache is emptied.
inline constexpr std::size_t kThemeFileCacheEntries = 32;

// https://<raw host>/<nameWithOwner>/<commit>/<path>, the listed values as they stand.
std::string expected_theme_file_url(const store::ThemeEntry& entry);

// The listed file's bytes, always with the listed SHA-256: from the cache, else downloaded
// (at most 512 KiB), proved and cached. Fails with Contract when the listed fileUrl is not
// the expected address or the commit is not 40 lowercase hex digits, Fetch, or
// DigestMismatch "the theme file". Takes neither the install permit nor the receipts lock.
boost::asio::awaitable<std::expected<std::string, store::StoreError>> fetch_theme_file(
    store::StoreClient& client, store::ThemeEntry entry);

// Whether the theme may be written over: not compiled in (BundledTheme), not blocked
// (Blocked), and either no file at themes/<id>.json or one the store installed whose
// receipt is older than the listing (else LocalTheme or NoUpdate). Blocking.
[[nodiscard]] std::expected<void, store::StoreError> check_theme_target(
    const store::StoreClient& client, const store::ThemeEntry& entry,
    const std::optional<std::string>& block_reason);

// Installs or updates the listed theme `name` at exactly `expected_version`: the terms gate,
// the install permit (Busy at once when taken), a fresh catalog, the listing and target
// checks, the file, then under the receipts lock the import and the receipt. Sends one
// StoreChange (install) on success and none on failure. Never changes the settings.
boost::asio::awaitable<std::expected<ThemeInstallOutcome, store::StoreError>> install_store_theme(
    store::StoreClient& client, std::string name, std::string expected_version);

}  // namespace korvel::store_install::themes
