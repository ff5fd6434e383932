// The store's page commands and events, between the settings window's store and plugin pages
// and the one StoreClient: the refresh, an item's detail, the preview of a listed theme, the
// two installs from the store and the plugin install from a ZIP on disk in its two calls
// (inspection, then the install the user confirmed). The store does the work; these add the
// terms-of-use gate first, the progress events and the page form of the results.
//
// Progress goes out as `store-progress` {kind, id, phase, received, total}: for a store
// install to every window, throttled while downloading; for a ZIP install to the settings
// window alone. Every change the store broadcasts reaches every window as `store-changed`
// (see listeners.hpp).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/commands/arguments.hpp"
#include "app/commands/decode.hpp"
#include "app/commands/error.hpp"
#include "app/commands/frame.hpp"
#include "app/services/forward.hpp"
#include "core/store/client.hpp"
#include "core/store/error.hpp"
#include "core/store/progress.hpp"
#include "core/themes/list.hpp"

namespace korvel::commands {

// The payload of `store-changed`: {"reason":…,"catalogState":…}, in that order.
std::string store_change_json(const store::StoreChange& change);

// While downloading, the progress events of a store install are at least this many bytes
// apart (256 KiB), so their number follows the archive's size, not its chunks.
inline constexpr std::uint64_t kStoreProgressStep = 262144;

// The progress callback of one store plugin install. The first download report goes out,
// then one for each further 256 KiB at least; every report of a later phase goes out. `emit`
// gets each payload that goes out, under the callback's own lock, so the reports of the
// download task and of the install's task never interleave or overtake each other. Safe to
// call from any thread.
store::InstallProgressCallback report_store_install_progress(
    std::function<void(std::string payload)> emit);

// The progress callback of a ZIP install: every report to the `settings` window only. One
// that finds no such window logs WARN "could not report ZIP install progress" (target
// korvel::commands::plugin_import) with `error`; the install goes on.
store::InstallProgressCallback report_zip_install_progress(webshell::Shell& shell);

// What the listed theme `name` would look like, with nothing installed or saved: the last
// verified catalog must list it as a theme, unblocked, still at `expected_commit`; its file
// (fetched and proved by the store) must be a UTF-8 theme document with tokens or settings.
// The preview's tokens are the `default` theme's with the document's on top, font sources
// resolved; its settings are the current ones with the document's settings block applied.
// Fails with the store's texts: no catalog, not listed, blocked, changed since you looked,
// the fetch's, the catalog contract (not UTF-8, not a theme document), and "invalid theme
// document: …".
boost::asio::awaitable<std::expected<themes::ThemePreview, store::StoreError>> preview_store_theme(
    store::StoreClient& client, std::string name, std::string expected_commit);

// {"layout":…,"appearance":…} in the settings file's form.
[[nodiscard]] std::expected<std::string, CommandError> serialize_theme_preview(
    const themes::ThemePreview& preview);

// store_refresh, store_detail, store_theme_preview, store_install_plugin,
// store_install_theme, inspect_plugin_zip and install_plugin_zip. The installs and the ZIP
// commands answer the terms-of-use text before any other check; the ZIP commands then refuse
// a path that is empty or not absolute with "Choose an absolute ZIP path". A refresh that
// cannot reach the store still answers an overview; the failure shows in its catalogState and
// lastError.
namespace page {
boost::asio::awaitable<Answer> store_refresh(NoArguments, CallContext call);
boost::asio::awaitable<Answer> store_detail(args::StoreDetail a, CallContext call);
boost::asio::awaitable<Answer> store_theme_preview(args::StoreThemePreview a, CallContext call);
boost::asio::awaitable<Answer> store_install_plugin(args::StoreInstallPlugin a, CallContext call);
boost::asio::awaitable<Answer> store_install_theme(args::StoreInstallTheme a, CallContext call);
boost::asio::awaitable<Answer> inspect_plugin_zip(args::Path a, CallContext call);
boost::asio::awaitable<Answer> install_plugin_zip(args::InstallPluginZip a, CallContext call);
}  // namespace page

}  // namespace korvel::commands
