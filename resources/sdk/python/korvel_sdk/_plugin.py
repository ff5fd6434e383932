"""The Plugin object: the JSON-RPC loop, handlers and host calls."""

from __future__ import annotations

import json
import os
import queue
import sys
import threading
import time

# Only the annotations name these (postponed, so never evaluated), and pathlib and traceback
# are imported where they are used: a plugin that needs none of them keeps their modules out
# of its memory.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from pathlib import Path
    from typing import Any, Callable, Optional

PROTOCOL_VERSION = 1
TARGETS = ("tile", "flyout", "hover", "popup")
LEVELS = ("debug", "info", "warn", "error")


class PluginError(Exception):
    """A host call that korvel answered with an error, or that could not be made."""

    def __init__(self, message: str, code: Optional[int] = None):
        super().__init__(message)
        self.code = code


class _Pending:
    def __init__(self) -> None:
        self.event = threading.Event()
        self.result: Any = None
        self.error: Optional[PluginError] = None


class _Popups:
    """Popups on the notifications surface (needs the "popups" capability)."""

    def __init__(self, plugin: "Plugin") -> None:
        self._plugin = plugin
        self._handlers: list[Callable[[dict], Any]] = []

    def show(self, tile_id: str, popup_id: str, html: str, ttl_ms: Optional[int] = None,
             sound: Optional[dict] = None) -> dict:
        params: dict[str, Any] = {"tileId": tile_id, "popupId": popup_id, "html": html}
        if ttl_ms is not None:
            params["ttlMs"] = ttl_ms
        if sound is not None:
            params["sound"] = sound
        return self._plugin.request("ui.popup.show", params)

    def dismiss(self, tile_id: str, popup_id: str) -> dict:
        return self._plugin.request("ui.popup.dismiss", {"tileId": tile_id, "popupId": popup_id})

    def on_event(self, fn: Callable[[dict], Any]) -> Callable[[dict], Any]:
        """Decorator: fn(event) for every ui.popup.event (state and reason of a popup)."""
        self._handlers.append(fn)
        return fn


class _Audio:
    """Sound playback through korvel (needs the "audio" capability)."""

    def __init__(self, plugin: "Plugin") -> None:
        self._plugin = plugin
        self._handlers: list[Callable[[dict], Any]] = []

    def play(self, path: str, root: str = "plugin", **options: Any) -> dict:
        return self._plugin.request("audio.play", {"source": {"root": root, "path": path}, **options})

    def call(self, action: str, **params: Any) -> dict:
        """Any other audio method: pause, resume, stop, setVolume, seek, status."""
        return self._plugin.request("audio." + action, params)

    def on_event(self, fn: Callable[[dict], Any]) -> Callable[[dict], Any]:
        """Decorator: fn(event) for every audio.event."""
        self._handlers.append(fn)
        return fn


