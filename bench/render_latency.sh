#!/usr/bin/env bash
# Render latency: how long a plugin's `ui.render` line takes to reach the bar tile's DOM and
# its pixels, against a bare web view's text change.
#
# korvel runs on a scratch data root with the terms accepted, the base plugins switched off
# (so nothing else changes on the bar) and one plugin, "ticker", on the Python SDK, whose
# tile shows the last number written into a FIFO in its plugin folder. The render timing log
# is on (KORVEL_LOG=…,korvel::commands::render_timing=debug), so every committed tile logs
# "plugin render committed" with the times from its parsed line and from its batch's delivery
# to the DOM commit, and the commit's steady time, by which each sample is lined up with its
# render: the script prints line → delivered, delivered → committed, committed → pixels and
# delivered → pixels (korvel's part once a batch is out), and the frame-clock wake-ups of
# korvel and the floor per sample. The floor
# is bench/bare_webviews with one bar-sized view whose text is set from a FIFO in the same
# way; it runs with the painting variables korvel gives itself when there is no render
# node. bench/render_pixels writes each number and reads the window back through XShm
# until its pixels change. Rounds alternate between floor and korvel. Run by hand:
#   bench/render_latency.sh [build-folder] [rounds] [samples per round]
# Starts its own Xvfb (with openbox when present) when DISPLAY is not set. The goals: line →
# tile committed at most 16 ms (median), line → pixels within 2x the floor.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-5}
samples=${3:-10}
korvel=$build/app/korvel
bare=$build/bench/bare_webviews
pixels=$build/bench/render_pixels
for program in "$korvel" "$bare" "$pixels"; do
  [ -x "$program" ] || { echo "build $program first" >&2; exit 1; }
done

bench_before_exit() {
  [ -n "${korvel_pid:-}" ] && kill -TERM "$korvel_pid" 2>/dev/null && wait "$korvel_pid" 2>/dev/null
  [ -n "${floor_pid:-}" ] && kill -TERM "$floor_pid" 2>/dev/null && wait "$floor_pid" 2>/dev/null
}
source bench/lib.sh

# korvel's data root: terms accepted, no MCP port, base plugins off, the ticker plugin.
home=$scratch/home
plugin=$home/.korvel/plugins/ticker
korvel_home "$home" clock system
mkdir -p "$plugin"
cat >"$plugin/korvel.json" <<'EOF'
{"id": "ticker", "name": "Ticker", "version": "1.0.0", "protocolVersion": 1,
 "runtime": "python", "entry": "plugin.py", "tiles": [{"id": "main", "name": "Ticker"}]}
EOF
cat >"$plugin/plugin.py" <<'EOF'
# /// script
# dependencies = []
# ///
import os
import threading

from korvel_sdk import Plugin

app = Plugin()


def show(text):
    app.render("main", "tile", f'<span class="kv-title">{int(text):06d}</span>')


def follow():
    with open(os.path.join(app.plugin_dir, "fifo"), "r") as fifo:
        for line in fifo:
            show(line.strip())


@app.on_ready
def ready():
    show("0")
    threading.Thread(target=follow, daemon=True).start()


app.run()
EOF
mkfifo "$plugin/fifo" "$scratch/floor-fifo"

HOME=$home XDG_RUNTIME_DIR=$home/run XDG_CONFIG_HOME=$home/.config \
  KORVEL_UV="$PWD/tests/uv-standin/uv" KORVEL_LOG="info,korvel::commands::render_timing=debug" \
  "$korvel" >"$scratch/korvel.out" 2>&1 &
korvel_pid=$!
env "${floor_env[@]}" "$bare" 1 --text-fifo "$scratch/floor-fifo" >"$scratch/floor.out" 2>&1 &
floor_pid=$!
if command -v xdotool >/dev/null; then xdotool mousemove 640 300 || true; fi

committed() { cat "$home"/.korvel/logs/korvel.log* 2>/dev/null | grep -c '"plugin render committed"' || true; }
window_of() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1; }
for _ in $(seq 600); do
  [ "$(committed)" -ge 1 ] && grep -q ready "$scratch/floor.out" && break
  kill -0 "$korvel_pid" 2>/dev/null || { echo "korvel exited early" >&2; cat "$scratch/korvel.out" >&2; exit 1; }
  sleep 0.1
done
[ "$(committed)" -ge 1 ] || { echo "the ticker tile never committed" >&2; exit 1; }
bar=$(window_of '^korvel$')
floor=$(window_of '^floor$')
[ -n "$bar" ] && [ -n "$floor" ] || { echo "bar or floor window not found" >&2; exit 1; }
sleep 2  # let start-up settle

