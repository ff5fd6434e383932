// Runs the tests' draft 2020-12 validator (tests/node/validate_schema.mjs, on node) over a
// schema and documents written to one folder.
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

}  // namespace korvel::testing
