// The terms of use: the version korvel ships and whether the user accepted it, as recorded
// in legal.json {schema, termsVersion, acceptedAt} in the data root.
#pragma once

#include <filesystem>
#include <string_view>

namespace korvel::legal {

// The current terms version; versions compare as text.
extern const std::string_view kTermsVersion;

// True when legal.json records an accepted terms version that is not smaller, as text,
// than the current one. A missing, unreadable or malformed record counts as not accepted.
bool terms_accepted(const std::filesystem::path& data_root);

}  // namespace korvel::legal
