/*
 * Carries out the store's page commands: refreshing the catalog, showing details, previewing a
 * theme, and installing from the store or from a local ZIP. Each handler checks its preconditions,
 * awaits the store's work and turns the result into reply text or an error sentence. The
 * installing and ZIP commands check the accepted terms before anything else. Store installs end by
 * building a new overview, while ZIP commands answer with the inspection or outcome itself.
 * Progress reaches the pages as "store-progress" events during an install.
 */
#include "app/commands/store_commands.hpp"

#include <filesystem>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "app/commands/arguments.hpp"
#include "app/commands/command_table.hpp"
#include "app/services/services.hpp"
#include "app/webshell/shell.hpp"
#include "core/base/json_string.hpp"
#include "core/base/log.hpp"
#include "core/base/runtime.hpp"
#include "core/config/page_form.hpp"
#include "core/config/watcher.hpp"
#include "core/fonts/stacks.hpp"
#include "core/json/writer.hpp"
#include "core/store/catalog.hpp"
#include "core/store/view.hpp"
#include "core/store_install/install.hpp"
#include "core/store_install/local.hpp"
#include "core/store_install/terms.hpp"
#include "core/store_install/theme.hpp"
#include "core/store_views/store_views.hpp"
#include "core/themes/bundled.hpp"
#include "core/themes/document.hpp"

namespace korvel::commands {

namespace {

using store::StoreError;
using Task = boost::asio::awaitable<Answer>;

constexpr std::string_view kStoreCommandsTarget = "korvel::commands::store";
constexpr std::string_view kImportTarget = "korvel::commands::plugin_import";

// The store client and the supervisor it installs into; both are there once start-up ran.
struct StoreHandles {
  // Both are held by value, so a command keeps its own handles while it is suspended.
  std::shared_ptr<store::StoreClient> client;
  plugins::PluginSupervisor supervisor;
};

std::optional<StoreHandles> store_handles(const app::Services& s) {
  // One missing part is enough to refuse, because the commands using these handles need the client
  // and the supervisor together.
  if (!s.store || !s.supervisor) return std::nullopt;
  return StoreHandles{s.store, *s.supervisor};
}

std::unexpected<CommandError> refusal(CommandError::Code code) {
  return std::unexpected(CommandError::of(code));
}
// What korvel answers where a test or a failed start left the store out.
std::unexpected<CommandError> no_store() { return refusal(CommandError::Code::kNoStore); }
std::unexpected<CommandError> store_failure(const StoreError& error) { return failure(error); }

// A serializer's text as the reply; its failure's sentence as the error.
Answer text_reply(std::expected<std::string, std::string> text) {
  if (!text) return std::unexpected(CommandError::failed(std::move(text).error()));
  return encoded_reply(std::move(*text));
}
Answer text_reply(std::expected<std::string, CommandError> text) {
  if (!text) return std::unexpected(std::move(text).error());
  return encoded_reply(std::move(*text));
}

// The overview of now, built on the blocking pool: it reads receipts and plugin folders.
boost::asio::awaitable<Answer> fresh_overview(webshell::Shell& shell, const StoreHandles& store) {
  // The job captures its own copies of both handles, so it does not refer to the caller's
  // StoreHandles from the pool's thread.
  auto build = [client = store.client, supervisor = store.supervisor] {
    return store::view::serialize_store_overview(store::build_store_overview(*client, supervisor));
  };
  auto text = co_await base::run_blocking(shell.runtime(), std::move(build));
  co_return text_reply(std::move(text));
}

std::optional<StoreError> terms_refusal(const app::Services& s) {
  // Takes the error out of a refused check and turns success into an empty optional, so a handler
  // can refuse in one line. It is asked on every call, and the answer is not remembered here.
  auto accepted = store_install::ensure_terms_accepted(s.data_root);
  if (!accepted) return std::move(accepted).error();
  return std::nullopt;
}

// The ZIP commands take absolute paths only: a relative one would depend on the process's
// working folder, which the user never sees.
bool absolute_zip_path(const std::string& path) { return !path.empty() && path.front() == '/'; }

// Where `text` stops being UTF-8, in the words of a decoder.
std::optional<std::string> utf8_problem(std::string_view text) {
  // Walks the text one character at a time, advancing by the bytes each one took. For the bytes
  // 'a', 'b', 0xFF the first two steps move to 1 and 2, the third decodes to length 0, and the
  // problem is reported at index 2. An empty text has no problem.
  for (std::size_t at = 0; at < text.size();) {
    std::uint32_t code_point = 0;
    auto length = base::decode_utf8(text.substr(at), code_point);
    if (length == 0) return "invalid utf-8 sequence from index " + std::to_string(at);
    at += length;
  }
  return std::nullopt;
}

store::ItemKind item_kind(StoreKind kind) {
  return kind == StoreKind::kTheme ? store::ItemKind::kTheme : store::ItemKind::kPlugin;
}

}  // namespace

std::string store_change_json(const store::StoreChange& change) {
  // The object is put together by hand: the state text is inserted after the comma as further
  // members, so it must come without braces of its own. The reason is not escaped, so its names
  // must stay free of quotes and backslashes.
  return R"({"reason":")" + std::string(store::store_change_reason_name(change.reason)) + "\"," +
         store::view::serialize_catalog_state(change.catalog_state) + "}";
}