# Each reader of a FIFO stays open, so every round writes to the same readers.
: >"$scratch/floor.us"
: >"$scratch/korvel.us"
# Wake-ups of each UI process's frame clock: WebKit's "VBlankMonitor" thread, which runs
# only while a page waits for display refreshes and is ended and made again as pages start
# and stop waiting. A poller sums every such thread's voluntary context switches.
python3 - "$korvel_pid" "$floor_pid" >"$scratch/frame-clock" <<'EOF' &
import os, signal, sys, time
pids, seen, stop = sys.argv[1:], {}, []
def poll():
    for pid in pids:
        try: tasks = os.listdir(f"/proc/{pid}/task")
        except OSError: continue
        for task in tasks:
            try:
                if open(f"/proc/{pid}/task/{task}/comm").read().strip() != "VBlankMonitor": continue
                for line in open(f"/proc/{pid}/task/{task}/status"):
                    if line.startswith("voluntary_ctxt_switches"): seen[pid, task] = int(line.split()[1])
            except OSError: pass
poll()
base = dict(seen)
signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
while not stop:
    time.sleep(0.02)
    poll()
print(*(sum(v - base.get(k, 0) for k, v in seen.items() if k[0] == pid) for pid in pids))
EOF
clock_pid=$!
load_before=$(cut -d' ' -f1 /proc/loadavg)
for _ in $(seq "$rounds"); do
  "$pixels" "$floor" "$scratch/floor-fifo" "$samples" >>"$scratch/floor.us"
  "$pixels" "$bar" "$plugin/fifo" "$samples" >>"$scratch/korvel.us"
done
sleep 1
kill -TERM "$clock_pid" && wait "$clock_pid"
read -r korvel_ticks floor_ticks <"$scratch/frame-clock"
awk -v k="$korvel_ticks" -v f="$floor_ticks" -v n=$((rounds * samples)) \
  'BEGIN { printf "frame-clock wake-ups per sample: korvel %.1f, floor %.1f\n", k / n, f / n }'

python3 - "$scratch" "$rounds" "$samples" "$load_before" \
  "$(cut -d' ' -f1 /proc/loadavg)" "$home"/.korvel/logs/korvel.log* <<'EOF'
import json, statistics, sys
scratch, rounds, samples, load0, load1, *logs = sys.argv[1:]
def figures(name):
    out, lost = [], 0
    for line in open(f"{scratch}/{name}.us"):
        parts = line.split()
        if parts[1] == "timeout": lost += 1
        else: out.append((int(parts[1]), int(parts[2]), int(parts[3])))
    return out, lost
commits = []  # (parsed, delivered or None, committed), steady microseconds
for path in logs:
    for line in open(path, errors="replace"):
        if '"plugin render committed"' not in line: continue
        event = json.loads(line)
        fields = event.get("fields", event)
        if fields.get("key") != "ticker/main/tile": continue
        committed = int(fields["committed_us"])
        delivered = fields.get("since_delivery_us")
        commits.append((committed - int(fields["elapsed_us"]),
                        None if delivered is None else committed - int(delivered), committed))
def show(name, values, lost=0):
    if not values:
        print(f"{name:<29} no samples"); return None
    med = statistics.median(values)
    extra = f", {lost} without a change" if lost else ""
    print(f"{name:<29} median {med:7.2f} ms, min {min(values):7.2f}, max {max(values):7.2f} ({len(values)} samples{extra})")
    return med
print(f"{rounds} rounds of {samples} samples each, floor and korvel alternating; load average {load0} before, {load1} after")
floor, floor_lost = figures("floor")
korvel, korvel_lost = figures("korvel")
# Each korvel sample is lined up with the commit of the render its write caused: the one
# whose line was parsed after the write and before the pixels changed.
joined = []
for _, written, changed in korvel:
    match = [c for c in commits if written <= c[0] <= changed]
    if match: joined.append((changed, *match[0]))
ms = lambda us: us / 1000
c = show("korvel line -> committed", [ms(k - p) for _, p, _, k in joined])
show("korvel line -> delivered", [ms(d - p) for _, p, d, _ in joined if d is not None])
show("korvel delivered -> committed", [ms(k - d) for _, _, d, k in joined if d is not None])
show("korvel committed -> pixels", [ms(x - k) for x, _, _, k in joined])
dp = show("korvel delivered -> pixels", [ms(x - d) for x, _, d, _ in joined if d is not None])
f = show("floor text -> pixels", [ms(us) for us, _, _ in floor], floor_lost)
k = show("korvel line -> pixels", [ms(us) for us, _, _ in korvel], korvel_lost)
if len(joined) < len(korvel): print(f"{len(korvel) - len(joined)} korvel samples had no commit in the log")
if c is not None: print(f"line -> committed: {c:.2f} ms (goal: at most 16 ms)")
if f and k: print(f"korvel/floor pixels: {k / f:.2f}x (goal: at most 2x)")
if f and dp: print(f"korvel from delivery/floor pixels: {dp / f:.2f}x")
EOF
