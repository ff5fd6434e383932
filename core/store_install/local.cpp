/*
 * Inspects and installs plugin ZIPs chosen from the local disk, in two separate calls. The first
 * unpacks the archive, checks it and returns digests of the archive and of any installed folder.
 * The second repeats all of that, requires both digests to equal the confirmed ones, and then runs
 * the same swap as a catalog install, but without a store receipt. Both calls take the install
 * permit first, because they share a single staging folder that is cleared on each inspection.
 */
#include "core/store_install/local.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/base/fd.hpp"
#include "core/base/fs_tree.hpp"
#include "core/base/json_string.hpp"
#include "core/base/log.hpp"
#include "core/base/sha256.hpp"
#include "core/json/document.hpp"
#include "core/json/record.hpp"
#include "core/plugins/supervisor_state.hpp"
#include "core/store/journal.hpp"
#include "core/store/receipts.hpp"
#include "core/store_install/install.hpp"
#include "core/store_install/permit.hpp"
#include "core/store_install/rules.hpp"

namespace korvel::json {
template <>
struct RecordTraits<store_install::Requirements> {
  using R = store_install::Requirements;
  static constexpr std::string_view name = "Requirements";
  // Other keys inside the manifest's "store" object are skipped, so metadata this build does not
  // read does not make a plugin uninstallable.
  static constexpr bool skip_unknown_fields = true;
  static constexpr auto fields =
      std::make_tuple(field("os", &R::os), field("minKorvel", &R::min_korvel));
};
}  // namespace korvel::json

namespace korvel::store_install {

nlohmann::ordered_json zip_inspection_json(const ZipInspection& inspection) {
  auto optional = [](const std::optional<std::string>& value) -> nlohmann::ordered_json {
    if (!value) return nullptr;
    return *value;
  };
  nlohmann::ordered_json out;
  out["id"] = inspection.id;
  out["name"] = inspection.name;
  out["version"] = inspection.version;
  out["archiveSha256"] = inspection.archive_sha256;
  // Null here means that no folder was installed under this id at inspection time; the
  // confirmation must hand the same value back.
  out["previousDigest"] = optional(inspection.previous_digest);
  out["previousVersion"] = optional(inspection.previous_version);
  out["community"] = inspection.community;
  return out;
}

}  // namespace korvel::store_install

namespace korvel::store_install::local {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "korvel_core::store::local";

store::StoreError local_error(std::string text) {
  return store::StoreError::LocalArchive{std::move(text)};
}

// Where `text` stops being UTF-8, in the words of a decoder.
std::optional<std::string> utf8_error(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    std::uint32_t code_point = 0;
    auto length = base::decode_utf8(text.substr(at), code_point);
    if (length == 0) return "invalid utf-8 sequence from index " + std::to_string(at);
    at += length;
  }
  return std::nullopt;
}

// Reads at most `limit` bytes of the open file.
std::expected<std::string, base::IoError> read_up_to(int fd, std::uint64_t limit) {
  std::string out;
  std::string chunk(1 << 20, '\0');
  while (out.size() < limit) {
    // The last request shrinks to what is left, so the result never grows past `limit`.
    auto want = std::min<std::uint64_t>(chunk.size(), limit - out.size());
    auto n = ::read(fd, chunk.data(), want);
    if (n < 0) {
      // A signal interrupted the read before any data arrived, so the same request is simply
      // repeated.
      if (errno == EINTR) continue;
      return std::unexpected(base::IoError::from_errno({}));
    }
    if (n == 0) break;
    out.append(chunk.data(), static_cast<std::size_t>(n));
  }
  return out;
}

// Everything after the staging folder was cleared; the caller deletes it on failure.
std::expected<LocalStaging, store::StoreError> check_staged(const fs::path& staging,
                                                            std::string_view bytes) {
  auto verified = store::catalog::extract_verified_archive(bytes, staging);
  if (!verified) return std::unexpected(store::StoreError::Archive{std::move(verified.error())});
  if (auto bad = utf8_error(verified->manifest))
    return std::unexpected(local_error("korvel.json must be UTF-8: " + *bad));
  auto parsed = plugins::parse_manifest(verified->manifest, staging / "korvel.json");
  if (!parsed)
    return std::unexpected(store::StoreError::Manifest{store::CarriedError::of(parsed.error())});
  auto& manifest = parsed->manifest;
  // As for catalog installs, only the Python runtime needs an entry file among the unpacked files.
  if (manifest.runtime == plugins::PluginRuntime::kPython &&
      !entry_file_ok(staging, manifest.entry))
    return std::unexpected(
        store::StoreError::EntryMissing{manifest.id, manifest.entry.value_or("")});
  // The folder owner stays null here; inspect_zip_file fills it in once all checks have passed.
  return LocalStaging{nullptr, std::move(manifest), base::sha256_hex(bytes)};
}

}  // namespace