store::InstallProgressCallback report_store_install_progress(
    std::function<void(std::string payload)> emit) {
  struct Throttle {
    std::mutex mutex;
    std::uint64_t last_sent = 0;  // the download count of the last report that went out
  };
  // Shared, because a std::function may be copied; all copies of the callback must measure against
  // the same last report.
  auto throttle = std::make_shared<Throttle>();
  return [throttle, emit = std::move(emit)](store::InstallProgress progress) {
    // The lock is held through emit, so reports from several threads go out one at a time. For
    // that reason emit must not call this callback again, or it would wait for itself.
    std::lock_guard lock(throttle->mutex);
    // Only download reports are thinned out. Reports of other phases go out each time, so the page
    // does not miss a change of phase.
    if (progress.phase == store::InstallPhase::kDownloading) {
      const std::uint64_t last = throttle->last_sent;
      // The counts are unsigned, so a count that went down is treated as no growth. With 500 last
      // sent and 300 received, the subtraction would wrap to a huge number and let the report
      // through.
      const std::uint64_t added = progress.received > last ? progress.received - last : 0;
      // Nothing sent yet counts as 0, so the first report always goes out.
      if (last != 0 && added < kStoreProgressStep) return;
      // Moves only when a report goes out, so small steps add up until together they reach the
      // threshold. A report of 0 bytes leaves it at 0, and the next one is sent as well.
      throttle->last_sent = progress.received;
    }
    emit(store::view::serialize_install_progress(progress));
  };
}

store::InstallProgressCallback report_zip_install_progress(webshell::Shell& shell) {
  // The shell is captured by reference, so it must outlive the install that holds this callback.
  return [&shell](store::InstallProgress progress) {
    // Goes to the settings window alone, unlike the store install's event, and without thinning. A
    // failed delivery is only logged and does not stop the install.
    shell.emit_to("settings", "store-progress", store::view::serialize_install_progress(progress),
                  [](std::expected<void, webshell::WebshellError> sent) {
                    if (!sent)
                      log::warn(kImportTarget, "could not report ZIP install progress",
                                {{"error", sent.error().message()}});
                  });
  };
}

