// Reading the settings file's text, shared by the loader and the settings service.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/base/error.hpp"

namespace korvel::config {

// The whole file as UTF-8 text, through the bounded reader: a FIFO, device or folder in its
// place is refused at once, and so is a file of more than 64 MiB. Text that is not UTF-8
// fails with illegal_byte_sequence; an absent file with no_such_file_or_directory.
[[nodiscard]] std::expected<std::string, base::IoError> read_config_text(
    const std::filesystem::path& file);
// True when the file is absent.
bool is_absent(const base::IoError& error);
// The error's text for messages and log fields.
std::string describe_read_error(const base::IoError& error);

}  // namespace korvel::config
