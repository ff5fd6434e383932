#include "core/base/folder_digest.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>
#include <vector>

#include "core/base/fd.hpp"
#include "core/base/fs_tree.hpp"

namespace korvel::base {
namespace {

namespace fs = std::filesystem;
using RelativePath = std::vector<std::string>;  // raw names

bool skipped(const std::string& name) {
  std::string text = lossy_utf8(name);
  return text.starts_with('.') || text == "__pycache__";
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

std::expected<void, IoError> collect(const fs::path& folder, const RelativePath& prefix,
                                     std::vector<RelativePath>& files) {
  std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
  if (!dir) return std::unexpected(IoError::from_errno(folder.native()));
  for (;;) {
    errno = 0;
    dirent* entry = readdir(dir.get());
    if (!entry) {
      if (errno != 0) return std::unexpected(IoError::from_errno(folder.native()));
      return {};
    }
    std::string name = entry->d_name;
    if (name == "." || name == ".." || skipped(name)) continue;
    fs::path path = folder / name;
    bool is_dir = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (lstat(path.c_str(), &st) != 0) return std::unexpected(IoError::from_errno(path.native()));
      is_dir = S_ISDIR(st.st_mode);
    }
    RelativePath relative = prefix;
    relative.push_back(std::move(name));
    if (is_dir) {
      if (auto r = collect(path, relative, files); !r) return r;
    } else {
      files.push_back(std::move(relative));
    }
  }
}

// The whole content of a regular file (links followed). Opening does not wait for a writer
// of a named pipe, and nothing but a regular file is read.
std::expected<void, IoError> read_regular_file(const fs::path& path, std::string& out) {
  Fd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::unexpected(IoError::from_errno(path.native()));
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return std::unexpected(IoError::from_errno(path.native()));
  if (S_ISDIR(st.st_mode)) return std::unexpected(IoError::from_errno(path.native(), EISDIR));
  if (!S_ISREG(st.st_mode))
    return std::unexpected(IoError::other(lossy_utf8(path.native()) + " is not a regular file"));
  out.clear();
  out.reserve(static_cast<std::size_t>(st.st_size));
  std::array<char, 65536> buffer;
  for (;;) {
    ssize_t n = read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(path.native()));
    }
    if (n == 0) return {};
    out.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

struct DigestCloser {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

std::expected<std::string, IoError> folder_digest(const fs::path& folder) {
  std::vector<RelativePath> files;
  if (auto r = collect(folder, {}, files); !r) return std::unexpected(std::move(r).error());
  // Name by name, each as bytes: std::string compares its characters as unsigned.
  std::sort(files.begin(), files.end());

  std::unique_ptr<EVP_MD_CTX, DigestCloser> ctx(EVP_MD_CTX_new());
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::string content;
  for (const auto& relative : files) {
    fs::path path = folder;
    std::string shown;
    for (const auto& name : relative) {
      path /= name;
      if (!shown.empty()) shown += '/';
      shown += lossy_utf8(name);
    }
    if (auto r = read_regular_file(path, content); !r) return std::unexpected(std::move(r).error());
    std::array<unsigned char, 9> header{};  // the separator and the length
    std::uint64_t length = content.size();
    for (int i = 0; i < 8; ++i) header[1 + i] = static_cast<unsigned char>(length >> (8 * i));
    EVP_DigestUpdate(ctx.get(), shown.data(), shown.size());
    EVP_DigestUpdate(ctx.get(), header.data(), header.size());
    EVP_DigestUpdate(ctx.get(), content.data(), content.size());
  }
  std::array<unsigned char, 32> digest{};
  EVP_DigestFinal_ex(ctx.get(), digest.data(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(64);
  for (unsigned char byte : digest) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0xF];
  }
  return hex;
}

}  // namespace korvel::base
