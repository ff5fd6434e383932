#!/usr/bin/python3
"""Style and layout cost of mounting one tile into a shadow root that adopts the kit sheet.

Loads a bare page in a WebKitGTK view (CPU painting, as korvel runs it), gives HOSTS hosts a
shadow root each with one shared constructed sheet made from CSS_FILE, and re-mounts a
system-plugin-like tile fragment ROUNDS times, timing the forced style and layout of each
mount. Prints the median and quartiles in milliseconds.

    xvfb-run -a /usr/bin/python3 bench/tile_style_cost.py shell/src/kit/kit.css [ROUNDS] [HOSTS]

With PACED=1 it instead mounts one render every 100 ms for 10 s and prints the web process's
CPU (all threads, and the main thread from its schedstat) per render, frames and paint
included; NOOP=1 keeps the timer but mounts nothing (the floor); WIDTH sets the window width.
"""
import json
import os
import re
import sys

os.environ.setdefault("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1")
os.environ.setdefault("WEBKIT_DISABLE_COMPOSITING_MODE", "1")

import gi  # noqa: E402

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

from web_process_cpu import web_process_cpu  # noqa: E402

css_path = sys.argv[1]
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 200
hosts = int(sys.argv[3]) if len(sys.argv) > 3 else 5
paced = "true" if os.environ.get("PACED") else "false"
noop = "true" if os.environ.get("NOOP") else "false"
css = open(css_path, encoding="utf-8").read()


def token_value(name: str) -> str:
    for part, value in (("fs-", "13px"), ("space", "6px"), ("radius", "6px"), ("dur", "120ms"),
                        ("weight", "500"), ("leading", "1.3"), ("shadow", "0 1px 2px #0004")):
        if part in name:
            return value
    return "#8a8f98"


# Theme tokens on the document, as the bar page sets them: every --kv-* the sheet reads.
tokens = sorted(set(re.findall(r"var\((--kv-[a-z0-9-]+)", css)))
root_style = ";".join(f"{t}:{token_value(t)}" for t in tokens)

DONUT = ('<div class="kv-chart-donut" data-chart="donut" data-value="{v}" data-kv-key="cpu">'
         '<svg viewBox="0 0 36 36"><circle cx="18" cy="18" r="15.9" fill="none"></circle>'
         '<circle cx="18" cy="18" r="15.9" fill="none" stroke-dasharray="{v} 100"></circle></svg>'
         '<span class="kv-chart-donut__caption"><span class="kv-chart-donut__value">{v}%</span></span></div>')
TILE = ('<div class="kv-inline" title="CPU">' + DONUT +
        '<div class="kv-tile-stack"><span class="kv-title">{v}%</span>'
        '<span class="kv-text-xs kv-muted">CPU</span></div></div>')

page = f"""<!doctype html><html style="{root_style}"><body style="margin:0;display:flex;gap:8px">
<script>
const css = {json.dumps(css)};
const tile = {json.dumps(TILE)};
const sheet = new CSSStyleSheet();
sheet.replaceSync(css);
const shadows = [];
for (let i = 0; i < {hosts}; i++) {{
  const host = document.createElement('div');
  document.body.appendChild(host);
  const shadow = host.attachShadow({{mode: 'open'}});
  shadow.adoptedStyleSheets = [sheet];
  shadows.push(shadow);
}}
function mount(shadow, v) {{
  const root = document.createElement('div');
  root.className = 'kv-root';
  root.setAttribute('data-target', 'tile');
  root.innerHTML = tile.replaceAll('{{v}}', String(v));
  shadow.replaceChildren(root);
  return root;
}}
const first = [];
let t = performance.now();
for (const s of shadows) {{ mount(s, 1).getBoundingClientRect(); const n = performance.now(); first.push(n - t); t = n; }}
const times = [];
let round = 0;
function step() {{
  const t0 = performance.now();
  for (let k = 0; k < 25; k++) mount(shadows[(round + k) % shadows.length], (round + k) % 100).getBoundingClientRect();
  times.push((performance.now() - t0) / 25);
  if (++round < {rounds}) setTimeout(step, 0);
  else {{
    times.sort((a, b) => a - b);
    const q = p => times[Math.floor(p * (times.length - 1))].toFixed(3);
    document.title = 'RESULT ' + JSON.stringify({{median: q(0.5), q1: q(0.25), q3: q(0.75),
      first: first.map(x => x.toFixed(2))}});
  }}
}}
function paced() {{
  // One render every 100 ms for 10 s, as a live tile re-renders, frames and paint included.
  let n = 0;
  const timer = setInterval(() => {{
    if (!{noop}) mount(shadows[0], n % 100);
    if (++n === 100) {{ clearInterval(timer); document.title = 'RESULT ' + JSON.stringify({{paced: n}}); }}
  }}, 100);
}}
if ({paced}) setTimeout(() => {{ document.title = 'START'; setTimeout(paced, 200); }}, 300);
else setTimeout(step, 50);
</script></body></html>"""

window = Gtk.OffscreenWindow() if os.environ.get("OFFSCREEN") else Gtk.Window()
window.set_default_size(int(os.environ.get("WIDTH", "1920")), 32)
view = WebKit2.WebView()
window.add(view)
result = {}


started = [(0.0, 0.0)]


def on_title(v, _pspec):
    title = v.get_title() or ""
    if title == "START":
        started[0] = web_process_cpu()
    if title.startswith("RESULT ") and "paced" in title:
        ended = web_process_cpu()
        result["web_ms_per_render"] = round((ended[0] - started[0][0]) / 100, 2)
        result["main_thread_ms_per_render"] = round((ended[1] - started[0][1]) / 100, 2)
    if title.startswith("RESULT "):
        result.update(json.loads(title[7:]))
        Gtk.main_quit()


view.connect("notify::title", on_title)
GLib.timeout_add_seconds(120, Gtk.main_quit)
window.show_all()
view.load_html(page, "file:///")
Gtk.main()
print(json.dumps({"css": css_path, **result}))
