// write_via_part_file: replaces a cache file (fonts, website icons) in one rename, so a
// reader sees the old file or the new one, never a part of either. The bytes go to a
// temporary sibling named for this write alone ("font-003.<random>.part"), which is then
// renamed over the target, so concurrent writers of one file never mix their bytes.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "core/base/error.hpp"

namespace korvel::base {

// The target's folder must exist. Fails with the first operating-system error, naming the
// path of the failing step; the temporary file is removed then.
[[nodiscard]] std::expected<void, IoError> write_via_part_file(const std::filesystem::path& target,
                                                               std::string_view bytes);

}  // namespace korvel::base
