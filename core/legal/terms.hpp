// Whether the current terms of use are accepted, and the status the settings window's
// legal page shows: the versions, the recorded acceptance and the three documents.
//
// Everything here reads legal.json anew, so an acceptance takes effect at once for the
// store and the commands. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/legal/acceptance.hpp"
#include "core/legal/documents.hpp"

namespace korvel::legal {

// True when `record` accepts the terms of version `current`: the recorded version is not
// smaller. Terms without a version (`current` empty) are never accepted.
bool accepts(const std::optional<Acceptance>& record, std::string_view current);

// Whether legal.json in the data root accepts the built-in terms.
bool terms_accepted(const std::filesystem::path& data_root);

struct LegalStatus {
  bool required = true;
  std::string terms_version;                // "" when the English terms carry no `updated`
  std::string privacy_version;              // "" when the English privacy notice carries none
  std::optional<std::int64_t> accepted_at;  // of a valid record, also an outdated one
  const LegalDocument* terms = nullptr;     // built-in documents, valid for the process
  const LegalDocument* privacy = nullptr;
  const LegalDocument* license = nullptr;
};

// The status for the data root; terms and privacy notice in German when `language` is
// exactly "de", else in English. Never fails.
LegalStatus build_status(const std::filesystem::path& data_root, std::string_view language);

// {required, termsVersion, privacyVersion, acceptedAt, terms, privacy, license}, each
// document {title, updated, html}, keys in that order, compact.
std::string status_json(const LegalStatus& status);

}  // namespace korvel::legal
