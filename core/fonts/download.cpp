/*
 * Returns a family from the disk cache or fetches it from Google Fonts into that cache. A valid
 * folder ends the work before any request; an invalid one is removed and built anew. The
 * stylesheet comes first, its faces are mapped to numbered files, and each distinct file is
 * fetched, checked, written and hashed in turn. The manifest is written last, so a run that stops
 * early leaves a folder that does not validate and that the next call replaces. Each failure ends
 * the coroutine with a FontError.
 */
#include "core/fonts/download.hpp"

#include <map>

#include <fmt/format.h>

#include "core/base/fs_tree.hpp"
#include "core/base/json_string.hpp"
#include "core/base/part_file.hpp"
#include "core/base/sha256.hpp"
#include "core/fonts/stylesheet.hpp"
#include "core/http/client.hpp"
#include "core/http/limited_body.hpp"
#include "core/http/status.hpp"

namespace korvel::fonts {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMaxStylesheetBytes = 1024 * 1024;
constexpr std::uint64_t kMaxDownloadBytes = 32 * 1024 * 1024;
constexpr std::uint64_t kMaxFamilyBytes = 96 * 1024 * 1024;
// Keeps names within font-000 to font-511, so the number has the three digits that
// is_cached_font_file_name requires.
constexpr std::size_t kMaxDownloadFiles = 512;
// Google Fonts chooses the font format by User-Agent; a browser that knows WOFF2 must be named,
// because files of another format fail the signature check.
constexpr std::string_view kUserAgent =
    "Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120 Safari/537.36";

template <class S>
std::string_view as_view(const S& s) {
  // The view owns nothing and is valid only as long as `s` is.
  return std::string_view(s.data(), s.size());
}

// Form encoding, where a space becomes "+": "Open Sans:wght@400" gives "Open+Sans%3Awght%40400".
std::string form_encode(std::string_view text) {
  std::string out;
  // `unsigned char` keeps bytes above 0x7F positive, so each gives two hexadecimal digits: "é" in
  // UTF-8 becomes "%C3%A9".
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_')
      out += static_cast<char>(c);
    else if (c == ' ')
      out += '+';
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

// The media type of the first Content-Type header equals `expected`, ignoring ASCII case
// and parameters.
bool content_type_is(const http::Response& response, std::string_view expected) {
  auto value = response.header("Content-Type");
  if (!value) return false;
  // One control or non-ASCII byte anywhere in the value, even in a parameter, makes the whole
  // header count as no match.
  for (unsigned char c : *value)
    if ((c < 0x20 && c != '\t') || c > 0x7e) return false;
  // Without a semicolon find returns npos and substr keeps the whole value. "text/css;
  // charset=utf-8" is cut to "text/css".
  std::string_view type = value->substr(0, value->find(';'));
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  if (type.size() != expected.size()) return false;
  for (std::size_t i = 0; i < type.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(type[i]) != lower(expected[i])) return false;
  }
  return true;
}

FontError from_body(const http::BodyError& e) {
  FontError out = FontError::of(e.message);
  if (e.cause) out.causes.push_back(e.cause->message());
  return out;
}

// Looks at the URL the response reports. The redirect rule admits both Google hosts, so the one
// host that suits this request has to be asked for here.
std::expected<void, FontError> check_final_url(const http::Response& r, std::string_view host) {
  auto url = parse_web_url(r.url());
  if (!url) return std::unexpected(FontError::of("font request left the allowlisted Google host"));
  return check_google_url(*url, host);
}

}  // namespace

std::string google_stylesheet_url(const GoogleFont& row) {
  return fmt::format("https://{}/css2?family={}&display=swap", kGoogleFontsCssHost,
                     form_encode(google_family_spec(row)));
}

