// Which navigations a web view may make. Windows show korvel's own pages; frames may show
// the media embed server's wrapper page, and the wrapper page may frame the https player it
// was asked for. Everything else is refused.
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace korvel::webshell {

enum class Navigation : unsigned char {
  kOwnPage,  // korvel's pages and blank frames
  kWrapper,  // the embed server's wrapper page
  kPlayer,   // the https player a wrapper page of this view frames
  kRefused,
};

// The `src` the embed wrapper at `uri` frames: `uri` lies at `embed_origin`
// ("http://127.0.0.1:<port>", with or without the closing slash), its path ends in
// "/embed" and its query holds `src` (the first one, form-decoded). None otherwise.
std::optional<std::string> embed_wrapper_target(std::string_view uri,
                                                std::string_view embed_origin);

// Whether `referrer` (a request's Referer) names the embed server: its origin, with or
// without a path.
bool embed_wrapper_origin(std::string_view referrer, std::string_view embed_origin);

// The kind of a navigation to `uri` in a view whose wrapper pages asked for `players`.
// Without an embed server (`embed_origin` none) only korvel's pages are allowed.
Navigation classify_navigation(std::string_view uri, std::optional<std::string_view> embed_origin,
                               const std::set<std::string>& players);

}  // namespace korvel::webshell
