// What the page scheme answers for a request path: the asset to serve, its media type and,
// for HTML, the policy header. Pure lookup over the context; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/webshell/app_context.hpp"

namespace korvel::webshell {

struct PageResponse {
  std::string key;  // the asset served, with its leading "/"
  std::string body;
  std::string media_type;
  std::optional<std::string> csp;  // only for HTML
};

// `path` is the URL path as requested (still percent-encoded, no query or fragment).
// Looks up the path, then with ".html", then with "/index.html", then "index.html".
// nullopt only when index.html itself cannot be had.
std::optional<PageResponse> answer_page_request(const AppContext& ctx, std::string_view path);

}  // namespace korvel::webshell
