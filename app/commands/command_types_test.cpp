// The frontend's declaration of the page commands is the table's: a row added, renamed or
// given another argument changes the declaration, and the pages' type check then finds every
// call that no longer fits.
#include "app/commands/command_types.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/commands/arguments.hpp"
#include "tests/support/testing.hpp"

namespace korvel::commands {
namespace {

TEST(CommandTypes, TheFrontendDeclarationIsTheTables) {
  const auto path = testing::source_dir() / "shell/src/bridge/commandTypes.ts";
  const std::string written = page_command_types();
  if (std::getenv("KORVEL_WRITE_COMMAND_TYPES")) testing::write_file(path, written);
  EXPECT_EQ(testing::read_file(path), written)
      << "shell/src/bridge/commandTypes.ts is older than the command table; run this test "
         "with KORVEL_WRITE_COMMAND_TYPES=1 to write it anew";
}

TEST(CommandTypes, ShapesSayWhichArgumentsAreOptionalAndWhatTheyHold) {
  EXPECT_EQ(typescript_arguments<args::OptionalGeneration>(), "{ generation?: number | null; }");
  EXPECT_EQ(typescript_arguments<args::Generation>(), "{ generation: number; }");
  EXPECT_EQ(typescript_arguments<args::ChooseFile>(),
            "{ purpose: 'themeImport' | 'themeSave' | 'pluginZip'; suggested?: string | null; }");
  EXPECT_EQ(typescript_arguments<args::InputShape>(),
            "{ rects: Array<{ x: number; y: number; w: number; h: number; }>; }");
  EXPECT_EQ(typescript_arguments<args::PluginAction>(),
            "{ pluginId: string; tileId: string; action: string; value?: unknown | null; "
            "popupInstanceId?: number | null; }");
}

}  // namespace
}  // namespace korvel::commands