class Plugin:
    """One plugin process. Create it once at module level and call run() last."""

    def __init__(self) -> None:
        self._out_lock = threading.Lock()
        self.handler_lock = threading.RLock()
        self._pending: dict[int, _Pending] = {}
        self._pending_lock = threading.Lock()
        self._next_id = 0
        self._stop = threading.Event()
        self._init: dict = {}
        self._settings: dict = {}
        self._ready: list[Callable[[], Any]] = []
        self._actions: dict[Optional[str], Callable[..., Any]] = {}
        self._providers: dict[str, tuple[int, Callable[[dict], Any]]] = {}
        self._settings_handlers: list[Callable[[dict], Any]] = []
        self._timers: list[tuple[float, Callable[[], Any]]] = []
        self._commands: dict[str, dict] = {}
        self._handler_queue: queue.SimpleQueue = queue.SimpleQueue()
        self._handler_thread: Optional[threading.Thread] = None
        self.popups = _Popups(self)
        self.audio = _Audio(self)

    # ----- what korvel told the plugin at start

    @property
    def plugin_id(self) -> str:
        return self._init.get("pluginId") or os.environ.get("KORVEL_PLUGIN_ID", "")

    @property
    def plugin_dir(self) -> Path:
        from pathlib import Path

        return Path(self._init.get("pluginDir") or os.environ.get("KORVEL_PLUGIN_DIR", "."))

    @property
    def data_dir(self) -> Path:
        """The plugin's own data folder (created on first use)."""
        from pathlib import Path

        path = Path(self._init.get("dataDir") or os.environ.get("KORVEL_PLUGIN_DATA_DIR", "data"))
        path.mkdir(parents=True, exist_ok=True)
        return path

    @property
    def language(self) -> str:
        return self._init.get("language", "en")

    @property
    def locale(self) -> dict:
        """korvel's own language table for the configured language."""
        return self._init.get("locale", {})

    @property
    def capabilities(self) -> list:
        return list(self._init.get("capabilities", []))

    @property
    def settings(self) -> dict:
        """The plugin's settings block as last received."""
        return self._settings

    def t(self, key: str, **values: Any) -> str:
        """The text for key from the plugin's locales/<language>.json (English fallback),
        with {name} placeholders filled; the key itself when no table has it."""
        text = self._plugin_tables().get(key, key)
        try:
            return text.format(**values) if values else text
        except (KeyError, IndexError, ValueError):
            return text

    # ----- decorators

    def on_ready(self, fn: Callable[[], Any]) -> Callable[[], Any]:
        """Decorator: fn() once, after korvel has initialized the plugin."""
        self._ready.append(fn)
        return fn

    def every(self, seconds: float) -> Callable[[Callable[[], Any]], Callable[[], Any]]:
        """Decorator: fn() every `seconds`, the first time right after ready."""
        def register(fn: Callable[[], Any]) -> Callable[[], Any]:
            self._timers.append((max(0.05, float(seconds)), fn))
            return fn
        return register

    def on_action(self, action: Optional[str] = None) -> Callable[[Callable[..., Any]], Callable[..., Any]]:
        """Decorator: fn(tile_id, value) when a `data-action` element is used. Without an
        action name the handler receives every action not handled elsewhere:
        fn(tile_id, action, value)."""
        def register(fn: Callable[..., Any]) -> Callable[..., Any]:
            self._actions[action] = fn
            return fn
        return register

    def on_provider(self, kind: str, interval_ms: int = 0) -> Callable[[Callable[[dict], Any]], Callable[[dict], Any]]:
        """Decorator: fn(data) for every sample of a system-data provider (cpu, memory,
        disk, network, battery). interval_ms 0 takes the provider's default."""
        def register(fn: Callable[[dict], Any]) -> Callable[[dict], Any]:
            self._providers[kind] = (int(interval_ms), fn)
            return fn
        return register

    def on_settings_changed(self, fn: Callable[[dict], Any]) -> Callable[[dict], Any]:
        """Decorator: fn(settings) when the plugin's settings block changes."""
        self._settings_handlers.append(fn)
        return fn

    def command(self, name: str, description: str, input_schema: Optional[dict] = None,
                output_schema: Optional[dict] = None) -> Callable[[Callable[[dict], Any]], Callable[[dict], Any]]:
        """Decorator: declares a command agents can call; fn(arguments) returns its result."""
        def register(fn: Callable[[dict], Any]) -> Callable[[dict], Any]:
            self._commands[name] = {
                "info": {
                    "name": name,
                    "description": description,
                    "inputSchema": input_schema or {"type": "object"},
                    "outputSchema": output_schema or {"type": "object"},
                },
                "fn": fn,
            }
            return fn
        return register

    # ----- talking to korvel

    def render(self, tile_id: str, target: str, html: str, ttl_ms: Optional[int] = None) -> None:
        """Shows html in one of the plugin's declared tiles: target is "tile", "flyout",
        "hover" or "popup"."""
        params: dict[str, Any] = {"tileId": tile_id, "target": target, "html": html}
        if ttl_ms is not None:
            params["ttlMs"] = ttl_ms
        self._send({"jsonrpc": "2.0", "method": "ui.render", "params": params})

    def log(self, message: str, level: str = "info", **fields: Any) -> None:
        """Writes one entry into the plugin's log (levels debug, info, warn, error)."""
        params: dict[str, Any] = {"level": level if level in LEVELS else "info", "message": str(message)}
        if fields:
            params["fields"] = fields
        self._send({"jsonrpc": "2.0", "method": "log", "params": params})

    def get_settings(self) -> dict:
        """Asks korvel for the plugin's current settings block."""
        result = self.request("settings.get", {})
        value = result.get("settings", {}) if isinstance(result, dict) else {}
        self._settings = value if isinstance(value, dict) else {}
        return self._settings

    def set_settings(self, settings: dict) -> None:
        """Replaces the plugin's whole settings block (saved in korvel's settings file)."""
        self.request("settings.set", {"settings": settings})
        self._settings = dict(settings)

    def provider_action(self, kind: str, action: str, **params: Any) -> dict:
        return self.request("provider.action", {"kind": kind, "action": action, **params})

    def request(self, method: str, params: Any = None, timeout: float = 15.0) -> Any:
        """Sends a request to korvel and waits for its answer (from any thread)."""
        pending = _Pending()
        with self._pending_lock:
            self._next_id += 1
            rid = self._next_id
            self._pending[rid] = pending
        self._send({"jsonrpc": "2.0", "id": rid, "method": method, "params": params if params is not None else {}})
        if not pending.event.wait(timeout):
            with self._pending_lock:
                self._pending.pop(rid, None)
            raise PluginError(f"{method} did not answer within {timeout:g}s; outcome unknown")
        if pending.error:
            raise pending.error
        return pending.result

    # ----- the loop

    def run(self) -> None:
        """Serves korvel until it asks the plugin to stop or closes standard input."""
        stdin = sys.stdin.buffer
        for raw in stdin:
            line = raw.strip()
            if not line:
                continue
            try:
                message = json.loads(line)
            except ValueError:
                self.log("korvel sent a line that is not JSON", level="warn")
                continue
            if isinstance(message, dict):
                self._dispatch(message)
            if self._stop.is_set():
                break
        self._stop.set()

    # ----- internals

    def _send(self, message: dict) -> None:
        text = json.dumps(message, separators=(",", ":"), ensure_ascii=False)
        with self._out_lock:
            try:
                sys.stdout.write(text + "\n")
                sys.stdout.flush()
            except (BrokenPipeError, ValueError):
                self._stop.set()

    def _reply(self, rid: Any, result: Any) -> None:
        self._send({"jsonrpc": "2.0", "id": rid, "result": result})

    def _reply_error(self, rid: Any, code: int, message: str) -> None:
        self._send({"jsonrpc": "2.0", "id": rid, "error": {"code": code, "message": message}})

    def _dispatch(self, message: dict) -> None:
        method = message.get("method")
        if method is None:  # an answer to one of our requests
            rid = message.get("id")
            with self._pending_lock:
                pending = self._pending.pop(rid, None) if isinstance(rid, int) else None
            if pending is None:
                return
            error = message.get("error")
            if error is not None:
                text = error.get("message") if isinstance(error, dict) else json.dumps(error)
                code = error.get("code") if isinstance(error, dict) else None
                pending.error = PluginError(str(text), code if isinstance(code, int) else None)
            else:
                pending.result = message.get("result")
            pending.event.set()
            return
        params = message.get("params")
        if "id" in message:
            self._handle_request(message["id"], method, params)
        else:
            self._handle_notification(method, params)

    def _handle_request(self, rid: Any, method: str, params: Any) -> None:
        if method == "initialize":
            self._init = params if isinstance(params, dict) else {}
            settings = self._init.get("settings")
            self._settings = settings if isinstance(settings, dict) else {}
            self._reply(rid, {"commands": [c["info"] for c in self._commands.values()]})
            threading.Thread(target=self._start, name="korvel-ready", daemon=True).start()
        elif method == "ping":
            self._reply(rid, {})
        elif method == "shutdown":
            self._reply(rid, {})
            self._stop.set()
        elif method == "command.call":
            # Commands may take long; they run off the reading thread so answers to the
            # plugin's own requests still arrive.
            threading.Thread(target=self._run_command, args=(rid, params), daemon=True).start()
        else:
            self._reply_error(rid, -32601, f'unknown method "{method}"')

    def _run_command(self, rid: Any, params: Any) -> None:
        params = params if isinstance(params, dict) else {}
        name = params.get("command")
        entry = self._commands.get(name) if isinstance(name, str) else None
        if entry is None:
            self._reply_error(rid, -32601, f'unknown command "{name}"')
            return
        try:
            with self.handler_lock:
                result = entry["fn"](params.get("arguments") or {})
            self._reply(rid, result if result is not None else {})
        except Exception as error:  # reported to the caller, the plugin goes on
            self._log_exception("command " + str(name))
            self._reply_error(rid, -32000, str(error) or type(error).__name__)

    def _handle_notification(self, method: str, params: Any) -> None:
        params = params if isinstance(params, dict) else {}
        if method == "event":
            self._queue_call(self._run_action, params)
        elif method == "settings.changed":
            settings = params.get("settings")
            self._settings = settings if isinstance(settings, dict) else {}
            for fn in self._settings_handlers:
                self._queue_call(self._call, fn, self._settings)
        elif method == "provider.data":
            entry = self._providers.get(params.get("kind"))
            if entry:
                self._queue_call(self._call, entry[1], params.get("data"))
        elif method == "ui.popup.event":
            for fn in self.popups._handlers:
                self._queue_call(self._call, fn, params)
        elif method == "audio.event":
            for fn in self.audio._handlers:
                self._queue_call(self._call, fn, params)

    def _queue_call(self, fn: Callable[..., Any], *args: Any) -> None:
        """Queues a handler call for the handler thread, which runs the calls one after the
        other in the order korvel sent their messages. Handlers run one at a time anyway, and
        starting a thread for each call costs far more than most handlers do. Only the
        reading thread queues calls."""
        if self._handler_thread is None:
            self._handler_thread = threading.Thread(target=self._run_handlers, name="korvel-handlers",
                                                    daemon=True)
            self._handler_thread.start()
        self._handler_queue.put((fn, args))

    def _run_handlers(self) -> None:
        while True:
            fn, args = self._handler_queue.get()
            try:
                fn(*args)
            except Exception:
                self._log_exception(getattr(fn, "__name__", "handler"))

    def _call(self, fn: Callable[..., Any], *args: Any) -> None:
        try:
            with self.handler_lock:
                fn(*args)
        except Exception:
            self._log_exception(getattr(fn, "__name__", "handler"))

    def _run_action(self, params: dict) -> None:
        tile_id, action, value = params.get("tileId"), params.get("action"), params.get("value")
        fn = self._actions.get(action)
        if fn is not None:
            self._call(fn, tile_id, value)
        elif None in self._actions:
            self._call(self._actions[None], tile_id, action, value)

    def _start(self) -> None:
        for fn in self._ready:
            self._call(fn)
        for kind, (interval, _) in self._providers.items():
            params: dict[str, Any] = {"kind": kind}
            if interval:
                params["intervalMs"] = interval
            try:
                self.request("provider.subscribe", params)
            except PluginError as error:
                self.log(f"provider {kind} could not be subscribed: {error}", level="warn")
        for seconds, fn in self._timers:
            threading.Thread(target=self._repeat, args=(seconds, fn), daemon=True).start()

    def _repeat(self, seconds: float, fn: Callable[[], Any]) -> None:
        next_run = time.monotonic()
        while not self._stop.is_set():
            self._call(fn)
            next_run += seconds
            self._stop.wait(max(0.0, next_run - time.monotonic()))

    def _plugin_tables(self) -> dict:
        tables: dict = {}
        for code in ("en", self.language):
            path = self.plugin_dir / "locales" / f"{code}.json"
            try:
                loaded = json.loads(path.read_text(encoding="utf-8"))
            except (OSError, ValueError):
                continue
            if isinstance(loaded, dict):
                tables.update({k: v for k, v in loaded.items() if isinstance(v, str)})
        return tables

    def _log_exception(self, where: str) -> None:
        # The traceback goes to standard error, which korvel keeps in the plugin's log and
        # whose last exception line explains a crash.
        import traceback

        traceback.print_exc(file=sys.stderr)
        sys.stderr.flush()
        self.log(f"{where} raised an exception", level="error")
