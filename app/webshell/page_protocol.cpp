/*
 * Turns a request path into an ordered list of asset keys and answers with the first one found.
 */
#include "app/webshell/page_protocol.hpp"

#include "app/webshell/asset_scope.hpp"
#include "core/base/log.hpp"

namespace korvel::webshell {

std::optional<PageResponse> answer_page_request(const AppContext& ctx, std::string_view path) {
  // Cut before decoding, so that an escaped "%3F" stays part of the name.
  if (auto q = path.find_first_of("?#"); q != std::string_view::npos) path = path.substr(0, q);
  std::string p = percent_decode(path).value_or(std::string(path));
  if (p.ends_with('/')) p.pop_back();
  if (p.starts_with('/')) p.erase(0, 1);
  if (p.empty()) p = "index.html";

  // "/docs/" tries "docs", "docs.html", "docs/index.html", then "index.html".
  const std::string candidates[] = {p, p + ".html", p + "/index.html", "index.html"};
  for (auto& key : candidates) {
    auto body = ctx.assets->get(key);
    if (!body) {
      log::debug("korvel::webshell::page", "asset not found", {{"path", key}});
      continue;
    }
    PageResponse r{
        .key = "/" + key, .body = std::move(*body), .media_type = std::string(media_type(key))};
    // The policy belongs to the asset served, not the path requested: "/docs" answered by
    // docs.html uses "/docs.html".
    if (key.ends_with(".html")) r.csp = ctx.csp_header(r.key);
    return r;
  }
  log::error("korvel::webshell::page", "page request failed: index.html is missing",
             {{"path", std::string_view(path)}});
  return std::nullopt;
}

}  // namespace korvel::webshell
