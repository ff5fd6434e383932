/*
 * Each handler in `page` turns a call from a page into one of the theme functions and its result
 * into an answer. Handlers that need the settings refuse first when there are none, then build a
 * ThemeContext inside a closure that runs on the blocking pool, so that file work and lock waits
 * stay off the command's task. Results that are already JSON text pass through `encoded`; plain
 * strings are wrapped as JSON strings. The document and export-folder queries run directly,
 * without the pool.
 */
#include "app/commands/theme_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/commands/dispatch.hpp"
#include "app/commands/file_dialog.hpp"
#include "app/commands/theme_activation.hpp"
#include "app/commands/theme_events.hpp"
#include "app/commands/theme_files.hpp"
#include "app/services/services.hpp"
#include "app/webshell/shell.hpp"
#include "core/base/async_mutex.hpp"
#include "core/base/runtime.hpp"
#include "core/config/watcher.hpp"
#include "core/store/client.hpp"
#include "core/store/locks.hpp"
#include "core/themes/complete.hpp"

namespace korvel::commands {
namespace {

// Without a store client (tests, a failed start) theme receipts are guarded by this one.
base::AsyncMutex& fallback_receipts() {
  // One mutex for the whole process: a fresh one in each context would let two receipt changes run
  // side by side.
  static base::AsyncMutex receipts;
  return receipts;
}

// Dereferences `s.config`, so callers check it first. The context refers to the services and the
// shell and must not outlive them; the data root is copied.
ThemeContext theme_context(app::Services& s, webshell::Shell& shell) {
  return ThemeContext{
      .data_root = s.data_root,
      .settings = *s.config,
      .receipts = s.store ? s.store->locks().receipts : fallback_receipts(),
      .theme_changed = [&shell, root = s.data_root](
                           std::string_view name) { emit_theme_changed(shell, root, name); },
      .store_removed =
          [store = s.store] {
            // Without a store client there is nobody to notify, and a deletion still succeeds.
            if (store) store->notify_store_changed(store::StoreChangeReason::kRemove);
          },
  };
}

// The text is JSON already, so it goes out as it stands; wrapping it like a plain string would
// hand the page a quoted string instead of a list or object.
Answer encoded(std::expected<std::string, CommandError> text) {
  if (!text) return std::unexpected(std::move(text).error());
  return encoded_reply(std::move(*text));
}

// Returned before any work is queued, since `theme_context` cannot be built without the settings
// service.
std::unexpected<CommandError> no_settings() {
  return std::unexpected(CommandError{CommandError::Code::kNoSettings});
}

// Runs `work` on the runtime's blocking pool and awaits its answer.
template <class Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> on_blocking_pool(webshell::Shell& shell,
                                                                     Work work) {
  // `work` is held by value in this coroutine's frame and moved on, so the caller's closure need
  // not outlive the call.
  co_return co_await base::run_blocking(shell.runtime(), std::move(work));
}

}  // namespace

// Only the sentence of the theme error survives; its kind is folded into a general failure.
std::expected<std::string, CommandError> theme_file_document(const std::filesystem::path& data_root,
                                                             const args::Name& args) {
  auto text = themes::theme_document_text(data_root, args.name);
  if (!text) return std::unexpected(CommandError::failed(text.error().message()));
  return std::move(*text);
}

namespace page {

// Answers the document as one JSON string, not as an object, so the page receives the canonical
// text character for character.
Answer theme_file_document(const args::Name& request, const CallContext& call) {
  // The qualifier is needed: inside `page` the bare name finds this handler first.
  auto text = commands::theme_file_document(call.services().data_root, request);
  if (!text) return std::unexpected(std::move(text).error());
  return Reply(nlohmann::ordered_json(std::move(*text)));
}

// Works without settings too: an empty configured value stands for the default folder under the
// data root.
Answer get_theme_export_dir(const NoArguments&, const CallContext& call) {
  const app::Services& s = call.services();
  const std::string configured = s.config ? s.config->current().theme_export_dir : "";
  return encoded_reply(theme_export_dir_view(s.data_root, configured));
}

boost::asio::awaitable<Answer> list_themes(NoArguments, CallContext call) {
  if (!call.services().config) co_return no_settings();
  // Pointers into the services and the shell, not `call` itself, go into the closure; `call` stays
  // in this frame while the work runs.
  app::Services* s = &call.services();
  webshell::Shell* sh = &call.shell();
  auto work = [s, sh] { return theme_list_json(theme_context(*s, *sh)); };
  auto text = co_await on_blocking_pool(*sh, std::move(work));
  co_return encoded(std::move(text));
}

boost::asio::awaitable<Answer> save_custom_theme(args::SaveTheme request, CallContext call) {
  if (!call.services().config) co_return no_settings();
  app::Services* s = &call.services();
  webshell::Shell* sh = &call.shell();
  // `request` is captured by copy, so the name stays valid on the pool thread.
  auto work = [s, sh, request] {
    return commands::save_custom_theme(theme_context(*s, *sh), request.name, request.overwrite);
  };
  auto text = co_await on_blocking_pool(*sh, std::move(work));
  co_return encoded(std::move(text));
}

// Settings are required even for a theme that is not active, because the deletion has to find out
// whether the settings name it.
boost::asio::awaitable<Answer> delete_theme(args::Name request, CallContext call) {
  if (!call.services().config) co_return no_settings();
  app::Services* s = &call.services();
  webshell::Shell* sh = &call.shell();
  auto work = [s, sh, request] {
    return commands::delete_theme(theme_context(*s, *sh), request.name);
  };
  auto text = co_await on_blocking_pool(*sh, std::move(work));
  co_return encoded(std::move(text));
}

// An external copy that cannot be written is no error here: the answer then carries the reason in
// `fileError`. Bad paths and failed saves do come back as errors.
boost::asio::awaitable<Answer> save_theme_copy(args::SaveThemeCopy request, CallContext call) {
  if (!call.services().config) co_return no_settings();
  app::Services* s = &call.services();
  webshell::Shell* sh = &call.shell();
  auto work = [s, sh, request] {
    return commands::save_theme_copy(theme_context(*s, *sh), request.name, request.overwrite,
                                     request.path);
  };
  auto text = co_await on_blocking_pool(*sh, std::move(work));
  co_return encoded(std::move(text));
}

// Needs no settings service: the copy depends only on the data root, the path and the document.
boost::asio::awaitable<Done> write_theme_copy(args::WriteThemeCopy request, CallContext call) {
  const std::filesystem::path root = call.services().data_root;
  auto work = [root, request] {
    return write_theme_copy_file(root, request.path, request.document);
  };
  co_return co_await on_blocking_pool(call.shell(), std::move(work));
}

boost::asio::awaitable<Answer> import_theme(args::ImportTheme request, CallContext call) {
  if (!call.services().config) co_return no_settings();
  app::Services* s = &call.services();
  webshell::Shell* sh = &call.shell();
  auto work = [s, sh, request] {
    return commands::import_theme(theme_context(*s, *sh), request.path, request.overwrite);
  };
  auto text = co_await on_blocking_pool(*sh, std::move(work));
  co_return encoded(std::move(text));
}

boost::asio::awaitable<Answer> export_theme(args::ExportTheme request, CallContext call) {
  if (!call.services().config) co_return no_settings();
  app::Services* s = &call.services();
  webshell::Shell* sh = &call.shell();
  auto work = [s, sh, request] {
    return commands::export_theme(theme_context(*s, *sh), request.name, request.directory);
  };
  // A bare path rather than JSON text, so it is wrapped below instead of going through `encoded`.
  auto path = co_await on_blocking_pool(*sh, std::move(work));
  if (!path) co_return std::unexpected(std::move(path).error());
  co_return Reply(nlohmann::ordered_json(std::move(*path)));
}

// Three outcomes: an error, null when the dialog call succeeds without a value, or the path as a
// JSON string.
boost::asio::awaitable<Answer> choose_settings_file(args::ChooseFile request, CallContext call) {
  auto chosen = co_await commands::choose_settings_file(
      call.shell(), call.services().dialogs, std::move(request), std::move(call.window_label));
  if (!chosen) co_return failure(chosen.error());
  if (!*chosen) co_return null_reply();
  co_return Reply(nlohmann::ordered_json(std::move(**chosen)));
}

}  // namespace page

}  // namespace korvel::commands
