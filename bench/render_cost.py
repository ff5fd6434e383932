#!/usr/bin/python3
"""Web process CPU per render of the system plugin's recorded tile stream, against a floor.

Replays a stream recorded by bench/system_stream.py (each tile's HTML at its recorded time)
into a row of five tiles in a bare WebKitGTK window with CPU painting, as korvel runs its
views. A variant is a shell/ folder whose kit gallery page is built (vite) and whose row
holds tile hosts of the shell's own markup host (sanitizer, lints, kit behaviours, field and
focus keeping); the floor is the same page with five open shadow roots that hold the same kit
stylesheet and get each render's HTML with innerHTML. A second floor, "kit floor", sets the HTML
the same way and has the kit draw each new root as it draws a root mounted anew (charts,
icons, counting numbers), without the markup host's sanitizer, lints or tree comparison: what
showing the stream's charts costs at the least when each render replaces the root. Every run is a fresh process with its
own web process; runs of the variants and the floor take turns, in a rotating order. Prints
the web process's CPU (all threads) and its main thread's run time (schedstat) per render of
each run, then their medians with ranges and the ratio to the floor's median; beside them the
time of the first render of all five tiles with its style and layout, as at boot, and the CPU
of the window's own process per render ("ui": the toolkit and engine side of a render in the
program that shows the view, the update's delivery, its paint into the window and the frame
clock; this script's own Python share of it is a few timer and title callbacks). The floors'
ui figure is what korvel's own threads cannot go below for the same renders.
SHEETS=own gives every tile root its own copy of the kit sheet after that first render (and
the floor's roots too), in place of the one constructed sheet all roots adopt.

    xvfb-run -a bench/render_cost.py STREAM ROUNDS NAME=SHELL_DIR [NAME=SHELL_DIR ...]
    e.g. taskset -c 0-3 xvfb-run -a bench/render_cost.py bench/system_tiles.jsonl 3 after=shell

The floor is built from the first variant's folder.
"""
import functools
import http.server
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading

here = os.path.dirname(os.path.abspath(__file__))
TILES = ["cpu", "memory", "disk", "network", "battery"]


def build(shell):
    out = tempfile.mkdtemp(prefix="korvel-render-cost-")
    script = ("import { build } from 'vite'; await build({ root: process.cwd(), logLevel: 'warn', build: "
              f"{{ outDir: {json.dumps(out)}, emptyOutDir: true, "
              "rolldownOptions: { input: 'tests/gallery/index.html' } } });")
    subprocess.run(["node", "--input-type=module", "-e", script], cwd=shell, check=True)
    return out


def run_one(out, floor, stream_path):
    """One replay in this process; prints one JSON line."""
    os.environ.setdefault("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1")
    os.environ.setdefault("WEBKIT_DISABLE_COMPOSITING_MODE", "1")
    import gi

    gi.require_version("Gtk", "3.0")
    gi.require_version("WebKit2", "4.1")
    from gi.repository import GLib, Gtk, WebKit2

    sys.path.insert(0, here)
    from web_process_cpu import web_process_cpu

    stream = [json.loads(line) for line in open(stream_path, encoding="utf-8") if line.strip()]

    class QuietHandler(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(QuietHandler, directory=out))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    script = """
(async () => {
  while (!document.body || !document.body.hasAttribute('data-gallery-ready')) await new Promise(r => setTimeout(r, 20));
  const g = window.kitGallery; const stream = @S@; const tiles = @T@;
  const wait = ms => new Promise(r => setTimeout(r, ms));
  g.barRow(tiles.length, @F@);
  // Every tile's first render before the count starts, as the bar shows them at boot.
  const first = new Map();
  for (const r of stream) if (!first.has(r.tile)) first.set(r.tile, r);
  const boot = performance.now();
  for (const r of first.values()) g.barRender(tiles.indexOf(r.tile), r.html);
  document.getElementById('gallery').getBoundingClientRect();
  const firstMs = performance.now() - boot;
  if (@O@) {
    // Each root its own copy of the kit sheet instead of the one shared sheet.
    const text = [...document.querySelector('.plugin-markup-host').shadowRoot.adoptedStyleSheets[0].cssRules].map(r => r.cssText).join('\\n');
    for (const host of document.querySelectorAll('.plugin-markup-host')) {
      const own = new CSSStyleSheet(); own.replaceSync(text); host.shadowRoot.adoptedStyleSheets = [own];
    }
  }
  await wait(1000);
  document.title = 'START';
  const rest = stream.filter(r => first.get(r.tile) !== r);
  const t0 = rest.length ? rest[0].t : 0;
  const began = performance.now();
  let js = 0;
  for (const r of rest) {
    const due = began + (r.t - t0) * 1000 - performance.now();
    if (due > 0) await wait(due);
    const at = performance.now();
    g.barRender(tiles.indexOf(r.tile), r.html);
    js += performance.now() - at;
  }
  // Let the last render's transitions end inside the count.
  await wait(1500);
  document.title = 'RESULT ' + JSON.stringify({renders: rest.length, firstMs, js: js / Math.max(1, rest.length)});
})().catch(e => { document.title = 'RESULT ' + JSON.stringify({error: String(e)}); });
""".replace("@S@", json.dumps(stream)).replace("@T@", json.dumps(TILES)).replace("@F@", json.dumps(floor)).replace(
        "@O@", json.dumps(os.environ.get("SHEETS") == "own"))

    window = Gtk.Window()
    window.set_default_size(900, 60)
    view = WebKit2.WebView()
    window.add(view)
    started = [(0.0, 0.0)]
    ui_started = [0.0]
    result = {}

    def ui_cpu():
        used = resource.getrusage(resource.RUSAGE_SELF)
        return (used.ru_utime + used.ru_stime) * 1000

    def on_title(v, _pspec):
        title = v.get_title() or ""
        if title == "START":
            started[0] = web_process_cpu()
            ui_started[0] = ui_cpu()
        if not title.startswith("RESULT "):
            return
        ended = web_process_cpu()
        ui_ended = ui_cpu()
        answer = json.loads(title[7:])
        result.update(answer)
        if "renders" in answer and answer["renders"]:
            result["web"] = (ended[0] - started[0][0]) / answer["renders"]
            result["main"] = (ended[1] - started[0][1]) / answer["renders"]
            result["ui"] = (ui_ended - ui_started[0]) / answer["renders"]
        Gtk.main_quit()

    def on_load(v, event):
        if event == WebKit2.LoadEvent.FINISHED:
            v.evaluate_javascript(script, -1, None, None, None, None, None)

    view.connect("notify::title", on_title)
    view.connect("load-changed", on_load)
    GLib.timeout_add_seconds(int(stream[-1]["t"] - stream[0]["t"]) + 60, Gtk.main_quit)
    window.show_all()
    view.load_uri(f"http://127.0.0.1:{server.server_address[1]}/tests/gallery/index.html")
    Gtk.main()
    print(json.dumps(result))


