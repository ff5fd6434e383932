// The acceptance record legal.json in the data root: which terms version the user
// accepted and when. Written by the accept command only, always whole (atomic write), and
// read strictly: a repeated key, text after the object or a value of the wrong type makes
// the record invalid, and an invalid record counts as no acceptance.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::legal {

struct Acceptance {
  std::int64_t schema = 1;       // 1 when the key is missing; any integer is accepted
  std::string terms_version;     // YYYY-MM-DD
  std::int64_t accepted_at = 0;  // milliseconds since the Unix epoch (UTC)

  friend bool operator==(const Acceptance&, const Acceptance&) = default;
};

// The file's path in the data root.
std::filesystem::path acceptance_path(const std::filesystem::path& data_root);

// Reads the record from its JSON text. Keys other than `schema`, `termsVersion` and
// `acceptedAt` are ignored; the failure text names the fault and, where the JSON reader
// found it, its position; a malformed version fails with
// "termsVersion <value> is not a YYYY-MM-DD date".
[[nodiscard]] std::expected<Acceptance, std::string> parse_acceptance(std::string_view text);

// The record in the data root, read anew on every call, or none. A missing file is no
// acceptance and logs nothing; an unreadable file logs WARN "cannot read the terms
// acceptance; the notice is shown again", an invalid one WARN "ignoring an invalid terms
// acceptance; the notice is shown again", each with `path` and `error`. The file is never
// changed here.
std::optional<Acceptance> load_acceptance(const std::filesystem::path& data_root);

// The record as the accept command writes it: five lines and a final line feed, keys
// `schema` (1), `termsVersion` and `acceptedAt` in that order, indented by two spaces.
std::string acceptance_text(std::string_view terms_version, std::uint64_t accepted_at_ms);

}  // namespace korvel::legal
