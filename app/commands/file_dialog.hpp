// choose_settings_file: the settings window's way to a file. The platform's open or save panel
// is shown on the main thread, transient for the calling window, and answers through a
// one-shot reply the command's task waits on, so neither the main loop nor the runtime is
// held while the user picks.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/commands/arguments.hpp"
#include "app/commands/error.hpp"
#include "app/gtk/dialogs.hpp"
#include "app/services/forward.hpp"
#include "core/base/oneshot.hpp"

namespace korvel::commands {

// The panel of a purpose: open or save, its one filter, the proposed name.
gtk::FilePanelRequest file_panel_request(const args::ChooseFile& args);

// The panel's completion: hands the answer to the waiting command, or, when the command is no
// longer waiting, logs "file dialog caller closed" at DEBUG and drops it.
void deliver_dialog_result(base::OneshotSender<gtk::FilePanelAnswer> to,
                           gtk::FilePanelAnswer answer);

// The chosen path (".json" appended to a theme save without extension), nothing when the user
// cancelled, or "channel closed" when the panel's task was lost. `dialogs` is made on the main
// thread when empty.
boost::asio::awaitable<std::expected<std::optional<std::string>, CommandError>>
choose_settings_file(webshell::Shell& shell, std::shared_ptr<gtk::Dialogs>& dialogs,
                     args::ChooseFile args, std::string caller);

}  // namespace korvel::commands
