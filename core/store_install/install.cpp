/*
 * Fetches a catalog plugin over HTTP, proves it against its listing and hands it to a journaled
 * swap that starts the new version. The call order in install_plugin is fixed: permit, id and
 * recovery checks, a fresh catalog, admission of the listing, download, verification on the
 * blocking pool, then the swap. One folder digest travels the whole way, returned by the
 * verification and written into the receipt. Progress is shared through the client's pending
 * record, which every phase change overwrites and a scope guard empties at the end.
 */
#include "core/store_install/install.hpp"
#include "core/store_install/permit.hpp"

#include <exception>
#include <system_error>

#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

#include "core/base/fs_tree.hpp"
#include "core/base/json_string.hpp"
#include "core/base/log.hpp"
#include "core/base/runtime.hpp"
#include "core/base/sha256.hpp"
#include "core/plugins/package/manifest.hpp"
#include "core/plugins/supervisor_state.hpp"
#include "core/store/archive.hpp"
#include "core/store/journal.hpp"
#include "core/store/receipts.hpp"
#include "core/store_install/rules.hpp"

namespace korvel::store_install {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "korvel_core::store::install";

// "Some(\"1.0.0\")" or "None", the way the log shows an optional text.
std::string debug_optional(const std::optional<std::string>& text) {
  if (!text) return "None";
  std::string quoted;
  // append_json_string writes the surrounding quotes too, so a quote or newline inside the text
  // stays escaped and the log entry keeps its shape.
  base::append_json_string(quoted, *text);
  return "Some(" + quoted + ")";
}

// Where the first malformed UTF-8 sequence starts, if any.
std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::uint32_t code_point = 0;
    auto length = base::decode_utf8(text.substr(at), code_point);
    if (length == 0) return at;
    at += length;
  }
  return std::nullopt;
}

// The downloaded archive's checks, on the blocking pool: the folder's git tree, the
// manifest's digest, text, parse, id, version and entry, and finally the folder digest.
std::expected<std::string, store::StoreError> verify_download(const store::PluginEntry& listing,
                                                              const fs::path& archive,
                                                              const fs::path& staged) {
  const std::string& id = listing.common.id;
  const std::string& owner_and_name = listing.common.repo.name_with_owner;
  // The part after the last slash is the repository's short name: "owner/demo" has its slash at 5,
  // so substr(6) gives "demo". A name without a slash is used whole.
  const auto slash = owner_and_name.rfind('/');
  const std::string repository =
      slash == std::string::npos ? owner_and_name : owner_and_name.substr(slash + 1);

  auto verified = store::catalog::verify_archive_tree(archive, repository, listing.source.commit,
                                                      listing.common.path, staged,
                                                      store::catalog::kArchiveLimits);
  if (!verified) return std::unexpected(store::StoreError::Archive{std::move(verified).error()});
  if (verified->tree_oid != listing.source.tree_oid)
    return std::unexpected(
        store::StoreError::TreeMismatch{id, listing.source.tree_oid, verified->tree_oid});
  if (base::sha256_hex(verified->manifest) != listing.source.manifest_sha256)
    return std::unexpected(store::StoreError::DigestMismatch{"korvel.json", id});
  // Checked separately from the digest, since matching bytes can still be malformed text; the byte
  // offset goes into the error to help whoever maintains the listing.
  if (auto bad = first_invalid_utf8(verified->manifest))
    return std::unexpected(store::StoreError::Contract{
        id, "korvel.json is not UTF-8: invalid utf-8 sequence at byte " + std::to_string(*bad)});
  auto parsed = plugins::parse_manifest(verified->manifest, staged / "korvel.json");
  if (!parsed)
    return std::unexpected(store::StoreError::Manifest{store::CarriedError::of(parsed.error())});
  const auto& manifest = parsed->manifest;
  // The id from the manifest must equal the listed one, because the listed id names the staging
  // folder, the installed folder and the receipt.
  if (manifest.id != id) return std::unexpected(store::StoreError::IdMismatch{id, manifest.id});
  if (manifest.version != listing.common.version)
    return std::unexpected(
        store::StoreError::VersionMismatch{id, listing.common.version, manifest.version});
  // Plugins with another runtime skip this check, so a missing entry is not an error for them
  // here.
  if (manifest.runtime == plugins::PluginRuntime::kPython && !entry_file_ok(staged, manifest.entry))
    return std::unexpected(store::StoreError::EntryMissing{id, manifest.entry.value_or("")});
  // Taken last, over the staged folder as it will be swapped in; install_plugin stores it as the
  // receipt's installed_digest.
  auto digest = store::receipts::folder_digest(staged);
  if (!digest)
    return std::unexpected(
        store::StoreError::io("digest", staged, base::IoError{digest.error().code, {}}));
  return std::move(*digest);
}

