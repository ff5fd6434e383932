#include "core/base/folder_digest.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "core/base/fd.hpp"
#include "core/base/fs_tree.hpp"

namespace korvel::base {
namespace {

namespace fs = std::filesystem;

// Files read ahead of the hashing, and how many threads read them. Opening and reading a
// file costs about as much as hashing it, so a few readers keep the hash busy.
constexpr std::size_t kWindow = 64;
constexpr unsigned kReaders = 3;
// Trees with fewer files than this are read by the hashing thread alone.
constexpr std::size_t kParallelFrom = 16;
// Larger files are read by the hashing thread when their turn comes, so the files held in
// memory at once stay small.
constexpr std::size_t kReadAheadBytes = 1 << 20;

// On the raw bytes: turning bad sequences into U+FFFD changes neither test.
bool skipped(std::string_view name) { return name.starts_with('.') || name == "__pycache__"; }

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
struct DigestCloser {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// One open folder: its entries are opened relative to it, so no path is resolved twice.
struct Folder {
  std::unique_ptr<DIR, DirCloser> dir;
  fs::path path;
  std::string shown;  // the relative path as hashed; empty for the top folder
  int fd() const { return dirfd(dir.get()); }
};

// One file in digest order, and what reading it gave.
struct Item {
  std::shared_ptr<const Folder> folder;  // open until the item is hashed
  std::string name;
  std::string content;
  std::optional<IoError> error;
  Fd deferred;  // a large file, opened and checked, left for the hashing thread
  bool taken = false;
  bool done = false;

