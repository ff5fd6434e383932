// The theme commands of the settings window: the theme list, saving the current look,
// deleting, copies, import and export (theme_activation.hpp, theme_files.hpp), the file panel,
// and `theme_file_document`, which answers a theme's complete document as its canonical text,
// read under the theme-file lock so that it never mixes two versions of a drop-in file.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/commands/arguments.hpp"
#include "app/commands/decode.hpp"
#include "app/commands/error.hpp"
#include "app/commands/frame.hpp"
#include "app/services/forward.hpp"

namespace korvel::commands {

// theme_file_document {name}: the theme's document text, or the theme error's sentence.
[[nodiscard]] std::expected<std::string, CommandError> theme_file_document(
    const std::filesystem::path& data_root, const args::Name& args);

namespace page {
Answer theme_file_document(const args::Name& request, const CallContext& call);
Answer get_theme_export_dir(const NoArguments&, const CallContext& call);
// The file work blocks (the settings lock, the theme-file lock, the store's receipts lock):
// it runs on the blocking pool while the command's task waits. Listing reads every drop-in
// theme file of the data root.
boost::asio::awaitable<Answer> list_themes(NoArguments, CallContext call);
boost::asio::awaitable<Answer> save_custom_theme(args::SaveTheme request, CallContext call);
boost::asio::awaitable<Answer> delete_theme(args::Name request, CallContext call);
boost::asio::awaitable<Answer> save_theme_copy(args::SaveThemeCopy request, CallContext call);
boost::asio::awaitable<Done> write_theme_copy(args::WriteThemeCopy request, CallContext call);
boost::asio::awaitable<Answer> import_theme(args::ImportTheme request, CallContext call);
boost::asio::awaitable<Answer> export_theme(args::ExportTheme request, CallContext call);
boost::asio::awaitable<Answer> choose_settings_file(args::ChooseFile request, CallContext call);
}  // namespace page

}  // namespace korvel::commands