// The parameters are taken by value because the coroutine suspends during requests and references
// could outlive what the caller passed.
boost::asio::awaitable<std::expected<ProvisionedFont, FontError>> load_google_font(
    fs::path cache_root, GoogleFont row, GoogleFontsNetwork network) {
  using Result = std::expected<ProvisionedFont, FontError>;
  auto fail = [](FontError e) { return Result(std::unexpected(std::move(e))); };
  const fs::path folder = cache_root / row.id;

  if (auto cached = validate_cached_family(folder, row)) co_return std::move(*cached);

  std::error_code ec;
  // symlink_status does not follow links, so a link in place of the folder is itself removed and
  // the directory it leads to is left alone.
  auto status = fs::symlink_status(folder, ec);
  if (!ec && status.type() != fs::file_type::not_found) {
    std::expected<void, base::IoError> removed;
    if (fs::is_directory(status)) {
      removed = base::remove_tree(folder);
    } else if (!fs::remove(folder, ec)) {
      removed = std::unexpected(base::IoError{ec, {}});
    }
    if (!removed)
      co_return fail(FontError::caused("cannot replace invalid font cache " + folder.string(),
                                       removed.error().message()));
  }
  // Runs after the removal, so the downloads start in an empty folder and no file of the old copy
  // is left beside the new ones.
  fs::create_directories(folder, ec);
  if (ec)
    co_return fail(FontError::caused("cannot create font cache " + folder.string(), ec.message()));

  http::ClientOptions options;
  options.connect_timeout = std::chrono::seconds(5);
  options.total_timeout = std::chrono::seconds(30);
  options.user_agent = std::string(kUserAgent);
  // Refuses a redirect whose target is not a web URL, lies on any host but the two Google ones or
  // exceeds the visit limit.
  options.redirects = [](std::string_view next, std::size_t visited) {
    auto url = parse_web_url(next);
    if (!url) return false;
    bool google =
        url->encoded_host() == kGoogleFontsCssHost || url->encoded_host() == kGoogleFontsFileHost;
    return google && visited <= 2;
  };
  options.ca_file = network.ca_file;
  options.connect_to = network.connect_to;
  auto client = http::Client::build(std::move(options));
  if (!client)
    co_return fail(FontError::caused("cannot build Google Fonts HTTP client", client.error().text));

  std::string css_url = google_stylesheet_url(row);
  if (auto parsed = parse_web_url(css_url); !parsed)
    co_return fail(FontError::caused("CSS2 endpoint is invalid", parsed.error()));
  auto css = co_await client->get(css_url);
  if (!css)
    co_return fail(FontError::caused("Google Fonts CSS request failed", css.error().message()));
  // Host, status and media type are checked before the body is read, so a wrong answer costs no
  // download and gets its own error text.
  if (auto c = check_final_url(*css, kGoogleFontsCssHost); !c) co_return fail(c.error());
  if (css->status() < 200 || css->status() > 299)
    co_return fail(FontError::of("Google Fonts CSS returned " + http::status_text(css->status())));
  if (!content_type_is(*css, "text/css"))
    co_return fail(FontError::of("Google Fonts CSS response had an unexpected content type"));
  auto css_body = co_await http::read_limited_body(*css, "font stylesheet", kMaxStylesheetBytes);
  if (!css_body) co_return fail(from_body(css_body.error()));
  if (!base::is_valid_utf8(*css_body))
    co_return fail(FontError::caused("font stylesheet is not UTF-8", "invalid UTF-8 sequence"));
  auto faces = parse_font_stylesheet(*css_body, row.family);
  if (!faces) co_return fail(std::move(faces).error());

  std::map<std::string, std::string> names;  // URL text → file name
  std::vector<std::string> face_files;
  for (const auto& face : *faces) {
    std::string key(as_view(face.url.buffer()));
    // The size is taken before the insertion, so new URLs are numbered 0, 1, 2 and a repeated one
    // keeps its name: URLs A, B, A give font-000, font-001, font-000. One file is then fetched
    // once for all faces that share it.
    auto [it, added] = names.try_emplace(key, fmt::format("font-{:03}.woff2", names.size()));
    face_files.push_back(it->second);
  }
  if (names.size() > kMaxDownloadFiles)
    co_return fail(FontError::of("font stylesheet referenced too many files"));

  std::map<std::string, CachedFile> files;
  std::uint64_t total = 0;
  // Numbers follow the order of the faces, so files may be fetched out of number order.
  for (const auto& [url_text, name] : names) {  // ascending byte order of the URL text
    auto url = parse_web_url(url_text);
    if (!url) co_return fail(FontError::caused("catalog font URL is invalid", url.error()));
    // This URL comes from the stylesheet's text, so its host is checked before any request is made
    // to it.
    if (auto c = check_google_url(*url, kGoogleFontsFileHost); !c) co_return fail(c.error());
    auto response = co_await client->get(url_text);
    if (!response)
      co_return fail(
          FontError::caused("font file request to " + std::string(kGoogleFontsFileHost) + " failed",
                            response.error().message()));
    if (auto c = check_final_url(*response, kGoogleFontsFileHost); !c) co_return fail(c.error());
    if (response->status() < 200 || response->status() > 299)
      co_return fail(FontError::of("font file returned " + http::status_text(response->status())));
    // application/octet-stream says nothing about the format; the signature check below is what
    // settles it.
    if (!content_type_is(*response, "font/woff2") &&
        !content_type_is(*response, "application/font-woff2") &&
        !content_type_is(*response, "application/x-font-woff2") &&
        !content_type_is(*response, "application/octet-stream"))
      co_return fail(FontError::of("font file had an unexpected content type"));
    auto body = co_await http::read_limited_body(*response, "font file", kMaxDownloadBytes);
    if (!body) co_return fail(from_body(body.error()));
    if (auto w = check_woff2_signature(*body); !w) co_return fail(FontError::of(w.error()));
    std::uint64_t next_total = total + body->size();
    if (next_total < total) co_return fail(FontError::of("font download size overflow"));
    total = next_total;
    // Tested before writing, so the files on disk never add up to more than the family limit.
    if (total > kMaxFamilyBytes)
      co_return fail(FontError::of("font family exceeded the download size limit"));
    if (auto w = base::write_via_part_file(folder / name, *body); !w)
      co_return fail(
          FontError::caused("cannot write cached font file " + name, w.error().message()));
    // Hashes the bytes in memory; validate_cached_family later compares the file on disk with this
    // record.
    files[name] = CachedFile{body->size(), base::sha256_hex(*body)};
  }

  CachedManifest manifest{1, row.id, row.family, {}, std::move(files)};
  for (std::size_t i = 0; i < faces->size(); ++i) {
    const auto& f = (*faces)[i];
    // face_files was filled in the order of `faces`, so index i means the same face in both.
    manifest.faces.push_back({face_files[i], f.style, f.weight, f.unicode_range});
  }
  std::string text = write_manifest(manifest);
  // Must stay after all font files: the manifest is what makes the folder count as cached, and it
  // may only name files that are already there.
  if (auto w = base::write_via_part_file(folder / "manifest.json", text); !w)
    co_return fail(FontError::caused("cannot write font manifest", w.error().message()));
  // Builds the reply from the manifest just written, without hashing the files a second time.
  auto font = provisioned_font_from_manifest(manifest, folder);
  if (!font) co_return fail(FontError::of(font.error()));
  co_return std::move(*font);
}

}  // namespace korvel::fonts