// Finds the theme in the catalog, fetches its file and lays it over the default tokens, without
// installing it or changing the settings. The client is taken by reference and used again after
// the fetch, so the caller must keep it alive until the preview is done.
boost::asio::awaitable<std::expected<themes::ThemePreview, StoreError>> preview_store_theme(
    store::StoreClient& client, std::string name, std::string expected_commit) {
  // The listing is copied out so that the lock is never held across the fetch.
  auto listed = client.with_state(
      [&](const store::StoreState& state) -> std::expected<store::ThemeEntry, StoreError> {
        // A catalog that has not been loaded and a name the catalog does not list are different
        // errors, so the page can tell them apart.
        if (!state.catalog) return std::unexpected(StoreError::NoCatalog{});
        const store::ThemeEntry* found = nullptr;
        for (const auto& item : state.catalog->items) {
          // Items that are not themes give null here, so a plugin with the same id is passed over.
          const auto* theme = item.theme();
          if (theme && theme->common.id == name) {
            found = theme;
            break;
          }
        }
        if (!found) return std::unexpected(StoreError::Unknown{name});
        const auto& version = found->common.version;
        // Looked up in the same catalog state as the entry, so the block applies to the very
        // version that was found.
        if (const auto* block =
                store::find_block(*state.catalog, store::ItemKind::kTheme, name, version))
          return std::unexpected(StoreError::Blocked{name, version, block->reason});
        return *found;
      });
  const store::ThemeEntry listing = KORVEL_CO_TRY(std::move(listed));
  const std::string& commit = listing.source.commit;
  // The page names the commit it was showing, and the catalog may have been refreshed since. If it
  // expected "a1" and the listing now has "b2", the preview stops before the download and reports
  // both.
  if (commit != expected_commit)
    co_return std::unexpected(StoreError::VersionChanged{name, expected_commit, commit});

  store::ThemeEntry entry = listing;
  auto bytes_answer = co_await store_install::themes::fetch_theme_file(client, std::move(entry));
  auto bytes = KORVEL_CO_TRY(std::move(bytes_answer));
  // Checked before parsing, so that bad bytes are reported with their position and not as a faulty
  // document.
  if (auto problem = utf8_problem(bytes))
    co_return std::unexpected(StoreError::Contract{name, "theme is not UTF-8: " + *problem});
  auto document = themes::parse_theme_document(bytes);
  if (!document)
    co_return std::unexpected(StoreError::Theme{store::CarriedError::of(
        themes::ThemeError::invalid_document(std::move(document.error())))});
  // Either part alone makes a valid theme; only a document with neither tokens nor settings is
  // refused.
  if (document->tokens.empty() && document->settings.empty())
    co_return std::unexpected(StoreError::Contract{name, "not a theme document"});

  // The defaults come first and the theme's tokens replace them, so a theme that sets a single
  // token still yields a complete set.
  themes::TokenMap tokens = themes::default_theme_tokens();
  for (const auto& [token, value] : document->tokens) tokens.insert_or_assign(token, value);
  // Must follow the overlay, because it works on the merged tokens and would otherwise miss the
  // fonts the theme names.
  fonts::apply_font_sources(tokens);
  // A client without a settings service previews over the default settings.
  const config::KorvelConfig current =
      client.config() ? client.config()->current() : config::default_config();
  co_return themes::theme_preview(current, tokens, document->settings);
}

std::expected<std::string, CommandError> serialize_theme_preview(
    const themes::ThemePreview& preview) {
  json::Writer w;
  w.begin_object();
  // Each field writer reports its own failure, and the first one ends the work, so a half-written
  // object is never returned.
  if (auto done = config::write_layout_field(w, preview.layout); !done)
    return std::unexpected(CommandError::failed(std::move(done).error()));
  if (auto done = config::write_appearance_field(w, preview.appearance); !done)
    return std::unexpected(CommandError::failed(std::move(done).error()));
  w.end_object();
  // The writer keeps its own error, which is read after the object is closed and before the text
  // is taken.
  if (w.error()) return std::unexpected(CommandError::failed(*w.error()));
  return w.take();
}

