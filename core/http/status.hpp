// HTTP status codes as people read them. HTTP/2 sends no reason phrase, so the phrase
// always comes from this table, never from the server.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvel::http {

// The standard reason phrase of a status ("Not Found" for 404), or none for a code the
// standards do not name.
std::optional<std::string_view> reason_phrase(int status);
// The code and its phrase, "404 Not Found"; "<unknown status code>" in place of the phrase
// for a code without one.
std::string status_text(int status);

}  // namespace korvel::http
