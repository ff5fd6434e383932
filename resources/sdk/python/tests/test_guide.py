"""The plugin guide against the SDK it describes, and its Folder watch template run on this
Python the way korvel runs it."""

import json
import re
import shutil
import sys
import tempfile
import unittest
from pathlib import Path

from test_sdk import SDK, PluginProcess, initialize_params

sys.path.insert(0, str(SDK))
from korvel_sdk import Plugin  # noqa: E402

GUIDE = SDK.parents[1] / "plugin-guide"


class GuideTest(unittest.TestCase):
    def test_every_sdk_member_the_guide_describes_exists(self):
        sdk = json.loads((GUIDE / "guide.json").read_text(encoding="utf-8"))["sdk"]
        instance_attributes = vars(Plugin())
        missing = [name for name in sdk if name != "import"
                   and name not in dir(Plugin) and name not in instance_attributes]
        self.assertEqual(missing, [])

    def test_template_locales_hold_every_key_the_code_uses(self):
        template = GUIDE / "template"
        tables = {code: json.loads((template / "locales" / f"{code}.json").read_text(encoding="utf-8"))
                  for code in ("en", "de")}
        self.assertEqual(set(tables["en"]), set(tables["de"]))
        self.assertEqual([key for key in tables["en"] if not key.startswith("folder.")], [])
        code = (template / "views.py").read_text(encoding="utf-8") + (template / "plugin.py").read_text(encoding="utf-8")
        used = set(re.findall(r't\("(folder\.[A-Za-z.]+)"', code))
        self.assertTrue(used)
        self.assertEqual(used - set(tables["en"]), set())

    def test_template_measures_renders_and_saves(self):
        with tempfile.TemporaryDirectory() as tmp:
            folder = Path(tmp) / "folder-watch"
            shutil.copytree(GUIDE / "template", folder)
            watched = Path(tmp) / "watched"
            watched.mkdir()
            (watched / "a.bin").write_bytes(b"x" * 3000)
            data = str(Path(tmp) / "data")
            settings = {"folder": str(watched), "limitGb": 5, "coverLayout": "statSplit"}
            p = PluginProcess(folder / "plugin.py", data, folder)
            try:
                params = initialize_params(folder, data, settings)
                params["language"] = "en"
                p.request("initialize", params)
                # The first renders come from the (empty) cache, then the measurement lands.
                measured = p.read_until(lambda m: m.get("method") == "ui.render"
                                        and m["params"]["target"] == "flyout"
                                        and "2.9 KB" in m["params"]["html"])
                self.assertEqual(measured["params"]["tileId"], "folder")
                self.assertIn('data-field="folder"', measured["params"]["html"])
                self.assertTrue((Path(data) / "cache.json").is_file())

                # A submitted form keeps the settings it does not carry.
                p.send({"jsonrpc": "2.0", "method": "event",
                        "params": {"tileId": "folder", "action": "save",
                                   "value": {"folder": str(watched), "limitGb": "2"}}})
                saved = p.read_until(lambda m: m.get("method") == "settings.set")
                self.assertEqual(saved["params"]["settings"],
                                 {"folder": str(watched), "limitGb": 2.0, "coverLayout": "statSplit"})
                p.answer(saved)
                p.request("shutdown")
            finally:
                p.close()


if __name__ == "__main__":
    unittest.main()
