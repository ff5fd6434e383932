/*
 * Lets a page switch launch at login on or off and read its state. Each handler awaits the
 * application's job and turns the resulting status or error into its answer through one shared
 * helper. The handlers take the application from the call's host, so registration has to put it
 * there.
 */
#include "app/commands/autostart_commands.hpp"

#include "app/autostart/autostart.hpp"
#include "app/commands/command_table.hpp"
#include "app/services/application.hpp"

namespace korvel::commands {

namespace {

Answer status_reply(std::expected<app::AutostartStatus, app::AutostartError> status) {
  if (!status) return failure(status.error());
  return encoded_reply(app::autostart_status_json(*status));
}

}  // namespace

void register_autostart_commands(app::Application& app) {
  if (!app.has_shell()) return;
  // Both handlers dereference `call.host->application` without a check, so this host must name the
  // application.
  auto host = std::make_shared<const CommandHost>(
      CommandHost{.shell = app.shell(), .services = app.services(), .application = &app});
  install_rows(Registrar::kApplication, host);
}

namespace page {

boost::asio::awaitable<Answer> set_autostart(args::Enabled request, CallContext call) {
  auto change = request.enabled ? app::AutostartRequest::kEnable : app::AutostartRequest::kDisable;
  auto status = co_await app::run_autostart_job(*call.host->application, change);
  co_return status_reply(std::move(status));
}

boost::asio::awaitable<Answer> get_autostart_status(NoArguments, CallContext call) {
  auto status = co_await app::autostart_status(*call.host->application);
  co_return status_reply(std::move(status));
}

}  // namespace page

}  // namespace korvel::commands
