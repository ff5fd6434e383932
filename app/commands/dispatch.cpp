/*
 * Connects the web shell to the command table and to plugin channels. Registration installs the
 * render report and then the table's rows, which share one host built from the shell and the
 * services. Small helpers check what a command needs before it runs and turn its error into the
 * text the page sees. In the other direction, a channel message is written out as a script and
 * evaluated in the window's page, and the result is handed to the sender's callback.
 */
#include "app/commands/dispatch.hpp"

#include <nlohmann/json.hpp>

#include "app/commands/command_table.hpp"
#include "app/plugin_ui/registry.hpp"
#include "app/services/services.hpp"
#include "app/surfaces/surface_manager.hpp"
#include "app/webshell/shell.hpp"
#include "core/base/log.hpp"
#include "core/config/watcher.hpp"
#include "core/plugins/session/logfile.hpp"

namespace korvel::commands {
namespace {

using webshell::CommandResult;
using webshell::RunOn;
using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

}  // namespace

void register_render_timing_operation(webshell::Shell& shell) {
  shell.register_command(
      std::string(kRenderCommitOperation), RunOn::kRuntime,
      [](const Json& args, const webshell::CallContext&) -> CommandResult {
        // Read before any argument is checked, so that the checks do not add to the reported time.
        const auto now = plugins::steady_clock_us();
        auto key = args.is_object() ? args.find("key") : args.end();
        const bool has_key = args.is_object() && key != args.end();
        // Without a key, both iterators are end(), and the test below stops at has_key before it
        // dereferences either of them.
        auto stamp = has_key ? args.find("stamp") : args.end();
        auto delivered = has_key ? args.find("delivered") : args.end();
        const bool has_delivered = has_key && delivered != args.end();
        // `delivered` may be left out, but once present it must be unsigned: {key: "a", stamp: 5}
        // passes with delivered_us empty, while a `delivered` of null or -1 refuses the whole
        // report.
        if (!has_key || !key->is_string() || stamp == args.end() || !stamp->is_number_unsigned() ||
            (has_delivered && !delivered->is_number_unsigned()))
          return std::unexpected(std::string(
              "a render commit report needs {key: string, stamp: unsigned, delivered?: unsigned}"));
        std::optional<std::uint64_t> delivered_us;
        if (has_delivered) delivered_us = delivered->get<std::uint64_t>();
        plugin_ui::log_render_commit(key->get_ref<const std::string&>(),
                                     stamp->get<std::uint64_t>(), delivered_us, now);
        return Ordered(nullptr);
      });
}

config::KorvelConfig current_config(const app::Services& s) {
  return s.config ? s.config->current() : config::default_config();
}

std::unexpected<std::string> page_error(const CommandError& error) {
  return std::unexpected(error.message());
}

// The result holds a reference_wrapper because std::expected cannot hold a plain reference.
std::expected<std::reference_wrapper<surfaces::SurfaceManager>, CommandError> surface_manager(
    const CallContext& call) {
  const auto& manager = call.services().surfaces;
  if (!manager) return std::unexpected(CommandError::of(CommandError::Code::kNoSurfaces));
  return std::ref(*manager);
}

// Dereferences without a check, so the call must first have passed has_needs with
// Needs::kSurfaces.
surfaces::SurfaceManager& CallContext::surfaces() const { return *services().surfaces; }

// Only kSurfaces is tested here; any other value passes.
Done has_needs(Needs needs, const CallContext& call) {
  if (needs == Needs::kSurfaces) {
    if (auto manager = surface_manager(call); !manager) return std::unexpected(manager.error());
  }
  return {};
}

void register_page_commands(webshell::Shell& shell, app::Services& services) {
  register_render_timing_operation(shell);
  auto host = std::make_shared<const CommandHost>(CommandHost{shell, services});
  install_rows(Registrar::kPages, host);
}

// --- channel messages --------------------------------------------------------------------

std::string channel_message_script(std::uint32_t callback_id, std::uint64_t index,
                                   const ChannelBody& body) {
  // Builds the JavaScript expression for the message. Bytes 1 and 2 for callback 7 at index 0 end
  // as __channel(7, {message:new Uint8Array([1,2]).buffer,index:0}).
  std::string message;
  if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&body)) {
    message = "new Uint8Array([";
    for (std::size_t i = 0; i < bytes->size(); ++i) {
      if (i) message += ',';
      message += std::to_string((*bytes)[i]);
    }
    message += "]).buffer";
  } else {
    // The text goes into the script as it is, so it must already be valid JSON. Empty text would
    // leave `{message:,index:0}`, a syntax error, hence null.
    message = std::get<std::string>(body);
    if (message.empty()) message = "null";
  }
  return "window.__KORVEL_INTERNALS__.__channel(" + std::to_string(callback_id) +
         ", {message:" + message + ",index:" + std::to_string(index) + "});";
}

void deliver_channel_message(webshell::Shell& shell, const std::string& label,
                             std::uint32_t callback_id, std::uint64_t index,
                             const ChannelBody& body, std::function<void(ChannelDelivery)> done) {
  std::string script = channel_message_script(callback_id, index, body);
  shell.evaluate(
      label, script,
      [done = std::move(done), label](std::expected<void, webshell::WebshellError> result) {
        if (!result) {
          log::error("korvel::frame_ipc", "channel message was dropped; retry the action",
                     {{"error", result.error().message()}, {"window", label}});
        }
        // `done` defaults to nullptr, and calling an empty std::function throws.
        if (done) done(result ? ChannelDelivery::kHandled : ChannelDelivery::kFailed);
      });
}

}  // namespace korvel::commands
