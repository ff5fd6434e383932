#!/usr/bin/env bash
# How many ticks of the UI process's frame clock (WebKit's VBlankMonitor thread) one change of
# a bare web view's content costs: a text change against a change of an SVG line chart (a
# polyline's points, as a sparkline tile redraws every sample), and against a new line made
# in a document that renders nothing and moved into the page. The floor program runs with
# the engine variables korvel gives itself; each case changes its content every 2 s and the
# context switches of the frame clock's thread are counted with perf's scheduler events. Run
# by hand (needs perf):
#   bench/path_frames.sh [build-folder] [changes]
# Starts its own Xvfb (with openbox when present) when DISPLAY is not set.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
changes=${2:-10}
bare=$build/bench/bare_webviews
[ -x "$bare" ] || { echo "build bare_webviews first" >&2; exit 1; }
command -v perf >/dev/null || { echo "perf is needed" >&2; exit 1; }

bench_before_exit() {
  [ -n "${floor_pid:-}" ] && kill -TERM "$floor_pid" 2>/dev/null && wait "$floor_pid" 2>/dev/null
}
source bench/lib.sh

# count <name> [--line [--adopt]]: prints the frame-clock ticks per change and the CPU time of the two
# processes per change.
count() {
  local name=$1
  shift
  local fifo=$scratch/fifo-$name
  mkfifo "$fifo"
  env "${floor_env[@]}" "$bare" 1 --text-fifo "$fifo" "$@" >"$scratch/out-$name" 2>&1 &
  floor_pid=$!
  exec {writer}<>"$fifo"
  for _ in $(seq 100); do grep -q ready "$scratch/out-$name" && break; sleep 0.1; done
  sleep 1
  local web
  web=$(pgrep -P "$floor_pid" WebKitWebProces | head -n1)
  local ui0 web0
  ui0=$(awk '{ print $14 + $15 }' "/proc/$floor_pid/stat")
  web0=$(awk '{ print $14 + $15 }' "/proc/$web/stat")
  (for i in $(seq "$changes"); do echo $((i % 2 ? 5 : 25)) >&"$writer"; sleep 2; done) &
  local feeder=$!
  perf record -q -e sched:sched_switch -p "$floor_pid" -o "$scratch/$name.data" \
    -- sleep $((2 * changes)) >/dev/null 2>&1
  wait "$feeder"
  local ticks hz ui1 web1
  ticks=$(perf script -i "$scratch/$name.data" -F comm 2>/dev/null | grep -c VBlankMonitor || true)
  ui1=$(awk '{ print $14 + $15 }' "/proc/$floor_pid/stat")
  web1=$(awk '{ print $14 + $15 }' "/proc/$web/stat")
  hz=$(getconf CLK_TCK)
  awk -v n="$name" -v t="$ticks" -v c="$changes" -v u=$((ui1 - ui0)) -v w=$((web1 - web0)) \
    -v hz="$hz" 'BEGIN {
      printf "%-5s frame-clock ticks per change %5.1f, ", n, t / c
      printf "CPU per change with the tracing on: UI process %.1f ms, web process %.1f ms\n", 1000 * u / hz / c, 1000 * w / hz / c }'
  exec {writer}>&-
  kill -TERM "$floor_pid"
  wait "$floor_pid" 2>/dev/null || true
  floor_pid=
}
count text
count line --line
count adopted --line --adopt
