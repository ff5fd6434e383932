#include "core/base/folder_digest.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "core/base/fd.hpp"
#include "core/base/fs_tree.hpp"
#include "core/base/sha256.hpp"

namespace korvel::base {
namespace {

namespace fs = std::filesystem;

// The hash is one serial stream, so the digest is as fast as its hashing thread can be kept
// hashing. Everything else runs beside it: reader threads list the tree in digest order and
// open, check and read the listed files ahead of the hash (a system call costs a few
// microseconds on some machines, so reading a small file costs as much as hashing it).
//
// Files listed ahead of the hash. Each keeps its folder open until it has been read.
constexpr std::size_t kListAhead = 256;
// Files read ahead of the hash, each into a buffer its slot keeps for the files after it.
constexpr std::size_t kReadAhead = 128;
// Trees with fewer files than this are read by the calling thread alone.
constexpr std::size_t kParallelFrom = 16;
// Larger files are only opened and checked ahead; the hashing thread reads them when their
// turn comes, so the files held in memory at once stay small.
constexpr std::size_t kReadAheadBytes = 512 << 10;

// On the raw bytes: turning bad sequences into U+FFFD changes neither test.
bool skipped(std::string_view name) { return name.starts_with('.') || name == "__pycache__"; }

void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// One open folder: its entries are opened relative to it, so no path is resolved twice.
struct Folder {
  std::unique_ptr<DIR, DirCloser> dir;
  fs::path path;
  std::string shown;  // the relative path as hashed; empty for the top folder
  int fd() const { return dirfd(dir.get()); }
};

// One listed file: where it is and how its path is hashed.
struct Entry {
  std::shared_ptr<const Folder> folder;  // dropped once the file is open
  std::string name;
  std::string shown;