// One fixed folder serves all local imports, whatever the plugin's id, since the id is unknown
// until the archive is unpacked. Two imports at once would overwrite each other, so callers must
// hold the install permit.
fs::path local_staging_dir(const fs::path& data_root) {
  return store::journal::staging_dir(data_root) / ".local-import";
}

// Blocking work from start to end, which is why prepare_local_install sends it to the blocking
// pool. On success the result owns the staging folder; on failure the folder is removed before
// returning.
std::expected<LocalStaging, store::StoreError> inspect_zip_file(const fs::path& data_root,
                                                                const fs::path& zip) {
  // Non-blocking, so a FIFO in the ZIP's place cannot hold the open.
  base::Fd fd(::open(zip.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd)
    return std::unexpected(
        store::StoreError::io("open plugin ZIP", zip, base::IoError::from_errno({})));
  struct stat st {};
  // Asks the open descriptor and not the path, so the file checked is the file read below, even if
  // the path is replaced in between.
  if (::fstat(fd.get(), &st) != 0)
    return std::unexpected(
        store::StoreError::io("inspect plugin ZIP", zip, base::IoError::from_errno({})));
  if (!S_ISREG(st.st_mode)) return std::unexpected(local_error("Choose a regular ZIP file"));
  // The extra byte is what reveals an oversized file: one of exactly kMaxZipBytes passes, while
  // anything larger yields kMaxZipBytes + 1 bytes and is refused without being read to its end.
  auto bytes = read_up_to(fd.get(), kMaxZipBytes + 1);
  if (!bytes)
    return std::unexpected(store::StoreError::io("read plugin ZIP", zip, std::move(bytes.error())));
  if (bytes->size() > kMaxZipBytes)
    return std::unexpected(local_error("Plugin ZIP exceeds 50 MiB; select a smaller archive"));
  // The archive is fully in memory from here on, so the file is closed before the unpacking
  // starts.
  fd = base::Fd();

  const auto staging = local_staging_dir(data_root);
  std::error_code ec;
  // Leftovers of an earlier run must go first, or their files would be digested and installed
  // along with the new ones.
  if (fs::exists(staging, ec)) {
    if (auto cleared = base::remove_tree(staging); !cleared)
      return std::unexpected(
          store::StoreError::io("clear plugin staging", staging, std::move(cleared.error())));
  }
  auto checked = check_staged(staging, *bytes);
  if (!checked) {
    // A failed clean-up is only logged, so the caller still gets the reason the ZIP was refused;
    // the next inspection tries to clear the folder again.
    if (auto removed = base::remove_tree(staging); !removed)
      log::warn(kTarget,
                "failed ZIP inspection left staging files; retry after resolving the filesystem "
                "error",
                {{"error", removed.error().message()}});
    return std::unexpected(std::move(checked.error()));
  }
  // Ownership passes to the result only now, which is why the failure branch above has to delete
  // the folder by hand.
  checked->folder = std::make_unique<store::local::StagingCleanup>(staging);
  return std::move(*checked);
}

boost::asio::awaitable<std::expected<LocalStaging, store::StoreError>> prepare_local_install(
    base::Runtime& rt, fs::path data_root, fs::path zip) {
  // Comes before the inspection because that clears and refills staging, which must not happen
  // while an interrupted swap is still waiting for recovery.
  if (auto pending = store::journal::ensure_no_pending_recovery(data_root); !pending)
    co_return std::unexpected(store::StoreError::io("prepare local install",
                                                    store::journal::journal_path(data_root),
                                                    std::move(pending.error())));
  // Capturing by reference works because the paths are parameters kept in this coroutine's frame,
  // which stays suspended until the task is done.
  auto work = [&]() -> std::expected<LocalStaging, store::StoreError> {
    // Standard exceptions thrown during unpacking or parsing become an ordinary LocalArchive
    // error, so callers have one failure path for them.
    try {
      return inspect_zip_file(data_root, zip);
    } catch (const std::exception& e) {
      return std::unexpected(local_error(std::string("ZIP inspection failed: ") + e.what()));
    }
  };
  co_return co_await base::run_blocking(rt, work);
}

// Unlike set_install_phase, this reports to the callback alone and leaves the client's pending
// record untouched. Byte counts are always 0 with no total, as nothing is downloaded.
void report_local_progress(const store::InstallProgressCallback& progress, std::string id,
                           store::InstallPhase phase) {
  if (!progress) return;
  progress(store::InstallProgress{store::ItemKind::kPlugin, std::move(id), phase, 0, std::nullopt});
}

store::StoreError origin_read_error(const fs::path& data_root, base::IoError cause) {
  return store::StoreError::io("read plugin origin", store::receipts::receipts_path(data_root),
                               std::move(cause));
}

// Returns plain data and keeps nothing staged for later: the staging owner is a local that ends
// with this coroutine. The install therefore unpacks the ZIP again from its path.
boost::asio::awaitable<std::expected<ZipInspection, store::StoreError>> inspect_local_zip(
    store::StoreClient& client, base::Runtime& rt, fs::path zip) {
  auto permit = KORVEL_CO_TRY(admit_install(client));
  auto staging = co_await prepare_local_install(rt, client.data_root(), std::move(zip));
  if (!staging) co_return std::unexpected(std::move(staging.error()));
  co_return read_staged_manifest(client, *staging);
}

namespace {

// The texts a local install logs with.
constexpr SwapTexts kLocalSwapTexts{
    .log_target = kTarget,
    .refused_start = "local install explicit restart refused",
    .rollback_failed = "local update recovery failed; preserve the backup and journal",
    .no_reason = "No start reason reported"};

}  // namespace

// Trusts nothing from the earlier inspection except the two digests in `confirmed`. The permit and
// the staging owner both live until the end, so the staged files stay in place while the swap uses
// them.
boost::asio::awaitable<std::expected<InstallOutcome, store::StoreError>> install_local_zip(
    store::StoreClient& client, plugins::PluginSupervisor supervisor, ConfirmedZip confirmed,
    store::InstallProgressCallback progress, InstallOptions options) {
  auto permit = KORVEL_CO_TRY(admit_install(client));
  const auto& root = client.data_root();
  auto staging = co_await prepare_local_install(*supervisor.state().runtime, root, confirmed.zip);
  if (!staging) co_return std::unexpected(std::move(staging.error()));
  auto inspection = KORVEL_CO_TRY(read_staged_manifest(client, *staging));
  // The optional digests compare as a whole: a folder that appeared, vanished or was edited since
  // the confirmation all count as a change. If the confirmation saw no folder and one now exists,
  // an empty value meets a digest and the install stops.
  if (inspection.archive_sha256 != confirmed.archive_sha256 ||
      inspection.previous_digest != confirmed.previous_digest)
    co_return std::unexpected(local_error(
        "The ZIP or installed plugin changed since confirmation; select the ZIP again"));

  auto receipts = store::receipts::read_receipts(root);
  if (!receipts) co_return std::unexpected(origin_read_error(root, std::move(receipts.error())));
  const auto& id = inspection.id;
  // Stays empty when the store has no receipt for this id; otherwise the journal keeps the old
  // receipt alongside the swap.
  std::optional<store::PluginReceipt> previous_receipt;
  if (auto it = receipts->plugins.find(id); it != receipts->plugins.end())
    previous_receipt = it->second;
  // Covers the unpacked folder, unlike archive_sha256, which covers the ZIP's bytes. The journal
  // stores it where a catalog install would store a receipt.
  auto digest = store::receipts::folder_digest(staging->path());
  if (!digest)
    co_return std::unexpected(
        store::StoreError::io("verify staged plugin", staging->path(), std::move(digest.error())));

  report_local_progress(progress, id, store::InstallPhase::kInstalling);
  // Both receipt fields are empty because a local plugin has no catalog listing to record.
  // `had_previous` follows the digest, which read_staged_manifest sets exactly when an installed
  // folder was found.
  SwapRequest request{
      .journal = store::Journal{.id = id,
                                .had_previous = inspection.previous_digest.has_value(),
                                .receipt = std::nullopt,
                                .installed_digest = std::move(*digest),
                                .previous_receipt = std::move(previous_receipt)},
      .staged = staging->path(),
      .receipt = std::nullopt,
      .on_swapped = [&] { report_local_progress(progress, id, store::InstallPhase::kStarting); },
      .start_wait = options.start_wait,
      .texts = kLocalSwapTexts};
  // The request's callback refers to `progress` and `id` in this frame, so the swap has to be
  // awaited here and not detached.
  auto swapped = co_await swap_and_start(client, supervisor, std::move(request));
  if (!swapped) co_return std::unexpected(std::move(swapped.error()));

  report_local_progress(progress, id, store::InstallPhase::kDone);
  client.notify_store_changed(store::StoreChangeReason::kInstall);
  log::info(kTarget, "installed local plugin ZIP",
            {{"plugin", id}, {"version", inspection.version}});
  std::optional<fs::path> backup;
  if (swapped->backed_up) backup = store::journal::backup_dir(root, id);
  // The replaced version was read from the old folder's manifest and not from a receipt, so a
  // plugin copied in by hand can report one too.
  co_return InstallOutcome{.id = id,
                           .version = inspection.version,
                           .replaced_version = inspection.previous_version,
                           .status = swapped->status.status,
                           .error = swapped->status.reason,
                           .settled = swapped->status.settled,
                           .backup = std::move(backup)};
}

}  // namespace korvel::store_install::local

