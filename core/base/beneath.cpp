/*
 * Opens paths confined to a root folder, by openat2 where the kernel has it and otherwise by a
 * walk in user space. open_beneath tries the kernel first; the first ENOSYS clears g_use_kernel,
 * and from then on calls go straight to walk_beneath. The walk keeps a queue of components still
 * to go and a stack of open folders, and feeds link targets back into the queue. Errors carry the
 * generic category, which is_outside relies on.
 */
#include "core/base/beneath.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <string>
#include <vector>

namespace korvel::base {

namespace {

// The same limit Linux sets for one lookup, so both resolvers give ELOOP at the same point: 40
// links pass, the 41st fails.
constexpr int kMaxLinks = 40;

// kKernel until the kernel says it has no openat2; then the walk for good.
std::atomic<bool> g_use_kernel{true};

std::error_code os_error(int err) { return std::error_code(err, std::generic_category()); }

// With `front`, the parts go ahead of what is waiting, in their own order: "../a" put before {"x"}
// gives {"..", "a", "x"}. Empty and "." parts are dropped, but ".." is kept for the walk to judge.
void split_into(std::string_view path, std::deque<std::string>& out, bool front) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    auto part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  if (front)
    out.insert(out.begin(), parts.begin(), parts.end());
  else
    out.insert(out.end(), parts.begin(), parts.end());
}

std::expected<std::string, std::error_code> read_link_at(int dir, const std::string& name) {
  std::string target(256, '\0');
  for (;;) {
    ssize_t n = ::readlinkat(dir, name.c_str(), target.data(), target.size());
    if (n < 0) return std::unexpected(os_error(errno));
    // readlinkat cuts a long target short without an error, so a result that fills the buffer may
    // be incomplete. Only a shorter one is accepted; otherwise the buffer doubles, 256 to 512 and
    // on, and the link is read again.
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

bool is_link_at(int dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// The walk: each folder on the way is held open, so ".." is a pop of that stack, never a
// lookup of the parent by name, and a link's target is spliced into the components still
// to go. Nothing is ever resolved from anywhere but `root` and the folders held.
std::expected<Fd, std::error_code> walk_beneath(int root, std::string_view relative, int flags) {
  std::deque<std::string> todo;
  split_into(relative, todo, false);
  std::vector<Fd> held;
  int links = 0;
  // The folder the next name is looked up in. `root` belongs to the caller and is never put in
  // `held`, so the walk does not close it.
  auto current = [&] { return held.empty() ? root : held.back().get(); };
  // Replaces a link by its target's components. `held` stays as it is, since a relative target
  // starts from the folder the link sits in. An empty error_code means success.
  auto expand = [&](const std::string& name) -> std::error_code {
    if (++links > kMaxLinks) return os_error(ELOOP);
    auto target = read_link_at(current(), name);
    if (!target) return target.error();
    // An absolute target is refused even if it points back beneath the root, as RESOLVE_BENEATH
    // does.
    if (target->starts_with('/')) return os_error(EXDEV);
    split_into(*target, todo, true);
    return {};
  };
  if (todo.empty()) {
    // The root itself.
    Fd self(::openat(root, ".", flags | O_CLOEXEC));
    if (!self) return std::unexpected(os_error(errno));
    return self;
  }
  while (!todo.empty()) {
    std::string name = std::move(todo.front());
    todo.pop_front();
    if (name == "..") {
      // An empty stack means the walk stands at the root, so this ".." would leave it. In
      // "a/../../x" the first ".." pops "a" and the second ends here.
      if (held.empty()) return std::unexpected(os_error(EXDEV));
      held.pop_back();
      if (todo.empty()) {
        // The held folders were opened with O_PATH, so the result is opened afresh with the
        // caller's flags.
        Fd self(::openat(current(), ".", flags | O_CLOEXEC));
        if (!self) return std::unexpected(os_error(errno));
        return self;
      }
      continue;
    }
    if (!todo.empty()) {
      // O_PATH with O_NOFOLLOW opens a link itself instead of failing, so the fstat below can tell
      // link, folder and anything else apart on the object actually opened.
      Fd step(::openat(current(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      if (!step) return std::unexpected(os_error(errno));
      struct stat st {};
      if (::fstat(step.get(), &st) != 0) return std::unexpected(os_error(errno));
      if (S_ISLNK(st.st_mode)) {
        if (auto err = expand(name)) return std::unexpected(err);
        continue;
      }
      if (!S_ISDIR(st.st_mode)) return std::unexpected(os_error(ENOTDIR));
      held.push_back(std::move(step));
      continue;
    }
    // The last component.
    if (flags & O_NOFOLLOW) {
      Fd last(::openat(current(), name.c_str(), flags | O_CLOEXEC));
      if (!last) return std::unexpected(os_error(errno));
      return last;
    }
    // O_NOFOLLOW is added so that the kernel never follows a last link by itself. With O_PATH the
    // open then succeeds on the link; without it the open fails, and is_link_at finds out whether
    // a link was the cause.
    Fd last(::openat(current(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    // Saved now because is_link_at makes a system call that can overwrite errno.
    int err = last ? 0 : errno;
    bool link = false;
    if (last && (flags & O_PATH)) {
      struct stat st {};
      link = ::fstat(last.get(), &st) == 0 && S_ISLNK(st.st_mode);
    } else if (!last) {
      link = is_link_at(current(), name);
    }
    if (!link) {
      if (!last) return std::unexpected(os_error(err));
      return last;
    }
    if (auto e = expand(name)) return std::unexpected(e);
    if (todo.empty()) {
      // A link to "." or to "": the folder it sits in.
      Fd self(::openat(current(), ".", flags | O_CLOEXEC));
      if (!self) return std::unexpected(os_error(errno));
      return self;
    }
  }
  return std::unexpected(os_error(ENOENT));
}

}  // namespace

std::expected<Fd, std::error_code> open_folder(const std::filesystem::path& folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(os_error(errno));
  return fd;
}

std::expected<Fd, std::error_code> open_beneath(int root, std::string_view relative, int flags) {
  if (g_use_kernel.load(std::memory_order_relaxed)) {
    std::string path(relative);
    while (path.starts_with('/')) path.erase(0, 1);  // beneath the root, never absolute
    // The kernel answers an empty path with ENOENT, while here it means the root.
    if (path.empty()) path = ".";
    // Zeroed because openat2 rejects a non-zero mode when the flags create nothing.
    open_how how{};
    how.flags = static_cast<__u64>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (;;) {
      long fd = ::syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
      if (fd >= 0) return Fd(static_cast<int>(fd));
      int err = errno;
      // EAGAIN means a rename or mount elsewhere raced with a ".." in the path, so the kernel
      // could not vouch for the result; trying again is the expected answer.
      if (err == EINTR || err == EAGAIN) continue;
      // Any other error is the answer. Only a kernel without the call leads to the walk.
      if (err != ENOSYS) return std::unexpected(os_error(err));
      g_use_kernel.store(false);
      break;
    }
  }
  return walk_beneath(root, relative, flags);
}

bool is_outside(const std::error_code& error) {
  return error.category() == std::generic_category() && error.value() == EXDEV;
}

void set_beneath_resolver_for_testing(BeneathResolver resolver) {
  g_use_kernel.store(resolver == BeneathResolver::kKernel);
}

}  // namespace korvel::base
