"""A small window that offers one file by drag and drop, as a file manager would.

Usage: file_drag_source.py PATH. Prints "ready" once shown and "ended" when a drag ends."""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gdk, Gtk  # noqa: E402

uri = GLib.filename_to_uri(sys.argv[1], None)
window = Gtk.Window(title="korvel test file source")
window.set_default_size(160, 120)
window.move(40, 40)
area = Gtk.EventBox()
area.add(Gtk.Label(label="drag me"))
window.add(area)
area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)],
                     Gdk.DragAction.COPY)
area.connect("drag-data-get", lambda _w, _ctx, data, _info, _time: data.set_uris([uri]))
area.connect("drag-end", lambda *_: print("ended", flush=True))
window.connect("map-event", lambda *_: print("ready", flush=True))
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
