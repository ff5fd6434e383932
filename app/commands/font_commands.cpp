#include "app/commands/font_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/commands/command_table.hpp"
#include "app/commands/dispatch.hpp"
#include "app/services/services.hpp"
#include "app/webshell/shell.hpp"
#include "core/base/runtime.hpp"
#include "core/fonts/provision.hpp"

namespace korvel::commands {
namespace {

using Json = nlohmann::json;

CommandError bad(std::string_view command, std::string_view key, std::string reason) {
  return CommandError::invalid_argument(command, key, std::move(reason));
}

}  // namespace

std::expected<fonts::InventoryQuery, CommandError> font_list_arguments(const Json& args) {
  fonts::InventoryQuery q;
  if (args.is_null()) return q;
  if (!args.is_object())
    return std::unexpected(bad("font_list", "query", "expected an object of arguments"));
  auto given = [&](const char* key) -> const Json* {
    auto it = args.find(key);
    return it == args.end() || it->is_null() ? nullptr : &*it;
  };
  if (const Json* v = given("query")) {
    if (!v->is_string()) return std::unexpected(bad("font_list", "query", "expected a string"));
    q.query = v->get<std::string>();
  }
  if (const Json* v = given("source")) {
    auto source = v->is_string() ? fonts::source_from_name(v->get<std::string>()) : std::nullopt;
    if (!source)
      return std::unexpected(bad("font_list", "source", "expected `system` or `google`"));
    q.source = source;
  }
  if (const Json* v = given("monospaced")) {
    if (!v->is_boolean())
      return std::unexpected(bad("font_list", "monospaced", "expected a boolean"));
    q.monospaced = v->get<bool>();
  }
  if (const Json* v = given("limit")) {
    if (!v->is_number_unsigned() && !(v->is_number_integer() && v->get<std::int64_t>() >= 0))
      return std::unexpected(bad("font_list", "limit", "expected u32"));
    q.limit = v->get<std::uint64_t>();
  }
  return q;
}

void register_font_commands(webshell::Shell& shell, app::Services& services) {
  webshell::Shell* sh = &shell;
  app::Services* s = &services;
  bind_task(
      shell, "font_list",
      [sh, s](Json args, webshell::CallContext) -> boost::asio::awaitable<webshell::CommandResult> {
        auto query = font_list_arguments(args);
        if (!query) co_return page_error(query.error());
        auto scan = [root = s->data_root, q = *query] { return fonts::scan_inventory(root, q); };
        std::vector<fonts::FontOption> list;
        try {
          list = co_await base::run_blocking(sh->runtime(), std::move(scan));
        } catch (const std::exception& e) {
          co_return page_error(
              CommandError::failed(std::string("Could not scan installed fonts: ") + e.what()));
        }
        co_return webshell::EncodedJson{fonts::font_options_json(list)};
      });
  bind_task(
      shell, "ensure_google_font",
      [s](Json args, webshell::CallContext) -> boost::asio::awaitable<webshell::CommandResult> {
        auto id = args.is_object() ? args.find("id") : args.end();
        if (!args.is_object() || id == args.end())
          co_return page_error({CommandError::Code::kMissingKey, "ensure_google_font", "id"});
        if (!id->is_string())
          co_return page_error(bad("ensure_google_font", "id", "expected a string"));
        fonts::GoogleFontsNetwork network{s->google_fonts_ca_file, s->google_fonts_connect_to};
        std::filesystem::path root = s->data_root;
        std::string wanted = id->get<std::string>();
        auto font = co_await fonts::ensure_google_font(std::move(root), std::move(wanted),
                                                       std::move(network));
        if (!font) co_return page_error(CommandError::failed(font.error()));
        co_return webshell::EncodedJson{fonts::provisioned_font_json(*font)};
      });
}

}  // namespace korvel::commands
