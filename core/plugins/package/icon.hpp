// The icon of a plugin folder: the first usable of icon.png, icon.jpg, icon.jpeg, icon.ico
// and icon.webp, normalised to a 128 x 128 PNG data URL. A file that cannot be used adds a
// warning to the plugin's list and the next one is tried.
//
// Each file is decoded as the format its name states, never by sniffing. Files above the
// size limit are refused before they are opened, and an image is measured before its pixels
// are allocated, so a huge or hostile file costs neither time nor memory. Runs on any
// thread; it reads at most one small file at a time and holds no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/plugins/package/loaded.hpp"

namespace korvel::plugins {

inline constexpr std::uintmax_t kIconFileLimit = 524'288;
inline constexpr std::uint32_t kIconMaxSide = 2048;                // pixels, each side
inline constexpr std::size_t kIconDecodeMemoryLimit = 33'554'432;  // bytes
inline constexpr std::uint32_t kIconSize = 128;                    // output side, pixels

// Why one icon file could not be used.
struct IconError {
  enum class Kind : unsigned char { kRead, kTooLarge, kNotRegularFile, kDecode };
  Kind kind = Kind::kDecode;
  std::error_code os_error;  // kRead
  std::string detail;        // kDecode: what the decoder or the limits said

  // "cannot read icon: ...", "icon exceeds the 524288-byte file limit",
  // "icon must be a regular file, not a symlink or directory",
  // "cannot decode or normalize icon: ...".
  std::string message() const;
};

// Sets `loaded.icon` (and the manifest's copy) or leaves both empty, and appends a warning
// per unusable file after the warnings already there.
void load_plugin_icon(const std::filesystem::path& folder, LoadedPlugin& loaded);

}  // namespace korvel::plugins
