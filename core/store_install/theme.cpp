/*
 * Installs one listed theme file: it picks the entry from a refreshed catalog, checks what the
 * file would replace, gets the bytes by digest, and passes them through a staging file to the
 * themes import. The install permit is held for the whole run, the receipts lock only from after
 * the download. The receipt written at the end feeds the next run: offers_update compares its
 * version and source digest with the listing. The file cache lives in the client's store state and
 * is read and changed only inside with_state.
 */
#include "core/store_install/theme.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <compare>
#include <system_error>

#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

#include "core/base/fd.hpp"
#include "core/base/fs_tree.hpp"
#include "core/base/log.hpp"
#include "core/base/sha256.hpp"
#include "core/config/watcher.hpp"
#include "core/store/journal.hpp"
#include "core/store/readme.hpp"
#include "core/store/receipts.hpp"
#include "core/store_install/permit.hpp"
#include "core/store_install/rules.hpp"
#include "core/themes/bundled.hpp"
#include "core/themes/files.hpp"

namespace korvel::store_install::themes {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "korvel_core::store::themes";

// Refuses branch and tag names such as main, which would otherwise pass the address comparison
// because both addresses contain the same text.
bool is_commit_id(std::string_view commit) {
  if (commit.size() != 40) return false;
  for (char c : commit)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The result is a view into the argument, so it must not outlive that text. Text made only of
// blanks gives an empty view.
std::string_view trimmed(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  // For " 1.2 " the first kept position is 1 and the last is 3, so the length is 3 - 1 + 1 = 3.
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Whether the listing offers something the installed receipt does not have: a newer
// version, or the same version text with other file content.
bool offers_update(const store::ThemeReceipt& receipt, const store::ThemeEntry& entry) {
  const auto& listed = entry.common.version;
  // With the same version text the digest decides, so a file republished under an unchanged
  // version still counts as an update.
  if (receipt.version == listed) return receipt.source_sha256 != entry.source.sha256;
  auto order = store::compare_semantic_versions(trimmed(listed), trimmed(receipt.version));
  // An empty order, when the two versions cannot be compared, counts as no update. From 1.2.0 to
  // 1.10.0 is an update, because 10 is compared with 2 as a number; the way back is not.
  return order && *order == std::strong_ordering::greater;
}

// Writes `bytes` to `path`, replacing a file that is there.
std::expected<void, base::IoError> write_plain_file(const fs::path& path, std::string_view bytes) {
  base::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return std::unexpected(base::IoError::from_errno({}));
  // One write may take fewer bytes than asked. If 4 of 10 are written, the prefix of 4 is dropped
  // and the next round offers the other 6.
  while (!bytes.empty()) {
    auto n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      // A signal interrupted the call before it wrote a byte, so the same range is offered again.
      if (errno == EINTR) continue;
      return std::unexpected(base::IoError::from_errno({}));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The error is dropped on purpose: a staging file left behind must not replace the result the
// caller is about to return.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace

nlohmann::ordered_json theme_install_outcome_json(const ThemeInstallOutcome& outcome) {
  nlohmann::ordered_json out;
  out["name"] = outcome.name;
  out["version"] = outcome.version;
  // A Linux path may hold bytes that are not valid UTF-8, and serializing such a string as JSON
  // would throw.
  out["path"] = base::lossy_utf8(outcome.path.native());
  out["active"] = outcome.active;
  return out;
}

std::string expected_theme_file_url(const store::ThemeEntry& entry) {
  return "https://" + std::string(store::view::kGithubRawHost) + "/" +
         entry.common.repo.name_with_owner + "/" + entry.source.commit + "/" + entry.common.path;
}

// The entry is taken by value because id, url and digest below refer into it across the download.
// The coroutine frame keeps it alive; the client must outlive the call.
boost::asio::awaitable<std::expected<std::string, store::StoreError>> fetch_theme_file(
    store::StoreClient& client, store::ThemeEntry entry) {
  const auto& id = entry.common.id;
  const auto& url = entry.source.file_url;
  const auto expected_url = expected_theme_file_url(entry);
  if (url != expected_url || !is_commit_id(entry.source.commit))
    co_return std::unexpected(store::StoreError(
        store::StoreError::Contract{id, "fileUrl " + url + " is not " + expected_url}));

  // The cache key is the digest, not the theme's id or address. A changed file gets a new key, so
  // an old copy is not returned for a new listing.
  const auto& digest = entry.source.sha256;
  auto cached = client.with_state([&](store::StoreState& s) -> std::optional<std::string> {
    auto it = s.theme_file_cache.find(digest);
    if (it == s.theme_file_cache.end()) return std::nullopt;
    return it->second;
  });
  if (cached) co_return std::move(*cached);

  // The comparison above proves only equal text. A listed path with a space in it would match and
  // still not be a valid URI.
  if (auto parsed = boost::urls::parse_uri(url); !parsed)
    co_return std::unexpected(store::StoreError(
        store::StoreError::Contract{id, "fileUrl is not a URL: " + parsed.error().message()}));
  auto response = co_await client.http()->get(url, std::nullopt, kThemeFileCap);
  if (!response)
    co_return std::unexpected(
        store::StoreError(store::StoreError::Fetch{std::move(response.error())}));
  // A response that holds no Body leaves bytes empty and goes through the same digest check.
  std::string bytes;
  if (auto* body = std::get_if<store::Body>(&*response)) bytes = std::move(body->body);
  // The check comes before the insert, so the cache receives only proved bytes and a cache hit
  // needs no second hash.
  if (base::sha256_hex(bytes) != digest)
    co_return std::unexpected(
        store::StoreError(store::StoreError::DigestMismatch{"the theme file", id}));
  client.with_state([&](store::StoreState& s) {
    // With 32 entries present, the next insert empties the cache and leaves 1. The bytes are
    // copied in, since they are also the return value.
    if (s.theme_file_cache.size() >= kThemeFileCacheEntries) s.theme_file_cache.clear();
    s.theme_file_cache.insert_or_assign(digest, bytes);
  });
  co_return bytes;
}

// The order of the checks sets which refusal is reported: a bundled theme is refused as such even
// when it is also blocked.
std::expected<void, store::StoreError> check_theme_target(
    const store::StoreClient& client, const store::ThemeEntry& entry,
    const std::optional<std::string>& block_reason) {
  const auto& id = entry.common.id;
  if (korvel::themes::find_bundled(id)) return std::unexpected(store::StoreError::BundledTheme{id});
  if (block_reason)
    return std::unexpected(store::StoreError::Blocked{id, entry.common.version, *block_reason});
  const auto path = korvel::themes::drop_in_path(client.data_root(), id);
  std::error_code ec;
  auto status = fs::status(path, ec);
  // With no file there is nothing to overwrite, so a leftover receipt does not matter: a theme
  // whose file was deleted can be installed again at the same version.
  if (ec || !fs::exists(status)) return {};
  auto receipts = store::receipts::load_receipts(client.data_root());
  auto receipt = receipts.themes.find(id);
  if (receipt == receipts.themes.end())
    return std::unexpected(store::StoreError::LocalTheme{id, path});
  if (!offers_update(receipt->second, entry))
    return std::unexpected(store::StoreError::NoUpdate{id});
  return {};
}

boost::asio::awaitable<std::expected<ThemeInstallOutcome, store::StoreError>> install_store_theme(
    store::StoreClient& client, std::string name, std::string expected_version) {
  auto permit = KORVEL_CO_TRY(admit_install(client));
  // The name becomes a file name under staging and themes, so it is checked before a path is built
  // from it.
  if (!store::receipts::is_valid_key(name))
    co_return std::unexpected(store::StoreError::InvalidId{name});
  auto fresh = co_await ensure_fresh_catalog(client);
  if (!fresh) co_return std::unexpected(std::move(fresh.error()));

  // Holds copies, not pointers into the catalog: the state may change while the download is
  // suspended, and the entry is still needed for the receipt.
  struct Found {
    store::ThemeEntry entry;
    std::optional<std::string> block_reason;
  };
  auto found =
      client.with_state([&](store::StoreState& s) -> std::expected<Found, store::StoreError> {
        if (!s.catalog) return std::unexpected(store::StoreError::NoCatalog{});
        for (const auto& item : s.catalog->items) {
          const auto* theme = item.theme();
          if (!theme || theme->common.id != name) continue;
          Found out{*theme, std::nullopt};
          if (const auto* block =
                  find_block(*s.catalog, store::ItemKind::kTheme, name, theme->common.version))
            out.block_reason = block->reason;
          return out;
        }
        return std::unexpected(store::StoreError::Unknown{name});
      });
  if (!found) co_return std::unexpected(std::move(found.error()));
  const auto& entry = found->entry;
  const auto& version = entry.common.version;
  // The refresh above may have brought a newer listing than the caller saw. If 1.2.0 was asked for
  // and 1.3.0 is now listed, the install stops instead of installing something else.
  if (version != expected_version)
    co_return std::unexpected(store::StoreError::VersionChanged{name, expected_version, version});
  if (auto target = check_theme_target(client, entry, found->block_reason); !target)
    co_return std::unexpected(std::move(target.error()));

  // The target check ran before this, so a refused theme costs no download. The receipts lock is
  // taken after it, so other users of the lock do not wait for the network.
  auto bytes = co_await fetch_theme_file(client, entry);
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));

  const auto& root = client.data_root();
  // The lock spans reading, changing and writing the receipts. Without it, an entry saved by
  // another task in between would be overwritten.
  auto receipts_guard = co_await client.locks().receipts.lock();
  const auto receipts_file = store::receipts::receipts_path(root);
  auto receipts = store::receipts::read_receipts(root);
  // Stopping here leaves themes/ untouched. Importing first could leave a file without a receipt,
  // which check_theme_target would later refuse as a local theme.
  if (!receipts)
    co_return std::unexpected(store::StoreError::io(
        "read receipts before importing the theme; repair installed.json before retrying",
        receipts_file, std::move(receipts.error())));
  const auto staging = store::journal::staging_dir(root);
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec)
    co_return std::unexpected(store::StoreError::io("create", staging, base::IoError{ec, {}}));
  const auto staged = staging / (name + ".json");
  if (auto written = write_plain_file(staged, *bytes); !written)
    co_return std::unexpected(store::StoreError::io("write", staged, std::move(written.error())));
  // The import names the theme after the file; a listed name it would change is refused
  // before anything reaches themes/.
  if (auto derived = korvel::themes::theme_name_from_stem(name); derived != name) {
    remove_quietly(staged);
    co_return std::unexpected(store::StoreError::Contract{
        name, "the theme file imported under the name \"" + derived + "\""});
  }
  // Overwriting is allowed because check_theme_target has already ruled on the file that may be
  // there.
  auto imported =
      korvel::themes::io::import_theme_file(root, staged, korvel::themes::Overwrite::kYes);
  // Removed before the result is looked at, so a failed import leaves no staging file either.
  remove_quietly(staged);
  if (!imported)
    co_return std::unexpected(store::StoreError::Theme{store::CarriedError::of(imported.error())});

  const auto path = korvel::themes::drop_in_path(root, name);
  // The file is read back so that the second digest describes what is on disk, not what was
  // downloaded. The receipt keeps both, and offers_update uses the source digest.
  auto written = base::read_whole_file(path);
  if (!written)
    co_return std::unexpected(store::StoreError::io("read back", path, written.error()));
  receipts->themes.insert_or_assign(
      name, store::ThemeReceipt{.repo_id = entry.common.repo.id,
                                .name_with_owner = entry.common.repo.name_with_owner,
                                .path = entry.common.path,
                                .version = version,
                                .commit = entry.source.commit,
                                .source_sha256 = entry.source.sha256,
                                .written_sha256 = base::sha256_hex(*written),
                                .installed_at = store::unix_millis_now(),
                                .blocked = std::nullopt});
  if (auto saved = store::receipts::write_receipts(root, *receipts); !saved)
    co_return std::unexpected(
        store::StoreError::io("write", receipts_file, std::move(saved.error())));

  log::info(kTarget, "installed a theme from the Zorevovar Uvevu",
            {{"theme", name}, {"version", version}});
  client.notify_store_changed(store::StoreChangeReason::kInstall);
  // Without a config the theme is reported as not active.
  bool active = client.config() && client.config()->current().theme == name;
  // The lock and the permit are released in the reverse order of taking them.
  receipts_guard.release();
  permit.release();
  co_return ThemeInstallOutcome{name, version, path, active};
}

}  // namespace korvel::store_install::themes
