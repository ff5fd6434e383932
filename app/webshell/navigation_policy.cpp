/*
 * Judges URIs purely as text: which player a wrapper page frames, and whether a view may go to an
 * address. The player found by embed_wrapper_target is what the caller collects into the set that
 * classify_navigation later matches. Origins are compared as prefixes together with the character
 * that follows them.
 */
#include "app/webshell/navigation_policy.hpp"

#include <glib.h>

#include "app/gtk/glib_support.hpp"

namespace korvel::webshell {
namespace {

// An origin made only of slashes becomes empty, which the callers treat as no match.
std::string_view without_slash(std::string_view origin) {
  while (origin.ends_with('/')) origin.remove_suffix(1);
  return origin;
}

// One form-encoded value: '+' is a space, then percent escapes; none when an escape is bad.
std::optional<std::string> form_decode(std::string_view text) {
  // Plus signs go first, so that an escaped one survives: "a+b%2Bc" gives "a b+c".
  std::string plus(text);
  for (char& c : plus)
    if (c == '+') c = ' ';
  gtk::GCharPtr decoded{g_uri_unescape_string(plus.c_str(), nullptr)};
  if (!decoded) return std::nullopt;
  return std::string(decoded.get());
}

}  // namespace

std::optional<std::string> embed_wrapper_target(std::string_view uri,
                                                std::string_view embed_origin) {
  // The slash after the origin matters: with port 40123, a URI at port 401234 shares the prefix
  // but goes on with "4".
  std::string_view origin = without_slash(embed_origin);
  if (origin.empty() || !uri.starts_with(origin) || uri.substr(origin.size(), 1) != "/")
    return std::nullopt;
  std::string_view rest = uri.substr(origin.size());
  // Cut first, so that a "?" inside the fragment is not taken for the query.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  auto q = rest.find('?');
  std::string_view path = rest.substr(0, q);
  if (!path.ends_with("/embed") || q == std::string_view::npos) return std::nullopt;
  std::string_view query = rest.substr(q + 1);
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    auto eq = piece.find('=');
    if (piece.substr(0, eq) != "src") continue;
    // A bare `src` counts as the first one; a later `src=` is not tried.
    if (eq == std::string_view::npos) return std::nullopt;
    return form_decode(piece.substr(eq + 1));
  }
  return std::nullopt;
}

bool embed_wrapper_origin(std::string_view referrer, std::string_view embed_origin) {
  std::string_view origin = without_slash(embed_origin);
  if (origin.empty() || !referrer.starts_with(origin)) return false;
  std::string_view rest = referrer.substr(origin.size());
  return rest.empty() || rest.front() == '/';
}

Navigation classify_navigation(std::string_view uri, std::optional<std::string_view> embed_origin,
                               const std::set<std::string>& players) {
  if (uri.starts_with("korvel://localhost/") || uri.starts_with("about:"))
    return Navigation::kOwnPage;
  if (!embed_origin) return Navigation::kRefused;
  std::string_view origin = without_slash(*embed_origin);
  if (!origin.empty() && uri.starts_with(origin) && uri.substr(origin.size(), 1) == "/")
    return Navigation::kWrapper;
  // The set may hold any scheme, as embed_wrapper_target does not check it, so https is required
  // here. The whole URI must match, query included.
  if (uri.starts_with("https://") && players.contains(std::string(uri))) return Navigation::kPlayer;
  return Navigation::kRefused;
}

}  // namespace korvel::webshell
