#include "app/commands/theme_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/commands/command_table.hpp"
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

using webshell::CallContext;
using webshell::CommandResult;
using Task = boost::asio::awaitable<CommandResult>;

// Without a store client (tests, a failed start) theme receipts are guarded by this one.
base::AsyncMutex& fallback_receipts() {
  static base::AsyncMutex receipts;
  return receipts;
}

ThemeContext theme_context(app::Services& s, webshell::Shell& shell) {
  return ThemeContext{
      .data_root = s.data_root,
      .settings = *s.config,
      .receipts = s.store ? s.store->locks().receipts : fallback_receipts(),
      .theme_changed = [&shell, root = s.data_root](
                           std::string_view name) { emit_theme_changed(shell, root, name); },
      .store_removed =
          [store = s.store] {
            if (store) store->notify_store_changed(store::StoreChangeReason::kRemove);
          },
  };
}

CommandResult text_or_error(std::expected<std::string, CommandError> text) {
  if (!text) return page_error(text.error());
  return webshell::EncodedJson{std::move(*text)};
}

CommandResult no_settings() { return page_error(CommandError{CommandError::Code::kNoSettings}); }

}  // namespace

std::expected<std::string, CommandError> theme_file_document(const std::filesystem::path& data_root,
                                                             const args::Name& args) {
  auto text = themes::theme_document_text(data_root, args.name);
  if (!text) return std::unexpected(CommandError::failed(text.error().message()));
  return std::move(*text);
}

void register_theme_commands(webshell::Shell& shell, app::Services& services) {
  app::Services* s = &services;
  webshell::Shell* sh = &shell;
  bind<args::Name>(shell, "theme_file_document",
                   [s](const args::Name& args, const CallContext&) -> CommandResult {
                     auto text = theme_file_document(s->data_root, args);
                     if (!text) return std::unexpected(text.error().message());
                     return nlohmann::ordered_json(std::move(*text));
                   });
  bind(shell, "get_theme_export_dir",
       [s](const nlohmann::json&, const CallContext&) -> CommandResult {
         const std::string configured = s->config ? s->config->current().theme_export_dir : "";
         return webshell::EncodedJson{theme_export_dir_view(s->data_root, configured)};
       });
  // The file work blocks (the settings lock, the theme-file lock, the store's receipts lock):
  // it runs on the blocking pool while the command's task waits.
  auto blocking = [sh](auto work) -> boost::asio::awaitable<std::invoke_result_t<decltype(work)&>> {
    co_return co_await base::run_blocking(sh->runtime(), std::move(work));
  };
  // Listing reads every drop-in theme file of the data root, so it runs on the blocking pool.
  bind_task(shell, "list_themes", [s, sh, blocking](nlohmann::json, CallContext) -> Task {
    if (!s->config) co_return no_settings();
    auto work = [s, sh] { return theme_list_json(theme_context(*s, *sh)); };
    auto text = co_await blocking(std::move(work));
    co_return text_or_error(std::move(text));
  });
  bind_task<args::SaveTheme>(
      shell, "save_custom_theme", [s, sh, blocking](args::SaveTheme a, CallContext) -> Task {
        if (!s->config) co_return no_settings();
        auto work = [s, sh, a] {
          return save_custom_theme(theme_context(*s, *sh), a.name, a.overwrite);
        };
        co_return text_or_error(co_await blocking(std::move(work)));
      });
  bind_task<args::Name>(
      shell, "delete_theme", [s, sh, blocking](args::Name a, CallContext) -> Task {
        if (!s->config) co_return no_settings();
        auto work = [s, sh, a] { return delete_theme(theme_context(*s, *sh), a.name); };
        co_return text_or_error(co_await blocking(std::move(work)));
      });
  bind_task<args::SaveThemeCopy>(
      shell, "save_theme_copy", [s, sh, blocking](args::SaveThemeCopy a, CallContext) -> Task {
        if (!s->config) co_return no_settings();
        auto work = [s, sh, a] {
          return save_theme_copy(theme_context(*s, *sh), a.name, a.overwrite, a.path);
        };
        co_return text_or_error(co_await blocking(std::move(work)));
      });
  bind_task<args::WriteThemeCopy>(
      shell, "write_theme_copy", [s, blocking](args::WriteThemeCopy a, CallContext) -> Task {
        auto work = [s, a] { return write_theme_copy_file(s->data_root, a.path, a.document); };
        auto written = co_await blocking(std::move(work));
        if (!written) co_return page_error(written.error());
        co_return nlohmann::ordered_json(nullptr);
      });
  bind_task<args::ImportTheme>(shell, "import_theme",
                               [s, sh, blocking](args::ImportTheme a, CallContext) -> Task {
                                 if (!s->config) co_return no_settings();
                                 auto work = [s, sh, a] {
                                   return import_theme(theme_context(*s, *sh), a.path, a.overwrite);
                                 };
                                 co_return text_or_error(co_await blocking(std::move(work)));
                               });
  bind_task<args::ExportTheme>(shell, "export_theme",
                               [s, sh, blocking](args::ExportTheme a, CallContext) -> Task {
                                 if (!s->config) co_return no_settings();
                                 auto work = [s, sh, a] {
                                   return export_theme(theme_context(*s, *sh), a.name, a.directory);
                                 };
                                 auto path = co_await blocking(std::move(work));
                                 if (!path) co_return page_error(path.error());
                                 co_return nlohmann::ordered_json(std::move(*path));
                               });
  bind_task<args::ChooseFile>(shell, "choose_settings_file",
                              [s, sh](args::ChooseFile a, CallContext call) -> Task {
                                auto chosen = co_await choose_settings_file(
                                    *sh, s->dialogs, std::move(a), std::move(call.window_label));
                                if (!chosen) co_return std::unexpected(chosen.error().message());
                                if (!*chosen) co_return nlohmann::ordered_json(nullptr);
                                co_return nlohmann::ordered_json(std::move(**chosen));
                              });
}

}  // namespace korvel::commands
