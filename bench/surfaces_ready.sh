#!/usr/bin/env bash
# Time from exec until every surface korvel opens at start has booted and reported ready
# ("surface ready" in its log), and the resident memory of its process tree after a settle,
# for korvel and for a fair floor.
#
# korvel runs on a scratch data root with the terms accepted and a working Python runtime
# (uv, else the system python3; see below), so the base plugins start and run during the
# measurement; it opens two surfaces, the bar and the hidden overlay. The floor is
# bench/bare_webviews with the same windows: a bar-sized transparent dock and a hidden
# transparent 420x720 window, two related views in one web process, and it runs with the
# painting variables korvel gives itself when there is no GPU render node. Memory counts
# each resident page of the tree once (bench/tree_pages.py, as root), korvel's tree with its
# web processes and plugins.
#
# A second floor, "bundle", loads korvel's own pages into two such windows (the bar's at the
# 780x94 that korvel's bar takes on this 1280x800 display) and answers their commands at once
# with what korvel's native side answered in a recording run made first
# (bench/answer_recorder.so in korvel, not counted), so that korvel's time against it is what
# its native side adds to the pages' own work (bare_webviews --bundle says how).
#
# A third floor, "bridge", is the first with a script message handler with reply on each page,
# as korvel's bridge installs, and one call from each page answered through it (bare_webviews
# --bridge): the UI process then holds the JavaScript engine that korvel's UI process needs to
# read and answer the bridge's values, which the first floor does not.
#
# Runs alternate between the four so that a changing machine load hits all alike. Run by
# hand:
#   bench/surfaces_ready.sh [build-folder] [runs] [settle-seconds]
# Starts its own Xvfb (with openbox when present) when DISPLAY is not set. The goals: time
# within 1.8x of the floor and 1.2x of the bundle floor, memory within 1.3x of the floor.
# Pin the runs to a few cores for steadier figures (taskset -c 0-3 bench/surfaces_ready.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-5}
settle=${3:-20}
surfaces=2
korvel=$build/app/korvel
bare=$build/bench/bare_webviews
recorder=$PWD/$build/bench/answer_recorder.so
[ -x "$korvel" ] && [ -x "$bare" ] && [ -f "$recorder" ] ||
  { echo "build korvel, bare_webviews and answer_recorder first" >&2; exit 1; }

source bench/lib.sh

# The Python runtime the base plugins run on: uv when the machine has it; otherwise what a
# fresh Debian machine gives korvel, its system python3 (the PATH of a fresh login, so that a
# version manager's shims in this shell's PATH stay out). KORVEL_BENCH_RUNTIME=standin runs
# them through the tests' uv stand-in instead, which stays resident as each plugin's parent.
uv_env=()
if [ "${KORVEL_BENCH_RUNTIME:-}" = standin ]; then
  uv_env=(KORVEL_UV="$PWD/tests/uv-standin/uv")
elif ! command -v uv >/dev/null; then
  uv_env=(PATH=/usr/local/bin:/usr/bin:/bin)
