#include "core/base/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <system_error>

#include "core/base/fd.hpp"
#include "core/base/log.hpp"
#include "core/base/random.hpp"

namespace korvel::base {

namespace fs = std::filesystem;

namespace {

std::atomic<AtomicFaultHook> g_hook{nullptr};

FaultAction fault(AtomicStep step) {
  auto hook = g_hook.load(std::memory_order_relaxed);
  return hook ? hook(step) : FaultAction::kProceed;
}

// Marker error for an injected crash: the caller returns at once without clean-up.
const std::error_code kCrashed = std::make_error_code(std::errc::interrupted);

std::unexpected<IoError> fail(std::string context, int err = errno) {
  return std::unexpected(IoError::from_errno(std::move(context), err));
}

std::string file_name_of(const fs::path& target) {
  auto name = target.filename().native();
  return name.empty() || name == "." || name == ".." ? std::string("file") : name;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

void set_atomic_fault_hook_for_testing(AtomicFaultHook hook) { g_hook.store(hook); }

namespace {

constexpr std::size_t kUniqueDigits = 16;  // random_hex(8)

// The target name inside a temporary file's name, or empty when `name` is none of ours.
std::string_view temporary_target(std::string_view name) {
  constexpr std::string_view kSuffix = ".tmp";
  if (!name.ends_with(kSuffix)) return {};
  name.remove_suffix(kSuffix.size());
  if (name.size() < kUniqueDigits + 2) return {};
  std::string_view unique = name.substr(name.size() - kUniqueDigits);
  for (char c : unique)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
  name.remove_suffix(kUniqueDigits);
  if (!name.ends_with('.')) return {};
  name.remove_suffix(1);
  // The hidden form adds a dot in front; a target of its own may start with one too, so
  // both readings are offered by the caller's test below.
  return name;
}

}  // namespace

std::size_t remove_write_temporaries(const fs::path& folder,
                                     const std::function<bool(std::string_view)>& is_target) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  std::size_t removed = 0;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().native();
    std::string_view target = temporary_target(name);
    if (target.empty()) continue;
    bool ours = is_target(target);
    if (!ours && target.size() > 1 && target.front() == '.') ours = is_target(target.substr(1));
    if (!ours) continue;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    if (::unlink(it->path().c_str()) == 0) {
      ++removed;
      log::debug("korvel_core::base", "removed a temporary file left by an interrupted write",
                 {{"path", it->path().native()}});
    } else {
      log::debug("korvel_core::base", "could not remove a temporary file of an interrupted write",
                 {{"path", it->path().native()},
                  {"error", std::error_code(errno, std::generic_category()).message()}});
    }
  }
  return removed;
}

std::expected<void, IoError> write_atomic(const fs::path& target, std::string_view content,
                                          AtomicWriteOptions options) {
  if (target.empty() || !target.has_relative_path()) {
    return std::unexpected(IoError::other(target.native() + " has no parent directory"));
  }
  fs::path parent = target.parent_path();
  fs::path folder = parent.empty() ? fs::path(".") : parent;

  switch (fault(AtomicStep::kCreateFolder)) {
    case FaultAction::kCrash: return std::unexpected(IoError{kCrashed, "crash"});
    case FaultAction::kFail: return fail(folder.native(), EACCES);
    case FaultAction::kProceed: break;
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(IoError{ec, folder.native()});
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return fail(folder.native());
  return write_atomic_at(dir.get(), file_name_of(target), content, folder, options);
}

std::expected<void, IoError> write_atomic_at(int folder, std::string_view name,
                                             std::string_view content, const fs::path& shown,
                                             AtomicWriteOptions options) {
  const std::string target_name = file_name_of(fs::path(std::string(name)));
  const std::string prefix =
      options.temp_name == TempName::kHidden ? "." + target_name : target_name;
  const std::string temp_name = prefix + "." + random_hex(8) + ".tmp";
  const fs::path temp = shown / temp_name;
  const fs::path target = shown / target_name;

  if (fault(AtomicStep::kOpen) == FaultAction::kFail) return fail(temp.native(), EACCES);
  Fd fd(::openat(folder, temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 0666));
  if (!fd) return fail(temp.native());

  // From here on a failure removes the temporary file; an injected crash leaves it.
  auto abandon = [&](int err) -> std::unexpected<IoError> {
    fd.reset();
    ::unlinkat(folder, temp_name.c_str(), 0);
    return fail(temp.native(), err);
  };

  switch (fault(AtomicStep::kWrite)) {
    case FaultAction::kCrash:
      // Die half-way through the write.
      (void)write_all(fd.get(), content.substr(0, content.size() / 2));
      return std::unexpected(IoError{kCrashed, "crash"});
    case FaultAction::kFail: return abandon(ENOSPC);
    case FaultAction::kProceed: break;
  }
  if (!write_all(fd.get(), content)) return abandon(errno);

  // Flush before the rename: otherwise a power cut can leave the new name pointing at
  // an empty file.
  switch (fault(AtomicStep::kSyncFile)) {
    case FaultAction::kCrash: return std::unexpected(IoError{kCrashed, "crash"});
    case FaultAction::kFail: return abandon(EIO);
    case FaultAction::kProceed: break;
  }
  if (::fsync(fd.get()) != 0) return abandon(errno);
  fd.reset();

  switch (fault(AtomicStep::kRename)) {
    case FaultAction::kCrash: return std::unexpected(IoError{kCrashed, "crash"});
    case FaultAction::kFail: {
      ::unlinkat(folder, temp_name.c_str(), 0);
      return fail(target.native(), EXDEV);
    }
    case FaultAction::kProceed: break;
  }
  // The rename replaces whatever the name held, a link included, and never follows it.
  if (::renameat(folder, temp_name.c_str(), folder, target_name.c_str()) != 0) {
    int err = errno;
    ::unlinkat(folder, temp_name.c_str(), 0);
    return fail(target.native(), err);
  }

  // Sync the folder too, or a power cut after the rename can lose the new name.
  switch (fault(AtomicStep::kSyncFolder)) {
    case FaultAction::kCrash: return std::unexpected(IoError{kCrashed, "crash"});
    case FaultAction::kFail: return fail(shown.native(), EIO);
    case FaultAction::kProceed: break;
  }
  if (::fsync(folder) != 0) return fail(shown.native());

  // Earlier versions used one fixed temporary name; a crash could leave it behind.
  ::unlinkat(folder, (prefix + ".tmp").c_str(), 0);
  return {};
}

}  // namespace korvel::base
