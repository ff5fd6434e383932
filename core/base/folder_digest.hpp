// The digest of a plugin folder: 64 lowercase hexadecimal digits of SHA-256 over the
// folder's files, their relative paths and lengths. Digests are stored (receipts, the
// install journal) and compared with fresh ones across versions, so the bytes hashed are a
// fixed format:
//
//   for each file, in the order of its path's names compared name by name as raw bytes
//   (a shorter path that is a prefix of another first): the path's names joined by "/" as
//   UTF-8 (invalid sequences become U+FFFD), one 0x00 byte, the content length as a 64-bit
//   little-endian number, the content.
//
// Names that begin with "." or equal "__pycache__" are skipped with everything below them.
// Entries are classified without following links: folders are descended into, everything
// else counts as a file whose content is read through links.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "core/base/error.hpp"

namespace korvel::base {

// Fails with the first failing step's error: reading a folder or an entry's type, or reading
// a file. Only regular files are read: a link to a folder, a named pipe, a socket or a device
// fails (a pipe would otherwise block the caller or never end). Blocking.
[[nodiscard]] std::expected<std::string, IoError> folder_digest(
    const std::filesystem::path& folder);

}  // namespace korvel::base
