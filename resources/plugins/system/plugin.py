# /// script
# requires-python = ">=3.11"
# dependencies = []
# ///
"""System figures on the bar: CPU, memory, disk, network and battery from korvel's providers,
each a small tile with a sparkline or a donut and a flyout of details. The battery tile stays
empty on a machine without a battery."""

import html
from collections import deque

from korvel_sdk import Plugin

app = Plugin()

HISTORY = 24
_cpu_history: deque = deque(maxlen=HISTORY)
_rx_history: deque = deque(maxlen=HISTORY)
_shown: dict[tuple[str, str], str] = {}


def render(tile: str, target: str, markup: str) -> None:
    """Sends a render only when it differs from the last one of that tile and target."""
    if _shown.get((tile, target)) == markup:
        return
    _shown[(tile, target)] = markup
    app.render(tile, target, markup)


def percent(value) -> str:
    return "–" if value is None else f"{round(value)}%"


# A tile figure is padded to a fixed number of characters, so that it keeps its width when
# its number of digits changes and a new sample repaints only its tile: a tile that changed
# width would resize the bar window and repaint all of it. The text pads with figure spaces;
# on the tile each leading one becomes the kit's hidden digit, which is a digit wide in every
# face (many faces have no figure space, and the one drawn in its place has other widths).
FIGURE_SPACE = "\u2007"
FIGURE_PAD = '<span class="kv-figure-pad" aria-hidden="true"></span>'


def steady(text: str, width: int) -> str:
    return text.rjust(width, FIGURE_SPACE)


def figure_markup(text: str) -> str:
    """A padded figure as tile markup: its leading figure spaces as hidden digits."""
    shown = text.lstrip(FIGURE_SPACE)
    return FIGURE_PAD * (len(text) - len(shown)) + html.escape(shown)


def tile_percent(value) -> str:
    return "–" if value is None else steady(str(round(value)), 3) + "%"


def tile_rate(n, prefix: str = "") -> str:
    """A rate with one decimal in KB/s, MB/s or GB/s, at most three digits before the point;
    the padding goes before `prefix`, so a prefix stays next to its figure."""
    value = float(n or 0) / 1024
    unit = "KB"
    for bigger in ("MB", "GB"):
        if round(value, 1) < 1000:
            break
        value /= 1024
        unit = bigger
    return f"{steady(f'{prefix}{value:.1f}', len(prefix) + 5)} {unit}/s"


def size(n) -> str:
    if n is None:
        return "–"
    value = float(n)
    for unit in ("B", "KB", "MB", "GB", "TB"):
        if value < 1024 or unit == "TB":
            return f"{value:.0f} {unit}" if unit == "B" else f"{value:.1f} {unit}"
        value /= 1024
    return f"{value:.1f} TB"


def rate(n) -> str:
    return f"{size(n)}/s"


def points(values) -> str:
    return ",".join(f"{v:.1f}" for v in values) if len(values) >= 2 else ""


def spark(values) -> str:
    data = points(values)
    return f'<div class="kv-spark" data-chart="sparkline" data-points="{data}"></div>' if data else ""


def donut(key: str, value) -> str:
    shown = 0 if value is None else max(0, min(100, round(value)))
    return (
        f'<div class="kv-chart-donut" data-chart="donut" data-value="{shown}" data-kv-key="{key}">'
        f'<span class="kv-chart-donut__caption"><span class="kv-chart-donut__value">{shown}%</span></span></div>'
    )


def tile(label: str, value: str, chart: str = "") -> str:
    return (
        f'<div class="kv-inline" title="{html.escape(label)}">{chart}'
        f'<div class="kv-tile-stack"><span class="kv-title">{figure_markup(value)}</span>'
        f'<span class="kv-text-xs kv-muted">{html.escape(label)}</span></div></div>'
    )


def details(title: str, rows: list[tuple[str, str]], extra: str = "") -> str:
    body = "".join(
        f"<tr><th>{html.escape(name)}</th><td>{html.escape(value)}</td></tr>" for name, value in rows
    )
    return (
        f'<div class="kv-card"><div class="kv-title">{html.escape(title)}</div>{extra}'
        f'<table class="kv-table"><tbody>{body}</tbody></table></div>'
    )


@app.on_provider("cpu")
def cpu(data: dict) -> None:
    usage = data.get("usagePercent")
    if usage is not None:
        _cpu_history.append(float(usage))
    render("cpu", "tile", tile("CPU", tile_percent(usage), spark(_cpu_history)))
    cores = data.get("perCore") or []
    rows = [("Load", percent(usage)), ("Cores", str(data.get("coreCount", len(cores))))]
    if data.get("frequencyMhz"):
        rows.append(("Frequency", f"{data['frequencyMhz']} MHz"))
    rows += [(f"Core {i + 1}", percent(v)) for i, v in enumerate(cores[:16])]
    render("cpu", "flyout", details("Processor", rows, spark(_cpu_history)))


@app.on_provider("memory")
def memory(data: dict) -> None:
    usage = data.get("usagePercent")
    render("memory", "tile", tile("Memory", tile_percent(usage), donut("memory", usage)))
    rows = [
        ("Used", size(data.get("usedBytes"))),
        ("Total", size(data.get("totalBytes"))),
        ("Swap used", size(data.get("swapUsedBytes"))),
        ("Swap total", size(data.get("swapTotalBytes"))),
    ]
    render("memory", "flyout", details("Memory", rows, donut("memory-detail", usage)))


@app.on_provider("disk")
def disk(data) -> None:
    mounts = data if isinstance(data, list) else []
    root = next((m for m in mounts if m.get("mountPoint") == "/"), mounts[0] if mounts else None)
    usage = root.get("usagePercent") if root else None
    render("disk", "tile", tile("Disk", tile_percent(usage), donut("disk", usage)))
    rows = [
        (m.get("mountPoint", "?"), f"{size(m.get('usedBytes'))} of {size(m.get('totalBytes'))}")
        for m in mounts
    ]
    render("disk", "flyout", details("Volumes", rows or [("Volumes", "none")]))


@app.on_provider("network")
def network(data: dict) -> None:
    rx = data.get("rxBytesPerSec", 0)
    tx = data.get("txBytesPerSec", 0)
    _rx_history.append(float(rx))
    render("network", "tile", tile("Network", tile_rate(rx, "↓ "), spark(_rx_history)))
    rows = [("Download", rate(rx)), ("Upload", rate(tx))]
    render("network", "flyout", details("Network", rows, spark(_rx_history)))


@app.on_provider("battery")
def battery(data: dict) -> None:
    batteries = data.get("batteries") or []
    if not batteries:
        # No battery: an empty render keeps the tile without content.
        render("battery", "tile", "")
        render("battery", "flyout", details("Battery", [("Battery", "none present")]))
        return
    first = batteries[0]
    charge = first.get("chargePercent")
    label = "Charging" if first.get("isCharging") else "Battery"
    render("battery", "tile", tile(label, tile_percent(charge), donut("battery", charge)))
    rows = []
    for i, b in enumerate(batteries):
        prefix = f"#{i + 1} " if len(batteries) > 1 else ""
        rows += [(f"{prefix}Charge", percent(b.get("chargePercent"))), (f"{prefix}State", b.get("state", "unknown"))]
        if b.get("healthPercent") is not None:
            rows.append((f"{prefix}Health", percent(b.get("healthPercent"))))
    render("battery", "flyout", details("Battery", rows))


if __name__ == "__main__":
    app.run()
