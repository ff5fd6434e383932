// Reading the settings file's text, shared by the loader and the settings service.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace korvel::config {

// The whole file as UTF-8 text; text that is not UTF-8 fails with illegal_byte_sequence.
[[nodiscard]] std::expected<std::string, std::error_code> read_config_text(
    const std::filesystem::path& file);
// The error's text for messages and log fields.
std::string describe_read_error(std::error_code ec);

}  // namespace korvel::config