namespace page {

Task store_refresh(NoArguments, CallContext call) {
  app::Services* s = &call.services();
  auto store = store_handles(*s);
  if (!store) co_return no_store();
  // The refresh returns an overview and not an error, so only turning it into text can still fail
  // here.
  auto overview = co_await store::refresh_catalog(store->client, store->supervisor);
  co_return text_reply(store::view::serialize_store_overview(overview));
}

Task store_detail(args::StoreDetail a, CallContext call) {
  app::Services* s = &call.services();
  auto store = store_handles(*s);
  if (!store) co_return no_store();
  const store::ItemKind kind = item_kind(a.kind);
  auto detail = co_await store::fetch_detail(store->client, store->supervisor, kind, a.id);
  if (!detail) co_return store_failure(detail.error());
  co_return text_reply(store::view::serialize_store_detail(*detail));
}

Task store_theme_preview(args::StoreThemePreview a, CallContext call) {
  app::Services* s = &call.services();
  // A preview installs nothing, so it needs only the client and also works without a supervisor.
  if (!s->store) co_return no_store();
  auto preview = co_await preview_store_theme(*s->store, a.name, a.expected_commit);
  if (!preview) co_return store_failure(preview.error());
  co_return text_reply(serialize_theme_preview(*preview));
}

Task store_install_plugin(args::StoreInstallPlugin a, CallContext call) {
  app::Services* s = &call.services();
  webshell::Shell* sh = &call.shell();
  // Asked before the store is looked up, so a user who has not accepted the terms gets that answer
  // even when the store is missing.
  if (auto refused = terms_refusal(*s)) co_return store_failure(*refused);
  auto store = store_handles(*s);
  if (!store) co_return no_store();
  store::InstallProgressCallback progress = report_store_install_progress(
      [sh](std::string payload) { sh->emit("store-progress", std::move(payload)); });
  store_install::InstallOptions options;
  auto outcome = co_await store_install::install_plugin(*store->client, store->supervisor, a.id,
                                                        a.expected_version, a.confirm_modified,
                                                        std::move(progress), options);
  if (!outcome) co_return store_failure(outcome.error());
  // An unsettled plugin is installed all the same; this is only logged, and the command goes on to
  // answer with success.
  if (!outcome->settled)
    log::info(kStoreCommandsTarget,
              "installed from the store; the plugin is still starting (a first python run "
              "provisions its toolchain)",
              {{"plugin", a.id}});
  // Built after the install has finished, so the reply already shows the new plugin.
  co_return co_await fresh_overview(*sh, *store);
}

Task store_install_theme(args::StoreInstallTheme a, CallContext call) {
  app::Services* s = &call.services();
  webshell::Shell* sh = &call.shell();
  if (auto refused = terms_refusal(*s)) co_return store_failure(*refused);
  auto store = store_handles(*s);
  if (!store) co_return no_store();
  // A theme install takes neither the supervisor nor a progress callback; the supervisor is needed
  // only for the overview that follows.
  auto outcome = co_await store_install::themes::install_store_theme(*store->client, a.name,
                                                                     a.expected_version);
  if (!outcome) co_return store_failure(outcome.error());
  co_return co_await fresh_overview(*sh, *store);
}

Task inspect_plugin_zip(args::Path a, CallContext call) {
  app::Services* s = &call.services();
  webshell::Shell* sh = &call.shell();
  if (auto refused = terms_refusal(*s)) co_return store_failure(*refused);
  // A relative path is refused before the store is asked for, so this answer does not depend on
  // the store being there.
  if (!absolute_zip_path(a.path)) co_return refusal(CommandError::Code::kRelativeZipPath);
  if (!s->store) co_return no_store();
  std::filesystem::path zip = a.path;
  auto inspection = co_await store_install::local::inspect_local_zip(*s->store, sh->runtime(), zip);
  if (!inspection) co_return store_failure(inspection.error());
  co_return Reply(store_install::zip_inspection_json(*inspection));
}

Task install_plugin_zip(args::InstallPluginZip a, CallContext call) {
  app::Services* s = &call.services();
  webshell::Shell* sh = &call.shell();
  if (auto refused = terms_refusal(*s)) co_return store_failure(*refused);
  if (!absolute_zip_path(a.path)) co_return refusal(CommandError::Code::kRelativeZipPath);
  auto store = store_handles(*s);
  if (!store) co_return no_store();
  // Passes on the path with the archive hash and the previous digest from the request, so the
  // installer has what was confirmed and not merely a file name.
  store_install::local::ConfirmedZip confirmed{std::filesystem::path(a.path), a.archive_sha256,
                                               a.previous_digest};
  store::InstallProgressCallback progress = report_zip_install_progress(*sh);
  store_install::InstallOptions options;
  auto outcome = co_await store_install::local::install_local_zip(
      *store->client, store->supervisor, std::move(confirmed), std::move(progress), options);
  if (!outcome) co_return store_failure(outcome.error());
  // The reply is the outcome alone; unlike a store install, it does not rebuild the overview.
  co_return Reply(store_install::install_outcome_json(*outcome));
}

}  // namespace page

}  // namespace korvel::commands
