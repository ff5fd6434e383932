/*
 * Lets a command wait for a file panel without blocking a thread. The request is built from the
 * purpose, the panel is shown by a task posted to the main thread, and the answer returns through
 * a one-shot channel to the suspended coroutine.
 */
#include "app/commands/file_dialog.hpp"

#include "app/webshell/shell.hpp"
#include "core/base/fs_tree.hpp"
#include "core/base/log.hpp"

namespace korvel::commands {

namespace {
constexpr std::string_view kFileDialogTarget = "korvel::commands::files";
}

gtk::FilePanelRequest file_panel_request(const args::ChooseFile& args) {
  gtk::FilePanelRequest request;
  switch (args.purpose) {
    case FilePurpose::kThemeImport:
      request.kind = gtk::FilePanelKind::kOpen;
      request.filters = {{"korvel Theme", {"*.json"}}};
      break;
    case FilePurpose::kThemeSave:
      request.kind = gtk::FilePanelKind::kSave;
      request.filters = {{"korvel Theme", {"*.json"}}};
      break;
    case FilePurpose::kPluginZip:
      request.kind = gtk::FilePanelKind::kOpen;
      request.filters = {{"Plugin ZIP", {"*.zip"}}};
      break;
  }
  if (args.suggested) request.suggested_name = *args.suggested;
  return request;
}

void deliver_dialog_result(base::OneshotSender<gtk::FilePanelAnswer> to,
                           gtk::FilePanelAnswer answer) {
  // The receiver can go away between the check and the send, so a failed send is logged too.
  if (!to.receiver_alive() || !to.send(std::move(answer)))
    log::debug(kFileDialogTarget, "file dialog caller closed");
}

boost::asio::awaitable<std::expected<std::optional<std::string>, CommandError>>
choose_settings_file(webshell::Shell& shell, std::shared_ptr<gtk::Dialogs>& dialogs,
                     args::ChooseFile args, std::string caller) {
  gtk::FilePanelRequest request = file_panel_request(args);
  auto [tx, rx] = base::make_oneshot<gtk::FilePanelAnswer>();
  // Shared so that the posted task and the panel's callback can both hold the one sender.
  auto sender = std::make_shared<base::OneshotSender<gtk::FilePanelAnswer>>(std::move(tx));
  shell.main_thread().post([&shell, &dialogs, request = std::move(request), sender,
                            caller = std::move(caller)]() mutable {
    // Looked up only now, on the main thread; if the window has closed meanwhile, the panel is
    // shown without a parent.
    if (webshell::Window* w = shell.window(caller)) request.parent = w->gtk_window();
    if (!dialogs) dialogs = gtk::make_dialogs();
    dialogs->show_file_panel(std::move(request), [sender](gtk::FilePanelAnswer answer) {
      deliver_dialog_result(std::move(*sender), std::move(answer));
    });
  });
  // Were this copy kept, a dropped task would leave a sender alive and the wait below would not
  // end.
  sender.reset();  // the main thread's task holds the only sending end now
  auto answer = co_await rx.wait();
  // The answer is unwrapped in three layers: channel lost, panel failed, then cancelled, which is
  // a success without a path.
  if (!answer) co_return std::unexpected(CommandError::of(CommandError::Code::kChannelClosed));
  if (!*answer) co_return std::unexpected(CommandError::failed(answer->error().message()));
  if (!**answer) co_return std::optional<std::string>();
  std::filesystem::path path = ***answer;
  // "sunset" becomes "sunset.json", while "sunset.txt" keeps its ending.
  if (args.purpose == FilePurpose::kThemeSave && !path.has_extension()) path += ".json";
  co_return std::optional<std::string>(base::lossy_utf8(path.native()));
}

}  // namespace korvel::commands
