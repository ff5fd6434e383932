// Reads files out of an asset table, decoding each brotli stream anew on every request
// (nothing is cached: the pages load each file once per window). Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/webshell/asset_table.hpp"

namespace korvel::webshell {

class AssetProvider {
 public:
  explicit AssetProvider(AssetTable table) : table_(table) {}

  // The plain bytes of the file under `key` ("/favicon.png"; a key without its leading "/"
  // gets one), or nullopt when no file has that key or its stream does not decode.
  std::optional<std::string> get(std::string_view key) const;
  // Every (key, compressed bytes) row.
  std::span<const AssetEntry> entries() const { return table_.entries; }
  // The script hashes of every script file, then those of the page's own inline scripts.
  std::vector<std::string> script_hashes(std::string_view page_key) const;

 private:
  AssetTable table_;
};

// Decodes one brotli stream; nullopt when it is broken or truncated.
std::optional<std::string> brotli_decode(std::string_view stream);

// The media type a file is served with, by its extension.
std::string_view media_type(std::string_view key);

}  // namespace korvel::webshell
