#!/usr/bin/python3
"""Web process CPU per tile render through the shell's own markup host, frames included.

Builds the kit gallery page (vite, in shell/), serves it, empties it down to one tile host
and mounts a system-plugin-like tile 50 times, 200 ms apart, in a bare WebKitGTK window with
CPU painting. Prints the web process's CPU (all threads) and its main thread's run time
(schedstat) per render. CSS is a stylesheet to put in place of the kit sheet ("keep" leaves the
kit's own); CHART is spark, donut or none; NOOP=1 keeps the pacing but mounts nothing.

    xvfb-run -a /usr/bin/python3 bench/tile_render_cost.py keep donut
"""
import functools
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading

os.environ.setdefault("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1")
os.environ.setdefault("WEBKIT_DISABLE_COMPOSITING_MODE", "1")

import gi  # noqa: E402

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

from web_process_cpu import web_process_cpu  # noqa: E402

RENDERS = 50
variant, kind = sys.argv[1], sys.argv[2]
noop = bool(os.environ.get("NOOP"))
shell = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell")
out = tempfile.mkdtemp(prefix="korvel-tile-render-")
build = ("import { build } from 'vite'; await build({ root: process.cwd(), logLevel: 'warn', build: "
         f"{{ outDir: {json.dumps(out)}, emptyOutDir: true, "
         "rolldownOptions: { input: 'tests/gallery/index.html' } } });")
subprocess.run(["node", "--input-type=module", "-e", build], cwd=shell, check=True)

class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


handler = functools.partial(QuietHandler, directory=out)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
threading.Thread(target=server.serve_forever, daemon=True).start()

CHARTS = {
    "spark": '<div class="kv-spark" data-chart="sparkline" data-points="@P@"></div>',
    "donut": ('<div class="kv-chart-donut" data-chart="donut" data-value="@V@" data-kv-key="m">'
              '<span class="kv-chart-donut__caption"><span class="kv-chart-donut__value">@V@%</span></span></div>'),
    "none": "",
}
TILE = ('<div class="kv-inline" title="CPU">' + CHARTS[kind] +
        '<div class="kv-tile-stack"><span class="kv-title">@V@%</span>'
        '<span class="kv-text-xs kv-muted">CPU</span></div></div>')
css = None if variant == "keep" else open(variant, encoding="utf-8").read()
JS = """
(async () => {
  while (!document.body || !document.body.hasAttribute('data-gallery-ready')) await new Promise(r => setTimeout(r, 20));
  const g = window.kitGallery; const tile = @T@; const css = @C@; const noop = @N@;
  // Only the tile host on the page, at the top, so it is on screen.
  document.getElementById('gallery').replaceChildren();
  const pts = [];
  const html = n => { pts.push((n * 37) % 100); if (pts.length > 30) pts.shift();
    return tile.replaceAll('@V@', String((n * 37) % 100)).replaceAll('@P@', pts.join(',') + ',1'); };
  g.mountInTileHost(html(0), true);
  if (css !== null) document.querySelector('.plugin-markup-host').shadowRoot.adoptedStyleSheets[0].replaceSync(css);
  await new Promise(r => setTimeout(r, 500));
  document.title = 'START';
  await new Promise(r => setTimeout(r, 100));
  for (let n = 1; n <= @R@; n++) { if (!noop) g.mountInTileHost(html(n)); await new Promise(r => setTimeout(r, 200)); }
  document.title = 'RESULT {}';
})().catch(e => { document.title = 'RESULT ' + JSON.stringify({error: String(e)}); });
""".replace("@T@", json.dumps(TILE)).replace("@C@", json.dumps(css)).replace("@N@", json.dumps(noop)).replace("@R@", str(RENDERS))


window = Gtk.Window()
window.set_default_size(900, 60)
view = WebKit2.WebView()
window.add(view)
started = [(0.0, 0.0)]


def on_title(v, _pspec):
    title = v.get_title() or ""
    if title == "START":
        started[0] = web_process_cpu()
    if not title.startswith("RESULT "):
        return
    ended = web_process_cpu()
    answer = json.loads(title[7:])
    if "error" in answer:
        print(answer)
    else:
        web = (ended[0] - started[0][0]) / RENDERS
        main = (ended[1] - started[0][1]) / RENDERS
        print(f"{os.path.basename(variant):12} {kind:6} noop={noop} web {web:.2f} ms/render, "
              f"main thread {main:.2f} ms/render")
    Gtk.main_quit()


def on_load(v, event):
    if event == WebKit2.LoadEvent.FINISHED:
        v.evaluate_javascript(JS, -1, None, None, None, None, None)


view.connect("notify::title", on_title)
view.connect("load-changed", on_load)
GLib.timeout_add_seconds(40, Gtk.main_quit)
window.show_all()
view.load_uri(f"http://127.0.0.1:{server.server_address[1]}/tests/gallery/index.html")
Gtk.main()
shutil.rmtree(out, ignore_errors=True)
