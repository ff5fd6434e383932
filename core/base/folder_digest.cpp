#include "core/base/folder_digest.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/io_uring.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "core/base/fd.hpp"
#include "core/base/fs_tree.hpp"
#include "core/base/log.hpp"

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
// Readers when files are read in batches: together they keep up with the hash, each with
// its own ring. Setting rings and their buffers up and taking them down costs as much as
// batching saves on about a thousand files, so a tree switches to them after this many.
constexpr unsigned kRings = 2;
constexpr std::size_t kBatchedFrom = 1024;
// Trees with fewer files than this are read by the hashing thread alone.
constexpr std::size_t kParallelFrom = 16;
// Larger files are read by the hashing thread when their turn comes, so the files held in
// memory at once stay small.
constexpr std::size_t kReadAheadBytes = 1 << 20;
// Files handed to the kernel in one batch, and how much of a file a batch reads: each slot
// has this much of one mapping, whose pages are made at once (a page fault each would cost
// more than the reading). A file that does not fit is read again the checked way.
constexpr std::size_t kBatch = 32;
constexpr std::size_t kBatchedReadBytes = 16 * 1024;

constexpr std::string_view kTarget = "korvel_core::base::folder_digest";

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
  // The folder listed it as a regular file itself (no link): it may be read in a batch.
  bool listed_regular = false;
  std::string content;
  // What was read in a batch, in the read-ahead's own buffer; null otherwise.
  std::string_view batched;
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
  item.batched = {};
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
    bool is_regular;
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
      if (!child.is_dir)
        return Item{.folder = top.folder, .name = child.name, .listed_regular = child.is_regular};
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
      bool is_regular = entry->d_type == DT_REG;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat st {};
        if (fstatat(folder.fd(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
          return std::unexpected(IoError::from_errno((folder.path / name).native()));
        is_dir = S_ISDIR(st.st_mode);
        is_regular = S_ISREG(st.st_mode);
      }
      children.push_back({std::string(name), is_dir, is_regular});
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

// A kernel submission ring (io_uring), driven through its system calls. Opening, reading and
// closing a file are each one system call when made directly; through the ring, a batch of
// files takes a single call, which matters where a system call costs microseconds.
class Ring {
 public:
  // A ring for `entries` submissions with `files` direct descriptor slots, or the errno that
  // says why there is none (an old kernel, a seccomp filter, io_uring switched off).
  static std::expected<std::unique_ptr<Ring>, int> open(unsigned entries, unsigned files) {
    io_uring_params params{};
    // One thread submits, and completions are handled when it asks for them; the ring stays
    // disabled until that thread enables it. Older kernels know none of this.
    params.flags =
        IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN | IORING_SETUP_R_DISABLED;
    int fd = static_cast<int>(syscall(__NR_io_uring_setup, entries, &params));
    if (fd < 0 && errno == EINVAL) {
      params = {};
      fd = static_cast<int>(syscall(__NR_io_uring_setup, entries, &params));
    }
    if (fd < 0) return std::unexpected(errno);
    std::unique_ptr<Ring> ring(new Ring(fd, params));
    if (int err = ring->map(params); err != 0) return std::unexpected(err);
    std::vector<int> empty(files, -1);
    if (syscall(__NR_io_uring_register, fd, IORING_REGISTER_FILES, empty.data(), files) < 0)
      return std::unexpected(errno);
    return ring;
  }

  ~Ring() {
    if (sqes_ != MAP_FAILED) munmap(sqes_, sqes_size_);
    if (cq_ != MAP_FAILED && cq_ != sq_) munmap(cq_, cq_size_);
    if (sq_ != MAP_FAILED) munmap(sq_, sq_size_);
    close(fd_);
  }
  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;

  // Makes the calling thread the one that submits. 0 or an errno.
  int enable() {
    if (!disabled_) return 0;
    if (syscall(__NR_io_uring_register, fd_, IORING_REGISTER_ENABLE_RINGS, nullptr, 0) < 0)
      return errno;
    disabled_ = false;
    return 0;
  }

  unsigned capacity() const { return entries_; }

  // The next submission entry, cleared; at most capacity() between two calls of run().
  io_uring_sqe& push() {
    io_uring_sqe& sqe = sqes_[tail_ & sq_mask_];
    std::memset(&sqe, 0, sizeof sqe);
    ++tail_;
    return sqe;
  }

  // Submits every pushed entry, waits for `count` completions and hands each to `take`.
  // 0 or the errno of a failed call.
  template <typename Take>
  int run(unsigned count, Take&& take) {
    std::atomic_ref<unsigned>(*sq_tail_).store(tail_, std::memory_order_release);
    unsigned seen = 0;
    while (seen < count) {
      unsigned unsubmitted =
          tail_ - std::atomic_ref<unsigned>(*sq_head_).load(std::memory_order_acquire);
      if (syscall(__NR_io_uring_enter, fd_, unsubmitted, count - seen, IORING_ENTER_GETEVENTS,
                  nullptr, 0) < 0 &&
          errno != EINTR && errno != EAGAIN && errno != EBUSY)
        return errno;
      unsigned head = *cq_head_;
      unsigned tail = std::atomic_ref<unsigned>(*cq_tail_).load(std::memory_order_acquire);
      for (; head != tail; ++head, ++seen) take(cqes_[head & cq_mask_]);
      std::atomic_ref<unsigned>(*cq_head_).store(head, std::memory_order_release);
    }
    return 0;
  }

 private:
  Ring(int fd, const io_uring_params& params)
      : fd_(fd), entries_(params.sq_entries), disabled_(params.flags & IORING_SETUP_R_DISABLED) {}

  int map(const io_uring_params& p) {
    sq_size_ = p.sq_off.array + p.sq_entries * sizeof(unsigned);
    cq_size_ = p.cq_off.cqes + p.cq_entries * sizeof(io_uring_cqe);
    const bool single = p.features & IORING_FEAT_SINGLE_MMAP;
    if (single) sq_size_ = cq_size_ = std::max(sq_size_, cq_size_);
    sq_ = mmap(nullptr, sq_size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd_,
               IORING_OFF_SQ_RING);
    if (sq_ == MAP_FAILED) return errno;
    cq_ = single ? sq_
                 : mmap(nullptr, cq_size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd_,
                        IORING_OFF_CQ_RING);
    if (cq_ == MAP_FAILED) return errno;
    sqes_size_ = p.sq_entries * sizeof(io_uring_sqe);
    void* sqes = mmap(nullptr, sqes_size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd_,
                      IORING_OFF_SQES);
    if (sqes == MAP_FAILED) return errno;
    sqes_ = static_cast<io_uring_sqe*>(sqes);
    auto* sq = static_cast<char*>(sq_);
    auto* cq = static_cast<char*>(cq_);
    sq_head_ = reinterpret_cast<unsigned*>(sq + p.sq_off.head);
    sq_tail_ = reinterpret_cast<unsigned*>(sq + p.sq_off.tail);
    sq_mask_ = *reinterpret_cast<unsigned*>(sq + p.sq_off.ring_mask);
    auto* array = reinterpret_cast<unsigned*>(sq + p.sq_off.array);
    for (unsigned i = 0; i < p.sq_entries; ++i) array[i] = i;  // entry i sits in slot i
    tail_ = *sq_tail_;
    cq_head_ = reinterpret_cast<unsigned*>(cq + p.cq_off.head);
    cq_tail_ = reinterpret_cast<unsigned*>(cq + p.cq_off.tail);
    cq_mask_ = *reinterpret_cast<unsigned*>(cq + p.cq_off.ring_mask);
    cqes_ = reinterpret_cast<io_uring_cqe*>(cq + p.cq_off.cqes);
    return 0;
  }

  int fd_;
  unsigned entries_;
  bool disabled_;
  void* sq_ = MAP_FAILED;
  void* cq_ = MAP_FAILED;
  io_uring_sqe* sqes_ = static_cast<io_uring_sqe*>(MAP_FAILED);
  std::size_t sq_size_ = 0, cq_size_ = 0, sqes_size_ = 0;
  unsigned *sq_head_ = nullptr, *sq_tail_ = nullptr, *cq_head_ = nullptr, *cq_tail_ = nullptr;
  unsigned sq_mask_ = 0, cq_mask_ = 0, tail_ = 0;
  io_uring_cqe* cqes_ = nullptr;
};

// A ring for reading files in batches, or none (logged) where the system refuses one.
std::unique_ptr<Ring> open_batch_ring() {
  auto ring = Ring::open(4 * kBatch, kBatch);
  if (ring) return std::move(*ring);
  log::debug(kTarget, "batched reading unavailable; reading file by file",
             {{"error", std::strerror(ring.error())}});
  return nullptr;
}

// A window of files in digest order, and reader threads that read them ahead of the hash.
// The hashing thread publishes files into the ring of slots in order; each reader claims the
// oldest unclaimed one, reads it into its slot and marks it ready. Claims and readiness are
// atomics: nobody sleeps or is woken per file while there is work, and a slot's buffer is
// kept for the files after it, so steady reading allocates nothing.
//
// Readers start reading file by file. Once batching starts, each reader with a ring claims
// the published files in batches and has the kernel open, read and close each batch in one
// call.
class ReadAhead {
 public:
  explicit ReadAhead(unsigned readers) {
    for (unsigned i = 0; i < readers; ++i) threads_.emplace_back([this] { run(); });
  }

  // Hands reading over to readers with these rings: the file-by-file readers stop after the
  // file they are reading. Nothing changes without rings or their buffers.
  void start_batching(std::vector<std::unique_ptr<Ring>> rings) {
    if (rings.empty()) return;
    // One mapping rather than a heap buffer per slot: the heap, returning memory freed at
    // the end, would stop every thread of the process to flush their address caches.
    void* buffers = mmap(nullptr, kWindow * kBatchedReadBytes, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (buffers == MAP_FAILED) return;
    buffers_ = static_cast<char*>(buffers);
    helping_ = false;
    batching_.store(true);
    for (auto& ring : rings)
      threads_.emplace_back([this, ring = std::move(ring)] { run_batches(*ring); });
  }
  ~ReadAhead() {
    stopping_.store(true);
    wake();
    for (auto& t : threads_) t.join();
    if (buffers_) munmap(buffers_, kWindow * kBatchedReadBytes);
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
      if (helping_ && read_next()) continue;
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

  // Claims the published files nobody has claimed, up to a batch, and reads them: files the
  // folder listed as regular through the ring, the rest (and every file the ring could not
  // read whole) the checked way. False when there was nothing to claim.
  bool read_batch(Ring& ring, bool& broken) {
    std::uint64_t seq = claimed_.load(std::memory_order_acquire);
    std::uint64_t end = 0;
    for (;;) {
      end = std::min(published_.load(std::memory_order_acquire), seq + kBatch);
      if (seq >= end) return false;
      if (claimed_.compare_exchange_weak(seq, end, std::memory_order_acq_rel)) break;
    }
    // Per file: open into direct slot i without following a link and without waiting for a
    // writer, read up to the buffer's size, read one byte more to see the end, close. The
    // steps are hard-linked, so each runs whatever the one before gave.
    constexpr int kNone = INT32_MIN;
    struct Result {
      int open = kNone, read = kNone, more = kNone;
    };
    std::array<Result, kBatch> results;
    const std::size_t count = end - seq;
    unsigned pushed = 0;
    for (std::size_t i = 0; i < count; ++i) {
      Item& item = slot(seq + i);
      if (!item.listed_regular) continue;
      item.batched = {};
      const auto slot_index = static_cast<std::uint32_t>(i);
      io_uring_sqe& open = ring.push();
      open.opcode = IORING_OP_OPENAT;
      open.flags = IOSQE_IO_HARDLINK;
      open.fd = item.folder->fd();
      open.addr = reinterpret_cast<std::uintptr_t>(item.name.c_str());
      open.open_flags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW;
      open.file_index = slot_index + 1;
      open.user_data = i * 4;
      io_uring_sqe& read = ring.push();
      read.opcode = IORING_OP_READ;
      read.flags = IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
      read.fd = static_cast<int>(slot_index);
      read.addr = reinterpret_cast<std::uintptr_t>(buffer(seq + i));
      read.len = kBatchedReadBytes;
      read.off = static_cast<std::uint64_t>(-1);  // from the file's position, as read(2)
      read.user_data = i * 4 + 1;
      io_uring_sqe& more = ring.push();
      more = read;
      more.addr = reinterpret_cast<std::uintptr_t>(&spare_[(seq + i) % kWindow]);
      more.len = 1;
      more.user_data = i * 4 + 2;
      io_uring_sqe& done = ring.push();
      done.opcode = IORING_OP_CLOSE;
      done.file_index = slot_index + 1;
      done.user_data = i * 4 + 3;
      pushed += 4;
    }
    if (pushed > 0) {
      int err = ring.run(pushed, [&](const io_uring_cqe& cqe) {
        Result& r = results[cqe.user_data / 4];
        switch (cqe.user_data % 4) {
          case 0: r.open = cqe.res; break;
          case 1: r.read = cqe.res; break;
          case 2: r.more = cqe.res; break;
          default: break;
        }
      });
      if (err != 0) {
        // The ring is broken; what it did not finish is read the checked way, now and later.
        log::debug(kTarget, "batched reading failed; reading file by file",
                   {{"error", std::strerror(err)}});
        broken = true;
        results.fill(Result{});
      }
    }
    for (std::size_t i = 0; i < count; ++i) {
      Item& item = slot(seq + i);
      const Result& r = results[i];
      if (item.listed_regular && r.open >= 0 && r.read >= 0 && r.more == 0)
        item.batched = {buffer(seq + i), static_cast<std::size_t>(r.read)};
      else
        read_item(item, false);
      Slot& s = slots_[(seq + i) % kWindow];
      s.ready.store(true, std::memory_order_release);
      s.ready.notify_one();
    }
    return true;
  }

  // A reader with its own ring; one whose ring fails reads file by file from then on.
  void run_batches(Ring& ring) {
    bool broken = false;
    if (int err = ring.enable(); err != 0) {
      log::debug(kTarget, "batched reading unavailable; reading file by file",
                 {{"error", std::strerror(err)}});
      broken = true;
    }
    for (;;) {
      std::uint32_t seen = wakes_.load(std::memory_order_acquire);
      if (stopping_.load()) return;
      bool read = broken ? read_next() : read_batch(ring, broken);
      if (!read) wakes_.wait(seen, std::memory_order_acquire);
    }
  }

  void run() {
    for (;;) {
      std::uint32_t seen = wakes_.load(std::memory_order_acquire);
      if (stopping_.load() || batching_.load()) return;
      if (!read_next()) wakes_.wait(seen, std::memory_order_acquire);
    }
  }

  // Wakes the readers that wait for work, to look for it again or to stop.
  void wake() {
    wakes_.fetch_add(1, std::memory_order_acq_rel);
    wakes_.notify_all();
  }

  char* buffer(std::uint64_t seq) { return buffers_ + (seq % kWindow) * kBatchedReadBytes; }

  std::array<Slot, kWindow> slots_;
  // With rings: kBatchedReadBytes for each slot, and where its read past the end lands.
  char* buffers_ = nullptr;
  std::array<char, kWindow> spare_{};
  std::atomic<std::uint64_t> published_{0};  // files handed over so far
  std::atomic<std::uint64_t> claimed_{0};    // files taken by a reader or the hashing thread
  std::atomic<std::uint32_t> wakes_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> batching_{false};  // rings read now; file-by-file readers stop
  // Whether the hashing thread reads files itself rather than wait. Batches cost a fraction
  // of reading file by file, so with rings it only waits.
  bool helping_ = true;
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
      slot.listed_regular = item->listed_regular;
      slot.error.reset();
    }
    ahead.publish(filled);
  };
  ahead.publish(filled);
  refill(0);
  for (std::uint64_t seq = 0; seq < filled; ++seq) {
    Item& item = ahead.await(seq);
    std::string_view content = item.batched.data() ? item.batched : item.content;
    if (item.deferred) {
      read_deferred(item, large);
      content = large;
    }
    if (item.error) return std::unexpected(std::move(*item.error));
    digest.add(item.shown(), content);
    item.folder.reset();  // closes its folder once no later file needs it
    if (seq + 1 == kBatchedFrom && !walked) {
      std::vector<std::unique_ptr<Ring>> rings;
      for (unsigned i = 0; i < kRings; ++i)
        if (auto ring = open_batch_ring())
          rings.push_back(std::move(ring));
        else
          break;
      ahead.start_batching(std::move(rings));
    }
    if (!walked && filled - (seq + 1) <= kWindow - kRefillAt) refill(seq + 1);
  }
  if (walk_error) return std::unexpected(std::move(*walk_error));
  return digest.finish();
}

}  // namespace korvel::base
