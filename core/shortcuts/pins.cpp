/*
 * Makes pin entries and puts them into or takes them out of the settings. new_pin checks a request
 * and gives the entry an id derived from its source, or a fresh one for a separator; insert_pin
 * uses that id to refuse a second pin of the same source. insert_pin and remove_pins change a copy
 * and return it, so the caller has to keep the result.
 */
#include "core/shortcuts/pins.hpp"

#include <unistd.h>

#include <atomic>

#include <fmt/format.h>

#include "core/base/clock.hpp"
#include "core/base/siphash.hpp"
#include "core/shortcuts/service.hpp"

namespace korvel::shortcuts {
namespace {

// Shared by the whole process and atomic, so two separator ids made at the same nanosecond still
// differ.
std::atomic<std::uint64_t> separator_counter{0};

}  // namespace

std::string pin_id(std::string_view source_text) {
  base::SipHash13 h;
  h.write(source_text);
  // This byte is part of the hashed input: without it the same source would get another id, and
  // insert_pin would not recognise pins made before.
  h.write("\xFF");
  // The cut keeps "sc-" and the first 8 of the 16 hexadecimal digits: 3 + 8 = 11 characters.
  return fmt::format("sc-{:016x}", h.finish()).substr(0, 11);
}

std::string_view special_source_text(config::SpecialShortcut item) {
  return item == config::SpecialShortcut::kTrash ? "special:trash" : "special:computer";
}

std::string new_separator_id() { return new_separator_id(base::real_clock()->system_now()); }

std::string new_separator_id(std::chrono::system_clock::time_point now) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  std::uint64_t since_epoch = ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
  std::uint64_t n = separator_counter.fetch_add(1);
  return fmt::format("sc-separator-{:x}-{:x}-{:x}", since_epoch,
                     static_cast<std::uint64_t>(::getpid()), n);
}

int source_count(const config::ShortcutEntry& entry) {
  return int(entry.desktop_id.has_value()) + int(entry.path.has_value()) +
         int(entry.url.has_value()) + int(entry.special.has_value());
}

std::expected<config::KorvelConfig, ShortcutError> insert_pin(const config::KorvelConfig& settings,
                                                              config::ShortcutEntry entry,
                                                              std::optional<std::size_t> position) {
  const auto& pinned = settings.shortcuts.pinned;
  for (const auto& pin : pinned)
    if (pin.id == entry.id) return std::unexpected(ShortcutError::already_pinned(entry.id));
  config::KorvelConfig copy = settings;
  auto& list = copy.shortcuts.pinned;
  // Without a position, or with one past the end, the pin is appended: in a list of 3, positions 3
  // and 7 both give 3.
  std::size_t at = position && *position <= list.size() ? *position : list.size();
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
  return copy;
}

std::expected<config::KorvelConfig, ShortcutError> remove_pins(const config::KorvelConfig& settings,
                                                               std::string_view id) {
  config::KorvelConfig copy = settings;
  auto removed =
      std::erase_if(copy.shortcuts.pinned, [id](const auto& pin) { return pin.id == id; });
  if (removed == 0) return std::unexpected(ShortcutError::unknown_pin(std::string(id)));
  return copy;
}

std::expected<config::ShortcutEntry, ShortcutError> new_pin(ShortcutService& service,
                                                            PinRequest request) {
  config::ShortcutEntry entry;
  entry.desktop_id = std::move(request.desktop_id);
  // Copied, not moved: the path branch below still needs the request's text, both to check it and
  // to form the id.
  if (request.path) entry.path = std::filesystem::path(*request.path);
  entry.url = std::move(request.url);
  entry.special = request.special;
  entry.label = std::move(request.label);
  int sources = source_count(entry);
  if (request.separator) {
    if (sources != 0) return std::unexpected(ShortcutError::invalid_source());
    entry.id = new_separator_id();
    entry.separator = true;
    return entry;
  }
  if (sources != 1) return std::unexpected(ShortcutError::invalid_source());
  std::string source_text;
  if (entry.desktop_id) {
    auto app = service.find_application(AppSource::desktop_id(*entry.desktop_id));
    // The outer result tells whether the lookup worked, the inner one whether it found an
    // application.
    if (!app) return std::unexpected(std::move(app).error());
    if (!*app) return std::unexpected(ShortcutError::unknown_application(*entry.desktop_id));
    source_text = *entry.desktop_id;
  } else if (entry.path) {
    auto described = service.platform().describe_path(*request.path);
    if (!described) return std::unexpected(std::move(described).error());
    source_text = *request.path;
  } else if (entry.url) {
    auto valid = validate_url(*entry.url);
    if (!valid) return std::unexpected(std::move(valid).error());
    source_text = *entry.url;
  } else {
    // Exactly one source is set and the other three are ruled out by now, so special has a value.
    source_text = special_source_text(*entry.special);
  }
  entry.id = pin_id(source_text);
  return entry;
}

}  // namespace korvel::shortcuts
