// Plugin installs from a ZIP file on disk. Two calls: the inspection unpacks the ZIP into
// the one local staging folder store/staging/.local-import, checks it the way the store
// checks downloaded code and says what it holds and what it would replace; the install,
// after the user confirmed, repeats the inspection from scratch, refuses when the ZIP or the
// installed copy changed in between, and swaps the plugin in as a journaled transaction.
// A plugin installed this way has no store receipt: it is the user's own from then on.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "core/base/error.hpp"
#include "core/base/runtime.hpp"
#include "core/plugins/package/manifest.hpp"
#include "core/plugins/supervisor.hpp"
#include "core/store/archive.hpp"
#include "core/store/client.hpp"
#include "core/store/error.hpp"
#include "core/store/progress.hpp"
#include "core/store_install/install.hpp"

namespace korvel::store_install {

// What the confirmation dialog shows about a ZIP.
struct ZipInspection {
  std::string id;
  std::string name;
  std::string version;
  std::string archive_sha256;                   // of the ZIP file's bytes
  std::optional<std::string> previous_digest;   // of plugins/<id>; none when nothing is there
  std::optional<std::string> previous_version;  // of the installed copy's manifest, if readable
  bool community = false;                       // the installed copy has a store receipt
  bool operator==(const ZipInspection&) const = default;
};

// {"id", "name", "version", "archiveSha256", "previousDigest", "previousVersion",
// "community"}, absent values as null.
nlohmann::ordered_json zip_inspection_json(const ZipInspection& inspection);

// The optional `store` member of a ZIP's korvel.json.
struct Requirements {
  std::optional<std::vector<std::string>> os;  // must name the host system when given
  std::optional<std::string> min_korvel;       // "minKorvel", lowest korvel version (SemVer)
};

}  // namespace korvel::store_install

namespace korvel::store_install::local {

// A ZIP of this many bytes is accepted; one byte more is refused.
inline constexpr std::uint64_t kMaxZipBytes = 52428800;

// store/staging/.local-import under the data root.
std::filesystem::path local_staging_dir(const std::filesystem::path& data_root);

// An unpacked, checked ZIP. Owns the staging folder: dropping it deletes the folder.
struct LocalStaging {
  std::unique_ptr<store::local::StagingCleanup> folder;
  plugins::PluginManifest manifest;
  std::string archive_sha256;

  const std::filesystem::path& path() const { return folder->path(); }
};

// The inspection body: opens and reads the ZIP (a regular file of at most 50 MiB), unpacks
// it into a cleared .local-import, checks its korvel.json (UTF-8, a valid manifest, for
// python an entry script inside the folder) and digests the bytes. A failure after the
// staging was cleared deletes it again. Blocking.
[[nodiscard]] std::expected<LocalStaging, store::StoreError> inspect_zip_file(
    const std::filesystem::path& data_root, const std::filesystem::path& zip);

// Refuses while a store recovery is pending ("prepare local install"), then runs the
// inspection body on the blocking pool.
boost::asio::awaitable<std::expected<LocalStaging, store::StoreError>> prepare_local_install(
    base::Runtime& rt, std::filesystem::path data_root, std::filesystem::path zip);

// {plugin, id, phase, 0, no total} to the callback, when there is one.
void report_local_progress(const store::InstallProgressCallback& progress, std::string id,
                           store::InstallPhase phase);

// An unreadable store/installed.json while the plugin's origin is read.
store::StoreError origin_read_error(const std::filesystem::path& data_root, base::IoError cause);

// The whole inspection a page or agent asks for: the terms gate, the install permit, the
// staging, the checks after unpacking; the staging folder is gone again when it returns.
boost::asio::awaitable<std::expected<ZipInspection, store::StoreError>> inspect_local_zip(
    store::StoreClient& client, base::Runtime& rt, std::filesystem::path zip);

// What the user confirmed from the inspection.
struct ConfirmedZip {
  std::filesystem::path zip;
  std::string archive_sha256;
  std::optional<std::string> previous_digest;
};

// The install after the confirmation: the terms gate and the permit (held to the end, the
// roll-back included), the inspection again from scratch, the two-step comparison ("The ZIP
// or installed plugin changed since confirmation; select the ZIP again" when the ZIP's digest
// or the installed copy's differs), then the journaled swap of .local-import into
// plugins/<id>, the removal of the plugin's store receipt, the start and the wait. Reports
// `installing`, `starting` and, on success, `done`. Every failure before the swap leaves
// plugins/ untouched. Runs on the supervisor's runtime.
boost::asio::awaitable<std::expected<InstallOutcome, store::StoreError>> install_local_zip(
    store::StoreClient& client, plugins::PluginSupervisor supervisor, ConfirmedZip confirmed,
    store::InstallProgressCallback progress, InstallOptions options = {});

}  // namespace korvel::store_install::local

namespace korvel::store_install {

// The checks after unpacking: not a base plugin, the `store` compatibility metadata, the
// catalog's blocklist, plugins/<id> a real folder when present; then what is installed
// there today (its digest, version and whether it came from the store). Blocking.
[[nodiscard]] std::expected<ZipInspection, store::StoreError> read_staged_manifest(
    const store::StoreClient& client, const local::LocalStaging& staging);

}  // namespace korvel::store_install