fi
# The polls below use shell builtins only (no process per poll), so that the watcher takes
# next to no CPU time from the programs it measures.
exec {pause_fd}<> <(:)
pause() { read -r -t "$1" -u "$pause_fd" _ || true; }
now_ms() { local t=${EPOCHREALTIME/[.,]/}; echo $((t / 1000)); }
# add_count <file> <text>: adds to $count how often the text occurs in the file (a command
# substitution would start a subshell, so the result goes into a variable).
add_count() {
  local content="" rest
  [ -f "$1" ] || return 0
  IFS= read -r -d '' content <"$1" || true
  rest=${content//"$2"/}
  count=$((count + (${#content} - ${#rest}) / ${#2}))
}

# A fresh data root for each run.
new_home() {
  local home=$scratch/home-$RANDOM$RANDOM
  korvel_home "$home"
  echo "$home"
}

# await_ready <ready-test> <home>: until the launch in that data root is ready, or 30 s.
await_ready() {
  local polls
  for ((polls = 0; polls < 6000; polls++)); do
    if $1 "$2"; then break; fi
    pause 0.005
  done
}

# measure <name> <ready-test> <command...>: prints "<ms> <KiB>" for one launch, and keeps the
# tree's pages per process in $scratch/each-<name> (the last launch's).
measure() {
  local name=$1 ready=$2
  shift 2
  local home
  home=$(new_home)
  local t0 t1
  t0=$(now_ms)
  HOME=$home XDG_RUNTIME_DIR=$home/run XDG_CONFIG_HOME=$home/.config "$@" >"$home/stdout" 2>&1 &
  local pid=$!
  await_ready "$ready" "$home"
  t1=$(now_ms)
  sleep "$settle"
  local kib
  # shellcheck disable=SC2046
  python3 bench/tree_pages.py --each $(tree "$pid") >"$scratch/each-$name"
  kib=$(tail -n1 "$scratch/each-$name")
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null || true
  echo "$((t1 - t0)) $kib"
}
korvel_ready() {
  local f
  count=0
  for f in "$1"/.korvel/logs/korvel.log*; do add_count "$f" '"surface ready"'; done
  [ "$count" -ge "$surfaces" ]
}
bare_ready() {
  count=0
  add_count "$1/stdout" ready
  [ "$count" -ge 1 ]
}

korvel_env=(KORVEL_LOG=info,korvel::surfaces=debug "${uv_env[@]}")
# The recording run for the bundle floor: korvel as measured below, its answers written
# until both surfaces are ready and a second longer, so that the events of its first tile
# renders are in.
record() {
  local home
  home=$(new_home)
  # The recorder takes its variables out of the environment of the process it is loaded into,
  # so env sets them for korvel itself.
  HOME=$home XDG_RUNTIME_DIR=$home/run XDG_CONFIG_HOME=$home/.config env "${korvel_env[@]}" \
    KORVEL_BENCH_RECORD="$scratch/answers.jsonl" LD_PRELOAD="$recorder" "$korvel" \
    >"$home/stdout" 2>&1 &
  local pid=$!
  await_ready korvel_ready "$home"
  pause 1
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null || true
  korvel_ready "$home" || { echo "the recording run did not get ready" >&2; exit 1; }
}

load_avg() { cut -d' ' -f1 /proc/loadavg; }
load_before=$(load_avg)
record
floor_runs=()
bridge_runs=()
bundle_runs=()
korvel_runs=()
for _ in $(seq "$runs"); do
  floor_runs+=("$(measure floor bare_ready env "${floor_env[@]}" "$bare" \
    --window 1260,64,td --window 420,720,th)")
  bridge_runs+=("$(measure bridge bare_ready env "${floor_env[@]}" "$bare" --bridge \
    --window 1260,64,td --window 420,720,th)")
  bundle_runs+=("$(measure bundle bare_ready env "${floor_env[@]}" "$bare" \
    --bundle shell/dist --answers "$scratch/answers.jsonl" \
    --window 780,94,td,bar --window 420,720,th,overlay)")
  korvel_runs+=("$(measure korvel korvel_ready env "${korvel_env[@]}" "$korvel")")
done
echo "$surfaces surfaces, $runs runs each alternating, memory after ${settle} s," \
  "plugins on ${KORVEL_BENCH_RUNTIME:-$(command -v uv >/dev/null && echo uv || echo system python3)};" \
  "load average $load_before before, $(load_avg) after"
echo "floor runs (ms):  $(printf '%s\n' "${floor_runs[@]}" | cut -d' ' -f1 | tr '\n' ' ')"
echo "bridge runs (ms): $(printf '%s\n' "${bridge_runs[@]}" | cut -d' ' -f1 | tr '\n' ' ')"
echo "bundle runs (ms): $(printf '%s\n' "${bundle_runs[@]}" | cut -d' ' -f1 | tr '\n' ' ')"
echo "korvel runs (ms): $(printf '%s\n' "${korvel_runs[@]}" | cut -d' ' -f1 | tr '\n' ' ')"
{
  printf 'floor %s\n' "${floor_runs[@]}"
  printf 'bridge %s\n' "${bridge_runs[@]}"
  printf 'bundle %s\n' "${bundle_runs[@]}"
  printf 'korvel %s\n' "${korvel_runs[@]}"
} | python3 -c '
import statistics, sys
runs = {}
for line in sys.stdin:
    name, ms, kib = line.split()
    runs.setdefault(name, []).append((int(ms), int(kib)))
def column(name, i): return [r[i] for r in runs[name]]
print("%-8s %16s %12s %19s %12s" % ("", "ready ms: median", "min-max", "memory MiB: median", "min-max"))
for name in ("floor", "bridge", "bundle", "korvel"):
    ms, kib = column(name, 0), column(name, 1)
    print(f"{name:8} {statistics.median(ms):16.0f} {min(ms):>5}-{max(ms):<6} "
          f"{statistics.median(kib) / 1024:19.1f} {min(kib) / 1024:5.0f}-{max(kib) / 1024:<6.0f}")
def ratio(name, i): return statistics.median(column("korvel", i)) / statistics.median(column(name, i))
tf, mf, tb, mb = ratio("floor", 0), ratio("floor", 1), ratio("bundle", 0), ratio("bundle", 1)
print(f"korvel/floor: time {tf:.2f}x (goal: at most 1.80x), memory {mf:.2f}x (goal: at most 1.30x)")
print(f"korvel/bundle: time {tb:.2f}x (goal: at most 1.20x), memory {mb:.2f}x")
rb = ratio("bridge", 1)
bf = statistics.median(column("bridge", 1)) / statistics.median(column("floor", 1))
print(f"korvel/bridge: memory {rb:.2f}x; bridge/floor: memory {bf:.2f}x")
'
echo "resident KiB per process of the last runs (own: pages no other process of the tree maps):"
for name in floor bridge bundle korvel; do
  echo "$name:"
  head -n -1 "$scratch/each-$name"
done
