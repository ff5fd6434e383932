/*
 * Delivers events to the web pages through the shell and to native listeners, which share one
 * mutex-guarded list. emit serves the shell first, then calls the matching listeners in the order
 * they were added.
 */
#include "app/services/application.hpp"

#include "app/webshell/shell.hpp"

namespace korvel::app {

Application::Application(webshell::Shell* shell, base::Runtime& runtime, base::MainThread& main,
                         Services& services, std::function<void(ExitRequest)> request_exit)
    : shell_(shell),
      runtime_(runtime),
      main_(main),
      services_(services),
      request_exit_(std::move(request_exit)) {}

void Application::emit(const std::string& event, const std::string& payload_json) const {
  if (shell_) shell_->emit(event, payload_json);
  // Matches are copied so the callbacks run with the mutex released; a listener can then call
  // listen or emit without deadlocking.
  std::vector<std::function<void(const std::string&)>> matching;
  {
    std::lock_guard lock(m_);
    for (const auto& [name, fn] : listeners_)
      if (name == event) matching.push_back(fn);
  }
  for (const auto& fn : matching) fn(payload_json);
}

void Application::listen(std::string event,
                         std::function<void(const std::string& payload_json)> listener) {
  std::lock_guard lock(m_);
  listeners_.emplace_back(std::move(event), std::move(listener));
}

}  // namespace korvel::app
