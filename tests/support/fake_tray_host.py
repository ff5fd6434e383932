#!/usr/bin/python3
"""A tray host on a private session bus, as a desktop's panel would be one.

  fake_tray_host.py watch OUT     owns the StatusNotifier watcher name and appends
                                  "ready" once it does, then "<bus name> <object path>"
                                  for every item that registers
  fake_tray_host.py click BUS PATH LABEL
                                  clicks the menu entry LABEL of the item, through its
                                  exported menu, as a panel does; exits 2 when no entry
                                  has that label
"""
import sys

from gi.repository import Gio, GLib

WATCHER = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


def watch(out_path):
    items = []
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def write(line):
        with open(out_path, "a") as out:
            out.write(line + "\n")

    def on_call(conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            if service.startswith("/"):
                name, obj = sender, service
            else:
                name, obj = service, "/StatusNotifierItem"
            items.append(name + obj)
            write(name + " " + obj)
            conn.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                             "StatusNotifierItemRegistered", GLib.Variant("(s)", (name + obj,)))
        invocation.return_value(None)

    def on_get(conn, sender, path, iface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", items)
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    info = Gio.DBusNodeInfo.new_for_xml(WATCHER).interfaces[0]
    bus.register_object("/StatusNotifierWatcher", info, on_call, on_get, None)
    Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher",
                                   Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: write("ready"), lambda *_: sys.exit(1))
    GLib.MainLoop().run()


def find(layout, label):
    ident, props, children = layout
    if props.get("label", "").replace("_", "") == label:
        return ident
    for child in children:
        found = find(child, label)
        if found is not None:
            return found
    return None


def click(name, path, label):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    menu = bus.call_sync(name, path, "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")),
                         GLib.VariantType("(v)"), Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
    _, layout = bus.call_sync(name, menu, "com.canonical.dbusmenu", "GetLayout",
                              GLib.Variant("(iias)", (0, -1, [])), None,
                              Gio.DBusCallFlags.NONE, 5000, None).unpack()
    ident = find(layout, label)
    if ident is None:
        print("no menu entry labelled " + label, file=sys.stderr)
        sys.exit(2)
    bus.call_sync(name, menu, "com.canonical.dbusmenu", "Event",
                  GLib.Variant("(isvu)", (ident, "clicked", GLib.Variant("i", 0), 0)), None,
                  Gio.DBusCallFlags.NONE, 5000, None)


if __name__ == "__main__":
    if sys.argv[1] == "watch":
        watch(sys.argv[2])
    else:
        click(sys.argv[2], sys.argv[3], sys.argv[4])
