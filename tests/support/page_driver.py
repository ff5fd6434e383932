#!/usr/bin/python3
"""Drives korvel's pages through the accessibility tree, as a screen reader user would.

The web views publish their pages on the session bus's accessibility bus; this helper finds
the korvel application there and acts on it by the names a user sees:

  page_driver.py dump                      prints every window's tree (role, name, text)
  page_driver.py wait SECONDS TEXT...      waits until every TEXT is in some window's tree
  page_driver.py gone SECONDS TEXT...      waits until no TEXT is in any window's tree
  page_driver.py press SECONDS WINDOW NAME presses the button or menu item NAME in the
                                           window whose title contains WINDOW
  page_driver.py where SECONDS NAME [WINDOW]
                                           prints "x y width height" on the screen of the
                                           first shown node named NAME (in the window whose
                                           title contains WINDOW, when given)
  page_driver.py context SECONDS NAME      right-clicks the middle of the first element
                                           whose name or text is NAME (with xdotool)

A TEXT starting with "re:" is a regular expression. Exit status 0 on success, 1 when the
deadline passed (the tree is printed to standard error then), 2 on bad arguments.
"""

import re
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

MAX_DEPTH = 60
PRESSABLE = ("push button", "button", "toggle button", "switch", "check box", "menu item", "check menu item",
             "radio menu item")


def korvel_apps():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_name() == "korvel":
                yield app
        except gi.repository.GLib.Error:
            continue


def text_of(node):
    try:
        if "Text" not in node.get_interfaces():
            return ""
        return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node)) or ""
    except Exception:  # a node can vanish while the page re-renders
        return ""


def walk(node, depth=0):
    """(depth, node, role, name, text) for every node below `node`."""
    try:
        role = node.get_role_name()
        name = node.get_name() or ""
        count = node.get_child_count()
    except Exception:
        return
    yield depth, node, role, name, text_of(node)
    if depth >= MAX_DEPTH:
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except Exception:
            continue
        if child is not None:
            yield from walk(child, depth + 1)


def windows():
    for app in korvel_apps():
        for i in range(app.get_child_count()):
            frame = app.get_child_at_index(i)
            if frame is not None:
                yield frame


def dump(out):
    for frame in windows():
        for depth, _, role, name, text in walk(frame):
            line = "  " * min(depth, 12) + role
            if name:
                line += f" {name!r}"
            if text and text != name:
                line += f" text={text[:120]!r}"
            print(line, file=out)


def matches(want, value):
    if want.startswith("re:"):
        return re.search(want[3:], value) is not None
    return want in value


def all_strings():
    strings = []
    for frame in windows():
        for _, _, _, name, text in walk(frame):
            strings.extend(s for s in (name, text) if s)
    return strings


def until(deadline, check):
    while True:
        if check():
            return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.2)


def press(window, name):
    for frame in windows():
        try:
            if window not in (frame.get_name() or ""):
                continue
        except Exception:
            continue
        for _, node, role, node_name, _ in walk(frame):
            if role in PRESSABLE and node_name == name:
                try:
                    if "Action" in node.get_interfaces() and Atspi.Action.do_action(node, 0):
                        return True
                except Exception:  # the button went away while the page re-rendered
                    continue
    return False


def context_click(want):
    """Right-clicks the middle of the first node whose name or text is `want`."""
    for frame in windows():
        for _, node, _, name, text in walk(frame):
            if want not in (name, text):
                continue
            try:
                if "Component" not in node.get_interfaces():
                    continue
                box = Atspi.Component.get_extents(node, Atspi.CoordType.SCREEN)
            except Exception:  # the node went away while the page re-rendered
                continue
            if box.width <= 0 or box.height <= 0:
                continue
            x, y = box.x + box.width // 2, box.y + box.height // 2
            clicked = subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "3"])
            return clicked.returncode == 0
    return False


def extents(name, window=""):
    """The screen rectangle of the first node named `name` that has a size, or None."""
    for frame in windows():
        try:
            if window not in (frame.get_name() or ""):
                continue
        except Exception:
            continue
        for _, node, _, node_name, _ in walk(frame):
            if node_name != name:
                continue
            try:
                box = Atspi.Component.get_extents(node, Atspi.CoordType.SCREEN)
            except Exception:
                continue
            if box.width > 0 and box.height > 0:
                return box
    return None


def main(argv):
    if len(argv) >= 2 and argv[1] == "dump":
        dump(sys.stderr)
        return 0
    if len(argv) >= 4 and argv[1] == "wait":
        deadline = time.monotonic() + float(argv[2])
        wanted = argv[3:]
        found = until(
            deadline, lambda: all(any(matches(w, s) for s in all_strings()) for w in wanted)
        )
    elif len(argv) >= 4 and argv[1] == "gone":
        deadline = time.monotonic() + float(argv[2])
        unwanted = argv[3:]
        found = until(
            deadline, lambda: not any(any(matches(w, s) for s in all_strings()) for w in unwanted)
        )
    elif len(argv) in (4, 5) and argv[1] == "where":
        deadline = time.monotonic() + float(argv[2])
        window = argv[4] if len(argv) == 5 else ""
        box = []
        found = until(deadline, lambda: box.append(extents(argv[3], window)) or box[-1] is not None)
        if found:
            b = box[-1]
            print(f"{b.x} {b.y} {b.width} {b.height}")
    elif len(argv) == 5 and argv[1] == "press":
        deadline = time.monotonic() + float(argv[2])
        found = until(deadline, lambda: press(argv[3], argv[4]))
    elif len(argv) == 4 and argv[1] == "context":
        deadline = time.monotonic() + float(argv[2])
        found = until(deadline, lambda: context_click(argv[3]))
    else:
        print(__doc__, file=sys.stderr)
        return 2
    if not found:
        dump(sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
