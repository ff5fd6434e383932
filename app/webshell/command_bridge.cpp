// The bridge between the pages and the native side: a page's call, checked for this launch's
// key and the window's grant, runs its registered handler on the main thread or the runtime
// and is answered as JSON; events go the other way, to one window's page or to all.
#include <openssl/crypto.h>

#include <nlohmann/json.hpp>

#include "app/webshell/bridge_script.hpp"
#include "app/webshell/shell_impl.hpp"
#include "core/json/value.hpp"

namespace korvel::webshell {
namespace {

// CRYPTO_memcmp takes the same time wherever the first difference lies, so timing does not tell
// how much of a guessed key was right. It needs equal lengths, hence the size check first.
bool keys_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string answer_text(const CommandResult& r) {
  if (r) {
    // Text that is already JSON is spliced in without being parsed again: "[1,2]" becomes
    // {"ok":[1,2]}. The handler must therefore supply one complete JSON value.
    if (const auto* encoded = std::get_if<EncodedJson>(&*r)) {
      std::string out = "{\"ok\":";
      out += encoded->text;
      out += '}';
      return out;
    }
  }
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  if (r)
    answer["ok"] = std::get<nlohmann::ordered_json>(*r);
  else
    answer["err"] = r.error();
  return json::dump_ordered_tree(answer);
}

}  // namespace

gboolean Shell::Impl::on_message(WebKitUserContentManager*, JSCValue* value,
                                 WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = static_cast<Window*>(data);
  // The signal's data is only the window; the shell is found through the pointer stored on its web
  // view, which must be set before the first message arrives.
  Impl* self = static_cast<Impl*>(g_object_get_data(G_OBJECT(w->view_), "korvel-shell"));
  self->handle_call(*w, value, reply);
  // TRUE tells WebKit the message is handled, even when the answer follows later from the runtime.
  return TRUE;
}

// Failures travel as an ordinary return value too: the page's invoke() parses the text and throws
// when it finds "err".
void Shell::Impl::reply(WebKitScriptMessageReply* reply, JSCContext* js,
                        const CommandResult& result) {
  std::string text = answer_text(result);
  gtk::GRef<JSCValue> v(jsc_value_new_string(js, text.c_str()));
  webkit_script_message_reply_return_value(reply, v.get());
}

void Shell::Impl::handle_call(Window& w, JSCValue* value, WebKitScriptMessageReply* msg_reply) {
  JSCContext* js = jsc_value_get_context(value);
  std::string cmd;
  nlohmann::json args;
  bool key_ok = false;
  if (gtk::GCharPtr text{jsc_value_to_json(value, 0)}) {
    // With exceptions off, malformed text yields a discarded value that is not an object, so
    // key_ok stays false and the call is refused below.
    auto call = nlohmann::json::parse(text.get(), nullptr, false);
    if (call.is_object()) {
      if (auto c = call.find("cmd"); c != call.end() && c->is_string()) cmd = *c;
      if (auto k = call.find("key"); k != call.end() && k->is_string()) {
        key_ok = keys_equal(k->get_ref<const std::string&>(), key);
      }
      if (auto a = call.find("args"); a != call.end()) args = std::move(*a);
    }
  }
  // A call without this launch's key (another frame, another origin, a stale page) is
  // refused like an ungranted one; neither key is written anywhere.
  if (!key_ok) {
    reply(msg_reply, js, std::unexpected(not_allowed_text(cmd)));
    return;
  }
  const char* uri = webkit_web_view_get_uri(w.view_);
  // The origin is read from the window and its web view, never from the message, so a page cannot
  // claim another window's label or URL.
  CallOrigin origin{.window_label = w.label_,
                    .webview_label = w.label_,
                    .local = is_own_page(uri),
                    .url = uri ? uri : ""};
  // The permission check comes before the lookup, so "not found" is told only to a page that
  // passed the check for that name.
  auto grants = ctx.permissions.check(cmd, origin);
  if (!grants) {
    reply(msg_reply, js, std::unexpected(grants.error().message()));
    return;
  }
  auto it = commands.find(cmd);
  if (it == commands.end()) {
    reply(msg_reply, js, std::unexpected("Command " + cmd + " not found"));
    return;
  }
  CallContext call{.window_label = w.label_};
  const Command& command = it->second;
  // The handler finishes before this function returns, so the reply object needs no extra
  // reference on this path.
  if (command.where == RunOn::kMainThread && command.sync) {
    reply(msg_reply, js, run_sync(command.sync, args, call));
    return;
  }
  // Runtime handlers: the reply goes back to the main thread when the task is done.
  webkit_script_message_reply_ref(msg_reply);
  // These two references are raw and are given back in the closure finish() posts. Copies of
  // finish share them, so it has to run exactly once: a second run would release them twice, and
  // none would leak them and leave the page's promise pending.
  g_object_ref(js);
  // The command may end on the runtime after this shell went: the main thread is reached
  // through its own pointer, and the shell only while `alive` says it is still there.
  auto finish = [main_thread = &main, this, alive = std::weak_ptr<bool>(alive), msg_reply,
                 js](CommandResult r) {
    main_thread->post([this, alive, msg_reply, js, r = std::move(r)] {
      gtk::GRef<JSCContext> held = gtk::adopt_gref(js);
      // The references are dropped on the main thread whether or not the shell is still there;
      // only the answer depends on it.
      if (alive.lock()) reply(msg_reply, js, r);
      webkit_script_message_reply_unref(msg_reply);
    });
  };
  // The handlers are copied because the task can still be running when the map entry is replaced
  // by a new registration.
  auto sync = command.sync;
  auto async = command.async;
  base::spawn(
      rt, "command " + cmd,
      [sync, async, args = std::move(args), call,
       finish]() mutable -> boost::asio::awaitable<void> {
        // Answers the page if the coroutine is destroyed while suspended or an async handler
        // throws. Setting done before each normal finish() keeps this destructor from answering a
        // second time.
        struct Guard {
          std::function<void(CommandResult)> finish;
          bool done = false;
          ~Guard() {
            if (!done) finish(std::unexpected(std::string("command was cancelled")));
          }
        } guard{finish};
        if (async) {
          auto pending = async(std::move(args), call);
          CommandResult r = co_await std::move(pending);
          guard.done = true;
          finish(std::move(r));
        } else {
          CommandResult r = run_sync(sync, args, call);
          guard.done = true;
          finish(std::move(r));
        }
      },
      "korvel::webshell::command");
}

CommandResult Shell::Impl::run_sync(const CommandHandler& h, const nlohmann::json& args,
                                    const CallContext& call) {
  // A handler's exception becomes an error result with its what() text, so the page sees a
  // rejected promise and nothing unwinds into the WebKit callback.
  try {
    return h(args, call);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

void Shell::Impl::evaluate(Window& w, const std::string& script) {
  // Length -1 means the script ends at its NUL, and the null world name selects the page's own
  // script world, where the bridge object lives. Without a callback, the script's result or error
  // is not reported back.
  webkit_web_view_evaluate_javascript(w.view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

// Must run on the main thread, as it walks the windows and calls WebKit. An empty label reaches
// every window with a null target; otherwise the one matching window gets its own label as target,
// which its "self" listeners require. A label with no window is silently ignored.
void Shell::Impl::emit_now(const std::string& label, const std::string& event,
                           const std::string& payload) {
  std::string script_all = emit_script(event, payload, "");
  std::string script_one = emit_script(event, payload, label);
  for (auto& [l, w] : windows) {
    if (!label.empty() && l != label) continue;
    evaluate(*w, label.empty() ? script_all : script_one);
  }
}

void Shell::register_command(std::string name, RunOn where, CommandHandler handler) {
  // Registering a name again replaces the earlier command. The async member stays empty, which is
  // how handle_call tells the two kinds apart.
  impl_->commands[std::move(name)] = Command{.where = where, .sync = std::move(handler)};
}

void Shell::register_async_command(std::string name, AsyncCommandHandler handler) {
  impl_->commands[std::move(name)] = Command{.where = RunOn::kRuntime, .async = std::move(handler)};
}

bool Shell::has_command(std::string_view name) const { return impl_->commands.contains(name); }

void Shell::emit(std::string event, std::string payload_json) {
  emit_to("", std::move(event), std::move(payload_json));
}

void Shell::emit_to(std::string label, std::string event, std::string payload_json) {
  // On the main thread the event goes out before this returns; from other threads it is queued, so
  // the caller cannot assume it has been delivered.
  if (impl_->main.is_main_thread()) {
    impl_->emit_now(label, event, payload_json);
    return;
  }
  impl_->main.post([impl = impl_.get(), alive = std::weak_ptr<bool>(impl_->alive),
                    label = std::move(label), event = std::move(event),
                    payload = std::move(payload_json)] {
    // The raw impl pointer may be used only after this lock succeeds, since the shell can go while
    // the closure waits in the queue.
    if (alive.lock()) impl->emit_now(label, event, payload);
  });
}

// Reports whether the window existed, and looks it up inside the closure because the map belongs
// to the main thread. Success means the script was handed to the web view, not that a listener
// ran. The label is looked up even when empty, rather than taken to mean all windows. If the shell
// goes before a queued delivery, done is not called.
void Shell::emit_to(std::string label, std::string event, std::string payload_json,
                    std::function<void(std::expected<void, WebshellError>)> done) {
  auto deliver = [impl = impl_.get(), label = std::move(label), event = std::move(event),
                  payload = std::move(payload_json), done = std::move(done)] {
    if (!impl->windows.contains(label)) {
      if (done)
        done(std::unexpected(WebshellError::of(WebshellError::Code::kNoWindowLabelled, label)));
      return;
    }
    impl->emit_now(label, event, payload);
    if (done) done({});
  };
  if (impl_->main.is_main_thread()) {
    deliver();
    return;
  }
  impl_->main.post([alive = std::weak_ptr<bool>(impl_->alive), deliver = std::move(deliver)] {
    if (alive.lock()) deliver();
  });
}

}  // namespace korvel::webshell
