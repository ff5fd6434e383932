#!/usr/bin/python3
"""Records the system plugin's tile renders from this machine's own readings.

Runs resources/plugins/system/plugin.py with a stand-in for the SDK and feeds it readings
taken from /proc and statvfs at korvel's default provider intervals (CPU, memory and network
every 2 s, disk every 30 s, battery every 5 s), in real time. Writes one JSON line per tile
render: {"t": seconds from the start, "tile": id, "html": markup}. Flyout renders are left
out: they are mounted only while a flyout is open.

    bench/system_stream.py OUT.jsonl [SECONDS]
"""
import json
import os
import sys
import time
import types

here = os.path.dirname(os.path.abspath(__file__))
out_path = sys.argv[1]
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60
records = []
started = time.monotonic()


class StandInPlugin:
    """Only what the system plugin uses of the SDK: provider handlers and renders."""

    def __init__(self):
        self.providers = {}

    def on_provider(self, kind, interval_ms=0):
        def register(fn):
            self.providers[kind] = fn
            return fn
        return register

    def render(self, tile, target, markup):
        if target == "tile":
            records.append({"t": round(time.monotonic() - started, 3), "tile": tile, "html": markup})

    def run(self):
        pass


sdk = types.ModuleType("korvel_sdk")
sdk.Plugin = StandInPlugin
sys.modules["korvel_sdk"] = sdk
sys.path.insert(0, os.path.join(here, "..", "resources", "plugins", "system"))
import plugin  # noqa: E402


def cpu_times():
    fields = [int(x) for x in open("/proc/stat").readline().split()[1:]]
    idle = fields[3] + fields[4]
    return sum(fields), idle


def memory():
    info = {}
    for line in open("/proc/meminfo"):
        name, value = line.split(":")
        info[name] = int(value.split()[0]) * 1024
    total, available = info["MemTotal"], info["MemAvailable"]
    return {"usagePercent": 100 * (total - available) / total, "usedBytes": total - available,
            "totalBytes": total, "swapUsedBytes": info["SwapTotal"] - info["SwapFree"],
            "swapTotalBytes": info["SwapTotal"]}


def disk():
    st = os.statvfs("/")
    total = st.f_blocks * st.f_frsize
    used = total - st.f_bfree * st.f_frsize
    return [{"mountPoint": "/", "usedBytes": used, "totalBytes": total, "usagePercent": 100 * used / total}]


def received():
    total = 0
    for line in open("/proc/net/dev").readlines()[2:]:
        name, data = line.split(":", 1)
        if name.strip() != "lo":
            total += int(data.split()[0])
    return total


app = plugin.app
last_cpu, last_rx, last_at = cpu_times(), received(), time.monotonic()
tick = 0
app.providers["battery"]({"batteries": []})
while time.monotonic() - started < seconds:
    time.sleep(max(0.0, started + 2 * (tick + 1) - time.monotonic()))
    tick += 1
    now_cpu, now_rx, now = cpu_times(), received(), time.monotonic()
    busy = (now_cpu[0] - last_cpu[0]) - (now_cpu[1] - last_cpu[1])
    app.providers["cpu"]({"usagePercent": 100 * busy / max(1, now_cpu[0] - last_cpu[0]),
                          "coreCount": os.cpu_count()})
    app.providers["memory"](memory())
    app.providers["network"]({"rxBytesPerSec": (now_rx - last_rx) / (now - last_at), "txBytesPerSec": 0})
    if tick % 15 == 1:
        app.providers["disk"](disk())
    if tick % 5 == 0:
        app.providers["battery"]({"batteries": []})
    last_cpu, last_rx, last_at = now_cpu, now_rx, now

with open(out_path, "w", encoding="utf-8") as out:
    for record in records:
        out.write(json.dumps(record, ensure_ascii=False) + "\n")
print(f"{len(records)} tile renders in {seconds:.0f} s")
