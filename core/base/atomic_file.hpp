// write_atomic: replaces a file's whole content so that a reader, a crash or a power cut
// never sees a mix or an empty file: the bytes go to a temporary file in the same folder,
// reach the disk, and the temporary file is renamed over the target.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/base/error.hpp"

namespace korvel::base {

// How the temporary file is named while it is visible (it only gets a name for the moment
// before the rename). Either way the name is unique to this write and ends in ".tmp", so
// two writers never share one, and a watcher matching the target's exact name ignores it.
enum class TempName : unsigned char {
  kHidden,   // "." + file name + "." + unique + ".tmp"
  kSibling,  // file name + "." + unique + ".tmp"
};

struct AtomicWriteOptions {
  TempName temp_name = TempName::kHidden;
};

// Creates the parent folder (and missing ancestors), writes `content` to the temporary
// file, flushes it, renames it over `target` and flushes the folder. On failure the target
// is untouched and the temporary file is removed; the error names the failing step's path.
// A target without a parent folder fails with "<target> has no parent directory".
// Synchronous: call it where blocking is acceptable. A leftover temporary file of the old
// fixed name (".name.tmp" or "name.tmp") is removed after a successful write.
[[nodiscard]] std::expected<void, IoError> write_atomic(const std::filesystem::path& target,
                                                        std::string_view content,
                                                        AtomicWriteOptions options = {});

// The same inside a folder that is already open (for example one resolved with
// open_beneath), so nothing above it can be swapped between finding the folder and writing:
// the temporary file is created and renamed by name within `folder`. `name` is a plain
// file name; `shown` is the folder's path, used only in error contexts. The folder is not
// created.
[[nodiscard]] std::expected<void, IoError> write_atomic_at(int folder, std::string_view name,
                                                           std::string_view content,
                                                           const std::filesystem::path& shown,
                                                           AtomicWriteOptions options = {});

// Removes the temporary files that write_atomic leaves in `folder` (not below it) when the
// process dies between creating one and renaming it: regular files, never links, named in
// either TempName form with the 16 lowercase hex digits write_atomic puts in, whose target
// name passes `is_target`. Any other file, however similar its name, stays. Call it only at
// start-up, before anything of this process writes into `folder`: it cannot tell a crashed
// write from a running one. Returns how many it removed; a failure is logged at DEBUG.
std::size_t remove_write_temporaries(const std::filesystem::path& folder,
                                     const std::function<bool(std::string_view)>& is_target);

// Fault injection for tests: each step of write_atomic asks the hook first.
enum class AtomicStep : unsigned char {
  kCreateFolder,
  kOpen,
  kWrite,
  kSyncFile,
  kName,
  kRename,
  kSyncFolder
};
enum class FaultAction : unsigned char {
  kProceed,
  kFail,   // the step fails as if the system refused it; clean-up runs
  kCrash,  // the process "dies" here: write_atomic returns at once, nothing is cleaned up
};
using AtomicFaultHook = FaultAction (*)(AtomicStep step);
// Installs the hook (null removes it). Not for production code.
void set_atomic_fault_hook_for_testing(AtomicFaultHook hook);

}  // namespace korvel::base
