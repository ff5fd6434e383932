"""Drives real plugin processes built on korvel_sdk over their standard streams, the way
korvel's plugin session does."""

import datetime
import json
import os
import subprocess
import sys
import tempfile
import textwrap
import types
import unittest
from pathlib import Path

SDK = Path(__file__).resolve().parents[1]
CLOCK = SDK.parents[1] / "plugins" / "clock"
sys.path.insert(0, str(SDK))


class PluginProcess:
    def __init__(self, script: Path, data_dir: str, cwd: Path):
        env = {"PATH": os.environ.get("PATH", ""), "PYTHONPATH": str(SDK),
               "KORVEL_PLUGIN_ID": "t", "KORVEL_PLUGIN_DIR": str(cwd),
               "KORVEL_PLUGIN_DATA_DIR": data_dir}
        self.proc = subprocess.Popen([sys.executable, str(script)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                                     cwd=cwd)
        self.next_id = 0

    def send(self, message: dict) -> None:
        self.proc.stdin.write((json.dumps(message) + "\n").encode())
        self.proc.stdin.flush()

    def request(self, method: str, params=None) -> int:
        self.next_id += 1
        self.send({"jsonrpc": "2.0", "id": self.next_id, "method": method, "params": params or {}})
        return self.next_id

    def read(self) -> dict:
        line = self.proc.stdout.readline()
        if not line:
            raise AssertionError("plugin closed stdout: " + self.proc.stderr.read().decode())
        return json.loads(line)

    def read_until(self, predicate, limit=200) -> dict:
        for _ in range(limit):
            message = self.read()
            if predicate(message):
                return message
            if "id" in message and "method" in message:  # answer the plugin's requests
                self.answer(message)
        raise AssertionError("expected message never arrived")

    def answer(self, message: dict) -> None:
        result = {"settings": {"greeting": "hi"}} if message["method"] == "settings.get" else {}
        self.send({"jsonrpc": "2.0", "id": message["id"], "result": result})

    def close(self) -> int:
        try:
            return self.proc.wait(timeout=10)
        finally:
            for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
                stream.close()


def initialize_params(folder: Path, data: str, settings=None) -> dict:
    return {"capabilities": ["commands"], "dataDir": data, "language": "de", "locale": {},
            "pluginDir": str(folder), "pluginId": "t", "protocolVersion": 1,
            "providers": ["cpu", "memory"], "settings": settings or {}}


PLUGIN = textwrap.dedent('''
    from korvel_sdk import Plugin
    app = Plugin()

    @app.on_ready
    def ready():
        app.render("main", "tile", app.t("hello", name="korvel"))

    @app.on_action("bump")
    def bump(tile_id, value):
        app.render(tile_id, "tile", "bumped " + str(value))

    @app.on_provider("cpu", interval_ms=1000)
    def cpu(data):
        app.render("main", "hover", "cpu " + str(data["usage"]))

    @app.on_settings_changed
    def changed(settings):
        app.log("settings now", level="info", keys=sorted(settings))
        app.render("main", "tile", "got " + str(app.get_settings()["greeting"]))

    @app.command("double", "Doubles a number")
    def double(arguments):
        return {"value": arguments["n"] * 2}

    @app.command("boom", "Always fails")
    def boom(arguments):
        raise ValueError("no luck")

    app.run()
''')


class SdkTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.folder = Path(self.tmp.name)
        (self.folder / "locales").mkdir()
        (self.folder / "locales" / "en.json").write_text('{"hello": "Hello {name}"}')
        (self.folder / "locales" / "de.json").write_text('{"hello": "Hallo {name}"}')
        (self.folder / "plugin.py").write_text(PLUGIN)
        self.data = str(self.folder / "data")

    def tearDown(self):
        self.tmp.cleanup()

    def test_serves_the_host_protocol(self):
        p = PluginProcess(self.folder / "plugin.py", self.data, self.folder)
        rid = p.request("initialize", initialize_params(self.folder, self.data))
        reply = p.read_until(lambda m: m.get("id") == rid and "method" not in m)
        self.assertEqual([c["name"] for c in reply["result"]["commands"]], ["double", "boom"])
        self.assertEqual(reply["result"]["commands"][0]["inputSchema"], {"type": "object"})

        # Ready renders in the configured language; providers are subscribed after ready.
        render = p.read_until(lambda m: m.get("method") == "ui.render")
        self.assertEqual(render["params"], {"tileId": "main", "target": "tile", "html": "Hallo korvel"})
        sub = p.read_until(lambda m: m.get("method") == "provider.subscribe")
        self.assertEqual(sub["params"], {"kind": "cpu", "intervalMs": 1000})
        p.answer(sub)

        p.send({"jsonrpc": "2.0", "method": "provider.data",
                "params": {"kind": "cpu", "data": {"usage": 12.5}, "tsMs": 1}})
        hover = p.read_until(lambda m: m.get("method") == "ui.render")
        self.assertEqual(hover["params"]["html"], "cpu 12.5")

        p.send({"jsonrpc": "2.0", "method": "event",
                "params": {"tileId": "main", "action": "bump", "value": "3"}})
        bumped = p.read_until(lambda m: m.get("method") == "ui.render")
        self.assertEqual(bumped["params"]["html"], "bumped 3")

        # A settings change: the handler can call back into korvel while it runs.
        p.send({"jsonrpc": "2.0", "method": "settings.changed", "params": {"settings": {"a": 1}}})
        entry = p.read_until(lambda m: m.get("method") == "log")
        self.assertEqual(entry["params"], {"level": "info", "message": "settings now", "fields": {"keys": ["a"]}})
        got = p.read_until(lambda m: m.get("method") == "ui.render")
        self.assertEqual(got["params"]["html"], "got hi")

        rid = p.request("command.call", {"command": "double", "arguments": {"n": 21}})
        self.assertEqual(p.read_until(lambda m: m.get("id") == rid and "method" not in m)["result"], {"value": 42})
        rid = p.request("command.call", {"command": "boom", "arguments": {}})
        failed = p.read_until(lambda m: m.get("id") == rid and "method" not in m)
        self.assertEqual(failed["error"]["message"], "no luck")
        rid = p.request("nope")
        unknown = p.read_until(lambda m: m.get("id") == rid and "method" not in m)
        self.assertEqual(unknown["error"], {"code": -32601, "message": 'unknown method "nope"'})

        rid = p.request("ping")
        self.assertEqual(p.read_until(lambda m: m.get("id") == rid)["result"], {})
        rid = p.request("shutdown")
        self.assertEqual(p.read_until(lambda m: m.get("id") == rid)["result"], {})
        self.assertEqual(p.close(), 0)

    def test_samples_are_handled_on_one_thread_in_the_order_they_came(self):
        (self.folder / "plugin.py").write_text(textwrap.dedent('''
            import threading
            from korvel_sdk import Plugin
            app = Plugin()

            @app.on_provider("cpu")
            def cpu(data):
                app.render("main", "tile", f"{data['n']} {threading.current_thread().name}")

            app.run()
        '''))
        p = PluginProcess(self.folder / "plugin.py", self.data, self.folder)
        p.request("initialize", initialize_params(self.folder, self.data))
        p.answer(p.read_until(lambda m: m.get("method") == "provider.subscribe"))
        for n in range(40):
            p.send({"jsonrpc": "2.0", "method": "provider.data",
                    "params": {"kind": "cpu", "data": {"n": n}, "tsMs": n}})
        shown = [p.read_until(lambda m: m.get("method") == "ui.render")["params"]["html"].split(" ", 1)
                 for _ in range(40)]
        self.assertEqual([int(n) for n, _ in shown], list(range(40)))
        self.assertEqual(len({thread for _, thread in shown}), 1, shown)
        p.proc.stdin.close()
        self.assertEqual(p.close(), 0)

    def test_the_clock_plugin_renders_its_tile_and_flyout(self):
        p = PluginProcess(CLOCK / "plugin.py", self.data, CLOCK)
        rid = p.request("initialize", initialize_params(CLOCK, self.data, {"hour24": True}))
        self.assertEqual(p.read_until(lambda m: m.get("id") == rid)["result"], {"commands": []})
        targets = set()
        while targets != {"tile", "flyout"}:
            message = p.read_until(lambda m: m.get("method") == "ui.render")
            self.assertEqual(message["params"]["tileId"], "time")
            targets.add(message["params"]["target"])
        p.proc.stdin.close()  # korvel went away: the plugin ends by itself
        self.assertEqual(p.proc.wait(timeout=10), 0)
        p.proc.stdout.close()
        p.proc.stderr.close()


class ClockTileTest(unittest.TestCase):
    """The clock plugin loaded in this process, with its clock and its renders in the
    test's hands."""

    def setUp(self):
        source = CLOCK / "plugin.py"
        self.clock = types.ModuleType("clock_plugin")
        self.clock.__file__ = str(source)
        exec(compile(source.read_text(encoding="utf-8"), str(source), "exec"), self.clock.__dict__)
        self.time = datetime.datetime(2026, 3, 14, 9, 26, 5)
        self.clock.now = lambda: self.time
        self.tiles = []
        self.clock.app.render = lambda tile_id, target, html, ttl_ms=None: self.tiles.append(html)

    def tick(self, **later):
        self.time += datetime.timedelta(**later)
        self.clock.tick()

    def test_the_tile_is_sent_only_when_its_text_changes(self):
        self.tick()
        self.assertEqual(len(self.tiles), 1)
        self.assertIn("09:26", self.tiles[0])
        self.tick(seconds=1)
        self.tick(seconds=53)
        self.assertEqual(len(self.tiles), 1, "the same minute was sent again")
        self.tick(seconds=1)
        self.assertEqual(len(self.tiles), 2)
        self.assertIn("09:27", self.tiles[1])

        # With seconds shown every tick is a new text; the change itself re-renders at once.
        self.clock.app._settings = {"seconds": True}
        self.clock.settings_changed(self.clock.app.settings)
        self.assertIn("09:27:00", self.tiles[-1])
        self.tick()
        self.assertEqual(len(self.tiles), 3)
        self.tick(seconds=1)
        self.assertIn("09:27:01", self.tiles[-1])

    def test_the_clock_sleeps_until_its_text_changes(self):
        cases = [  # (time, seconds shown, seconds to sleep)
            (datetime.datetime(2026, 3, 14, 9, 26, 59, 250000), False, 0.75),
            (datetime.datetime(2026, 3, 14, 23, 59, 50), False, 10.0),
            (datetime.datetime(2026, 3, 14, 9, 26, 5), False, self.clock.LONGEST_WAIT),
            (datetime.datetime(2026, 3, 14, 9, 26, 5, 300000), True, 0.7),
            (datetime.datetime(2026, 3, 14, 9, 26, 59, 999000), True, 0.001),
        ]
        for moment, seconds, wait in cases:
            with self.subTest(moment=moment, seconds=seconds):
                self.clock.app._settings = {"seconds": seconds}
                self.time = moment
                self.assertAlmostEqual(self.clock.tick(), wait, places=6)
        # A settings change wakes the sleeping clock, which then sleeps by the new setting.
        self.clock._wake.clear()
        self.clock.settings_changed({"seconds": True})
        self.assertTrue(self.clock._wake.is_set())


if __name__ == "__main__":
    unittest.main()