namespace korvel::store_install {

namespace fs = std::filesystem;

namespace {

// The `store` member of the staged manifest, when it is there.
std::expected<std::optional<Requirements>, store::StoreError> read_requirements(
    std::string_view text) {
  auto document = json::parse_document(text);
  if (!document)
    return std::unexpected(
        store::StoreError::LocalArchive{json::message_with_position(text, document.error())});
  if (document->kind != json::Kind::kObject) return std::nullopt;
  const json::Node* store = nullptr;
  // The loop has no early exit on purpose, since a later duplicate has to overwrite the earlier
  // match.
  for (const auto& member : document->members)
    if (member.key == "store") store = &member.value;  // a repeated key: the last one counts
  if (!store) return std::nullopt;
  Requirements requirements;
  if (auto read = json::Codec<Requirements>::read(*store, requirements); !read)
    return std::unexpected(
        store::StoreError::LocalArchive{"Invalid store compatibility metadata: " +
                                        json::message_with_position(text, read.error())});
  return requirements;
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

// Decides whether the staged plugin may be installed and describes what it would replace, without
// changing anything on disk. Both the inspection and the install call it, which is what makes
// their digests comparable. Cheap refusals come first, and the installed folder is hashed only
// after they pass.
std::expected<ZipInspection, store::StoreError> read_staged_manifest(
    const store::StoreClient& client, const local::LocalStaging& staging) {
  const auto& manifest = staging.manifest;
  const auto& id = manifest.id;
  const auto& root = client.data_root();
  // Plugins named as base plugins in the settings cannot be replaced from a ZIP.
  if (contains(client.settings().base_plugin_ids, id))
    return std::unexpected(store::StoreError::BasePlugin{id});

  // Read again from staging because LocalStaging carries the parsed manifest without its text, and
  // the "store" member is parsed from that text.
  auto text = base::read_whole_file(staging.path() / "korvel.json");
  if (!text)
    return std::unexpected(
        store::StoreError::io("read staged manifest", staging.path(), text.error()));
  auto requirements = KORVEL_TRY(read_requirements(*text));
  if (requirements) {
    // A missing `os` list allows any system, while an empty list matches none and refuses the
    // plugin. A list of just "macos" passes only where kHostOs is "macos".
    bool os_ok = !requirements->os || contains(*requirements->os, kHostOs);
    bool version_ok =
        store::compat::meets_min_version(client.settings().app_version, requirements->min_korvel);
    if (!os_ok || !version_ok)
      return std::unexpected(store::StoreError::LocalArchive{
          "This plugin does not support this korvel version or operating system"});
  }

  auto catalog = client.state().catalog;
  // Uses whatever catalog is already loaded and does not fetch one, so an import also works
  // offline; with no catalog there is no blocklist to consult.
  if (catalog) {
    if (const auto* block = find_block(*catalog, store::ItemKind::kPlugin, id, manifest.version))
      return std::unexpected(store::StoreError::Blocked{id, manifest.version, block->reason});
  }

  const auto destination = root / "plugins" / id;
  std::optional<std::string> previous_digest;
  std::error_code ec;
  // Does not follow links, so a symlink at the destination is seen as a link and refused below,
  // even if it points to a directory.
  auto status = fs::symlink_status(destination, ec);
  // A missing destination is the normal case of a first install; any other lookup error stops
  // here, so it is not mistaken for "nothing installed".
  if (ec && ec != std::errc::no_such_file_or_directory)
    return std::unexpected(
        store::StoreError::io("inspect plugin destination", destination, base::IoError{ec, {}}));
  if (!ec && fs::exists(status)) {
    if (!fs::is_directory(status))
      return std::unexpected(store::StoreError::LocalArchive{
          "The plugin destination is not a regular directory; resolve it before importing"});
    auto digest = store::receipts::folder_digest(destination);
    if (!digest)
      return std::unexpected(store::StoreError::io("inspect installed plugin", destination,
                                                   std::move(digest.error())));
    previous_digest = std::move(*digest);
  }

  auto receipts = store::receipts::read_receipts(root);
  if (!receipts)
    return std::unexpected(local::origin_read_error(root, std::move(receipts.error())));
  // A folder whose manifest cannot be loaded still has a digest but no version, so a broken plugin
  // can be replaced and the change check still covers it.
  std::optional<std::string> previous_version;
  if (auto loaded = plugins::load_plugin_folder(destination))
    previous_version = loaded->manifest.version;
  // The last value is true when the store holds a receipt for this id, whether or not its folder
  // still exists.
  return ZipInspection{id,
                       manifest.name,
                       manifest.version,
                       staging.archive_sha256,
                       std::move(previous_digest),
                       std::move(previous_version),
                       receipts->plugins.contains(id)};
}

}  // namespace korvel::store_install