// Clears `pending` when the install ends, whichever way; declared after the permit's guard,
// so it runs before the permit is released.
struct ProgressReset {
  store::StoreClient& client;
  ~ProgressReset() { clear_install_progress(client); }
};

}  // namespace

nlohmann::ordered_json install_outcome_json(const InstallOutcome& outcome) {
  // An empty optional becomes an explicit JSON null, so readers find every key whether or not it
  // has a value.
  auto optional = [](const auto& value) -> nlohmann::ordered_json {
    if (!value) return nullptr;
    return *value;
  };
  nlohmann::ordered_json out;
  out["id"] = outcome.id;
  out["version"] = outcome.version;
  out["replacedVersion"] = optional(outcome.replaced_version);
  out["status"] = std::string(plugins::plugin_status_name(outcome.status));
  out["error"] = optional(outcome.error);
  out["settled"] = outcome.settled;
  // A native path may hold bytes that are not UTF-8, and dumping such a string as JSON would
  // throw, hence the lossy conversion.
  out["backup"] = outcome.backup
                      ? nlohmann::ordered_json(base::lossy_utf8(outcome.backup->native()))
                      : nlohmann::ordered_json(nullptr);
  return out;
}

void set_install_phase(store::StoreClient& client, const store::InstallProgressCallback& progress,
                       std::string_view id, store::InstallPhase phase, std::uint64_t received,
                       std::optional<std::uint64_t> total) {
  store::InstallProgress report{store::ItemKind::kPlugin, std::string(id), phase, received, total};
  // The record is copied in under the lock and the callback runs after the lock is released, so a
  // slow callback does not hold up other users of the state. An empty callback still leaves the
  // phase visible in `pending`.
  client.with_state([&](store::StoreState& state) { state.pending = report; });
  if (progress) progress(std::move(report));
}

void clear_install_progress(store::StoreClient& client) {
  client.with_state([](store::StoreState& state) { state.pending.reset(); });
}

// The leading slash must be refused before the join, because `folder / "/x"` discards the folder
// and yields "/x". "main.py" is looked up as folder/main.py, while "../main.py" fails on its
// parent segment.
bool entry_file_ok(const fs::path& folder, const std::optional<std::string>& entry) {
  if (!entry || entry->empty() || entry->front() == '/' ||
      store::catalog::has_parent_component(*entry))
    return false;
  std::error_code ec;
  // The error_code overload turns a missing file or a failed lookup into false instead of an
  // exception.
  return fs::is_regular_file(folder / *entry, ec);
}

