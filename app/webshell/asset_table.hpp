// The compressed web assets compiled into korvel: one brotli stream per file of the
// frontend's build output, the script-hash sources for the page policy, and per HTML page
// the hashes of its own inline scripts. Generated at build time by tools/embed_assets.
#pragma once

#include <span>
#include <string_view>

namespace korvel::webshell {

struct AssetEntry {
  std::string_view key;         // URL path with a leading "/"
  std::string_view compressed;  // one brotli stream of the whole file
};

struct PageHashes {
  std::string_view key;
  std::span<const std::string_view> inline_scripts;
};

struct AssetTable {
  std::span<const AssetEntry> entries;
  std::span<const std::string_view> script_hashes;  // "'sha256-<base64>'" per script file
  std::span<const PageHashes> pages;
};

// korvel's own pages, built from the frontend (generated).
AssetTable embedded_assets();

}  // namespace korvel::webshell
