// Window events and the second-instance hand-over. The window-event handler keeps the
// surface manager consistent with what happens to the four windows outside its own
// operations: a destroyed window is forgotten, the settings window hides instead of
// closing, and the overlay's focus changes close its content once the user turns away.
// The second-instance callback brings the running bar to the front.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/webshell/shell.hpp"

namespace korvel::app {

class Application;

// Main thread; every failure is logged. A file drag's entry, drop and leave are logged at
// DEBUG; its moves are not.
void on_window_event(Application& app, const std::string& label,
                     const webshell::WindowEvent& event);

// After `grace`, keeps the overlay when it has the focus again or when newer overlay
// content opened since it last gained the focus; otherwise closes its flyout, context menu
// and tooltip and tells the pages.
boost::asio::awaitable<void> run_overlay_focus_grace(
    Application& app, std::chrono::milliseconds grace = std::chrono::milliseconds(50));

// The single-instance guard's callback (its own thread): posts a focus request for the bar
// to the main thread. The second launch's arguments and folder are not used.
void on_second_instance(Application& app, const std::vector<std::string>& args,
                        const std::string& cwd);

}  // namespace korvel::app
