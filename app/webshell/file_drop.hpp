// Files dragged from other programs onto a window's web view. The view's own handling of
// such drags (handing them to the page, which would open a dropped file in place of the
// page) is replaced for drags that carry files; other drags stay the view's.
//
// Main thread.
#pragma once

#include <functional>
#include <optional>

#include "app/webshell/shell.hpp"

typedef struct _GtkWidget GtkWidget;

namespace korvel::webshell {

// Reports each entry, move, drop and leave of a file drag over `view` with its paths and
// position (a drop's paths are the dropped files'). Lives as long as the view.
void watch_file_drags(GtkWidget* view, std::function<void(const WindowEvent&)> report);

// A drag's paths and position as JSON: {"paths": [...], "position": {"x", "y"}}.
std::string drag_drop_payload(const FileDrag& drag);

// The payload of the page event `drag-drop` for one step of a file drag:
// {"type": "enter" | "over" | "drop" | "leave", "paths": [...], "position": {"x", "y"} or null},
// the position in the view's physical pixels. None for an event that is not a drag step.
std::optional<std::string> page_drag_payload(const WindowEvent& event);

// An event in readable form for the log: its kind and, for a drag, the paths and the
// position, e.g. `drop {"paths":["/tmp/a.txt"],"position":{"x":12.0,"y":30.0}}`.
std::string describe(const WindowEvent& event);

}  // namespace korvel::webshell
