/*
 * Stores the references it is given and takes over the exit callback; constructing it starts
 * nothing.
 */
#include "app/setup/application.hpp"

namespace korvel::app {

Application::Application(webshell::Shell& shell, base::Runtime& runtime, base::MainThread& main,
                         std::function<void(ExitRequest)> request_exit)
    : shell_(shell), runtime_(runtime), main_(main), request_exit_(std::move(request_exit)) {}

}  // namespace korvel::app
