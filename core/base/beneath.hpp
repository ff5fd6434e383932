// Lookups confined to one folder: a relative path whose symbolic links or ".." components
// would lead out of the folder is refused instead of followed, so a folder that someone
// else fills (a plugin's code or data) cannot make korvel read or write a file elsewhere.
//
// The kernel's openat2 with RESOLVE_BENEATH does the work where it exists; elsewhere the
// path is walked one component at a time with O_NOFOLLOW, links resolved by hand under the
// same rule. Both give the same answers.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/base/fd.hpp"

namespace korvel::base {

// Opens `folder` (links followed: the folder itself is the caller's choice) as the root of
// confined lookups. ENOTDIR when it is not a folder.
[[nodiscard]] std::expected<Fd, std::error_code> open_folder(const std::filesystem::path& folder);

// Opens `relative` ("/"-separated; empty and "." components are skipped) beneath the
// folder `root` with open(2) `flags` (O_CLOEXEC is always added). Links on the way are
// followed while they stay beneath `root`; with O_NOFOLLOW in `flags` the last component
// itself is not followed. Errors: EXDEV when the path or a link leads out of `root` (an
// absolute link target, ".." above `root`), ELOOP after 40 links, else the system's error
// (ENOENT for a missing component, ENOTDIR, EACCES, ...). Never blocks on a FIFO as long as
// `flags` holds O_PATH or O_NONBLOCK.
[[nodiscard]] std::expected<Fd, std::error_code> open_beneath(int root, std::string_view relative,
                                                              int flags);

// True for the error open_beneath gives for a path that leads out of its folder.
bool is_outside(const std::error_code& error);

// Which resolver open_beneath uses; tests run their cases through both.
enum class BeneathResolver : unsigned char { kKernel, kWalk };
void set_beneath_resolver_for_testing(BeneathResolver resolver);

}  // namespace korvel::base
