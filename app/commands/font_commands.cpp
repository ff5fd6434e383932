/*
 * Turns the pages' font requests into calls to core/fonts and the results into JSON replies. The
 * standalone decoder and the font_list body both build their query through font_query, so they
 * read a request the same way. The two page bodies are coroutines that take their own copy of the
 * data root before they suspend, and a failure ends as a CommandError.
 */
#include "app/commands/font_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/services/services.hpp"
#include "app/webshell/shell.hpp"
#include "core/base/error.hpp"
#include "core/base/runtime.hpp"
#include "core/fonts/provision.hpp"

namespace korvel::commands {

fonts::InventoryQuery font_query(const args::FontList& request) {
  fonts::InventoryQuery q;
  q.query = request.query;
  // A request without a source leaves the field unset instead of picking one; a given source that
  // is not kGoogle becomes kSystem.
  if (request.source)
    q.source = *request.source == FontSourceArg::kGoogle ? fonts::FontSource::kGoogle
                                                         : fonts::FontSource::kSystem;
  q.monospaced = request.monospaced;
  if (request.limit) q.limit = *request.limit;
  return q;
}

std::expected<fonts::InventoryQuery, CommandError> font_list_arguments(const nlohmann::json& args) {
  auto request = KORVEL_TRY(decode_arguments<args::FontList>("font_list", args));
  return font_query(request);
}

namespace page {

boost::asio::awaitable<Answer> font_list(args::FontList request, CallContext call) {
  auto scan = [root = call.services().data_root, q = font_query(request)] {
    return fonts::scan_inventory(root, q);
  };
  std::vector<fonts::FontOption> list;
  // An exception that reaches this await becomes the command's error sentence instead of leaving
  // the coroutine.
  try {
    list = co_await base::run_blocking(call.shell().runtime(), std::move(scan));
  } catch (const std::exception& e) {
    co_return std::unexpected(
        CommandError::failed(std::string("Could not scan installed fonts: ") + e.what()));
  }
  co_return encoded_reply(fonts::font_options_json(list));
}

boost::asio::awaitable<Answer> ensure_google_font(args::Id request, CallContext call) {
  const app::Services& s = call.services();
  fonts::GoogleFontsNetwork network{s.google_fonts_ca_file, s.google_fonts_connect_to};
  std::filesystem::path root = s.data_root;
  std::string wanted = std::move(request.id);
  auto font =
      co_await fonts::ensure_google_font(std::move(root), std::move(wanted), std::move(network));
  if (!font) co_return std::unexpected(CommandError::failed(font.error()));
  co_return encoded_reply(fonts::provisioned_font_json(*font));
}

}  // namespace page

}  // namespace korvel::commands
