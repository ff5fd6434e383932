/*
 * Collects a response's pieces into one string and gives up once the cap is passed, judged first
 * by the announced length, then by the bytes counted. Both checks are needed, as an answer may
 * announce no length.
 */
#include "core/http/limited_body.hpp"

#include <algorithm>

namespace korvel::http {

std::string BodyError::chain() const { return cause ? message + ": " + cause->message() : message; }

boost::asio::awaitable<std::expected<std::string, BodyError>> read_limited_body(
    Response& response, std::string_view what, std::uint64_t cap) {
  auto too_large = [&] {
    return std::unexpected(BodyError{std::string(what) + " exceeded the size limit", {}});
  };
  auto announced = response.content_length();
  if (announced && *announced > cap) co_return too_large();
  std::string body;
  // A hostile announced length can make this reserve at most the cap.
  if (announced) body.reserve(static_cast<std::size_t>(std::min(cap, *announced)));
  for (;;) {
    auto piece = co_await response.next_piece();
    if (!piece)
      co_return std::unexpected(BodyError{"cannot read " + std::string(what), piece.error()});
    // An empty piece marks the end of the body.
    if (piece->empty()) break;
    std::uint64_t total = body.size() + piece->size();
    // A sum below body.size() has wrapped around. The check precedes the append, so the piece that
    // would pass the cap is not stored.
    if (total < body.size() || total > cap) co_return too_large();
    body += *piece;
  }
  if (body.empty())
    co_return std::unexpected(
        BodyError{std::string(what) + " was empty or exceeded the size limit", {}});
  co_return body;
}

}  // namespace korvel::http