  fs::path path() const { return folder->path / name; }
};

// What reading one file gave.
struct Content {
  std::string bytes;
  std::optional<IoError> error;
  Fd deferred;  // a large file, opened and checked, left for the hashing thread
  std::size_t deferred_size = 0;
  fs::path deferred_path;
};

// Reads `fd` to its end into `out`. The file's size sizes the buffer with one byte to spare,
// so a read that stops exactly at that size is the end without asking once more.
std::expected<void, IoError> read_all(int fd, std::size_t size, std::string& out,
                                      const fs::path& path) {
  std::size_t used = 0;
  out.resize_and_overwrite(size + 1, [](char*, std::size_t n) { return n; });
  for (;;) {
    if (used == out.size())
      out.resize_and_overwrite(out.size() * 2 + 4096, [](char*, std::size_t n) { return n; });
    ssize_t n = read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(path.native()));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
    if (used == size && used < out.size()) break;
  }
  out.resize(used);
  return {};
}

// Opens the entry's file without waiting for the writer of a named pipe, and reads it when it
// is a regular file (links followed); anything else fails. Large files are only opened unless
// `any_size`.
void read_entry(const Entry& entry, Content& out, bool any_size) {
  out.error.reset();
  Fd fd(openat(entry.folder->fd(), entry.name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    out.error = IoError::from_errno(entry.path().native());
    return;
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) {
    out.error = IoError::from_errno(entry.path().native());
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    out.error = IoError::from_errno(entry.path().native(), EISDIR);
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    out.error = IoError::other(lossy_utf8(entry.path().native()) + " is not a regular file");
    return;
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  if (!any_size && size > kReadAheadBytes) {
    out.deferred = std::move(fd);
    out.deferred_size = size;
    out.deferred_path = entry.path();
    return;
  }
  if (auto r = read_all(fd.get(), size, out.bytes, entry.path()); !r)
    out.error = std::move(r).error();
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

  // Fills `out` with the next file; false at the end, or with the error that ends the walk.
  std::expected<bool, IoError> next(Entry& out) {
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (top.next == top.children.size()) {
        stack_.pop_back();
        continue;
      }
      Child& child = top.children[top.next++];
      if (!child.is_dir) {
        out.shown = top.folder->shown.empty() ? lossy_utf8(child.name)
                                              : top.folder->shown + "/" + lossy_utf8(child.name);
        out.folder = top.folder;
        out.name = std::move(child.name);
        return true;
      }
      auto opened = open_child(*top.folder, child.name);
      if (!opened) return std::unexpected(std::move(opened).error());
      auto listed = entries(**opened);
      if (!listed) return std::unexpected(std::move(listed).error());
      stack_.push_back(Frame{std::move(*opened), std::move(*listed), 0});
    }
    return false;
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

class Digest {
 public:
  void add(std::string_view shown, std::string_view content) {
    std::array<unsigned char, 9> header{};  // the separator and the length
    std::uint64_t length = content.size();
    for (int i = 0; i < 8; ++i) header[1 + i] = static_cast<unsigned char>(length >> (8 * i));
    sha_.update(shown);
    sha_.update(header.data(), header.size());
    sha_.update(content);
  }

  std::string finish() { return hex_digits(sha_.finish()); }

 private:
  Sha256 sha_;
};

// Sleeps on `word` while it holds `seen`, at most `timeout` when one is given.
void futex_wait(std::uint32_t& word, std::uint32_t seen, const timespec* timeout) {
  syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, seen, timeout, nullptr, 0);
}
void futex_wake_all(std::uint32_t& word) {
  syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// Files in digest order flowing through the reader threads to the hashing thread, which is
// the caller of `next`. Positions in that order are counted by atomics: whoever holds the
// walk lists entries up to `listed_`, readers claim files through `claimed_` and mark each
// read one in its slot, and the hashing thread moves `hashed_` on, which frees room ahead.
//
// Waking a sleeping thread costs the waker several microseconds, more for each thread woken,
// which is as long as hashing a small file; so the hashing thread wakes nobody. A reader
// without room sleeps for a short while and looks again; when the hash catches up with the
// readers, the hashing thread reads, and lists, the files it needs itself.
class Pipeline {
 public:
  // `walk` has already given the files in `first`.
  Pipeline(Walk walk, std::vector<Entry> first, unsigned readers) : walk_(std::move(walk)) {
    for (Entry& entry : first) entries_[listed_local_++ % kListAhead] = std::move(entry);
    listed_.store(listed_local_, std::memory_order_release);
    for (unsigned i = 0; i < readers; ++i) threads_.emplace_back([this] { read(); });
  }
  ~Pipeline() {
    stopping_.store(true, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) > 0) wake_readers();
    for (auto& t : threads_) t.join();
  }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // The next file in digest order and its content, or nothing once every file is hashed (then
  // `walk_error` says whether the listing ended early). The previous file counts as hashed.
  struct Next {
    const Entry& entry;
    Content& content;
  };
  std::optional<Next> next() {
    const std::uint64_t seq = next_seq_;
    if (seq > 0) release(seq);
    Slot& slot = slots_[seq % kReadAhead];
    const auto mark = static_cast<std::uint32_t>(seq + 1);
    for (int round = 0;; ++round) {
      if (slot.done.load(std::memory_order_acquire) == mark) break;
      if (seq < listed_.load(std::memory_order_acquire)) {
        // Nobody has taken this file yet: read it here rather than wait for a reader.
        std::uint64_t unclaimed = seq;
        if (claimed_.load(std::memory_order_relaxed) == seq &&
            claimed_.compare_exchange_strong(unclaimed, seq + 1, std::memory_order_acq_rel)) {
          read_into(seq);
          break;
        }
      } else {
        if (listing_done_.load(std::memory_order_acquire) &&
            seq >= listed_.load(std::memory_order_acquire))
          return std::nullopt;
        if (list_more(false)) continue;
      }
      if (round < kHasherSpins) {
        pause();
        continue;
      }
      // A reader still has it, or someone is listing it. Rather than sit idle, read a later
      // file; when there is none, sleep until a reader has news.
      if (claim_and_read()) continue;
      std::uint32_t seen = std::atomic_ref(hasher_news_).load(std::memory_order_acquire);
      hasher_waiting_.store(true, std::memory_order_seq_cst);
      std::atomic_thread_fence(std::memory_order_seq_cst);
      const std::uint64_t listed = listed_.load(std::memory_order_relaxed);
      const bool go_on = slot.done.load(std::memory_order_relaxed) == mark ||
                         (seq < listed ? claimed_.load(std::memory_order_relaxed) == seq
                                       : listing_done_.load(std::memory_order_relaxed) ||
                                             !listing_.load(std::memory_order_relaxed));
      if (!go_on) futex_wait(hasher_news_, seen, nullptr);
      hasher_waiting_.store(false, std::memory_order_relaxed);
      round = 0;
    }
    next_seq_ = seq + 1;
    return Next{entries_[seq % kListAhead], slot.content};
  }

  std::optional<IoError> walk_error;  // set before `listing_done_`

 private:
  struct Slot {
    Content content;
    std::atomic<std::uint32_t> done{0};  // the number after that of the file read into it
  };
  static constexpr int kHasherSpins = 400;
  static constexpr int kReaderSpins = 200;
  // How long a reader without work sleeps before it looks again, unless woken.
  static constexpr timespec kIdleSleep{.tv_sec = 0, .tv_nsec = 100'000};
  // Files listed at once by a reader that found none to read.
  static constexpr std::uint64_t kListBatch = 32;

  // The hashing thread is done with file `seq - 1`.
  void release(std::uint64_t seq) { hashed_.store(seq, std::memory_order_release); }

  void wake_readers() {
    std::atomic_ref(room_).fetch_add(1, std::memory_order_seq_cst);
    futex_wake_all(room_);
  }
  void tell_hasher() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (hasher_waiting_.load(std::memory_order_relaxed)) {
      std::atomic_ref(hasher_news_).fetch_add(1, std::memory_order_release);
      futex_wake_all(hasher_news_);
    }
  }

  void read_into(std::uint64_t seq) {
    Entry& entry = entries_[seq % kListAhead];
    Slot& slot = slots_[seq % kReadAhead];
    read_entry(entry, slot.content, false);
    entry.folder.reset();  // closes the folder once no later file needs it
    slot.done.store(static_cast<std::uint32_t>(seq + 1), std::memory_order_release);
  }

  // Claims and reads the oldest listed file nobody has claimed, if it is within room ahead
  // of the hash; false when there is none.
  bool claim_and_read() {
    std::uint64_t seq = claimed_.load(std::memory_order_acquire);
    for (;;) {
      if (seq >= listed_.load(std::memory_order_acquire) ||
          seq >= hashed_.load(std::memory_order_acquire) + kReadAhead)
        return false;
      if (claimed_.compare_exchange_weak(seq, seq + 1, std::memory_order_acq_rel)) break;
    }
    read_into(seq);
    return true;
  }

  // Lists a batch of files when nobody else is listing and there is room; false when nothing
  // was listed. `wake` wakes the readers that found nothing to read.
  bool list_more(bool wake) {
    if (listing_done_.load(std::memory_order_acquire) ||
        listing_.exchange(true, std::memory_order_acquire))
      return false;
    const std::uint64_t before = listed_local_;
    Entry entry;
    while (listed_local_ < hashed_.load(std::memory_order_acquire) + kListAhead &&
           listed_local_ < claimed_.load(std::memory_order_acquire) + kListBatch) {
      auto more = walk_.next(entry);
      if (!more || !*more) {
        if (!more) walk_error = std::move(more).error();
        listing_done_.store(true, std::memory_order_seq_cst);
        break;
      }
      entries_[listed_local_++ % kListAhead] = std::move(entry);
      listed_.store(listed_local_, std::memory_order_release);
    }
    const bool listed = listed_local_ > before || listing_done_.load(std::memory_order_relaxed);
    listing_.store(false, std::memory_order_seq_cst);
    tell_hasher();  // it may wait for this listing to end
    if (listed && wake && starved_.load(std::memory_order_relaxed) > 0) wake_readers();
    return listed;
  }

  // While there is nothing to do: spins a little until `work` holds, then sleeps a little or
  // until woken. A reader `starved` of listed files is woken when some are listed.
  template <class Work>
  void idle(bool starved, Work work) {
    for (int spin = 0; spin < kReaderSpins; ++spin) {
      if (work()) return;
      pause();
    }
    const std::uint32_t seen = std::atomic_ref(room_).load(std::memory_order_acquire);
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    if (starved) starved_.fetch_add(1, std::memory_order_seq_cst);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!stopping_.load(std::memory_order_relaxed) && !work()) futex_wait(room_, seen, &kIdleSleep);
    if (starved) starved_.fetch_sub(1, std::memory_order_relaxed);
    sleepers_.fetch_sub(1, std::memory_order_relaxed);
  }

  void read() {
    while (!stopping_.load(std::memory_order_relaxed)) {
      if (claim_and_read()) {
        tell_hasher();
        continue;
      }
      auto room = [this] {
        return claimed_.load(std::memory_order_acquire) <
               hashed_.load(std::memory_order_acquire) + kReadAhead;
      };
      if (!room()) {
        idle(false, room);
        continue;
      }
      if (list_more(true)) continue;
      if (listing_done_.load(std::memory_order_acquire) &&
          claimed_.load(std::memory_order_acquire) >= listed_.load(std::memory_order_acquire))
        return;
      // Someone else is listing.
      idle(true, [this] {
        return claimed_.load(std::memory_order_acquire) < listed_.load(std::memory_order_acquire) ||
               !listing_.load(std::memory_order_acquire);
      });
    }
  }

  Walk walk_;                       // used by whoever holds `listing_`
  std::uint64_t listed_local_ = 0;  // likewise
  std::uint64_t next_seq_ = 0;      // the hashing thread's own position
  std::array<Entry, kListAhead> entries_;
  std::array<Slot, kReadAhead> slots_;
  alignas(64) std::atomic<std::uint64_t> listed_{0};
  std::atomic<bool> listing_{false};
  std::atomic<bool> listing_done_{false};
  alignas(64) std::atomic<std::uint64_t> claimed_{0};
  alignas(64) std::atomic<std::uint64_t> hashed_{0};
  alignas(64) std::uint32_t room_ = 0;  // bumped to wake sleeping readers
  std::atomic<std::uint32_t> sleepers_{0};
  std::atomic<std::uint32_t> starved_{0};  // sleepers that found nothing listed
  alignas(64) std::uint32_t hasher_news_ = 0;
  std::atomic<bool> hasher_waiting_{false};
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;
};

// Readers beside the hashing thread: enough to keep the hash fed where a system call is
// slow, and never more than the machine has cores for.
unsigned reader_count() {
  unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(cores > 1 ? cores - 1 : 1u, 1u, 3u);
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
  Digest digest;

  // A small tree is read here alone.
  std::vector<Entry> first;
  std::optional<IoError> walk_error;
  bool walked = false;
  while (first.size() < kParallelFrom) {
    Entry entry;
    auto more = walk.next(entry);
    if (!more || !*more) {
      if (!more) walk_error = std::move(more).error();
      walked = true;
      break;
    }
    first.push_back(std::move(entry));
  }
  if (walked) {
    Content content;
    for (const Entry& entry : first) {
      read_entry(entry, content, true);
      if (content.error) return std::unexpected(std::move(*content.error));
      digest.add(entry.shown, content.bytes);
    }
    if (walk_error) return std::unexpected(std::move(*walk_error));
    return digest.finish();
  }

  std::string large;  // the content of a file too large to read ahead
  Pipeline pipeline(std::move(walk), std::move(first), reader_count());
  while (auto next = pipeline.next()) {
    Content& content = next->content;
    const std::string* bytes = &content.bytes;
    if (content.deferred) {
      if (auto r =
              read_all(content.deferred.get(), content.deferred_size, large, content.deferred_path);
          !r)
        content.error = std::move(r).error();
      content.deferred.reset();
      bytes = &large;
    }
    if (content.error) return std::unexpected(std::move(*content.error));
    digest.add(next->entry.shown, *bytes);
  }
  if (pipeline.walk_error) return std::unexpected(std::move(*pipeline.walk_error));
  return digest.finish();
}

}  // namespace korvel::base
