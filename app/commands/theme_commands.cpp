#include "app/commands/theme_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/services/services.hpp"
#include "app/webshell/shell.hpp"
#include "core/themes/complete.hpp"

namespace korvel::commands {

std::expected<std::string, CommandError> theme_file_document(const std::filesystem::path& data_root,
                                                             const nlohmann::json& args) {
  constexpr std::string_view kCommand = "theme_file_document";
  auto name = args.is_object() ? args.find("name") : args.end();
  if (!args.is_object() || name == args.end())
    return std::unexpected(
        CommandError{CommandError::Code::kMissingKey, std::string(kCommand), "name"});
  if (!name->is_string()) {
    return std::unexpected(CommandError{CommandError::Code::kBadArguments, std::string(kCommand),
                                        "`name` must be a string"});
  }
  auto text = themes::theme_document_text(data_root, name->get_ref<const std::string&>());
  if (!text) return std::unexpected(CommandError::failed(text.error().message()));
  return std::move(*text);
}

void register_theme_commands(webshell::Shell& shell, app::Services& services) {
  app::Services* s = &services;
  shell.register_command(
      "theme_file_document", webshell::RunOn::kRuntime,
      [s](const nlohmann::json& args, const webshell::CallContext&) -> webshell::CommandResult {
        auto text = theme_file_document(s->data_root, args);
        if (!text) return std::unexpected(text.error().message());
        return nlohmann::ordered_json(std::move(*text));
      });
}

}  // namespace korvel::commands
