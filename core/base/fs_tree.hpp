// Folder-tree helpers that never follow symbolic links out of the tree they work on.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/error.hpp"

namespace korvel::base {

// Deletes `path` and everything below it. A symbolic link (at the top or anywhere below)
// is removed as a link; its target is never entered or touched. A missing path is fine.
[[nodiscard]] std::expected<void, IoError> remove_tree(const std::filesystem::path& path);

// The names of the sub-folders of `folder` (judged without following links), in listing
// order; entries that cannot be read are skipped. Invalid UTF-8 in a name is replaced.
[[nodiscard]] std::expected<std::vector<std::string>, IoError> list_dirs(
    const std::filesystem::path& folder);

// Copies the content of `from` (links followed) to the file `to`, which is created or
// truncated, as std::filesystem::copy_file with overwrite_existing does, but with both files
// opened close-on-exec: libstdc++ opens them without the flag, and a program started during
// the copy would keep them open. The error carries no context.
[[nodiscard]] std::expected<void, IoError> copy_file_contents(const std::filesystem::path& from,
                                                              const std::filesystem::path& to);

// Replaces invalid UTF-8 in `bytes` with U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The whole content of the regular file at `path`, through read_bounded with the general
// record cap (kRecordFileCap): a FIFO, socket, device or folder is refused at once. The
// error carries no context; an absent file fails with ENOENT.
[[nodiscard]] std::expected<std::string, IoError> read_whole_file(
    const std::filesystem::path& path);

}  // namespace korvel::base
