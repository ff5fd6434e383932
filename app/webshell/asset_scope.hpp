// The local files pages may load through the asset scheme: files at any depth under a few
// folders of the data root. Any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/webshell/error.hpp"

namespace korvel::webshell {

class AssetScope {
 public:
  // `patterns` are "<folder>/**/*" with "$HOME" standing for `home`.
  AssetScope(const std::vector<std::string>& patterns, const std::filesystem::path& home);

  // Turns the path of an asset-scheme URL (the absolute file path percent-encoded, behind
  // one "/") into the real file to serve, or the reason it is refused. The path is decoded,
  // refused when a segment is "..", and resolved through every link before it is compared
  // with the allowed folders, which are resolved the same way.
  [[nodiscard]] std::expected<std::filesystem::path, WebshellError> resolve(
      std::string_view url_path) const;

  const std::vector<std::filesystem::path>& roots() const { return roots_; }

 private:
  std::vector<std::filesystem::path> roots_;
};

// Decodes %XX escapes; nullopt on a broken escape or a decoded NUL.
std::optional<std::string> percent_decode(std::string_view text);

// Percent-encodes everything but unreserved characters, for an asset-scheme URL path.
std::string percent_encode_component(std::string_view text);

}  // namespace korvel::webshell
