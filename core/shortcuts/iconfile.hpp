// Website icon files: how the icon cache names the image it holds for a website, the two
// addresses an icon is fetched from, and the lookup of a cached file. The cache folder
// holds `<key>.<ext>` per website host; `<key>.part` exists while one is written.
//
// Lives on any thread; nothing here keeps state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::shortcuts {

// The host part of a URL: after the first "://" (or from the start), up to the first "/",
// "?" or "#", without user information; the port stays. Not lower-cased.
std::string_view url_host(std::string_view url);

// The file stem of a URL's icon: the host with ASCII letters lower-cased and every
// character other than a-z, 0-9, "-" and "." replaced by one "_". A host with a non-ASCII
// character also gets "_" and the first 8 hexadecimal digits of SipHash-1-3 (zero key) of
// the host in Unicode lower case, so that hosts differing only there do not share a file.
// Empty for an empty host.
std::string icon_cache_key(std::string_view url);

// "image/png" for "png" and so on (png, jpg, jpeg, gif, webp, svg, ico, in any letter case);
// none for any other extension.
std::optional<std::string_view> mime_for_extension(std::string_view extension);

// "https://<host>/apple-touch-icon.png" and "https://<host>/favicon.ico", with the host
// lower-cased, whatever the URL's scheme.
std::vector<std::string> website_icon(std::string_view url);

// The first file in `folder` (in listing order) named with the URL's key and an image
// extension; none when there is none or the folder cannot be listed.
std::optional<std::filesystem::path> cached_website_icon(const std::filesystem::path& folder,
                                                         std::string_view url);

// "data:<mime>;base64,<bytes in standard base64 with padding>".
std::string data_url(std::string_view mime, std::span<const std::uint8_t> bytes);

}  // namespace korvel::shortcuts
