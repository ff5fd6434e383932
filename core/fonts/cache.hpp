// The Google font cache: one folder per catalog family under `<data root>/cache/fonts/google`
// holding its WOFF2 files (font-000.woff2, …) and, written last, `manifest.json`, which
// records every face and every file with its size and SHA-256. A cached family is trusted
// again only after every file was re-read and re-hashed; a folder that fails any check
// counts as not cached and is rebuilt by the next download.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fonts/catalog.hpp"

namespace korvel::fonts {

// The most faces a family may have: in a stylesheet fetched for it and in its cached manifest.
inline constexpr std::size_t kMaxFaces = 1024;

struct CachedFace {
  std::string file;    // a key of CachedManifest::files
  std::string style;   // "normal" or "italic"
  std::string weight;  // "400" or a range "100 900"
  std::optional<std::string> unicode_range;
  bool operator==(const CachedFace&) const = default;
};

struct CachedFile {
  std::uint64_t bytes = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits
  bool operator==(const CachedFile&) const = default;
};

struct CachedManifest {
  std::uint8_t version = 1;
  std::string id;
  std::string family;
  std::vector<CachedFace> faces;
  std::map<std::string, CachedFile> files;  // ascending byte order of file name
  bool operator==(const CachedManifest&) const = default;
};

struct ProvisionedFace {
  std::string family;
  std::string path;  // absolute; invalid UTF-8 replaced by U+FFFD
  std::string style;
  std::string weight;
  std::optional<std::string> unicode_range;
  bool operator==(const ProvisionedFace&) const = default;
};

struct ProvisionedFont {
  std::string id;
  std::string family;
  std::vector<ProvisionedFace> faces;
  bool operator==(const ProvisionedFont&) const = default;
};

// The manifest's writing form: two-space indentation, ": " after keys, a final line feed.
std::string write_manifest(const CachedManifest& manifest);
// The reading form: any valid JSON with exactly the listed keys (unicodeRange may be absent
// or null); anything else is the reason it cannot be read.
[[nodiscard]] std::expected<CachedManifest, std::string> read_manifest(std::string_view text);

// The faces of `manifest` with their paths in `folder`; fails with "cached face file is
// missing" when a face's file is not a regular file.
[[nodiscard]] std::expected<ProvisionedFont, std::string> provisioned_font_from_manifest(
    const CachedManifest& manifest, const std::filesystem::path& folder);

// The family in `folder` when it is a valid cached copy of exactly `row`; none otherwise.
// Reads and hashes every file. Never fails: any defect means not cached.
std::optional<ProvisionedFont> validate_cached_family(const std::filesystem::path& folder,
                                                      const GoogleFont& row);

// At least 48 bytes starting with "wOF2"; otherwise "downloaded font is not a WOFF2 file".
[[nodiscard]] std::expected<void, std::string> check_woff2_signature(std::string_view bytes);
// "font-" + three ASCII digits + ".woff2".
bool is_cached_font_file_name(std::string_view name);
// One or two decimal weights from 1 to 1000 separated by ASCII white space; fails with
// "font face weight is invalid" or "font face weight is out of range".
[[nodiscard]] std::expected<void, std::string> check_font_weight(std::string_view text);

// The JSON form of the ensure_google_font reply: {id, family, faces: [{family, path, style,
// weight, unicodeRange?}]}, keys in this order, unicodeRange left out when absent.
std::string provisioned_font_json(const ProvisionedFont& font);

}  // namespace korvel::fonts
