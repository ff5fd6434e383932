# /// script
# requires-python = ">=3.12"
# dependencies = []
# ///
"""Folder watch: the size of one folder on the bar, with a warning popup past a limit.

Shape worth keeping when you copy it:
- the first render happens in @app.on_ready from the cache in app.data_dir, so the tile shows
  at once after a restart; measuring runs in measure() on a thread of its own;
- the cache is written to a temporary file and moved over the old one with os.replace;
- set_settings replaces the whole settings block, so a change spreads app.settings first;
- every icon-only button comes from views.action(), which gives it a title and a label.

Icons: usePluginIcon in korvel.json puts the folder's icon.png (or .jpg, .webp, .ico) in
front of the tile's cover when it is true; this template leaves it false. The cover is a
separate choice: the coverLayout setting switches between the three covers.
"""

import json
import os
import threading
import time
from pathlib import Path

import views
from korvel_sdk import Plugin

app = Plugin()
TILE = "folder"
DEFAULTS = {"folder": "~/Downloads", "limitGb": 5.0, "coverLayout": "progressRing"}

_state = {"size": None, "measuredAt": None, "error": None, "warned": False}
_measuring = threading.Lock()


def cache_path() -> Path:
    return app.data_dir / "cache.json"


def config() -> dict:
    """The settings merged over the defaults; a bad value falls back with a warning."""
    merged = {**DEFAULTS, **app.settings}
    try:
        merged["limitGb"] = float(merged["limitGb"])
    except (TypeError, ValueError):
        app.log("limitGb is not a number; using the default", level="warn", value=str(merged["limitGb"]))
        merged["limitGb"] = DEFAULTS["limitGb"]
    if merged["coverLayout"] not in views.COVERS:
        app.log("unknown coverLayout; using the default", level="warn", value=str(merged["coverLayout"]))
        merged["coverLayout"] = DEFAULTS["coverLayout"]
    merged["folder"] = str(merged["folder"] or DEFAULTS["folder"])
    return merged


def load_cache() -> None:
    try:
        cached = json.loads(cache_path().read_text(encoding="utf-8"))
    except (OSError, ValueError):
        return
    if isinstance(cached, dict):
        _state["size"] = cached.get("size")
        _state["measuredAt"] = cached.get("measuredAt")


def save_cache() -> None:
    target = cache_path()
    temporary = target.with_suffix(".tmp")
    temporary.write_text(json.dumps({"size": _state["size"], "measuredAt": _state["measuredAt"]}), encoding="utf-8")
    os.replace(temporary, target)


def folder_size(root: Path) -> int:
    total = 0
    for base, _dirs, files in os.walk(root):
        for name in files:
            try:
                total += (Path(base) / name).lstat().st_size
            except OSError:
                pass
    return total


def draw() -> None:
    cfg = config()
    size, error = _state["size"], _state["error"]
    measured = time.strftime("%H:%M", time.localtime(_state["measuredAt"])) if _state["measuredAt"] else "–"
    app.render(TILE, "tile", views.tile(cfg["coverLayout"], size, cfg["limitGb"], app.t))
    app.render(TILE, "hover", views.hover(cfg["folder"], size, app.t))
    app.render(TILE, "flyout", views.flyout(cfg["folder"], size, cfg["limitGb"], measured, error, app.t))


def measure() -> None:
    """Walks the folder on this thread (it may take seconds), then draws under the handler
    lock like any handler would."""
    if not _measuring.acquire(blocking=False):
        return
    try:
        cfg = config()
        root = Path(cfg["folder"]).expanduser()
        try:
            if not root.is_dir():
                raise OSError(app.t("folder.error.missing", folder=cfg["folder"]))
            size = folder_size(root)
        except OSError as error:
            with app.handler_lock:
                _state["error"] = str(error)
                app.log("cannot measure the folder", level="warn", folder=cfg["folder"], error=str(error))
                draw()
            return
        with app.handler_lock:
            _state.update(size=size, measuredAt=time.time(), error=None)
            save_cache()
            draw()
            warn_if_over(cfg)
    finally:
        _measuring.release()


def warn_if_over(cfg: dict) -> None:
    over = _state["size"] is not None and _state["size"] > cfg["limitGb"] * 1024 ** 3
    if over and not _state["warned"] and "popups" in app.capabilities:
        app.popups.show(TILE, "over-limit", views.popup(cfg["folder"], _state["size"], cfg["limitGb"], app.t))
    _state["warned"] = over


def measure_soon() -> None:
    threading.Thread(target=measure, name="measure", daemon=True).start()


@app.on_ready
def ready() -> None:
    load_cache()
    draw()
    measure_soon()


@app.every(300)
def refresh_periodically() -> None:
    measure_soon()


@app.on_action("refresh")
def refresh(tile_id, value) -> None:
    measure_soon()


@app.on_action("save")
def save(tile_id, value) -> None:
    fields = value if isinstance(value, dict) else {}
    changed = {key: fields[key] for key in ("folder", "limitGb") if key in fields}
    if "limitGb" in changed:
        try:
            changed["limitGb"] = float(changed["limitGb"])
        except ValueError:
            app.log("limitGb is not a number; kept the old value", level="warn", value=str(changed["limitGb"]))
            del changed["limitGb"]
    app.set_settings({**app.settings, **changed})
    draw()
    measure_soon()


@app.on_settings_changed
def settings_changed(settings: dict) -> None:
    draw()
    measure_soon()


if __name__ == "__main__":
    app.run()
