// korvel's self-update: the page commands `check_update` (is a newer signed release offered?)
// and `install_update` (check again, download it with `update-progress` events, verify its
// minisign signature, stop the plugins, give back the screen reservation, put the new
// executable in place and restart). The updater's operations are here too: the endpoint
// override, the manifest request and reading, the download and the replacement.
//
// On this build a release package is the new korvel executable itself; the manifest names
// it per platform target ("linux-x86_64", "linux-aarch64") or once for all.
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

#include "app/updater/updater.hpp"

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
[[nodiscard]] std::expected<std::vector<std::string>, std::string> update_endpoints(
    const app::UpdaterSettings& settings, const char* variable);

// Reads a release manifest for `target`; none when its version is not newer than `current`.
[[nodiscard]] std::expected<std::optional<Release>, std::string> read_manifest(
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
  // Where the updater connects: a certificate file and connect-to entries, for tests.
  std::optional<std::filesystem::path> ca_file;
  std::vector<std::string> connect_to;
  std::atomic<bool> running{false};  // the update flag: one install at a time

  std::function<void(const Progress&)> emit_progress;
  // Makes sure the notifications window exists, for the update card.
  std::function<boost::asio::awaitable<std::expected<void, std::string>>()> prepare_card;
  // The steps after a verified download, in this order.
  std::function<std::expected<std::filesystem::path, std::string>()> executable;
  std::function<boost::asio::awaitable<void>()> stop_plugins;
  std::function<boost::asio::awaitable<std::expected<void, std::string>>()> release_native_state;
  std::function<std::expected<void, std::string>(const std::filesystem::path&, std::string_view)>
      install;
  std::function<void()> restart;
};

// `check_update`: the offer as JSON text, or none when no newer release exists.
[[nodiscard]] boost::asio::awaitable<std::expected<std::optional<std::string>, std::string>>
check_update(UpdateContext& context);

// The body of `install_update`. Returns success only once the restart was asked for.
[[nodiscard]] boost::asio::awaitable<std::expected<void, std::string>> download_and_install_update(
    UpdateContext& context, std::string expected_version);

// Writes the new executable over `executable`, keeping it executable.
[[nodiscard]] std::expected<void, std::string> replace_executable(
    const std::filesystem::path& executable, std::string_view bytes);

void register_update_commands(app::Application& app);

}  // namespace korvel::commands::update
