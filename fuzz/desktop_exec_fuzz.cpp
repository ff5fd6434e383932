// The Exec value of a desktop entry, split into a program and its arguments with the field
// codes expanded, as a pinned application is started.
#include "app/platform/linux/desktop_exec.hpp"
#include "fuzz/fuzz_target.hpp"

KORVEL_FUZZ_TARGET(desktop_exec) {
  static const korvel::platform::ExecFields fields{.icon = "utilities-terminal",
                                                   .name = "Terminal",
                                                   .location = "/usr/share/applications/t.desktop"};
  auto argv = korvel::platform::split_exec(input, fields);
  if (!argv) (void)argv.error().message().size();
}
