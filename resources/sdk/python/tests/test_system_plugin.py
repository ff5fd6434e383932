"""The system base plugin as korvel runs it: a real process that subscribes to the providers
and turns their samples into tiles and flyouts."""

import tempfile
import unittest
from pathlib import Path

from test_sdk import PluginProcess, initialize_params

SYSTEM = Path(__file__).resolve().parents[3] / "plugins" / "system"
KINDS = {"cpu", "memory", "disk", "network", "battery"}


class SystemPluginTest(unittest.TestCase):
    def setUp(self):
        self.data = tempfile.mkdtemp()
        self.p = PluginProcess(SYSTEM / "plugin.py", self.data, SYSTEM)
        rid = self.p.request("initialize", initialize_params(SYSTEM, self.data))
        self.p.read_until(lambda m: m.get("id") == rid)
        self.subscribed = set()
        while self.subscribed != KINDS:
            message = self.p.read_until(lambda m: m.get("method") == "provider.subscribe")
            self.subscribed.add(message["params"]["kind"])
            self.p.answer(message)

    def tearDown(self):
        self.p.proc.stdin.close()
        self.p.proc.wait(timeout=10)
        self.p.proc.stdout.close()
        self.p.proc.stderr.close()

    def sample(self, kind, data):
        self.p.send({"jsonrpc": "2.0", "method": "provider.data",
                     "params": {"kind": kind, "data": data, "tsMs": 1}})

    def renders(self, count):
        out = {}
        for _ in range(count):
            params = self.p.read_until(lambda m: m.get("method") == "ui.render")["params"]
            out[(params["tileId"], params["target"])] = params["html"]
        return out

    def test_samples_become_tiles_with_kit_charts_and_flyouts(self):
        self.sample("cpu", {"usagePercent": 12.4, "perCore": [10.0, 14.8], "coreCount": 2, "frequencyMhz": 2400})
        self.sample("cpu", {"usagePercent": 40.0, "perCore": [30.0, 50.0], "coreCount": 2, "frequencyMhz": 2400})
        self.sample("memory", {"usedBytes": 2 * 2**30, "totalBytes": 8 * 2**30, "usagePercent": 25.0,
                               "swapUsedBytes": 0, "swapTotalBytes": 0})
        self.sample("disk", [{"mountPoint": "/", "usedBytes": 50, "totalBytes": 100, "usagePercent": 50.0}])
        self.sample("network", {"rxBytesPerSec": 2048, "txBytesPerSec": 10})
        got = self.renders(10)
        self.assertIn("40%", got[("cpu", "tile")])
        self.assertIn('data-chart="sparkline" data-points="12.4,40.0"', got[("cpu", "tile")])
        self.assertIn("2400 MHz", got[("cpu", "flyout")])
        self.assertIn('data-chart="donut" data-value="25"', got[("memory", "tile")])
        self.assertIn("2.0 GB", got[("memory", "flyout")])
        self.assertIn('data-value="50"', got[("disk", "tile")])
        self.assertIn("2.0 KB/s", got[("network", "tile")])

    def test_no_battery_leaves_the_tile_empty_and_a_battery_shows_its_charge(self):
        self.sample("battery", {"batteries": []})
        got = self.renders(2)
        self.assertEqual(got[("battery", "tile")], "")
        self.sample("battery", {"batteries": [{"chargePercent": 81.6, "state": "charging", "isCharging": True,
                                               "healthPercent": 97.0}]})
        got = self.renders(2)
        self.assertIn("82%", got[("battery", "tile")])
        self.assertIn("Charging", got[("battery", "tile")])
        self.assertIn("Health", got[("battery", "flyout")])


if __name__ == "__main__":
    unittest.main()
