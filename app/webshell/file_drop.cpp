/*
 * Turns GTK's drag signals on a web view into enter, over, leave and drop events, and writes such
 * events as JSON or log text. The signal handlers share one phase, the last position, the paths
 * and a count of open data requests. The first motion asks for the file list and its answer
 * reports the entry; a drop asks again and that answer reports the drop. A leave is settled later
 * from the main loop, so that a drop right behind it can cancel it. Drags without a file list are
 * left to the view's own handlers.
 */
#include "app/webshell/file_drop.hpp"

#include <gtk/gtk.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "app/gtk/glib_support.hpp"
#include "core/json/value.hpp"

namespace korvel::webshell {
namespace {

// Interning gives one atom per name, so targets can be compared by value.
GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

// The target list belongs to the drag context, so it is walked but not freed.
bool carries_files(GdkDragContext* context) {
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list()) return true;
  }
  return false;
}

std::vector<std::string> dropped_files(GtkSelectionData* data) {
  std::vector<std::string> paths;
  gchar** uris = data ? gtk_selection_data_get_uris(data) : nullptr;
  for (gchar** uri = uris; uri && *uri; ++uri) {
    // Only local files have a path; other URIs (web links) are not files.
    if (gtk::GCharPtr path{g_filename_from_uri(*uri, nullptr, nullptr)})
      paths.emplace_back(path.get());
  }
  g_strfreev(uris);
  return paths;
}

// One view's file drags. GTK has no entry signal: the first move of a drag is its entry,
// and its files are asked for right then so that the entry can name them. GTK also sends a
// leave before every drop; a leave counts only when no drop follows it at once.
class FileDrags : public std::enable_shared_from_this<FileDrags> {
 public:
  FileDrags(GtkWidget* view, std::function<void(const WindowEvent&)> report)
      : view_(view), report_(std::move(report)) {}

  // Hands ownership to the view: a heap-held shared_ptr is stored as object data and deleted along
  // with it. The handlers get only the raw pointer.
  static void attach(std::shared_ptr<FileDrags> self) {
    GtkWidget* view = self->view_;
    // The web view is a drop site of its own; one that is not gets a site for files.
    if (!gtk_drag_dest_get_target_list(view)) {
      GtkTargetEntry files{const_cast<gchar*>("text/uri-list"), 0, 0};
      // No default behaviour is asked of GTK, so on_motion has to set the drag status and
      // on_received has to finish the drop.
      gtk_drag_dest_set(view, GtkDestDefaults(0), &files, 1, GDK_ACTION_COPY);
    }
    // Taken before the move below empties `self`.
    auto* raw = self.get();
    g_object_set_data_full(G_OBJECT(view), "korvel-file-drags",
                           new std::shared_ptr<FileDrags>(std::move(self)),
                           [](gpointer p) { delete static_cast<std::shared_ptr<FileDrags>*>(p); });
    // Handlers connected this way run before the widget class's default ones, so returning TRUE or
    // stopping the emission keeps those from running.
    g_signal_connect(view, "drag-motion", G_CALLBACK(&FileDrags::on_motion), raw);
    g_signal_connect(view, "drag-leave", G_CALLBACK(&FileDrags::on_leave), raw);
    g_signal_connect(view, "drag-drop", G_CALLBACK(&FileDrags::on_drop), raw);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(&FileDrags::on_received), raw);
  }

 private:
  // kEntering lasts from the first move until its file list arrives, kInside from the reported
  // entry on, and kDropping from the drop until its own list arrives.
  enum class Phase : unsigned char { kOutside, kEntering, kInside, kDropping };

  // At scale factor 2 the widget position (6, 15) becomes (12.0, 30.0).
  std::pair<double, double> physical(int x, int y) const {
    double scale = gtk_widget_get_scale_factor(view_);
    return {x * scale, y * scale};
  }

  void ask_for_files(GdkDragContext* context, guint time) {
    // Counted before the call, so that an answer arriving within it is already known as ours.
    ++requests_;
    gtk_drag_get_data(view_, context, uri_list(), time);
  }

  static gboolean on_motion(GtkWidget*, GdkDragContext* context, int x, int y, guint time,
                            gpointer data) {
    auto* self = static_cast<FileDrags*>(data);
    if (!carries_files(context)) return FALSE;  // the view's own drag
    // A further move shows that the drag is still over the view, so a leave waiting to be settled
    // is void.
    self->leave_pending_ = false;
    // Also updated while the entry waits for its files, so the entry is reported at the newest
    // position and not at the first one.
    self->position_ = self->physical(x, y);
    if (self->phase_ == Phase::kOutside) {
      self->phase_ = Phase::kEntering;
      self->paths_.clear();
      self->ask_for_files(context, time);
    } else if (self->phase_ == Phase::kInside) {
      // Moves repeat the paths fetched at the entry; only the position is new.
      self->report_({WindowEventKind::kDragOver, {self->paths_, self->position_}});
    }
    GdkDragAction offered = gdk_drag_context_get_actions(context);
    gdk_drag_status(context,
                    offered & GDK_ACTION_COPY ? GDK_ACTION_COPY
                                              : gdk_drag_context_get_suggested_action(context),
                    time);
    return TRUE;
  }

  static void on_leave(GtkWidget* view, GdkDragContext*, guint, gpointer data) {
    auto* self = static_cast<FileDrags*>(data);
    // A drag without files stays in kOutside, so its leave goes on to the view.
    if (self->phase_ == Phase::kOutside || self->phase_ == Phase::kDropping) return;
    g_signal_stop_emission_by_name(view, "drag-leave");
    self->leave_pending_ = true;
    // The closure may run after the view has freed this object, hence the weak pointer.
    self->main_.post([weak = self->weak_from_this()] {
      auto drags = weak.lock();
      if (!drags || !drags->leave_pending_) return;
      drags->leave_pending_ = false;
      // A leave during kEntering is dropped silently, since no entry was reported that it could
      // end.
      bool entered = drags->phase_ == Phase::kInside;
      drags->phase_ = Phase::kOutside;
      if (entered) drags->report_({WindowEventKind::kDragLeft, {}});
    });
  }

  static gboolean on_drop(GtkWidget*, GdkDragContext* context, int x, int y, guint time,
                          gpointer data) {
    auto* self = static_cast<FileDrags*>(data);
    if (!carries_files(context)) return FALSE;
    self->leave_pending_ = false;
    // From here on a leave no longer changes the phase, and TRUE tells GTK that the data and the
    // finish will follow.
    self->phase_ = Phase::kDropping;
    self->position_ = self->physical(x, y);
    self->ask_for_files(context, time);
    return TRUE;
  }

  static void on_received(GtkWidget* view, GdkDragContext* context, int, int,
                          GtkSelectionData* selection, guint, guint time, gpointer data) {
    auto* self = static_cast<FileDrags*>(data);
    if (self->requests_ == 0) return;  // asked for by the view itself
    g_signal_stop_emission_by_name(view, "drag-data-received");
    // If a drop overtakes the entry's answer, two requests are open. The first answer brings the
    // count to 1 and is passed over, the second brings it to 0 and reports the drop, in this case
    // without an entry before it.
    --self->requests_;
    if (self->phase_ == Phase::kEntering) {
      self->paths_ = dropped_files(selection);
      self->phase_ = Phase::kInside;
      self->report_({WindowEventKind::kDragEntered, {self->paths_, self->position_}});
    } else if (self->phase_ == Phase::kDropping && self->requests_ == 0) {
      // The answer to the drop's own request (an entry's late answer comes first).
      FileDrag drop{dropped_files(selection), self->position_};
      // Success without deletion: the source keeps its files.
      gtk_drag_finish(context, TRUE, FALSE, time);
      self->phase_ = Phase::kOutside;
      self->paths_.clear();
      self->report_({WindowEventKind::kDragDropped, std::move(drop)});
    }
  }

  // Not a counted reference: the view owns this object, and a reference back would keep both
  // alive.
  GtkWidget* view_;
  std::function<void(const WindowEvent&)> report_;
  gtk::GlibMainThread main_;  // where a leave is settled, once a drop following it had its chance
  Phase phase_ = Phase::kOutside;
  std::vector<std::string> paths_;
  std::optional<std::pair<double, double>> position_;
  int requests_ = 0;  // our data requests not answered yet
  bool leave_pending_ = false;
};

}  // namespace

