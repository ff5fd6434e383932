/*
 * Turns inotify records into FileEvent callbacks. start() places the watches on the caller's
 * thread, then starts one watch thread, where run() sleeps in poll() until file events or the stop
 * eventfd wake it. A record carries only a watch descriptor and a name, so the folders map
 * supplies the rest of the path. The map has no lock: add_tree() fills it before the thread
 * starts, and afterwards only that thread touches it.
 */
#include "core/base/file_watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "core/base/fd.hpp"

namespace korvel::base {

namespace {

constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                                IN_MOVED_TO | IN_MOVED_FROM | IN_ONLYDIR;

}  // namespace

struct FileWatch::Impl {
  std::filesystem::path folder;
  bool recursive = false;
  std::map<int, std::filesystem::path> folders;  // watch descriptor → folder
  Callback callback;
  Fd inotify;
  Fd stop;  // an eventfd: written once to end the thread
  std::thread thread;

  void run() {
    alignas(inotify_event) char buf[16384];
    for (;;) {
      pollfd fds[2] = {{inotify.get(), POLLIN, 0}, {stop.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        // This is the last call the callback gets, since the thread ends here.
        callback(std::unexpected(IoError::from_errno("poll").message()));
        return;
      }
      if (fds[1].revents) return;
      auto n = ::read(inotify.get(), buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        callback(std::unexpected(IoError::from_errno("inotify read").message()));
        return;
      }
      for (char* p = buf; p < buf + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        // Records vary in length: with a 16-byte header and a len of 16, p moves 32 bytes. It
        // moves before the checks below, so each continue goes on to the next record.
        p += sizeof(inotify_event) + e->len;
        if (e->mask & IN_Q_OVERFLOW) {
          callback(std::unexpected(std::string("file event queue overflowed; events were lost")));
          continue;
        }
        if (e->mask & IN_IGNORED) {
          folders.erase(e->wd);
          continue;
        }
        auto at = folders.find(e->wd);
        if (at == folders.end()) continue;
        FileEvent event{kind_of(e->mask), {}, (e->mask & IN_ISDIR) != 0};
        // An event on the watched folder itself, such as a change of its attributes, carries no
        // name and is reported with empty paths.
        if (e->len > 0) event.paths.push_back(at->second / e->name);
        callback(event);
        if (recursive && event.is_directory && (e->mask & (IN_CREATE | IN_MOVED_TO)) &&
            !event.paths.empty()) {
          add_tree(event.paths.front(), /*report_contents=*/true);
        }
      }
    }
  }

  // Watches `dir` and, when recursive, every folder below it. With `report_contents`,
  // entries found inside are reported as created: they may predate the watch.
  bool add_tree(const std::filesystem::path& dir, bool report_contents) {
    int wd = ::inotify_add_watch(inotify.get(), dir.c_str(), kMask | IN_DONT_FOLLOW);
    if (wd < 0) return false;
    // A folder renamed within the tree keeps its watch descriptor, so this replaces its old path.
    // The watch comes before the listing below: an entry made between the two may be reported
    // twice, but does not fall through.
    folders[wd] = dir;
    if (!recursive) return true;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code tec;
      // is_directory() follows links, hence the second test; without it a link back up the tree
      // would be walked again.
      const bool is_dir = it->is_directory(tec) && !it->is_symlink(tec);
      if (report_contents) callback(FileEvent{FileEvent::Kind::kCreate, {it->path()}, is_dir});
      if (is_dir) add_tree(it->path(), report_contents);
    }
    return true;
  }

  static FileEvent::Kind kind_of(std::uint32_t mask) {
    if (mask & (IN_MOVED_TO | IN_MOVED_FROM)) return FileEvent::Kind::kRename;
    if (mask & IN_CREATE) return FileEvent::Kind::kCreate;
    if (mask & IN_DELETE) return FileEvent::Kind::kRemove;
    if (mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) return FileEvent::Kind::kModify;
    return FileEvent::Kind::kAccess;
  }
};

std::expected<std::unique_ptr<FileWatch>, IoError> FileWatch::start(
    const std::filesystem::path& folder, Callback callback, bool recursive) {
  auto impl = std::make_unique<Impl>();
  impl->folder = folder;
  impl->recursive = recursive;
  impl->callback = std::move(callback);
  impl->inotify = Fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!impl->inotify) return std::unexpected(IoError::from_errno("inotify_init1"));
  if (!impl->add_tree(folder, /*report_contents=*/false))
    return std::unexpected(IoError::from_errno(folder.native()));
  impl->stop = Fd(::eventfd(0, EFD_CLOEXEC));
  if (!impl->stop) return std::unexpected(IoError::from_errno("eventfd"));
  // The pointer survives the move below, which passes on ownership but leaves the Impl where it is
  // on the heap.
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<FileWatch>(new FileWatch(std::move(impl)));
}

std::expected<std::unique_ptr<FileWatch>, IoError> FileWatch::watch_folder(
    const std::filesystem::path& folder, Callback callback) {
  return start(folder, std::move(callback), false);
}

std::expected<std::unique_ptr<FileWatch>, IoError> FileWatch::watch_tree(
    const std::filesystem::path& folder, Callback callback) {
  return start(folder, std::move(callback), true);
}

FileWatch::FileWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

FileWatch::~FileWatch() {
  // run() does not read the eventfd, so it stays readable and a stop written during a callback is
  // still seen. The join waits for that callback to return, so the destructor must not run on the
  // watch thread.
  std::uint64_t one = 1;
  (void)!::write(impl_->stop.get(), &one, sizeof one);
  if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace korvel::base
