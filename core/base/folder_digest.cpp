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

bool skipped(const std::string& name) {
  std::string text = lossy_utf8(name);
  return text.starts_with('.') || text == "__pycache__";
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
struct DigestCloser {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Visiting each folder's entries sorted by their name bytes, depth first, feeds the files in
// exactly the order of their paths compared name by name. Files are opened relative to their
// folder, so no path is resolved twice.
class Digest {
 public:
  Digest() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }

  std::expected<void, IoError> folder(int fd, const fs::path& path, const std::string& shown) {
    std::unique_ptr<DIR, DirCloser> dir(fdopendir(fd));
    if (!dir) {
      int err = errno;
      close(fd);
      return std::unexpected(IoError::from_errno(path.native(), err));
    }
    struct Child {
      std::string name;
      bool is_dir;
    };
    std::vector<Child> children;
    for (;;) {
      errno = 0;
      dirent* entry = readdir(dir.get());
      if (!entry) {
        if (errno != 0) return std::unexpected(IoError::from_errno(path.native()));
        break;
      }
      std::string name = entry->d_name;
      if (name == "." || name == ".." || skipped(name)) continue;
      bool is_dir = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat st {};
        if (fstatat(dirfd(dir.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
          return std::unexpected(IoError::from_errno((path / name).native()));
        is_dir = S_ISDIR(st.st_mode);
      }
      children.push_back({std::move(name), is_dir});
    }
    // std::string compares its characters as unsigned bytes.
    std::sort(children.begin(), children.end(),
              [](const Child& a, const Child& b) { return a.name < b.name; });
    for (const auto& child : children) {
      std::string child_shown =
          shown.empty() ? lossy_utf8(child.name) : shown + "/" + lossy_utf8(child.name);
      fs::path child_path = path / child.name;
      if (child.is_dir) {
        int sub = openat(dirfd(dir.get()), child.name.c_str(),
                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) return std::unexpected(IoError::from_errno(child_path.native()));
        if (auto r = folder(sub, child_path, child_shown); !r) return r;
      } else if (auto r = file(dirfd(dir.get()), child.name, child_path, child_shown); !r) {
        return r;
      }
    }
    return {};
  }

  std::string finish() {
    std::array<unsigned char, 32> digest{};
    EVP_DigestFinal_ex(ctx_.get(), digest.data(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(64);
    for (unsigned char byte : digest) {
      hex += kHex[byte >> 4];
      hex += kHex[byte & 0xF];
    }
    return hex;
  }

 private:
  // Only a regular file is read (links followed); opening does not wait for the writer of a
  // named pipe.
  std::expected<void, IoError> file(int dir, const std::string& name, const fs::path& path,
                                    const std::string& shown) {
    Fd fd(openat(dir, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::unexpected(IoError::from_errno(path.native()));
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) return std::unexpected(IoError::from_errno(path.native()));
    if (S_ISDIR(st.st_mode)) return std::unexpected(IoError::from_errno(path.native(), EISDIR));
    if (!S_ISREG(st.st_mode))
      return std::unexpected(IoError::other(lossy_utf8(path.native()) + " is not a regular file"));
    // Sized by the file; one read more only when the file turns out longer.
    std::size_t used = 0;
    content_.resize(static_cast<std::size_t>(st.st_size));
    for (;;) {
      if (used == content_.size()) {
        if (used == static_cast<std::size_t>(st.st_size) && used > 0) {
          char probe;
          ssize_t more = read(fd.get(), &probe, 1);
          if (more == 0) break;
          if (more < 0 && errno == EINTR) continue;
          if (more < 0) return std::unexpected(IoError::from_errno(path.native()));
          content_.push_back(probe);
          ++used;
        }
        content_.resize(content_.size() * 2 + 4096);
      }
      ssize_t n = read(fd.get(), content_.data() + used, content_.size() - used);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(IoError::from_errno(path.native()));
      }
      if (n == 0) break;
      used += static_cast<std::size_t>(n);
    }
    content_.resize(used);
    std::array<unsigned char, 9> header{};  // the separator and the length
    std::uint64_t length = content_.size();
    for (int i = 0; i < 8; ++i) header[1 + i] = static_cast<unsigned char>(length >> (8 * i));
    EVP_DigestUpdate(ctx_.get(), shown.data(), shown.size());
    EVP_DigestUpdate(ctx_.get(), header.data(), header.size());
    EVP_DigestUpdate(ctx_.get(), content_.data(), content_.size());
    return {};
  }

  std::unique_ptr<EVP_MD_CTX, DigestCloser> ctx_;
  std::string content_;
};

}  // namespace

std::expected<std::string, IoError> folder_digest(const fs::path& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::from_errno(folder.native()));
  Digest digest;
  if (auto r = digest.folder(fd, folder, {}); !r) return std::unexpected(std::move(r).error());
  return digest.finish();
}

}  // namespace korvel::base