// The object must be held by a shared_ptr, because on_leave takes a weak pointer from it.
void watch_file_drags(GtkWidget* view, std::function<void(const WindowEvent&)> report) {
  FileDrags::attach(std::make_shared<FileDrags>(view, std::move(report)));
}

// The ordered JSON type keeps insertion order, so "paths" comes before "position"; a missing
// position is written as null.
std::string drag_drop_payload(const FileDrag& drag) {
  nlohmann::ordered_json out;
  out["paths"] = drag.paths;
  if (drag.position)
    out["position"] = {{"x", drag.position->first}, {"y", drag.position->second}};
  else
    out["position"] = nullptr;
  return json::dump_ordered_tree(out);
}

std::optional<std::string> page_drag_payload(const WindowEvent& event) {
  const char* type = nullptr;
  switch (event.kind) {
    case WindowEventKind::kDragEntered: type = "enter"; break;
    case WindowEventKind::kDragOver: type = "over"; break;
    case WindowEventKind::kDragDropped: type = "drop"; break;
    case WindowEventKind::kDragLeft: type = "leave"; break;
    // Leaves before any JSON is built, so `type` is set wherever it is used below.
    default: return std::nullopt;
  }
  nlohmann::ordered_json out;
  out["type"] = type;
  out["paths"] = event.drag.paths;
  if (event.drag.position)
    out["position"] = {{"x", event.drag.position->first}, {"y", event.drag.position->second}};
  else
    out["position"] = nullptr;
  return json::dump_ordered_tree(out);
}

std::string describe(const WindowEvent& event) {
  switch (event.kind) {
    case WindowEventKind::kCloseRequested: return "close requested";
    case WindowEventKind::kDestroyed: return "destroyed";
    case WindowEventKind::kFocusGained: return "focus gained";
    case WindowEventKind::kFocusLost: return "focus lost";
    case WindowEventKind::kDragEntered: return "enter " + drag_drop_payload(event.drag);
    case WindowEventKind::kDragOver: return "over " + drag_drop_payload(event.drag);
    case WindowEventKind::kDragDropped: return "drop " + drag_drop_payload(event.drag);
    case WindowEventKind::kDragLeft: return "leave";
  }
  // Reached only by a value that no case names; without a default, the compiler can warn about a
  // kind left out.
  return "unknown";
}

}  // namespace korvel::webshell
