// Small Xlib helpers for the main thread's connection (GDK's). Include after the shell's
// headers: Xlib's macros clash with some of their names.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <string_view>
#include <vector>

namespace korvel::platform::x11 {

// A property of 32-bit items of `type` (format 32 arrives as longs); empty when absent.
inline std::vector<unsigned long> property_items(Display* d, ::Window w, std::string_view name,
                                                 Atom type, long max_items = 1024) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  Atom property = XInternAtom(d, std::string(name).c_str(), False);
  if (XGetWindowProperty(d, w, property, 0, max_items, False, type, &actual, &format, &count,
                         &after, &data) == Success &&
      data) {
    if (actual == type && format == 32) {
      const auto* values = reinterpret_cast<const unsigned long*>(data);
      out.assign(values, values + count);
    }
    XFree(data);
  }
  return out;
}

// The child of the root window that holds `w`: its window manager's frame, or `w` itself
// when it is not reparented. 0 when `w` is gone.
inline ::Window root_child_of(Display* d, ::Window w) {
  for (;;) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
    if (children) XFree(children);
    if (parent == root || parent == 0) return w;
    w = parent;
  }
}

}  // namespace korvel::platform::x11
