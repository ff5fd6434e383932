// korvel's version. Its one source is the version of the project() line of the build,
// which writes the definition (core/base/version.cpp.in); everything that shows or sends a
// version uses this.
#pragma once

#include <string_view>

namespace korvel::base {

extern const std::string_view kVersion;

}  // namespace korvel::base
