/*
 * Builds the TypeScript declaration of the page commands as one string: a fixed head, a line per
 * row in table order with the shape the row's own function returns, and a closing part.
 */
#include "app/commands/command_types.hpp"

#include "app/commands/command_table.hpp"

namespace korvel::commands {

std::string page_command_types() {
  std::string out =
      "// The page commands and the shapes of their arguments, as the native command table\n"
      "// declares them (app/commands/command_table.cpp). Written from the table: a test holds\n"
      "// this file to it and writes it anew when run with KORVEL_WRITE_COMMAND_TYPES=1\n"
      "// (ctest -R CommandTypes). Not edited by hand.\n"
      "\n"
      "/** The arguments of a command that takes none. */\n"
      "export type NoArguments = Record<string, never>;\n"
      "\n"
      "/** Every page command by name, with the record its arguments decode into. */\n"
      "export interface CommandArguments {\n";
  // Table order is name order, so the text changes only when the table or a record does.
  for (const CommandRow& row : command_table())
    out += "  " + std::string(row.name) + ": " + row.typescript() + ";\n";
  out +=
      "}\n"
      "\n"
      "export type CommandName = keyof CommandArguments;\n";
  return out;
}

}  // namespace korvel::commands
