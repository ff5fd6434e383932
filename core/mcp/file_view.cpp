/*
 * Turns paths, system errors and small files beneath an open folder into what the tools show.
 * read_beneath looks at an entry first, opens it for reading only if it is a regular file within
 * the cap, and returns a kind with its text; fill_content then maps that kind onto the output
 * record. list_names supplies the entry names of a folder. Failures of system calls come back as
 * error codes, while an unsuitable file is a normal result with an empty text.
 */
#include "core/mcp/file_view.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "core/base/beneath.hpp"
#include "core/base/fs_tree.hpp"
#include "core/base/json_string.hpp"

namespace korvel::mcp::file_view {

namespace {

std::error_code os_error(int err) { return std::error_code(err, std::generic_category()); }

bool is_unicode_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

// Strips one decoded code point per pass. A zero length from the decoder ends the loop as not
// blank, so each further pass shortens the text. For example, a space followed by the two bytes of
// U+00A0 is used up in two passes and gives true.
bool is_blank(std::string_view text) {
  while (!text.empty()) {
    std::uint32_t c = 0;
    std::size_t n = base::decode_utf8(text, c);
    if (n == 0 || !is_unicode_space(c)) return false;
    text.remove_prefix(n);
  }
  return true;
}

std::string path_text(const std::filesystem::path& path) { return base::lossy_utf8(path.native()); }

std::string os_error_text(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

McpError outside_error(std::string_view path) {
  return invalid_params(
      "path \"" + std::string(path) +
      "\" must stay inside the plugin folder: no \"..\", absolute paths, or drive prefixes");
}

std::expected<FileBody, std::error_code> read_beneath(int root, std::string_view relative) {
  // Looked at first without opening it for reading: opening a device can act on it.
  auto found = base::open_beneath(root, relative, O_PATH);
  if (!found) return std::unexpected(found.error());
  struct stat seen {};
  if (::fstat(found->get(), &seen) != 0) return std::unexpected(os_error(errno));
  if (!S_ISREG(seen.st_mode)) return FileBody{BodyKind::kNotRegular, {}};
  // A file of exactly 65,536 bytes still passes; one of 65,537 is refused here without being
  // opened for reading.
  if (static_cast<std::uint64_t>(seen.st_size) > kContentCap)
    return FileBody{BodyKind::kTooLarge, {}};

  // The path is looked up a second time and may now name something else. O_NONBLOCK keeps the open
  // from waiting for a writer on a FIFO, and O_NOCTTY keeps a terminal from becoming the
  // controlling one.
  auto file = base::open_beneath(root, relative, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!file) return std::unexpected(file.error());
  struct stat opened {};
  if (::fstat(file->get(), &opened) != 0) return std::unexpected(os_error(errno));
  // Swapped for something else between the look and the open: show it unread.
  if (!S_ISREG(opened.st_mode) || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino)
    return FileBody{BodyKind::kNotRegular, {}};

  std::string bytes;
  // The extra byte tells a file that just fits from one that grew after fstat: having 65,536 bytes
  // is text or binary, having 65,537 is too large.
  bytes.resize(kContentCap + 1);
  std::size_t have = 0;
  while (have < bytes.size()) {
    ssize_t n = ::read(file->get(), bytes.data() + have, bytes.size() - have);
    if (n < 0) {
      // An interrupted read transferred nothing, so the same position is tried again.
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > kContentCap) return FileBody{BodyKind::kTooLarge, {}};
  bytes.resize(have);
  if (!base::is_valid_utf8(bytes)) return FileBody{BodyKind::kBinary, {}};
  return FileBody{BodyKind::kText, std::move(bytes)};
}

std::expected<std::vector<std::string>, std::error_code> list_names(int dir) {
  // The listing reads through a descriptor of its own: closedir closes it.
  int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::unexpected(os_error(errno));
  // The duplicate shares its read position with `dir`; without the rewind below, a folder already
  // listed through `dir` would appear empty.
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(copy), ::closedir);
  if (!listing) {
    // Saved before close, which may overwrite errno. The stream was not created, so the copy still
    // has to be closed by hand.
    int err = errno;
    ::close(copy);
    return std::unexpected(os_error(err));
  }
  ::rewinddir(listing.get());
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (!entry) {
      if (errno != 0) return std::unexpected(os_error(errno));
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  std::ranges::sort(names);
  return names;
}

void fill_content(PluginFileOut& out, FileBody body) {
  out.truncated = body.kind == BodyKind::kTooLarge;
  out.binary = body.kind == BodyKind::kBinary;
  if (body.kind == BodyKind::kText)
    out.content = std::move(body.text);
  else
    out.content.reset();
}

}  // namespace korvel::mcp::file_view
