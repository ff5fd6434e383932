/*
 * Reads, checks and formats the stored record of accepted terms. load_acceptance fetches the file
 * under a size cap and passes the text to parse_acceptance, which parses it, lets read_members
 * fill the struct and checks the date form last. The first fault ends the reading and travels up
 * as an error text; load_acceptance turns it into an empty result and, unless the file is missing,
 * a warning.
 */
#include "core/legal/acceptance.hpp"

#include "core/base/bounded_read.hpp"
#include "core/base/error.hpp"
#include "core/base/json_string.hpp"
#include "core/base/log.hpp"
#include "core/json/document.hpp"
#include "core/json/record.hpp"
#include "core/legal/documents.hpp"

namespace korvel::legal {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAcceptanceTarget = "korvel_core::legal";

// On failure `out` may be partly filled, so the caller must drop it, as parse_acceptance does.
std::expected<void, json::ReadFailure> read_members(const json::Node& root, Acceptance& out) {
  if (root.kind != json::Kind::kObject) return json::fail_type(root, "struct Acceptance");
  bool seen_schema = false, seen_version = false, seen_time = false;
  // One flag per known key catches a repeat, and the error points at the end of the second key.
  // Unknown keys never come here, so repeating them is no fault at this step.
  auto first_time = [](bool& seen,
                       const json::Member& m) -> std::expected<void, json::ReadFailure> {
    if (seen) return json::fail_at(json::duplicate_field(m.key), m.key_end);
    seen = true;
    return {};
  };
  for (const auto& m : root.members) {
    if (m.key == "schema") {
      KORVEL_TRY(first_time(seen_schema, m));
      // Any integer names a schema; only its presence as an integer is checked.
      if (m.value.kind == json::Kind::kUint)
        out.schema = static_cast<std::int64_t>(m.value.uint);
      else if (m.value.kind == json::Kind::kInt)
        out.schema = m.value.sint;
      else
        return json::fail_type(m.value, "an integer");
    } else if (m.key == "termsVersion") {
      KORVEL_TRY(first_time(seen_version, m));
      KORVEL_TRY(json::Codec<std::string>::read(m.value, out.terms_version));
    } else if (m.key == "acceptedAt") {
      KORVEL_TRY(first_time(seen_time, m));
      KORVEL_TRY(json::Codec<std::int64_t>::read(m.value, out.accepted_at));
    }
  }
  // The reader stops before the closing brace.
  if (!seen_version) return json::fail_at(json::missing_field("termsVersion"), root.end - 1);
  // Checked after termsVersion, so a record lacking both keys is reported for the version.
  if (!seen_time) return json::fail_at(json::missing_field("acceptedAt"), root.end - 1);
  return {};
}

}  // namespace

fs::path acceptance_path(const fs::path& data_root) { return data_root / "legal.json"; }

std::expected<Acceptance, std::string> parse_acceptance(std::string_view text) {
  auto root = json::parse_document(text);
  if (!root) return std::unexpected(json::message_with_position(text, root.error()));
  Acceptance record;
  if (auto read = read_members(*root, record); !read)
    return std::unexpected(json::message_with_position(text, read.error()));
  // Tests the shape and not the calendar: 2026-9-11 fails, 2026-99-99 passes.
  if (!is_date_form(record.terms_version))
    return std::unexpected("termsVersion " + record.terms_version + " is not a YYYY-MM-DD date");
  return record;
}

std::optional<Acceptance> load_acceptance(const fs::path& data_root) {
  fs::path path = acceptance_path(data_root);
  auto text = base::read_bounded(path, base::kLegalFileCap);
  if (!text) {
    // Must come before the warning, because having no record yet is an ordinary state.
    if (base::is_missing(text.error())) return std::nullopt;
    log::warn(kAcceptanceTarget, "cannot read the terms acceptance; the notice is shown again",
              {{"path", path}, {"error", text.error().message()}});
    return std::nullopt;
  }
  auto record = parse_acceptance(*text);
  if (!record) {
    log::warn(kAcceptanceTarget, "ignoring an invalid terms acceptance; the notice is shown again",
              {{"path", path}, {"error", record.error()}});
    return std::nullopt;
  }
  return std::move(*record);
}

std::string acceptance_text(std::string_view terms_version, std::uint64_t accepted_at_ms) {
  std::string out = "{\n  \"schema\": 1,\n  \"termsVersion\": ";
  base::append_json_string(out, terms_version);
  // The time must not exceed 9223372036854775807, since parse_acceptance reads it back as a signed
  // 64-bit number.
  out += ",\n  \"acceptedAt\": " + std::to_string(accepted_at_ms) + "\n}\n";
  return out;
}

}  // namespace korvel::legal
