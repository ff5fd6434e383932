/*
 * Decides which local file, if any, a URL path may name. Patterns are reduced to root folders
 * once, at construction; each request is then decoded, checked for ".." segments, resolved through
 * links and compared with the roots. The order matters: the checks on the text must see the
 * decoded path, and the comparison must see the path with its links resolved. Nothing changes
 * after construction, but every request consults the file system again.
 */
#include "app/webshell/asset_scope.hpp"

#include <optional>

namespace korvel::webshell {
namespace fs = std::filesystem;

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool inside(const fs::path& file, const fs::path& root) {
  auto f = file.native(), r = root.native();
  // The separator check keeps root "/a/data" from matching "/a/data2/x", and the size check leaves
  // out the root itself.
  return f.size() > r.size() + 1 && f.starts_with(r) && f[r.size()] == '/';
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // An escape needs two more characters, so "%4" at the end of the text is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    char c = static_cast<char>(hi * 16 + lo);
    if (c == '\0') return std::nullopt;
    out += c;
    i += 2;
  }
  return out;
}

std::string percent_encode_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // A slash is escaped too, so "/a/b.png" becomes "%2Fa%2Fb.png", a single URL segment.
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

AssetScope::AssetScope(const std::vector<std::string>& patterns, const fs::path& home) {
  for (auto p : patterns) {
    if (p.starts_with("$HOME")) p = home.native() + p.substr(5);
    if (p.ends_with("/**/*")) p.resize(p.size() - 5);
    roots_.emplace_back(fs::path(p).lexically_normal());
  }
}

std::expected<fs::path, WebshellError> AssetScope::resolve(std::string_view url_path) const {
  using Code = WebshellError::Code;
  // Only the URL's own slash goes; the decoded rest must bring the one that makes the path
  // absolute.
  if (url_path.starts_with('/')) url_path.remove_prefix(1);
  auto decoded = percent_decode(url_path);
  if (!decoded) return std::unexpected(WebshellError::of(Code::kAssetBadEncoding));
  if (!decoded->starts_with('/'))
    return std::unexpected(WebshellError::of(Code::kAssetNotAbsolute, *decoded));
  for (size_t start = 0; start <= decoded->size();) {
    auto end = decoded->find('/', start);
    if (end == std::string::npos) end = decoded->size();
    // Whole segments are compared, so a name like "a..b" passes. This has to come before
    // canonical(), which would fold ".." away unnoticed.
    if (std::string_view(*decoded).substr(start, end - start) == "..") {
      return std::unexpected(WebshellError::of(Code::kAssetClimbsOut, *decoded));
    }
    start = end + 1;
  }
  std::error_code ec;
  auto real = fs::canonical(*decoded, ec);
  if (ec) return std::unexpected(WebshellError::of(Code::kAssetMissing, *decoded));
  for (auto& root : roots_) {
    // Roots are resolved on each call, and weakly_canonical accepts a folder that does not exist
    // yet, so one created later works without a new scope.
    auto real_root = fs::weakly_canonical(root, ec);
    if (ec) continue;
    if (inside(real, real_root)) {
      if (!fs::is_regular_file(real, ec))
        return std::unexpected(WebshellError::of(Code::kAssetNotFile, *decoded));
      return real;
    }
  }
  return std::unexpected(WebshellError::of(Code::kAssetOutsideScope, *decoded));
}

}  // namespace korvel::webshell