  fs::path path() const { return folder->path / name; }
  std::string shown() const {
    return folder->shown.empty() ? lossy_utf8(name) : folder->shown + "/" + lossy_utf8(name);
  }
};

// Reads `fd` to its end into `out`. The file's size sizes the buffer with one byte to spare,
// so a read that stops exactly at that size is the end without asking once more.
std::expected<void, IoError> read_all(int fd, std::size_t size, std::string& out,
                                      const Item& item) {
  std::size_t used = 0;
  out.resize_and_overwrite(size + 1, [](char*, std::size_t n) { return n; });
  for (;;) {
    if (used == out.size())
      out.resize_and_overwrite(out.size() * 2 + 4096, [](char*, std::size_t n) { return n; });
    ssize_t n = read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(item.path().native()));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
    if (used == size && used < out.size()) break;
  }
  out.resize(used);
  return {};
}

// Opens the item's file without waiting for the writer of a named pipe, and reads it when it
// is a regular file (links followed); anything else fails. Large files are only opened.
void read_item(Item& item, bool any_size) {
  Fd fd(openat(item.folder->fd(), item.name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    item.error = IoError::from_errno(item.path().native());
    return;
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) {
    item.error = IoError::from_errno(item.path().native());
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    item.error = IoError::from_errno(item.path().native(), EISDIR);
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    item.error = IoError::other(lossy_utf8(item.path().native()) + " is not a regular file");
    return;
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  if (!any_size && size > kReadAheadBytes) {
    item.deferred = std::move(fd);
    return;
  }
  if (auto r = read_all(fd.get(), size, item.content, item); !r) item.error = std::move(r).error();
}

// The files of a tree in digest order: each folder's entries sorted by their name bytes,
// depth first, which is exactly the order of the paths compared name by name. A folder that
// cannot be listed ends the walk with its error, in its place in that order.
class Walk {
 public:
  struct Child {
    std::string name;
    bool is_dir;
  };

  Walk(std::shared_ptr<const Folder> top, std::vector<Child> children) {
    stack_.push_back(Frame{std::move(top), std::move(children), 0});
  }

  // The next file, nothing at the end, or the error that ends the walk.
  std::optional<std::expected<Item, IoError>> next() {
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (top.next == top.children.size()) {
        stack_.pop_back();
        continue;
      }
      const Child& child = top.children[top.next++];
      if (!child.is_dir) return Item{.folder = top.folder, .name = child.name};
      auto opened = open_child(*top.folder, child.name);
      if (!opened) return std::unexpected(std::move(opened).error());
      auto listed = entries(**opened);
      if (!listed) return std::unexpected(std::move(listed).error());
      stack_.push_back(Frame{std::move(*opened), std::move(*listed), 0});
    }
    return std::nullopt;
  }

  // The entries of a folder that count, sorted (std::string compares unsigned bytes).
  static std::expected<std::vector<Child>, IoError> entries(const Folder& folder) {
    std::vector<Child> children;
    for (;;) {
      errno = 0;
      dirent* entry = readdir(folder.dir.get());
      if (!entry) {
        if (errno != 0) return std::unexpected(IoError::from_errno(folder.path.native()));
        break;
      }
      std::string_view name = entry->d_name;
      if (name == "." || name == ".." || skipped(name)) continue;
      bool is_dir = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat st {};
        if (fstatat(folder.fd(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
          return std::unexpected(IoError::from_errno((folder.path / name).native()));
        is_dir = S_ISDIR(st.st_mode);
      }
      children.push_back({std::string(name), is_dir});
    }
    std::sort(children.begin(), children.end(),
              [](const Child& a, const Child& b) { return a.name < b.name; });
    return children;
  }

  // Opens a folder from an open descriptor (taken over).
  static std::expected<std::shared_ptr<const Folder>, IoError> adopt(int fd, fs::path path,
                                                                     std::string shown) {
    std::unique_ptr<DIR, DirCloser> dir(fdopendir(fd));
    if (!dir) {
      int err = errno;
      close(fd);
      return std::unexpected(IoError::from_errno(path.native(), err));
    }
    return std::make_shared<const Folder>(
        Folder{std::move(dir), std::move(path), std::move(shown)});
  }

 private:
  struct Frame {
    std::shared_ptr<const Folder> folder;
    std::vector<Child> children;
    std::size_t next = 0;
  };

  static std::expected<std::shared_ptr<const Folder>, IoError> open_child(const Folder& parent,
                                                                          const std::string& name) {
    fs::path path = parent.path / name;
    int sub = openat(parent.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) return std::unexpected(IoError::from_errno(path.native()));
    std::string shown =
        parent.shown.empty() ? lossy_utf8(name) : parent.shown + "/" + lossy_utf8(name);
    return adopt(sub, std::move(path), std::move(shown));
  }

  std::vector<Frame> stack_;
};

// Reader threads that read the items handed to them, oldest first.
class Readers {
 public:
  explicit Readers(unsigned count) {
    for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { run(); });
  }
  ~Readers() {
    {
      std::lock_guard lock(m_);
      stopping_ = true;
      queue_.clear();
    }
    work_.notify_all();
    for (auto& t : threads_) t.join();
  }
  Readers(const Readers&) = delete;
  Readers& operator=(const Readers&) = delete;

  void hand_over(Item* item) {
    {
      std::lock_guard lock(m_);
      queue_.push_back(item);
    }
    work_.notify_one();
  }

  // Waits until `item` has been read; reads it here when no reader has taken it yet.
  void await(Item& item) {
    std::unique_lock lock(m_);
    if (!item.taken) {
      item.taken = true;
      std::erase(queue_, &item);
      lock.unlock();
      read_item(item, false);
      return;
    }
    done_.wait(lock, [&] { return item.done; });
  }

 private:
  void run() {
    for (;;) {
      Item* item = nullptr;
      {
        std::unique_lock lock(m_);
        work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        item = queue_.front();
        queue_.pop_front();
        item->taken = true;
      }
      read_item(*item, false);
      {
        std::lock_guard lock(m_);
        item->done = true;
      }
      done_.notify_all();
    }
  }

  std::mutex m_;
  std::condition_variable work_, done_;
  std::deque<Item*> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

class Digest {
 public:
  Digest() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }

  void add(const Item& item) {
    const std::string shown = item.shown();
    std::array<unsigned char, 9> header{};  // the separator and the length
    std::uint64_t length = item.content.size();
    for (int i = 0; i < 8; ++i) header[1 + i] = static_cast<unsigned char>(length >> (8 * i));
    EVP_DigestUpdate(ctx_.get(), shown.data(), shown.size());
    EVP_DigestUpdate(ctx_.get(), header.data(), header.size());
    EVP_DigestUpdate(ctx_.get(), item.content.data(), item.content.size());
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
  std::unique_ptr<EVP_MD_CTX, DigestCloser> ctx_;
};

}  // namespace

std::expected<std::string, IoError> folder_digest(const fs::path& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::from_errno(folder.native()));
  auto top = Walk::adopt(fd, folder, {});
  if (!top) return std::unexpected(std::move(top).error());
  auto children = Walk::entries(**top);
  if (!children) return std::unexpected(std::move(children).error());
  Walk walk(std::move(*top), std::move(*children));

  // A window of files in digest order: readers fill them in, this thread hashes them oldest
  // first, so the first failure in that order is the one reported, as if read one by one.
  std::deque<std::unique_ptr<Item>> window;
  std::optional<IoError> walk_error;
  bool walked = false;
  auto fill = [&](std::size_t up_to) {
    while (!walked && window.size() < up_to) {
      auto next = walk.next();
      if (!next || !*next) {
        if (next) walk_error = std::move(*next).error();
        walked = true;
        break;
      }
      window.push_back(std::make_unique<Item>(std::move(**next)));
    }
  };
  fill(kParallelFrom);
  std::optional<Readers> readers;
  if (window.size() == kParallelFrom) {
    readers.emplace(kReaders);
    for (auto& item : window) readers->hand_over(item.get());
  }

  Digest digest;
  while (!window.empty()) {
    Item& item = *window.front();
    if (readers) {
      readers->await(item);
    } else {
      read_item(item, true);
    }
    if (item.deferred) {
      struct stat st {};
      if (fstat(item.deferred.get(), &st) != 0) {
        item.error = IoError::from_errno(item.path().native());
      } else if (auto r = read_all(item.deferred.get(), static_cast<std::size_t>(st.st_size),
                                   item.content, item);
                 !r) {
        item.error = std::move(r).error();
      }
    }
    if (item.error) return std::unexpected(std::move(*item.error));
    digest.add(item);
    window.pop_front();
    if (readers) {
      std::size_t before = window.size();
      fill(kWindow);
      for (std::size_t i = before; i < window.size(); ++i) readers->hand_over(window[i].get());
    } else {
      fill(1);
    }
  }
  if (walk_error) return std::unexpected(std::move(*walk_error));
  return digest.finish();
}

}  // namespace korvel::base
