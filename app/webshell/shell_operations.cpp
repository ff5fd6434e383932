// The shell's own operations, which the pages reach through the bridge like commands.
#include <cmath>

#include <nlohmann/json.hpp>

#include "app/gtk/dialogs.hpp"
#include "app/webshell/shell_impl.hpp"
#include "core/base/log.hpp"

namespace korvel::webshell {
namespace {

// The smallest size the settings window's own size operation sets, in logical pixels.
constexpr long kMinWidth = 640;
// Both minimums are long because std::max needs its two arguments to have the same type, and
// std::lround returns long.
constexpr long kMinHeight = 480;

}  // namespace

// The shell operations the pages call: the application's version, events to one window or
// all, and the settings window's own size and drags; and the message box behind the pages'
// alert and confirm, which no window is granted.
void Shell::Impl::register_builtin_operations(Shell& shell) {
  // Shows a message box and reduces its answer to a boolean for the page. Only "message" is
  // required; the title, kind and buttons each have a fallback.
  shell.register_command(
      "dialog.message", RunOn::kMainThread,
      [this](const nlohmann::json& args, const CallContext&) -> CommandResult {
        // The order matters: indexing a const JSON object with a key it lacks is undefined
        // behaviour, so contains() has to come before args["message"].
        if (!args.is_object() || !args.contains("message") || !args["message"].is_string()) {
          return std::unexpected(std::string("message must be a string"));
        }
        // Reads an optional string argument. A missing key and a value of another type both give
        // an empty string, so neither fails the call.
        auto text = [&](const char* name) {
          auto it = args.find(name);
          return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        std::string kind = text("kind"), buttons = text("buttons");
        // The match is exact and case-sensitive: "warning" selects the warning kind, while
        // "Warning" or an absent kind shows an information box.
        auto k = kind == "warning"    ? gtk::MessageKind::kWarning
                 : kind == "error"    ? gtk::MessageKind::kError
                 : kind == "question" ? gtk::MessageKind::kQuestion
                                      : gtk::MessageKind::kInfo;
        auto b = buttons == "OkCancel" ? gtk::MessageButtons::kOkCancel
                 : buttons == "YesNo"  ? gtk::MessageButtons::kYesNo
                                       : gtk::MessageButtons::kOk;
        // Created on the first message and kept in the member, so later messages reuse the same
        // object.
        if (!dialogs) dialogs = gtk::make_dialogs();
        auto answer = dialogs->message(k, text("title"), text("message"), b);
        // Both affirmative answers become true, so the page need not know which button set was
        // shown; any other answer becomes false.
        return nlohmann::json(answer == gtk::MessageAnswer::kOk ||
                              answer == gtk::MessageAnswer::kYes);
      });
  shell.register_command("app.version", RunOn::kMainThread,
                         [this](const nlohmann::json&, const CallContext&) -> CommandResult {
                           return nlohmann::json(ctx.package.version.text());
                         });
  // Builds the handler for both event operations, which differ only in whether a target is
  // required. The inner lambda copies to_target, since it outlives this call.
  auto emit_op = [this](bool to_target) {
    return [this, to_target](const nlohmann::json& args, const CallContext&) -> CommandResult {
      if (!args.is_object() || !args.contains("event") || !args["event"].is_string()) {
        return std::unexpected(std::string("event name must be a string"));
      }
      // Stays empty for event.emit, even if the page passed a "target", because that argument is
      // read only when to_target is set.
      std::string target;
      if (to_target) {
        if (!args.contains("target") || !args["target"].is_string()) {
          return std::unexpected(std::string("event target must be a window label"));
        }
        target = args["target"];
      }
      // The payload travels as JSON text: the number 3 becomes "3", a string keeps its quotes, and
      // an absent payload becomes the literal null.
      std::string payload = args.contains("payload") ? args["payload"].dump() : "null";
      emit_now(target, args["event"], payload);
      return nlohmann::json(nullptr);
    };
  };
  shell.register_command("event.emit", RunOn::kMainThread, emit_op(false));
  shell.register_command("event.emit_to", RunOn::kMainThread, emit_op(true));
  shell.register_command(
      "window.set_size", RunOn::kMainThread,
      [this](const nlohmann::json& args, const CallContext& call) -> CommandResult {
        // The window comes from the call's context, not from the arguments, so a page can resize
        // only the window it calls from.
        auto it = windows.find(call.window_label);
        if (it == windows.end()) return std::unexpected(std::string("window is gone"));
        // Rounds to the nearest whole pixel, so 700.6 gives 701. The finite check is separate
        // because NaN would pass the comparison with 1e6, and that upper limit keeps large values
        // within int for the casts below.
        auto length = [&](const char* name) -> std::optional<long> {
          auto v = args.is_object() ? args.find(name) : args.end();
          if (v == args.end() || !v->is_number()) return std::nullopt;
          double d = v->get<double>();
          if (!std::isfinite(d) || d > 1e6) return std::nullopt;
          return std::lround(d);
        };
        auto width = length("width"), height = length("height");
        // One unusable length refuses the whole request, so the window never takes just one of the
        // two. Small values are not refused: 300 by 200.4 rounds to 300 by 200 and is then raised
        // to 640 by 480.
        if (!width || !height) {
          return std::unexpected(std::string("window size needs a width and a height"));
        }
        // The settings window never becomes smaller than its pages can be laid out in.
        gtk_window_resize(it->second->window_, static_cast<int>(std::max(*width, kMinWidth)),
                          static_cast<int>(std::max(*height, kMinHeight)));
        return nlohmann::json(nullptr);
      });
  shell.register_command("window.start_dragging", RunOn::kMainThread,
                         [this](const nlohmann::json&, const CallContext& call) -> CommandResult {
                           auto it = windows.find(call.window_label);
                           if (it == windows.end())
                             return std::unexpected(std::string("window is gone"));
                           auto press = held_press(*it->second);
                           // With no button held there is no press to drag from. This counts as
                           // success with a null result, so the page sees no error.
                           if (!press) {
                             log::debug(kShellTarget, "window drag not started: no button held",
                                        {{"window", call.window_label}});
                             return nlohmann::json(nullptr);
                           }
                           // GTK needs the button, root coordinates and timestamp of the original
                           // press to start the move. The call returns once the drag has begun,
                           // not when it ends.
                           gtk_window_begin_move_drag(it->second->window_,
                                                      static_cast<gint>(press->button),
                                                      press->x_root, press->y_root, press->time);
                           return nlohmann::json(nullptr);
                         });
  shell.register_command(
      "window.start_resize_dragging", RunOn::kMainThread,
      [this](const nlohmann::json& args, const CallContext& call) -> CommandResult {
        static const std::pair<std::string_view, GdkWindowEdge> kEdges[] = {
            {"North", GDK_WINDOW_EDGE_NORTH},
            {"South", GDK_WINDOW_EDGE_SOUTH},
            {"East", GDK_WINDOW_EDGE_EAST},
            {"West", GDK_WINDOW_EDGE_WEST},
            {"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST},
            {"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST},
            {"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST},
            {"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST}};
        auto it = windows.find(call.window_label);
        if (it == windows.end()) return std::unexpected(std::string("window is gone"));
        // A missing or non-string direction becomes an empty string, which matches no edge and is
        // refused below.
        std::string dir =
            args.is_object() && args.contains("direction") && args["direction"].is_string()
                ? args["direction"].get<std::string>()
                : std::string();
        const GdkWindowEdge* edge = nullptr;
        // Binding by reference matters: edge must point into the static table, not at a copy that
        // ends with each iteration.
        for (auto& [name, e] : kEdges) {
          if (name == dir) edge = &e;
        }
        // Checked before the press, so a wrong name such as "Up" is an error even when no button
        // is held.
        if (!edge) return std::unexpected("unknown resize direction " + dir);
        auto press = held_press(*it->second);
        if (!press) {
          log::debug(kShellTarget, "resize drag not started: no button held",
                     {{"window", call.window_label}});
          return nlohmann::json(nullptr);
        }
        gtk_window_begin_resize_drag(it->second->window_, *edge, static_cast<gint>(press->button),
                                     press->x_root, press->y_root, press->time);
        return nlohmann::json(nullptr);
      });
}

}  // namespace korvel::webshell
