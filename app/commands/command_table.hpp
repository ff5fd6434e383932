// The page commands in one table: a row per command with its name, the windows that may send
// it (the shell's permission table is built from them), the record its arguments decode
// into, how it runs, and why it runs elsewhere when it does. Every handler is registered
// through its row (bind below), so no command decodes its own arguments: the row's decoder
// runs first, in the same thread or task the body then runs in, and the body runs only when
// every argument decoded.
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

#include "app/commands/decode.hpp"
#include "app/commands/error.hpp"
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
};

// Every page command, sorted by name.
std::span<const CommandRow> command_table();
// The windows each page command is granted to, for the shell's permission table.
std::span<const webshell::PageCommandGrant> page_command_grants();
// The row of `name` (compared byte for byte), or null.
const CommandRow* find_command(std::string_view name);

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

template <class A>
CommandRow command_row(std::string_view name, std::string_view windows, RunClass runs,
                       Placement placement, std::string_view why_elsewhere = {}) {
  return CommandRow{name,
                    windows,
                    runs,
                    placement,
                    argument_keys<A>(),
                    why_elsewhere,
                    &check_arguments<A>,
                    &detail::kRecordTag<A>};
}

// --- registering bodies through their rows -------------------------------------------

// A body that reads its (already checked) arguments from the tree.
using TreeBody = webshell::CommandHandler;
using TreeTask = webshell::AsyncCommandHandler;

// The handler the shell runs for `row`: the arguments are checked, then `body` runs.
webshell::CommandHandler guarded(const CommandRow& row, TreeBody body);
webshell::AsyncCommandHandler guarded_task(const CommandRow& row, TreeTask body);

// Registers the plain body of the command `name` where its row places it (the main thread or
// the runtime). Throws std::logic_error for a name without a row or a row placed as a task.
void bind(webshell::Shell& shell, std::string_view name, TreeBody body);
// Registers the coroutine body of `name`; its row must place it as a task.
void bind_task(webshell::Shell& shell, std::string_view name, TreeTask body);

// The same with the arguments decoded into the row's record A.
template <class A>
void bind(webshell::Shell& shell, std::string_view name,
          std::function<webshell::CommandResult(const A&, const webshell::CallContext&)> body);
template <class A>
void bind_task(
    webshell::Shell& shell, std::string_view name,
    std::function<boost::asio::awaitable<webshell::CommandResult>(A, webshell::CallContext)> body);

// The answer of a command that answers null, or the page's error when it failed.
webshell::CommandResult null_or_error(const std::expected<void, CommandError>& done);

namespace detail {
const CommandRow& row_for(std::string_view name, const void* record);
void register_row(webshell::Shell& shell, const CommandRow& row, webshell::CommandHandler handler);
}  // namespace detail

template <class A>
void bind(webshell::Shell& shell, std::string_view name,
          std::function<webshell::CommandResult(const A&, const webshell::CallContext&)> body) {
  const CommandRow& row = detail::row_for(name, &detail::kRecordTag<A>);
  detail::register_row(shell, row,
                       [command = row.name, body = std::move(body)](
                           const nlohmann::json& args,
                           const webshell::CallContext& call) -> webshell::CommandResult {
                         auto decoded = decode_arguments<A>(command, args);
                         if (!decoded) return std::unexpected(decoded.error().message());
                         return body(*decoded, call);
                       });
}

template <class A>
void bind_task(
    webshell::Shell& shell, std::string_view name,
    std::function<boost::asio::awaitable<webshell::CommandResult>(A, webshell::CallContext)> body) {
  const CommandRow& row = detail::row_for(name, &detail::kRecordTag<A>);
  if (row.placement != Placement::kTask)
    throw std::logic_error("command " + std::string(name) + " is not placed as a task");
  shell.register_async_command(
      std::string(row.name),
      [command = row.name, body = std::move(body)](nlohmann::json args, webshell::CallContext call)
          -> boost::asio::awaitable<webshell::CommandResult> {
        auto decoded = decode_arguments<A>(command, args);
        if (!decoded) co_return std::unexpected(decoded.error().message());
        A record = std::move(*decoded);
        co_return co_await body(std::move(record), std::move(call));
      });
}

}  // namespace korvel::commands
