#include "core/logging/line.hpp"

#include <algorithm>
#include <ctime>
#include <forward_list>

#include <boost/container/small_vector.hpp>

#include <fmt/format.h>

#include "core/base/json_string.hpp"

namespace korvel::logging {

namespace {

std::tm utc(std::chrono::system_clock::time_point time) {
  std::time_t t =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

void append_value(std::string& out, const log::Field::Value& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, bool>) {
          out += x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, double>) {
          // JSON has no NaN or infinity; write those as text like other non-numbers.
          if (std::isfinite(x))
            fmt::format_to(std::back_inserter(out), "{}", x);
          else
            base::append_json_string(out, fmt::format("{}", x));
        } else if constexpr (std::is_same_v<T, std::string_view>) {
          base::append_json_string(out, x);
        } else {
          fmt::format_to(std::back_inserter(out), "{}", x);
        }
      },
      v);
}

}  // namespace

std::string format_timestamp(std::chrono::system_clock::time_point time) {
  auto tm = utc(time);
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                    time - std::chrono::floor<std::chrono::seconds>(time))
                    .count();
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
}

std::string format_date(std::chrono::system_clock::time_point time) {
  auto tm = utc(time);
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

std::string format_line(const log::Event& event) {
  std::string out;
  out.reserve(128 + event.message.size());
  out += "{\"timestamp\":\"";
  out += format_timestamp(event.time);
  out += "\",\"level\":\"";
  out += log::level_name(event.level);
  out += "\",\"fields\":{";
  // The keys written into `fields` so far. A field whose name is taken (by the message or
  // an earlier field) goes under `field.<name>`, prefixed again until the key is free, so
  // a line never holds a key twice and the event's own message stays the one `message`.
  boost::container::small_vector<std::string_view, 16> keys;
  std::forward_list<std::string> renamed;  // owns the renamed keys; nodes never move
  if (!event.message.empty()) {
    out += "\"message\":";
    base::append_json_string(out, event.message);
    keys.push_back("message");
  }
  for (const auto& f : event.fields) {
    std::string_view key = f.name;
    while (std::find(keys.begin(), keys.end(), key) != keys.end())
      key = renamed.emplace_front(std::string(kRenamedFieldPrefix) + std::string(key));
    if (!keys.empty()) out.push_back(',');
    keys.push_back(key);
    base::append_json_string(out, key);
    out.push_back(':');
    append_value(out, f.value);
  }
  out += "},\"target\":";
  base::append_json_string(out, event.target);
  out += "}\n";
  return out;
}

}  // namespace korvel::logging
