#include "app/commands/platform_commands.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "app/platform/reservation.hpp"
#include "app/webshell/shell.hpp"

namespace korvel::commands {

namespace {

using Json = nlohmann::json;
using webshell::CallContext;
using webshell::CommandResult;

std::unexpected<std::string> bad(const std::string& detail) {
  return std::unexpected("invalid arguments for set_input_shape: " + detail);
}

// A whole number within [lo, hi].
std::expected<std::int64_t, std::string> whole(const Json& v, const std::string& where,
                                               std::int64_t lo, std::int64_t hi) {
  auto range = [&] {
    return bad("`" + where + "` must be a whole number from " + std::to_string(lo) + " to " +
               std::to_string(hi));
  };
  if (v.is_number_integer()) {
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(hi)) return range();
      return static_cast<std::int64_t>(u);
    }
    auto i = v.get<std::int64_t>();
    if (i < lo || i > hi) return range();
    return i;
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::trunc(d) != d || d < double(lo) || d > double(hi)) return range();
    return static_cast<std::int64_t>(d);
  }
  return bad("`" + where + "` must be a number");
}

std::expected<platform::PageRect, std::string> rect(const Json& v, const std::string& where) {
  constexpr std::array<const char*, 4> kKeys = {"x", "y", "w", "h"};
  std::array<const Json*, 4> parts{};
  if (v.is_array()) {
    if (v.size() != 4) return bad("`" + where + "` must hold 4 numbers: x, y, w, h");
    for (std::size_t i = 0; i < 4; ++i) parts[i] = &v[i];
  } else if (v.is_object()) {
    for (std::size_t i = 0; i < 4; ++i) {
      auto it = v.find(kKeys[i]);
      if (it == v.end()) return bad("missing field `" + where + "." + kKeys[i] + "`");
      parts[i] = &*it;
    }
  } else {
    return bad("`" + where + "` must be a rectangle {x, y, w, h}");
  }
  constexpr std::int64_t i32_lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t i32_hi = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t u32_hi = std::numeric_limits<std::uint32_t>::max();
  std::array<std::int64_t, 4> n{};
  for (std::size_t i = 0; i < 4; ++i) {
    auto value =
        whole(*parts[i], where + "." + kKeys[i], i < 2 ? i32_lo : 0, i < 2 ? i32_hi : u32_hi);
    if (!value) return std::unexpected(value.error());
    n[i] = *value;
  }
  return platform::PageRect{static_cast<std::int32_t>(n[0]), static_cast<std::int32_t>(n[1]),
                            static_cast<std::uint32_t>(n[2]), static_cast<std::uint32_t>(n[3])};
}

CommandResult status_reply(platform::ReservationStatus status) {
  return nlohmann::ordered_json(std::string(platform::reservation_status_name(status)));
}

}  // namespace

std::expected<std::vector<platform::PageRect>, std::string> parse_input_shape(const Json& args) {
  if (!args.is_object() || !args.contains("rects")) return bad("missing field `rects`");
  const Json& rects = args["rects"];
  if (!rects.is_array()) return bad("`rects` must be an array of rectangles");
  std::vector<platform::PageRect> out;
  for (std::size_t i = 0; i < rects.size(); ++i) {
    auto r = rect(rects[i], "rects[" + std::to_string(i) + "]");
    if (!r) return std::unexpected(r.error());
    out.push_back(*r);
  }
  return out;
}

void register_platform_commands(webshell::Shell& shell) {
  webshell::Shell* sh = &shell;
  shell.register_command("get_reservation_status", webshell::RunOn::kMainThread,
                         [](const Json&, const CallContext&) -> CommandResult {
                           return status_reply(platform::get_reservation_status());
                         });
  shell.register_command("request_reservation_access", webshell::RunOn::kMainThread,
                         [](const Json&, const CallContext&) -> CommandResult {
                           return status_reply(platform::request_reservation_access());
                         });
  shell.register_command("set_input_shape", webshell::RunOn::kMainThread,
                         [sh](const Json& args, const CallContext& call) -> CommandResult {
                           auto rects = parse_input_shape(args);
                           if (!rects) return std::unexpected(rects.error());
                           platform::set_input_shape({sh, call.window_label}, std::move(*rects));
                           return nlohmann::ordered_json(nullptr);
                         });
}

}  // namespace korvel::commands
