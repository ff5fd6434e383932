/*
 * Derives names from a website's URL and looks icons up by them. url_host cuts out the host;
 * icon_cache_key turns it into a file stem and website_icon into the addresses to fetch from.
 * cached_website_icon searches a folder for that stem with an extension mime_for_extension knows.
 * data_url stands apart and turns image bytes into text.
 */
#include "core/shortcuts/iconfile.hpp"

#include <openssl/evp.h>

#include <system_error>

#include <fmt/format.h>

#include "core/base/json_string.hpp"
#include "core/base/siphash.hpp"
#include "core/shortcuts/text.hpp"

namespace korvel::shortcuts {
namespace fs = std::filesystem;

std::string_view url_host(std::string_view url) {
  if (auto scheme = url.find("://"); scheme != std::string_view::npos)
    url.remove_prefix(scheme + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  if (auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  return url;
}

std::string icon_cache_key(std::string_view url) {
  const std::string_view host = url_host(url);
  std::string key;
  bool ascii = true;
  for (std::string_view rest = host; !rest.empty();) {
    Utf8Char c = next_char(rest);
    rest.remove_prefix(c.size);
    ascii = ascii && c.value < 0x80 && c.size == 1;
    char32_t v = c.value >= 'A' && c.value <= 'Z' ? c.value - 'A' + 'a' : c.value;
    bool kept = (v >= 'a' && v <= 'z') || (v >= '0' && v <= '9') || v == '-' || v == '.';
    key += kept ? static_cast<char>(v) : '_';
  }
  // Every non-ASCII letter becomes the same "_", so bücher.de and bächer.de would share a
  // file; a fingerprint of the whole lower-cased host keeps them apart.
  if (!ascii) key += fmt::format("_{:016x}", base::siphash13(unicode_lower(host))).substr(0, 9);
  return key;
}

std::optional<std::string_view> mime_for_extension(std::string_view extension) {
  std::string ext = ascii_lower(extension);
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "ico") return "image/x-icon";
  return std::nullopt;
}

std::vector<std::string> website_icon(std::string_view url) {
  std::string host = ascii_lower(url_host(url));
  return {"https://" + host + "/apple-touch-icon.png", "https://" + host + "/favicon.ico"};
}

std::optional<fs::path> cached_website_icon(const fs::path& folder, std::string_view url) {
  std::string key = icon_cache_key(url);
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that cannot be opened, or an error part way through the listing, ends the loop and
  // gives none.
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const fs::path name = it->path().filename();
    // A leading dot is part of the stem, not an extension (".png" has no extension).
    const std::string ext = name.extension().native();
    // Drops names without an extension or ending in a bare dot; substr(1) below would throw on an
    // empty extension.
    if (ext.size() < 2) continue;
    if (name.stem().native() != key || !base::is_valid_utf8(name.native())) continue;
    if (mime_for_extension(std::string_view(ext).substr(1))) return it->path();
  }
  return std::nullopt;
}

std::string data_url(std::string_view mime, std::span<const std::uint8_t> bytes) {
  std::string out = "data:" + std::string(mime) + ";base64,";
  std::size_t head = out.size();
  // Base64 turns each started group of 3 bytes into 4 characters: 4 bytes need 4 * ((4 + 2) / 3) =
  // 8. The extra one is for the terminating null that EVP_EncodeBlock writes but leaves out of its
  // returned count, so the last resize drops it.
  out.resize(head + 4 * ((bytes.size() + 2) / 3) + 1);
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + head), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(head + static_cast<std::size_t>(written));
  return out;
}

}  // namespace korvel::shortcuts
