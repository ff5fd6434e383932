/*
 * Fills the font-family tokens from their "google:" source tokens through a lookup that another
 * part of the program registers, with one mutex guarding the stored lookup.
 */
#include "core/themes/font_sources.hpp"

#include <mutex>

namespace korvel::themes {

namespace {
std::mutex catalog_mutex;
FontStackLookup& catalog() {
  static FontStackLookup lookup;
  return lookup;
}
}  // namespace

void set_font_catalog(FontStackLookup lookup) {
  std::lock_guard lock(catalog_mutex);
  catalog() = std::move(lookup);
}

void apply_font_sources(std::map<std::string, std::string>& tokens) {
  FontStackLookup lookup;
  {
    // Only the copy is made under the lock, so the lookup itself runs unlocked and may be slow or
    // register another catalog.
    std::lock_guard lock(catalog_mutex);
    lookup = catalog();
  }
  if (!lookup) return;
  struct Slot {
    std::string_view source;
    std::string_view target;
    bool mono;
  };
  constexpr Slot kSlots[] = {{"--kv-font-sans-source", "--kv-font-sans", false},
                             {"--kv-font-mono-source", "--kv-font-mono", true}};
  for (const auto& slot : kSlots) {
    auto it = tokens.find(std::string(slot.source));
    if (it == tokens.end()) continue;
    std::string_view value = it->second;
    if (!value.starts_with("google:")) continue;
    // Skips the 7 characters of "google:"; an unknown family keeps the existing token.
    auto stack = lookup(value.substr(7), slot.mono);
    if (stack) tokens[std::string(slot.target)] = std::move(*stack);
  }
}

}  // namespace korvel::themes
