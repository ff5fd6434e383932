/*
 * Decides whether a font family folder on disk can be used as it stands, and converts between its
 * manifest, the in-memory records and JSON. Validation runs from the outside in: manifest size,
 * JSON structure, identity against the catalogue row, then every listed file by name, size,
 * signature and hash, and last the faces that refer to those files. Only after that are the faces
 * turned into absolute paths. The parsing and checking helpers explain a failure in a string, but
 * validation reduces each failure to nullopt, so its callers learn only that the cache is
 * unusable.
 */
#include "core/fonts/cache.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>

#include <fmt/format.h>

#include "core/base/fd.hpp"
#include "core/base/fs_tree.hpp"
#include "core/base/json_string.hpp"
#include "core/json/document.hpp"

namespace korvel::fonts {
namespace {

namespace fs = std::filesystem;

// These limits bound the work a folder can cause: the manifest size is checked before it is
// parsed, and file sizes before anything is hashed. kMinFileBytes serves both the download check
// and the cache check.
constexpr std::uint64_t kMaxManifestBytes = 2 * 1024 * 1024;
constexpr std::uint64_t kMaxFileBytes = 32 * 1024 * 1024;
constexpr std::uint64_t kMinFileBytes = 48;
constexpr std::size_t kMaxFiles = 512;
// Cached files are re-read and hashed in pieces of this size.
constexpr std::size_t kReadPiece = 1 << 20;

using json::Kind;
using json::Node;

// Checks that `object` holds each member at most once and only the listed ones; hands each
// member to `take`, which answers false for a value of the wrong type.
template <class Take>
std::expected<void, std::string> read_members(const Node& object,
                                              std::initializer_list<std::string_view> keys,
                                              std::initializer_list<std::string_view> required,
                                              Take&& take) {
  if (object.kind != Kind::kObject) return std::unexpected("expected an object");
  // Holds views into the keys of `object`, which must therefore outlive this call.
  std::vector<std::string_view> seen;
  for (const auto& m : object.members) {
    if (std::find(keys.begin(), keys.end(), m.key) == keys.end())
      return std::unexpected("unknown key " + m.key);
    if (std::find(seen.begin(), seen.end(), m.key) != seen.end())
      return std::unexpected("duplicate key " + m.key);
    seen.push_back(m.key);
    // Members are handed over as they are met, before missing keys are known, so a failed call can
    // leave the caller's output partly filled; callers here discard it.
    if (!take(m.key, m.value)) return std::unexpected("wrong type for " + m.key);
  }
  for (auto key : required)
    if (std::find(seen.begin(), seen.end(), key) == seen.end())
      return std::unexpected("missing key " + std::string(key));
  return {};
}

bool take_string(const Node& v, std::string& out) {
  if (v.kind != Kind::kString) return false;
  out = v.text;
  return true;
}

struct DigestCloser {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// What a cached file holds, as far as checking it needs: its length, its first bytes (the
// signature) and the SHA-256 of its content as 64 lowercase hexadecimal digits.
struct FileFacts {
  std::uint64_t bytes = 0;
  std::string head;
  std::string sha256;
};

// Reads a regular file opened without following a link, piece by piece through `buffer`, so
// a large font is never held whole; nullopt when it cannot be read or is longer than `limit`.
std::optional<FileFacts> read_file_facts(const fs::path& path, std::uint64_t limit,
                                         std::vector<unsigned char>& buffer) {
  // O_NOFOLLOW makes the open fail when the last path component is a link. O_NONBLOCK keeps the
  // open from hanging on a FIFO with no writer, so that fstat can then reject it. The type is
  // checked on the descriptor, so it describes the very file that is read.
  base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, DigestCloser> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  FileFacts facts;
  for (;;) {
    // `buffer` must not be empty: a read of zero bytes returns 0, which the loop takes for the end
    // of the file.
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    const auto got = static_cast<std::size_t>(n);
    facts.bytes += got;
    // Counts what was really read, so a file that grows during the loop is still stopped at the
    // limit.
    if (facts.bytes > limit) return std::nullopt;
    // A read may return fewer bytes than asked for, so the signature is gathered across reads: 3
    // bytes from the first, then 1 from the next.
    if (facts.head.size() < 4)
      facts.head.append(reinterpret_cast<const char*>(buffer.data()),
                        std::min<std::size_t>(got, 4 - facts.head.size()));
    EVP_DigestUpdate(ctx.get(), buffer.data(), got);
  }
  std::array<unsigned char, 32> digest{};
  EVP_DigestFinal_ex(ctx.get(), digest.data(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  facts.sha256.reserve(64);
  for (unsigned char b : digest) {
    // High half first, two digits per byte: 0x3f gives `3` then `f`, so 32 bytes make 64 digits.
    facts.sha256 += kHex[b >> 4];
    facts.sha256 += kHex[b & 15];
  }
  return facts;
}

}  // namespace

// Looks only at the length and the first four bytes; success does not mean that the rest of the
// font can be decoded.
std::expected<void, std::string> check_woff2_signature(std::string_view bytes) {
  if (bytes.size() < kMinFileBytes || !bytes.starts_with("wOF2"))
    return std::unexpected("downloaded font is not a WOFF2 file");
  return {};
}

// Accepts `font-007.woff2`: 5 characters of prefix, 3 digits and 6 of suffix make 14. Since the
// form has no room for a slash or `..`, an accepted name stays inside the folder it is joined to.
bool is_cached_font_file_name(std::string_view name) {
  if (name.size() != 14 || !name.starts_with("font-") || !name.ends_with(".woff2")) return false;
  for (char c : name.substr(5, 3))
    if (c < '0' || c > '9') return false;
  return true;
}

// Accepts one weight or a pair separated by blanks, each from 1 to 1000, such as `400` or `100
// 900`. Text that is not a number is reported as invalid; a wrong count, including blank text, or
// a value outside the range is reported as out of range.
std::expected<void, std::string> check_font_weight(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  std::vector<unsigned> numbers;
  std::size_t i = 0;
  while (i < text.size()) {
    if (space(text[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && !space(text[j])) ++j;
    std::string_view piece = text.substr(i, j - i);
    i = j;
    // Drops a single plus sign: `+400` passes, while `+` alone is empty and `++400` fails at the
    // digit check.
    if (piece.starts_with('+')) piece.remove_prefix(1);
    if (piece.empty()) return std::unexpected("font face weight is invalid");
    unsigned value = 0;
    for (char c : piece) {
      if (c < '0' || c > '9') return std::unexpected("font face weight is invalid");
      value = value * 10 + static_cast<unsigned>(c - '0');
      // Tested after every digit so that the value cannot overflow: it is at most 65535 * 10 + 9
      // before the test. It also splits the messages: `70000` is invalid, `2000` is out of range.
      if (value > 65535) return std::unexpected("font face weight is invalid");
    }
    numbers.push_back(value);
  }
  if (numbers.empty() || numbers.size() > 2)
    return std::unexpected("font face weight is out of range");
  for (unsigned n : numbers)
    if (n < 1 || n > 1000) return std::unexpected("font face weight is out of range");
  return {};
}

// Writes the layout that read_manifest takes back, indented by two spaces. An absent unicode range
// is left out rather than written as null, and empty lists close on the same line as `[]` or `{}`.
std::string write_manifest(const CachedManifest& m) {
  auto str = [](std::string_view s) {
    std::string out;
    base::append_json_string(out, s);
    return out;
  };
  std::string out = "{\n";
  out += fmt::format("  \"version\": {},\n", m.version);
  out += "  \"id\": " + str(m.id) + ",\n";
  out += "  \"family\": " + str(m.family) + ",\n";
  out += "  \"faces\": [";
  for (std::size_t i = 0; i < m.faces.size(); ++i) {
    const auto& f = m.faces[i];
    out += i ? ",\n" : "\n";
    out += "    {\n      \"file\": " + str(f.file) + ",\n      \"style\": " + str(f.style) +
           ",\n      \"weight\": " + str(f.weight);
    if (f.unicode_range) out += ",\n      \"unicodeRange\": " + str(*f.unicode_range);
    out += "\n    }";
  }
  out += m.faces.empty() ? "],\n" : "\n  ],\n";
  out += "  \"files\": {";
  bool first = true;
  for (const auto& [name, file] : m.files) {
    out += first ? "\n" : ",\n";
    first = false;
    out += "    " + str(name) + ": {\n      \"bytes\": " + std::to_string(file.bytes) +
           ",\n      \"sha256\": " + str(file.sha256) + "\n    }";
  }
  out += m.files.empty() ? "}\n" : "\n  }\n";
  out += "}\n";
  return out;
}

std::expected<CachedManifest, std::string> read_manifest(std::string_view text) {
  std::size_t end = 0;
  auto root = json::parse_value(text, &end);
  if (!root) return std::unexpected(root.error().message);
  if (auto t = json::check_trailing(text, end); !t) return std::unexpected(t.error().message);
  CachedManifest m;
  // Keeps the message from a nested object. The callback can only answer false, which the outer
  // read_members would report as `wrong type for faces`, hiding for example a missing `style`.
  std::string problem;
  auto read = read_members(
      *root, {"version", "id", "family", "faces", "files"},
      {"version", "id", "family", "faces", "files"}, [&](std::string_view key, const Node& v) {
        if (key == "version") {
          // The bound must come before the cast: 257 would otherwise wrap to 1 and pass for the
          // supported version.
          if (v.kind != Kind::kUint || v.uint > 255) return false;
          m.version = static_cast<std::uint8_t>(v.uint);
          return true;
        }
        if (key == "id") return take_string(v, m.id);
        if (key == "family") return take_string(v, m.family);
        if (key == "faces") {
          if (v.kind != Kind::kArray) return false;
          for (const auto& item : v.items) {
            CachedFace face;
            auto r =
                read_members(item, {"file", "style", "weight", "unicodeRange"},
                             {"file", "style", "weight"}, [&](std::string_view k, const Node& x) {
                               if (k == "file") return take_string(x, face.file);
                               if (k == "style") return take_string(x, face.style);
                               if (k == "weight") return take_string(x, face.weight);
                               // An explicit null means the same as leaving the key out.
                               if (x.kind == Kind::kNull) return true;
                               std::string range;
                               if (!take_string(x, range)) return false;
                               face.unicode_range = std::move(range);
                               return true;
                             });
            if (!r) {
              problem = r.error();
              return false;
            }
            m.faces.push_back(std::move(face));
          }
          return true;
        }
        // files
        if (v.kind != Kind::kObject) return false;
        // File names are free keys, so read_members cannot check them here; it checks only the
        // object behind each name. Validation checks the names later.
        for (const auto& member : v.members) {
          CachedFile file;
          auto r = read_members(member.value, {"bytes", "sha256"}, {"bytes", "sha256"},
                                [&](std::string_view k, const Node& x) {
                                  if (k == "sha256") return take_string(x, file.sha256);
                                  if (x.kind != Kind::kUint) return false;
                                  file.bytes = x.uint;
                                  return true;
                                });
          if (!r) {
            problem = r.error();
            return false;
          }
          m.files[member.key] = std::move(file);  // a repeated name keeps its later entry
        }
        return true;
      });
  if (!read) return std::unexpected(problem.empty() ? read.error() : problem);
  return m;
}

// Looks only at whether each face's file exists, and stops at the first one missing. Names, sizes
// and hashes are not checked here, so a manifest read from disk should have passed the checks in
// validate_cached_family first.
std::expected<ProvisionedFont, std::string> provisioned_font_from_manifest(
    const CachedManifest& manifest, const fs::path& folder) {
  ProvisionedFont font{manifest.id, manifest.family, {}};
  for (const auto& face : manifest.faces) {
    fs::path path = folder / face.file;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::unexpected("cached face file is missing");
    font.faces.push_back({manifest.family, base::lossy_utf8(fs::absolute(path, ec).native()),
                          face.style, face.weight, face.unicode_range});
  }
  return font;
}

// Cheap checks come first, so a stale or foreign folder is turned down before its fonts are read.
// Files in the folder that the manifest does not list are not looked at.
std::optional<ProvisionedFont> validate_cached_family(const fs::path& folder,
                                                      const GoogleFont& row) {
  const fs::path manifest_path = folder / "manifest.json";
  std::error_code ec;
  auto size = fs::file_size(manifest_path, ec);  // follows a link
  if (ec || size > kMaxManifestBytes) return std::nullopt;
  auto text = base::read_whole_file(manifest_path);
  // The size is tested again on the text itself, because the file may have changed since
  // file_size.
  if (!text || text->size() > kMaxManifestBytes) return std::nullopt;
  auto manifest = read_manifest(*text);
  if (!manifest) return std::nullopt;
  if (manifest->version != 1 || manifest->id != row.id || manifest->family != row.family)
    return std::nullopt;
  if (manifest->faces.empty() || manifest->faces.size() > kMaxFaces || manifest->files.empty() ||
      manifest->files.size() > kMaxFiles)
    return std::nullopt;
  // One buffer serves every file, and it is allocated only once the manifest has been accepted.
  std::vector<unsigned char> buffer(kReadPiece);
  for (const auto& [name, file] : manifest->files) {
    if (!is_cached_font_file_name(name)) return std::nullopt;
    if (file.bytes < kMinFileBytes || file.bytes > kMaxFileBytes) return std::nullopt;
    const fs::path path = folder / name;
    // symlink_status describes the link itself, so a link to a regular file is refused here.
    auto status = fs::symlink_status(path, ec);
    if (ec || !fs::is_regular_file(status)) return std::nullopt;
    auto on_disk = fs::file_size(path, ec);
    // A size that differs from the manifest settles the matter without hashing the file.
    if (ec || on_disk > kMaxFileBytes || on_disk != file.bytes) return std::nullopt;
    auto facts = read_file_facts(path, kMaxFileBytes, buffer);
    if (!facts || facts->bytes != file.bytes) return std::nullopt;
    if (facts->bytes < kMinFileBytes || facts->head != "wOF2") return std::nullopt;
    // Compared as text, so a manifest with uppercase hexadecimal digits does not match.
    if (facts->sha256 != file.sha256) return std::nullopt;
  }
  for (const auto& face : manifest->faces) {
    // Ties each face to a file verified above. This also means that the face's file name has
    // passed the name check before it is joined to the folder below.
    if (!manifest->files.contains(face.file)) return std::nullopt;
    if (face.style != "normal" && face.style != "italic") return std::nullopt;
    if (!check_font_weight(face.weight)) return std::nullopt;
  }
  auto font = provisioned_font_from_manifest(*manifest, folder);
  if (!font) return std::nullopt;
  return std::move(*font);
}

// Builds compact JSON on one line. As in the manifest, `unicodeRange` is present only when the
// face has one; unlike there, each face carries its family and an absolute path.
std::string provisioned_font_json(const ProvisionedFont& font) {
  auto str = [](std::string_view s) {
    std::string out;
    base::append_json_string(out, s);
    return out;
  };
  std::string out = "{\"id\":" + str(font.id) + ",\"family\":" + str(font.family) + ",\"faces\":[";
  for (std::size_t i = 0; i < font.faces.size(); ++i) {
    const auto& f = font.faces[i];
    if (i) out += ",";
    out += "{\"family\":" + str(f.family) + ",\"path\":" + str(f.path) +
           ",\"style\":" + str(f.style) + ",\"weight\":" + str(f.weight);
    if (f.unicode_range) out += ",\"unicodeRange\":" + str(*f.unicode_range);
    out += "}";
  }
  out += "]}";
  return out;
}

}  // namespace korvel::fonts
