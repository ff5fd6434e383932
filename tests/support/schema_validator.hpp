// Runs the tests' node tools from tests/node: the draft 2020-12 validator (validate_schema.mjs)
// over a schema and documents written to one folder, and the check of the frontend's settings
// types against the settings schema (check_settings_types.mjs).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace korvel::testing {

struct SchemaValidation {
  int status = -1;     // the validator's exit status as pclose gives it; 0: all as expected
  std::string output;  // its standard output and standard error
};

// Checks `folder`/schema.json as a draft 2020-12 schema, then each of `documents` (file names
// in `folder`) against it: a name starting with "invalid" must be refused, any other accepted.
// The error says what is missing when node or the validator's packages are not installed.
[[nodiscard]] std::expected<SchemaValidation, std::string> validate_schema_files(
    const std::filesystem::path& folder, const std::vector<std::string>& documents);

// Compares shell/src/state/types.ts with the settings schema in `schema`; status 0 when every
// settings field the pages use has its counterpart there with the same type. The error says
// what is missing when node or the frontend's packages are not installed.
[[nodiscard]] std::expected<SchemaValidation, std::string> check_settings_types(
    const std::filesystem::path& schema);

}  // namespace korvel::testing