def main():
    if sys.argv[1] == "--one":
        run_one(sys.argv[2], {"floor": True, "kitfloor": "kit"}.get(sys.argv[3], False), sys.argv[4])
        return
    stream, rounds = sys.argv[1], int(sys.argv[2])
    variants = [arg.split("=", 1) for arg in sys.argv[3:]]
    builds = {name: build(os.path.abspath(shell)) for name, shell in variants}
    runs = [(name, builds[name], "host") for name, _ in variants] + [
        ("floor", builds[variants[0][0]], "floor"), ("kit floor", builds[variants[0][0]], "kitfloor")]
    figures = {name: [] for name, _, _ in runs}
    try:
        for round_ in range(rounds):
            turn = runs[round_ % len(runs):] + runs[:round_ % len(runs)]
            for name, out, mode in turn:
                load = os.getloadavg()[0]
                line = subprocess.run([sys.executable, __file__, "--one", out, mode, stream], check=True,
                                      capture_output=True, text=True).stdout.strip().splitlines()[-1]
                answer = json.loads(line)
                if "main" not in answer:
                    print(name, answer, flush=True)
                    continue
                figures[name].append(answer)
                print(f"round {round_ + 1} {name:9} load {load:5.1f}  main thread {answer['main']:6.2f} ms/render  "
                      f"web process {answer['web']:6.2f} ms/render  ui {answer.get('ui', 0):5.2f} ms/render  first {answer['firstMs']:5.1f} ms  "
                      f"script {answer.get('js', 0):5.2f} ms/render  ({answer['renders']} renders)", flush=True)
    finally:
        for out in builds.values():
            shutil.rmtree(out, ignore_errors=True)
    floors = {name: statistics.median(a["main"] for a in figures[name])
              for name in ("floor", "kit floor") if figures[name]}
    for name, answers in figures.items():
        if not answers:
            continue
        main_ms = [a["main"] for a in answers]
        web_ms = [a["web"] for a in answers]
        ui_ms = [a.get("ui", 0) for a in answers]
        ratio = ", ".join(f"{statistics.median(main_ms) / ms:.2f}x the {floor}" for floor, ms in floors.items())
        print(f"{name:9} main thread {statistics.median(main_ms):.2f} ms ({min(main_ms):.2f}-{max(main_ms):.2f}), "
              f"web process {statistics.median(web_ms):.2f} ms ({min(web_ms):.2f}-{max(web_ms):.2f}), "
              f"ui {statistics.median(ui_ms):.2f} ms ({min(ui_ms):.2f}-{max(ui_ms):.2f}) {ratio}")

main()
