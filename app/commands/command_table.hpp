// The page commands in one table: a row per command with its name, the windows that may send
// it (the shell's permission table is built from them), the record its arguments decode
// into, how it runs, why it runs elsewhere when it does, and its body. Registration walks
// the rows, so no command decodes its own arguments: the row's decoder runs first, in the
// same thread or task the body then runs in, and the body runs only on its decoded record.
//
// Argument failures have one form: "invalid args `<key>` for command `<name>`: <reason>",
// the reason being "command <name> missing required key <key>" or the JSON reader's message
// ("invalid type: integer `3`, expected a string", "unknown variant …"). An optional argument
// may be missing or null; keys no argument names are ignored.
#pragma once

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/command_types.hpp"
#include "app/commands/decode.hpp"
#include "app/commands/error.hpp"
#include "app/commands/frame.hpp"
#include "app/webshell/permissions.hpp"
#include "app/webshell/shell.hpp"
#include "core/base/error.hpp"
#include "core/json/record_tree.hpp"

namespace korvel::commands {

// How a command runs, as the pages are promised: inline (part of the dispatcher) and main
// run at once on the main thread, a task runs on the runtime and answers when it is done.
enum class RunClass : unsigned char { kInline, kMain, kTask };

// Where the registered handler actually runs.
enum class Placement : unsigned char {
  kMainThread,  // at once, on the main thread, inside the page's call
  kRuntime,     // a plain function run as a task on the runtime
  kTask,        // a coroutine on the runtime
};

// Who registers a row's body: the page commands' registration (the shell and the services),
// the application's (it reaches the application itself), or the updater's (it has seams of
// its own, and registers only with an updater configured).
enum class Registrar : unsigned char { kPages, kApplication, kUpdater };

struct ArgumentKey {
  std::string_view key;
  bool required = true;
  bool operator==(const ArgumentKey&) const = default;
};

struct CommandRow {
  std::string_view name;
  // The windows whose pages may send the command, as webshell::PageCommandGrant spells them.
  std::string_view windows;
  RunClass runs = RunClass::kMain;
  Placement placement = Placement::kMainThread;
  std::vector<ArgumentKey> arguments;
  // Why the command runs elsewhere than its class says; empty when it does not.
  std::string_view why_elsewhere;
  // Checks a call's arguments against the row's record.
  std::expected<void, CommandError> (*check)(std::string_view name,
                                             const nlohmann::json& args) = nullptr;
  const void* record = nullptr;  // identifies the argument record's type
  // The record's shape in TypeScript (command_types.hpp).
  std::string (*typescript)() = nullptr;
  // What the call needs before the body runs (checked after its arguments are decoded).
  Needs needs = Needs::kNothing;
  // Who registers the row's body, and how: with the shell, where the row places it.
  Registrar registrar = Registrar::kPages;
  std::function<void(const CommandRow& row, const std::shared_ptr<const CommandHost>&)> install;
};

// Every page command, sorted by name.
std::span<const CommandRow> command_table();
// The windows each page command is granted to, for the shell's permission table.
std::span<const webshell::PageCommandGrant> page_command_grants();
// The row of `name` (compared byte for byte), or null.
const CommandRow* find_command(std::string_view name);
// Registers the body of `row` with `host`'s shell.
void install_row(const CommandRow& row, const std::shared_ptr<const CommandHost>& host);

// --- the decoder (decode.hpp) ------------------------------------------------------

template <class A>
std::vector<ArgumentKey> argument_keys() {
  std::vector<ArgumentKey> out;
  if constexpr (!std::is_same_v<A, NoArguments>) {
    json::each_field<A>([&](const auto& f) {
      using T = typename std::remove_cvref_t<decltype(f)>::Type;
      out.push_back({f.key, !detail::IsOptional<T>::value});
      return true;
    });
  }
  return out;
}

template <class A>
std::expected<void, CommandError> check_arguments(std::string_view command,
                                                  const nlohmann::json& args) {
  (void)KORVEL_TRY(decode_arguments<A>(command, args));
  return {};
}

// --- rows with their bodies ----------------------------------------------------------

template <class A>
std::string typescript_of() {
  if constexpr (std::is_same_v<A, NoArguments>)
    return "NoArguments";
  else
    return typescript_arguments<A>();
}

template <class A>
CommandRow described_row(std::string_view name, std::string_view windows, RunClass runs,
                         Placement placement, std::string_view why_elsewhere) {
  return CommandRow{name,
                    windows,
                    runs,
                    placement,
                    argument_keys<A>(),
                    why_elsewhere,
                    &check_arguments<A>,
                    &detail::kRecordTag<A>,
                    &typescript_of<A>};
}

template <class A, class R>
CommandRow plain_row(std::string_view name, std::string_view windows, RunClass runs,
                     Body<A, R> body, Placement placement, std::string_view why_elsewhere) {
  CommandRow row = described_row<A>(name, windows, runs, placement, why_elsewhere);
  const auto where = placement == Placement::kMainThread ? webshell::RunOn::kMainThread
                                                         : webshell::RunOn::kRuntime;
  row.install = [body, where](const CommandRow& self,
                              const std::shared_ptr<const CommandHost>& host) {
    host->shell.register_command(std::string(self.name), where,
                                 plain_handler<A, R>(self.name, host, body, self.needs));
  };
  return row;
}

// A row whose plain body runs at once on the main thread, inside the page's call.
template <class A, class R>
CommandRow on_main(std::string_view name, std::string_view windows, RunClass runs, Body<A, R> body,
                   std::string_view why_elsewhere = {}) {
  return plain_row<A, R>(name, windows, runs, body, Placement::kMainThread, why_elsewhere);
}

// A row whose plain body runs as a task on the runtime.
template <class A, class R>
CommandRow on_runtime(std::string_view name, std::string_view windows, RunClass runs,
                      Body<A, R> body, std::string_view why_elsewhere = {}) {
  return plain_row<A, R>(name, windows, runs, body, Placement::kRuntime, why_elsewhere);
}

// A row whose coroutine body runs on the runtime.
template <class A, class R>
CommandRow as_task(std::string_view name, std::string_view windows, RunClass runs,
                   TaskBody<A, R> body, std::string_view why_elsewhere = {}) {
  CommandRow row = described_row<A>(name, windows, runs, Placement::kTask, why_elsewhere);
  row.install = [body](const CommandRow& self, const std::shared_ptr<const CommandHost>& host) {
    host->shell.register_async_command(std::string(self.name),
                                       task_handler<A, R>(self.name, host, body, self.needs));
  };
  return row;
}

// A row whose body needs the surface manager: while the monitors are not chosen yet, the
// call is refused with kNoSurfaces after its arguments are decoded, before the body runs.
inline CommandRow needs_surfaces(CommandRow row) {
  row.needs = Needs::kSurfaces;
  return row;
}

// Registers the body of every row `registrar` registers, with `host`.
void install_rows(Registrar registrar, const std::shared_ptr<const CommandHost>& host);

}  // namespace korvel::commands