asio::awaitable<std::expected<InstallOutcome, store::StoreError>> install_plugin(
    store::StoreClient& client, plugins::PluginSupervisor supervisor, std::string id,
    std::string expected_version, bool confirm_modified, store::InstallProgressCallback progress,
    InstallOptions options) {
  // The permit lives in this coroutine's frame, so it stays held across every suspension below
  // until the install returns.
  auto permit = admit_install(client);
  if (!permit) co_return std::unexpected(std::move(permit).error());
  ProgressReset reset_progress{client};
  const fs::path root = client.data_root();

  // Must come before any path is built, since the id becomes a path component under both staging
  // and plugins.
  if (!store::receipts::is_valid_key(id))
    co_return std::unexpected(store::StoreError::InvalidId{id});
  // An unfinished earlier swap stops the install here, before staging is reset or a new journal is
  // prepared.
  if (auto pending = store::journal::ensure_no_pending_recovery(root); !pending)
    co_return std::unexpected(store::StoreError::io(
        "install a plugin", store::journal::journal_path(root), pending.error()));
  auto fresh = co_await ensure_fresh_catalog(client);
  if (!fresh) co_return std::unexpected(std::move(fresh).error());

  // The listing and its block reason, copied under the state lock.
  auto looked_up = client.with_state(
      [&](store::StoreState& state)
          -> std::expected<std::pair<store::PluginEntry, std::optional<std::string>>,
                           store::StoreError> {
        if (!state.catalog) return std::unexpected(store::StoreError::NoCatalog{});
        auto found = listing_or_not_listed(find_listing(state.catalog->items, id), id);
        if (!found) return std::unexpected(std::move(found).error());
        auto block = find_block(state.catalog->blocklist, store::ItemKind::kPlugin, id,
                                (*found)->common.version);
        return std::pair{**found, std::move(block)};
      });
  if (!looked_up) co_return std::unexpected(std::move(looked_up).error());
  const store::PluginEntry listing = std::move(looked_up->first);
  const std::optional<std::string> block = std::move(looked_up->second);
  const std::string& version = listing.common.version;
  // The refresh above may have brought in a newer listing. If the caller agreed to 1.2.0 and the
  // catalog now lists 1.3.0, the install stops rather than putting in a version nobody confirmed.
  if (version != expected_version)
    co_return std::unexpected(store::StoreError::VersionChanged{id, expected_version, version});
  // On success this holds an optional receipt, so there are two layers: `previous` says whether
  // the install is admitted, `*previous` whether the store has a receipt for the plugin.
  auto previous = check_install_source(client, listing, block, confirm_modified);
  if (!previous) co_return std::unexpected(std::move(previous).error());

  // Staging: S receives the plugin's files, A the archive.
  const fs::path staged = staging_dir(root) / id;
  const fs::path archive = staging_dir(root) / (id + ".zip");
  if (auto reset = reset_dir(staged, archive); !reset)
    co_return std::unexpected(std::move(reset).error());

  // Download and verification; whatever happens, the archive goes afterwards, and on a
  // failure the staged folder too.
  auto fetched = [&]() -> asio::awaitable<std::expected<std::string, store::StoreError>> {
    // Parsed purely as a check, so a malformed listing gives a Contract error before any download
    // phase is reported; the download itself receives the original string.
    auto url = boost::urls::parse_uri(listing.source.archive_url);
    if (!url)
      co_return std::unexpected(
          store::StoreError::Contract{id, "archiveUrl is not a URL: " + url.error().message()});
    set_install_phase(client, progress, id, store::InstallPhase::kDownloading);
    // The id and callback are captured by value because the downloader takes ownership of this
    // function; the client is captured by reference and must outlive the download.
    store::DownloadProgress on_progress = [&client, progress, id](
                                              std::uint64_t received,
                                              std::optional<std::uint64_t> total) {
      set_install_phase(client, progress, id, store::InstallPhase::kDownloading, received, total);
    };
    std::string address = listing.source.archive_url;
    fs::path destination = archive;
    auto downloaded = co_await client.http()->download(std::move(address), std::move(destination),
                                                       kMaxArchiveBytes, std::move(on_progress));
    if (!downloaded)
      co_return std::unexpected(store::StoreError::Fetch{std::move(downloaded).error()});

    set_install_phase(client, progress, id, store::InstallPhase::kVerifying);
    // The task owns copies of its inputs, so nothing on the blocking pool points into this
    // coroutine's frame.
    auto work = [listing, archive, staged]() { return verify_download(listing, archive, staged); };
    std::optional<std::expected<std::string, store::StoreError>> result;
    std::string task_failure;
    try {
      result = co_await base::run_blocking(*supervisor.state().runtime, std::move(work));
    } catch (const std::exception& e) {
      task_failure = e.what();
    } catch (...) {
      task_failure = "the verification task ended without a result";
    }
    // `result` is empty only when the task threw. A verification that failed normally is a filled
    // `result` carrying its own error, which is passed on unchanged.
    if (!result)
      co_return std::unexpected(
          store::StoreError::io("extract", archive, base::IoError::other(std::move(task_failure))));
    co_return std::move(*result);
  };
  auto digest = co_await fetched();
  {
    std::error_code ec;
    // A failed removal is ignored: a leftover archive should not turn a verified download into a
    // failed install.
    fs::remove(archive, ec);
  }
  if (!digest) {
    (void)base::remove_tree(staged);
    co_return std::unexpected(std::move(digest).error());
  }

  // The swap, the receipt, the start and the wait.
  set_install_phase(client, progress, id, store::InstallPhase::kInstalling);
  std::error_code ec;
  // Taken from the disk and not from the receipt, since a plugin folder can exist without the
  // store having a receipt for it.
  const bool had_previous = fs::is_directory(root / "plugins" / id, ec);
  // A `deactivated_by_store` mark in the old receipt is carried into the new one, so an update
  // alone does not lose it; without an old receipt it is false.
  store::PluginReceipt receipt{
      .repo_id = listing.common.repo.id,
      .name_with_owner = listing.common.repo.name_with_owner,
      .path = listing.common.path,
      .version = version,
      .commit = listing.source.commit,
      .tree_oid = listing.source.tree_oid,
      .installed_digest = *digest,
      .installed_at = store::unix_millis_now(),
      .blocked = std::nullopt,
      .deactivated_by_store = *previous && (*previous)->deactivated_by_store};
  // The journal gets both the new receipt and the previous one, while the same new receipt is also
  // passed for writing. `on_swapped` captures by reference, which holds because this frame stays
  // suspended until swap_and_start finishes.
  SwapRequest request{
      .journal = store::Journal{id, had_previous, receipt, std::nullopt, *previous},
      .staged = staged,
      .receipt = receipt,
      .on_swapped =
          [&] { set_install_phase(client, progress, id, store::InstallPhase::kStarting); },
      .start_wait = options.start_wait,
      .texts = kStoreSwapTexts};
  auto swapped = co_await swap_and_start(client, supervisor, std::move(request));
  if (!swapped) co_return std::unexpected(std::move(swapped).error());

  set_install_phase(client, progress, id, store::InstallPhase::kDone);
  // Comes from the old receipt, so replacing a folder that had none reports no replaced version
  // even if that folder was backed up.
  std::optional<std::string> replaced =
      *previous ? std::optional<std::string>((*previous)->version) : std::nullopt;
  log::info(kTarget, "installed from the Zorevovar Uvevu",
            {{"plugin", id}, {"version", version}, {"replaced", debug_optional(replaced)}});
  client.notify_store_changed(store::StoreChangeReason::kInstall);
  // The reason text is reported only for a settled status. If the wait ran out first, `settled` is
  // false and `error` stays empty, even when the status carries a reason.
  InstallOutcome outcome{
      .id = id,
      .version = version,
      .replaced_version = std::move(replaced),
      .status = swapped->status.status,
      .error = swapped->status.settled ? swapped->status.reason : std::nullopt,
      .settled = swapped->status.settled,
      .backup = swapped->backed_up ? std::optional<fs::path>(store::journal::backup_dir(root, id))
                                   : std::nullopt};
  co_return outcome;
}

}  // namespace korvel::store_install
