// The frame every page command's body runs in: what the body may reach (the call's host and
// sender), what it answers (a reply or a CommandError), and the shell handlers that decode
// the arguments into the body's record, run the body and turn its error into the page's
// sentence, once, here.
//
// A body of a command placed on the main thread or the runtime is a plain function
// `Answer (const A&, const CallContext&)`; a body placed as a task is a coroutine taking its
// record and context by value (a coroutine keeps its own copies, never references to the
// caller's). A body that answers nothing but null may answer `Done` instead of `Answer`.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/commands/decode.hpp"
#include "app/commands/error.hpp"
#include "app/services/forward.hpp"
#include "app/webshell/shell.hpp"

namespace korvel::app {
class Application;
}
namespace korvel::commands::update {
struct UpdateContext;
}

namespace korvel::commands {

struct PluginListSeams;

// What every body of one registration shares: the shell and the services, and for the
// commands the application registers, the application and the updater's seams.
struct CommandHost {
  webshell::Shell& shell;
  app::Services& services;
  app::Application* application = nullptr;
  std::shared_ptr<update::UpdateContext> update;
  std::shared_ptr<const PluginListSeams> plugin_list;
};

// One call as its body sees it.
struct CallContext {
  std::shared_ptr<const CommandHost> host;
  std::string window_label;  // the window whose page sent the call

  webshell::Shell& shell() const { return host->shell; }
  app::Services& services() const { return host->services; }
  // The surface manager, for the body of a row that needs the surfaces (its handler refused
  // the call already when there are none).
  surfaces::SurfaceManager& surfaces() const;
};

using Reply = webshell::CommandReply;
using Answer = std::expected<Reply, CommandError>;
// The answer of a body that answers null when it succeeds.
using Done = std::expected<void, CommandError>;

template <class A, class R = Answer>
using Body = R (*)(const A&, const CallContext&);
template <class A, class R = Answer>
using TaskBody = boost::asio::awaitable<R> (*)(A, CallContext);

// What a row asks for before its body runs.
enum class Needs : unsigned char {
  kNothing,
  kSurfaces,  // the surface manager: refused with kNoSurfaces while the monitors are not chosen
};

// The answer of a command that answers null.
inline Answer null_reply() { return Reply(nlohmann::ordered_json(nullptr)); }
// JSON text our own encoders wrote: it goes to the page as it is.
inline Answer encoded_reply(std::string text) {
  return Reply(webshell::EncodedJson{std::move(text)});
}
// null, or the failure of a step that answers nothing.
inline Answer null_or_error(const Done& done) {
  if (!done) return std::unexpected(done.error());
  return null_reply();
}

inline Answer to_answer(Answer answer) { return answer; }
inline Answer to_answer(const Done& done) { return null_or_error(done); }

// Another part's failure (anything with a message()) as the command's.
template <class E>
std::unexpected<CommandError> failure(const E& error) {
  return std::unexpected(CommandError::failed(error.message()));
}

// The surface manager, or kNoSurfaces while the monitors are not chosen yet.
std::expected<std::reference_wrapper<surfaces::SurfaceManager>, CommandError> surface_manager(
    const CallContext& call);

// The failed result of a page command: the page's call fails with the error's message.
std::unexpected<std::string> page_error(const CommandError& error);

// The shell's answer for a body's.
inline webshell::CommandResult to_page(Answer answer) {
  if (!answer) return page_error(answer.error());
  return std::move(*answer);
}

// Whether the call may reach its body: what the row needs is there.
Done has_needs(Needs needs, const CallContext& call);

// The shell handler of the command `command` (its name outlives the handler): decodes the
// arguments into A, checks what the row needs, then runs `body`; the page learns the first
// argument that failed, or what was missing.
template <class A, class R>
webshell::CommandHandler plain_handler(std::string_view command,
                                       std::shared_ptr<const CommandHost> host, Body<A, R> body,
                                       Needs needs = Needs::kNothing) {
  return [command, host = std::move(host), body, needs](
             const nlohmann::json& args,
             const webshell::CallContext& call) -> webshell::CommandResult {
    auto decoded = decode_arguments<A>(command, args);
    if (!decoded) return page_error(decoded.error());
    CallContext context{host, call.window_label};
    if (auto ready = has_needs(needs, context); !ready) return page_error(ready.error());
    return to_page(to_answer(body(*decoded, context)));
  };
}

// The same for a coroutine body: the arguments are decoded in the task, on the runtime.
template <class A, class R>
webshell::AsyncCommandHandler task_handler(std::string_view command,
                                           std::shared_ptr<const CommandHost> host,
                                           TaskBody<A, R> body, Needs needs = Needs::kNothing) {
  return [command, host = std::move(host), body, needs](
             nlohmann::json args,
             webshell::CallContext call) -> boost::asio::awaitable<webshell::CommandResult> {
    auto decoded = decode_arguments<A>(command, args);
    if (!decoded) co_return page_error(decoded.error());
    A record = std::move(*decoded);
    CallContext context{host, std::move(call.window_label)};
    if (auto ready = has_needs(needs, context); !ready) co_return page_error(ready.error());
    R answer = co_await body(std::move(record), std::move(context));
    co_return to_page(to_answer(std::move(answer)));
  };
}

}  // namespace korvel::commands
