// read_bounded: the one way korvel reads a whole file that someone else can put in its
// folders (themes, language tables, the acceptance record, store records, config.json).
// Such a path may hold a FIFO, a socket, a device or a link to one, or a file far larger
// than any korvel writes; none of these may block the reader or fill its memory.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

#include "core/base/error.hpp"

namespace korvel::base {

// Limits of the files korvel reads whole. A real file never comes near the general one;
// it only stops a hostile or broken file from taking all memory.
inline constexpr std::size_t kThemeFileCap = 512 * 1024;
inline constexpr std::size_t kLanguageFileCap = 1024 * 1024;
inline constexpr std::size_t kLegalFileCap = 64 * 1024;
inline constexpr std::size_t kRecordFileCap = 64 * 1024 * 1024;

// The whole content of the regular file at `path` (symbolic links followed), at most `cap`
// bytes. The file is opened close-on-exec and without blocking, and fstat must say it is a
// regular file before a byte is read, so a FIFO, socket, device or folder costs one open.
// Errors:
//  - absent (also a missing folder on the way): ENOENT or ENOTDIR, empty context;
//  - not a regular file: IoError::other("<path> is not a regular file");
//  - more than `cap` bytes: IoError::other("<path> is larger than <cap> bytes");
//  - any other failure: the system error with an empty context, as open or read gave it.
// Synchronous: call it where blocking on a disk is acceptable.
[[nodiscard]] std::expected<std::string, IoError> read_bounded(const std::filesystem::path& path,
                                                               std::size_t cap);

// The two refusals of read_bounded, as IoError::other_kind() reports them.
enum class ReadRefusal : int { kNotRegular = 2, kTooLarge = 3 };

// True for the error read_bounded gives for an absent file.
bool is_missing(const IoError& error);
// True when read_bounded refused the file for `why`.
bool is_refusal(const IoError& error, ReadRefusal why);

// Makes every read_bounded call fail at open with `err` (0 removes the fault), so tests
// can show an unreadable file where permissions do not stop the test user. Not for
// production code.
void set_bounded_read_fault_for_testing(int err);

}  // namespace korvel::base
