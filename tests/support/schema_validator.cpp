/*
 * Builds a command line for one of the tests' node scripts, runs it through the shell and hands
 * back its status and joined output. Both public functions first look for the npm package their
 * script needs, so that a missing install comes back as an error naming the setup step. A script
 * that ran and refused something is no error: the caller has to look at the status in the result.
 */
#include "tests/support/schema_validator.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/base/process.hpp"
#include "tests/support/testing.hpp"

namespace korvel::testing {

namespace {

// Runs tests/node/`script` on node with `arguments`, its standard error joined to its output.
std::expected<SchemaValidation, std::string> run_node_tool(
    std::string_view script, const std::vector<std::filesystem::path>& arguments) {
  const char* path = std::getenv("PATH");
  auto node = base::find_on_path("node", path ? path : "");
  if (!node) return std::unexpected("node is needed on PATH for this test");
  std::string command = node->native() + " " + (source_dir() / "tests/node" / script).native();
  for (const auto& argument : arguments) command += " " + argument.native();
  command += " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::unexpected("cannot start " + command);
  SchemaValidation run;
  char buf[4096];
  while (auto n = std::fread(buf, 1, sizeof buf, pipe)) run.output.append(buf, n);
  // pclose waits for the command to end and gives a wait status, not the bare exit code: on Linux
  // an exit with 1 reads as 256.
  run.status = ::pclose(pipe);
  return run;
}

}  // namespace

std::expected<SchemaValidation, std::string> validate_schema_files(
    const std::filesystem::path& folder, const std::vector<std::string>& documents) {
  if (!std::filesystem::exists(source_dir() / "tests/node/node_modules/ajv"))
    return std::unexpected("run scripts/setup (npm ci in tests/node)");
  // The schema goes first.
  std::vector<std::filesystem::path> arguments{folder / "schema.json"};
  for (const auto& name : documents) arguments.push_back(folder / name);
  return run_node_tool("validate_schema.mjs", arguments);
}

std::expected<SchemaValidation, std::string> check_settings_types(
    const std::filesystem::path& schema) {
  if (!std::filesystem::exists(source_dir() / "shell/node_modules/typescript"))
    return std::unexpected("run scripts/setup (npm ci in shell)");
  return run_node_tool("check_settings_types.mjs",
                       {schema, source_dir() / "shell/src/state/types.ts"});
}

}  // namespace korvel::testing
