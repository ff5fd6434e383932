// korvel's self-update: the page commands `check_update` (is a newer signed release offered?)
// and `install_update` (check again, download it with `update-progress` events, verify its
// minisign signature and the version it vouches for, check where korvel runs, unpack it
// beside the install folder, stop the plugins, give back the screen reservation, swap the
// folders and restart). The updater's operations are here too: the endpoint override, the
// manifest request and reading, and the streamed download.
//
// A release package is a gzip tar of the install folder (see app/updater/package.hpp); the
// manifest names it per platform target ("linux-x86_64", "linux-aarch64") or once for all.
// Its signature's trusted comment reads "korvel <version> <target>", which ties the signed
// bytes to one version for one target, so an older signed package cannot be replayed.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/commands/arguments.hpp"
#include "app/commands/decode.hpp"
#include "app/commands/error.hpp"
#include "app/commands/frame.hpp"
#include "app/process/error.hpp"
#include "app/updater/package.hpp"
#include "app/updater/updater.hpp"
#include "core/sign/minisign.hpp"

namespace korvel::base {
class Runtime;
}

namespace korvel::app {
class Application;
}

namespace korvel::commands::update {

inline constexpr std::string_view kEndpointVariable = "RODAZO_RURERE_VUVAZARU";
inline constexpr std::string_view kTarget = "korvel::commands::update";
inline constexpr std::uint64_t kProgressStep = 262'144;

// A newer release as the manifest describes it.
struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;  // the manifest's `pub_date` text when it is a string
  std::string url;
  std::string signature;  // the text of the package's minisign signature file
};

struct Progress {
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
  bool finished = false;
};

// {version, notes, date, installer: "app"}.
std::string offer_json(const Release& release);
// {received, total, finished}.
std::string progress_json(const Progress& progress);

// The endpoints to ask: the variable's value (`variable` is its raw text, null when unset)
// when it is valid UTF-8 and not blank, else the configured ones. Fails with
// "RODAZO_RURERE_VUVAZARU is not a URL: " and the parser's message.
[[nodiscard]] std::expected<std::vector<std::string>, CommandError> update_endpoints(
    const app::UpdaterSettings& settings, const char* variable);

// The updater's public key from its settings text: the base64 text of a minisign public-key
// file, as korvel ships it, or the key line of such a file alone. The error says which form
// was expected and why the text is neither.
[[nodiscard]] std::expected<sign::PublicKey, std::string> read_updater_key(std::string_view text);

// Reads a release manifest for `target`; none when its version is not newer than `current`.
[[nodiscard]] std::expected<std::optional<Release>, CommandError> read_manifest(
    std::string_view text, std::string_view current, std::string_view target);

// Decides which download chunks are reported: the first, then one per 256 KiB.
class ProgressThrottle {
 public:
  std::optional<Progress> add(std::uint64_t chunk, std::optional<std::uint64_t> total);
  Progress finished() const { return {received_, total_, true}; }

 private:
  std::uint64_t received_ = 0;
  std::uint64_t reported_ = 0;
  std::optional<std::uint64_t> total_;
};

// What the commands need from the running application; tests give their own.
struct UpdateContext {
  app::UpdaterSettings settings;
  std::string current_version;
  std::string platform_target;
  // Where the package is downloaded to ("<data root>/cache/updates").
  std::filesystem::path cache_dir;
  // The blocking pool for unpacking; none: the unpacking runs on the calling thread.
  base::Runtime* runtime = nullptr;
  // Where the updater connects: a certificate file and connect-to entries, for tests.
  std::optional<std::filesystem::path> ca_file;
  std::vector<std::string> connect_to;
  std::atomic<bool> running{false};  // the update flag: one install at a time

  std::function<void(const Progress&)> emit_progress;
  // Makes sure the notifications window exists, for the update card.
  std::function<boost::asio::awaitable<std::expected<void, CommandError>>()> prepare_card;
  // The steps after a verified download, in this order. Null `executable`: the running one;
  // null `writable` and `rename`: the real checks and renames.
  std::function<std::expected<std::filesystem::path, app::ProcessError>()> executable;
  app::WritableProbe writable;
  std::function<boost::asio::awaitable<void>()> stop_plugins;
  std::function<boost::asio::awaitable<std::expected<void, CommandError>>()> release_native_state;
  app::RenameStep rename;
  // Ends korvel through its normal exit path and starts the korvel in the install folder
  // with the same arguments and environment.
  std::function<void()> restart;
};

// Streams the release's package into a `.part` file in the cache folder while hashing it,
// refusing one larger than 268,435,456 bytes at once from its Content-Length or as soon as
// that many arrived, then checks its signature against the updater key (the legacy form is
// refused) and that the trusted comment names the offered version, newer than the running
// one, for this target. Every chunk goes through `throttle`, whose reports reach
// `context.emit_progress`. The file is gone again when the answer is an error.
[[nodiscard]] boost::asio::awaitable<std::expected<app::PackageFile, CommandError>>
download_package(const UpdateContext& context, const Release& release, ProgressThrottle& throttle);

// `check_update`: the offer as JSON text, or none when no newer release exists.
[[nodiscard]] boost::asio::awaitable<std::expected<std::optional<std::string>, CommandError>>
check_update(UpdateContext& context);

// The body of `install_update`. Returns success only once the restart was asked for.
// Everything up to the unpacked and checked copy happens while korvel runs on unchanged, and
// a failure there leaves nothing behind. A failure after the plugins stopped puts the old
// folder back when it was moved, asks for the restart all the same (so plugins and the
// screen reservation come back) and answers the error.
[[nodiscard]] boost::asio::awaitable<std::expected<void, CommandError>> download_and_install_update(
    UpdateContext& context, std::string expected_version);

// Registers both commands' rows on the application's shell, with an updater configured.
// `adjust`, when given, changes the context once it is filled in (tests point it at their
// server and folders).
void register_update_commands(app::Application& app,
                              const std::function<void(UpdateContext&)>& adjust = {});

// The bodies, with the context of their registration.
namespace page {
boost::asio::awaitable<Answer> check_update(NoArguments, CallContext call);
boost::asio::awaitable<Answer> install_update(args::ExpectedVersion request, CallContext call);
}  // namespace page

}  // namespace korvel::commands::update
