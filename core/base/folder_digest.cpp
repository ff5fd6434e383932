#include "core/base/folder_digest.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "core/base/fd.hpp"
#include "core/base/fs_tree.hpp"

namespace korvel::base {
namespace {

namespace fs = std::filesystem;

// Files read ahead of the hashing, and how many threads read them. A system call costs a
// few microseconds on some machines, so opening, checking, reading and closing a small file
// costs as much as hashing it: readers keep the hash busy.
constexpr std::size_t kWindow = 64;
// Once this many slots of the window are free, the hashing thread walks on and refills it in
// one batch, so sleeping readers are woken once per batch rather than once per file.
constexpr std::size_t kRefillAt = kWindow / 4;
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
  std::size_t deferred_size = 0;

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
    item.deferred_size = size;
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

// A window of files in digest order, and reader threads that read them ahead of the hash.
// The hashing thread publishes files into the ring of slots in order; each reader claims the
// oldest unclaimed one, reads it into its slot and marks it ready. Claims and readiness are
// atomics: nobody sleeps or is woken per file while there is work, and a slot's buffer is
// kept for the files after it, so steady reading allocates nothing.
class ReadAhead {
 public:
  explicit ReadAhead(unsigned readers) {
    for (unsigned i = 0; i < readers; ++i) threads_.emplace_back([this] { run(); });
  }
  ~ReadAhead() {
    stopping_.store(true);
    wake();
    for (auto& t : threads_) t.join();
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The slot of file number `seq`; the hashing thread may fill it before publishing `seq`.
  Item& slot(std::uint64_t seq) { return slots_[seq % kWindow].item; }
  std::uint64_t published() const { return published_.load(std::memory_order_relaxed); }

  // Makes the files up to (not including) `end` readable, all at once.
  void publish(std::uint64_t end) {
    for (std::uint64_t s = published(); s < end; ++s)
      slots_[s % kWindow].ready.store(false, std::memory_order_relaxed);
    published_.store(end, std::memory_order_release);
    wake();
  }

  // Waits until file `seq` has been read; reads it here when no reader has claimed it yet.
  // While a reader still has it, this thread reads files after it rather than wait, so a
  // reader that is not running, on a busy machine, holds nothing up.
  Item& await(std::uint64_t seq) {
    Slot& s = slots_[seq % kWindow];
    while (!s.ready.load(std::memory_order_acquire)) {
      if (read_next()) continue;
      for (int spin = 0; spin < kSpins && !s.ready.load(std::memory_order_acquire); ++spin) pause();
      if (!s.ready.load(std::memory_order_acquire)) s.ready.wait(false, std::memory_order_acquire);
    }
    return s.item;
  }

 private:
  struct Slot {
    Item item;
    std::atomic<bool> ready{false};
  };
  static constexpr int kSpins = 200;
  static void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }

  // Claims and reads the oldest published file nobody has claimed; false when there is none.
  bool read_next() {
    std::uint64_t seq = claimed_.load(std::memory_order_acquire);
    for (;;) {
      if (seq >= published_.load(std::memory_order_acquire)) return false;
      if (claimed_.compare_exchange_weak(seq, seq + 1, std::memory_order_acq_rel)) break;
    }
    Slot& s = slots_[seq % kWindow];
    read_item(s.item, false);
    s.ready.store(true, std::memory_order_release);
    s.ready.notify_one();
    return true;
  }

  void run() {
    for (;;) {
      std::uint32_t seen = wakes_.load(std::memory_order_acquire);
      if (stopping_.load()) return;
      if (!read_next()) wakes_.wait(seen, std::memory_order_acquire);
    }
  }

  // Wakes the readers that wait for work, to look for it again or to stop.
  void wake() {
    wakes_.fetch_add(1, std::memory_order_acq_rel);
    wakes_.notify_all();
  }

  std::array<Slot, kWindow> slots_;
  std::atomic<std::uint64_t> published_{0};  // files handed over so far
  std::atomic<std::uint64_t> claimed_{0};    // files taken by a reader or the hashing thread
  std::atomic<std::uint32_t> wakes_{0};
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;
};

class Digest {
 public:
  Digest() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }

  void add(std::string_view shown, std::string_view content) {
    std::array<unsigned char, 9> header{};  // the separator and the length
    std::uint64_t length = content.size();
    for (int i = 0; i < 8; ++i) header[1 + i] = static_cast<unsigned char>(length >> (8 * i));
    EVP_DigestUpdate(ctx_.get(), shown.data(), shown.size());
    EVP_DigestUpdate(ctx_.get(), header.data(), header.size());
    EVP_DigestUpdate(ctx_.get(), content.data(), content.size());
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

// Reads a large file left for the hashing thread, into the thread's own buffer.
void read_deferred(Item& item, std::string& buffer) {
  if (auto r = read_all(item.deferred.get(), item.deferred_size, buffer, item); !r)
    item.error = std::move(r).error();
  item.deferred.reset();
}

}  // namespace

std::expected<std::string, IoError> folder_digest(const fs::path& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::from_errno(folder.native()));
  auto top = Walk::adopt(fd, folder, {});
  if (!top) return std::unexpected(std::move(top).error());
  auto children = Walk::entries(**top);
  if (!children) return std::unexpected(std::move(children).error());
  Walk walk(std::move(*top), std::move(*children));

  // Files are hashed oldest first, so the first failure in digest order is the one
  // reported, as if they were read one by one; a walk failure comes after the files before it.
  std::optional<IoError> walk_error;
  bool walked = false;
  auto next_file = [&]() -> std::optional<Item> {
    if (walked) return std::nullopt;
    auto next = walk.next();
    if (next && *next) return std::move(**next);
    if (next) walk_error = std::move(*next).error();
    walked = true;
    return std::nullopt;
  };

  Digest digest;
  std::string large;  // the content of a file too large to read ahead

  // A small tree is read here alone.
  std::vector<Item> first;
  while (first.size() < kParallelFrom) {
    auto item = next_file();
    if (!item) break;
    first.push_back(std::move(*item));
  }
  if (walked) {
    for (Item& item : first) {
      read_item(item, true);
      if (item.error) return std::unexpected(std::move(*item.error));
      digest.add(item.shown(), item.content);
    }
    if (walk_error) return std::unexpected(std::move(*walk_error));
    return digest.finish();
  }

  ReadAhead ahead(kReaders);
  std::uint64_t filled = 0;
  for (Item& item : first) ahead.slot(filled++) = std::move(item);
  auto refill = [&](std::uint64_t hashed) {
    while (filled - hashed < kWindow) {
      auto item = next_file();
      if (!item) break;
      Item& slot = ahead.slot(filled++);
      slot.folder = std::move(item->folder);
      slot.name = std::move(item->name);
      slot.error.reset();
    }
    ahead.publish(filled);
  };
  ahead.publish(filled);
  refill(0);
  for (std::uint64_t seq = 0; seq < filled; ++seq) {
    Item& item = ahead.await(seq);
    const std::string* content = &item.content;
    if (item.deferred) {
      read_deferred(item, large);
      content = &large;
    }
    if (item.error) return std::unexpected(std::move(*item.error));
    digest.add(item.shown(), *content);
    item.folder.reset();  // closes its folder once no later file needs it
    if (!walked && filled - (seq + 1) <= kWindow - kRefillAt) refill(seq + 1);
  }
  if (walk_error) return std::unexpected(std::move(*walk_error));
  return digest.finish();
}

}  // namespace korvel::base
