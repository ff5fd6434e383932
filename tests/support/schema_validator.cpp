#include "tests/support/schema_validator.hpp"

#include <cstdio>
#include <cstdlib>

#include "core/base/process.hpp"
#include "tests/support/testing.hpp"

namespace korvel::testing {

std::expected<SchemaValidation, std::string> validate_schema_files(
    const std::filesystem::path& folder, const std::vector<std::string>& documents) {
  const char* path = std::getenv("PATH");
  auto node = base::find_on_path("node", path ? path : "");
  if (!node) return std::unexpected("node is needed on PATH for this test");
  if (!std::filesystem::exists(source_dir() / "tests/node/node_modules/ajv"))
    return std::unexpected("run scripts/setup (npm ci in tests/node)");
  std::string command = node->native() + " " +
                        (source_dir() / "tests/node/validate_schema.mjs").native() + " " +
                        (folder / "schema.json").native();
  for (const auto& name : documents) command += " " + (folder / name).native();
  command += " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::unexpected("cannot start " + command);
  SchemaValidation run;
  char buf[4096];
  while (auto n = std::fread(buf, 1, sizeof buf, pipe)) run.output.append(buf, n);
  run.status = ::pclose(pipe);
  return run;
}

}  // namespace korvel::testing
