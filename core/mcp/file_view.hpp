// What the plugin-folder and data-folder tools share when they show files: the texts of
// paths and system errors in their messages, and reading one file beneath its folder
// without ever leaving it, blocking on a FIFO or holding more than one file's cap.
//
// Synchronous file work: call it on the blocking pool.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/mcp/plugin_types.hpp"

namespace korvel::mcp::file_view {

// Files larger than this are listed without their content.
inline constexpr std::uint64_t kContentCap = 65'536;

// The path as text, invalid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);
// The system's description of `error` + " (os error " + number + ")".
std::string os_error_text(const std::error_code& error);

// True when `text` is empty or holds only Unicode white space (invalid UTF-8 is not blank).
bool is_blank(std::string_view text);

// The path rule's refusal for a path whose links lead out of its folder (the same text as
// validate_relative_path gives for "..").
McpError outside_error(std::string_view path);

// What a file beneath a folder shows.
enum class BodyKind : unsigned char {
  kText,        // read whole, valid UTF-8
  kBinary,      // read whole, not UTF-8
  kTooLarge,    // larger than kContentCap: not read
  kNotRegular,  // a FIFO, socket, device or folder: not opened for reading
};
struct FileBody {
  BodyKind kind = BodyKind::kNotRegular;
  std::string text;  // kText only
};

// Reads `relative` beneath the open folder `root` (links followed only inside it): a
// regular file of at most kContentCap bytes is read (at most one byte more, so a file that
// grows meanwhile counts as too large). Fails with the lookup's or the read's error; a
// path leading out of `root` fails with EXDEV (base::is_outside).
[[nodiscard]] std::expected<FileBody, std::error_code> read_beneath(int root,
                                                                    std::string_view relative);

// The entry names of the open folder `dir` ("." and ".." left out), sorted byte by byte.
[[nodiscard]] std::expected<std::vector<std::string>, std::error_code> list_names(int dir);

// Sets `content`, `truncated` and `binary` of `out` from `body`. A file that was not opened
// has neither flag and no content.
void fill_content(PluginFileOut& out, FileBody body);

}  // namespace korvel::mcp::file_view
