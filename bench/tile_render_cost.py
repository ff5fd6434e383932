#!/usr/bin/python3
"""Web process CPU per tile render through the shell's own markup host, frames included.

Builds the kit gallery page (vite, in shell/), serves it, empties it down to one tile host
and mounts a system-plugin-like tile 50 times, 200 ms apart, in a bare WebKitGTK window with
CPU painting. Prints the web process's CPU (all threads) and its main thread's run time
(schedstat) per render. CSS is a stylesheet to put in place of the kit sheet ("keep" leaves the
kit's own); CHART is spark, donut or none; NOOP=1 keeps the pacing but mounts nothing.

    xvfb-run -a /usr/bin/python3 bench/tile_render_cost.py keep donut
"""
import json, os, subprocess, sys, tempfile, threading, functools, http.server
os.environ.setdefault("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1")
os.environ.setdefault("WEBKIT_DISABLE_COMPOSITING_MODE", "1")
import gi
gi.require_version("Gtk", "3.0"); gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2
variant, kind = sys.argv[1], sys.argv[2]
shell = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell")
out = tempfile.mkdtemp(prefix="korvel-tile-render-")
subprocess.run(["node", "--input-type=module", "-e",
                "import { build } from 'vite'; await build({ root: process.cwd(), logLevel: 'warn', build: "
                f"{{ outDir: {json.dumps(out)}, emptyOutDir: true, rolldownOptions: {{ input: 'tests/gallery/index.html' }} }} }});"],
               cwd=shell, check=True)
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=out)
handler.log_message = lambda *a: None
srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
threading.Thread(target=srv.serve_forever, daemon=True).start()
CHART = {'spark': '<div class="kv-spark" data-chart="sparkline" data-points="@P@"></div>',
         'donut': '<div class="kv-chart-donut" data-chart="donut" data-value="@V@" data-kv-key="m"><span class="kv-chart-donut__caption"><span class="kv-chart-donut__value">@V@%</span></span></div>',
         'none': ''}[kind]
TILE = ('<div class="kv-inline" title="CPU">' + CHART +
        '<div class="kv-tile-stack"><span class="kv-title">@V@%</span><span class="kv-text-xs kv-muted">CPU</span></div></div>')
css = "" if variant == "keep" else open(variant).read()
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
  for (let n = 1; n <= 50; n++) { if (!noop) g.mountInTileHost(html(n)); await new Promise(r => setTimeout(r, 200)); }
  document.title = 'RESULT {}';
})().catch(e => { document.title = 'RESULT ' + JSON.stringify({error: String(e)}); });
""".replace("@T@", json.dumps(TILE)).replace("@C@", "null" if variant == "keep" else json.dumps(css)).replace("@N@", "true" if os.environ.get("NOOP") else "false")
def descends(pid):
    while pid > 1:
        try: pid = int(open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()[1])
        except OSError: return False
        if pid == os.getpid(): return True
    return False
def cpu():
    tot = main = 0
    for pid in os.listdir("/proc"):
        if pid.isdigit() and descends(int(pid)):
            try:
                if open(f"/proc/{pid}/comm").read().startswith("WebKitWebProces"):
                    st = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
                    tot += (int(st[11]) + int(st[12])) * 1000 / os.sysconf("SC_CLK_TCK")
                    main += int(open(f"/proc/{pid}/task/{pid}/schedstat").read().split()[0]) / 1e6
            except OSError: pass
    return tot, main
win = Gtk.Window(); win.set_default_size(900, 60)
view = WebKit2.WebView(); win.add(view)
res = {}; start = [None]
def on_title(v, _):
    t = v.get_title() or ""
    if t == "START": start[0] = cpu()
    if t.startswith("RESULT "):
        end = cpu(); d = json.loads(t[7:])
        if 'error' in d: print(d)
        else: print(f"{os.path.basename(variant):12} {kind:6} noop={bool(os.environ.get('NOOP'))} web {(end[0]-start[0][0])/50:.2f} ms/render, main thread {(end[1]-start[0][1])/50:.2f} ms/render")
        Gtk.main_quit()
def on_load(v, ev):
    if ev == WebKit2.LoadEvent.FINISHED: v.evaluate_javascript(JS, -1, None, None, None, None, None)
view.connect("notify::title", on_title); view.connect("load-changed", on_load)
GLib.timeout_add_seconds(40, Gtk.main_quit)
win.show_all()
view.load_uri(f"http://127.0.0.1:{srv.server_address[1]}/tests/gallery/index.html")
Gtk.main()
import shutil  # noqa: E402
shutil.rmtree(out, ignore_errors=True)
