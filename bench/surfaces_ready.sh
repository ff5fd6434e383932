#!/usr/bin/env bash
# Time from exec until every surface korvel opens at start has booted and reported ready
# ("surface ready" in its log), and the proportional set size (PSS) of the process with its
# web processes, for korvel and for the floor (a bare WebKitGTK program with as many related
# views of a one-line page). On a fresh data root korvel opens three: the bar, the overlay
# and the settings window at the terms notice. Runs alternate between the two so that a
# changing machine load hits both alike. Run by hand:
#   bench/surfaces_ready.sh [build-folder] [runs] [surfaces]
# Starts its own Xvfb (with openbox when present) when DISPLAY is not set. The goal: korvel
# within 1.3x of the floor. On a machine without a GPU render node korvel draws its pages on
# the CPU without composited layers, while the floor keeps WebKit's defaults; the figures are
# steadier with the runs pinned to a few idle cores (taskset -c 0-3 bench/surfaces_ready.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-5}
surfaces=${3:-3}
korvel=$build/app/korvel
bare=$build/bench/bare_webviews
[ -x "$korvel" ] && [ -x "$bare" ] || { echo "build korvel and bare_webviews first" >&2; exit 1; }

source bench/lib.sh

pss_kb() {
  local total=0 kb
  for pid in $(tree "$1"); do
    kb=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}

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

# measure <ready-test> <command...>: prints "<ms> <pss kB>" for one launch.
measure() {
  local ready=$1
  shift
  local home=$scratch/home-$RANDOM
  mkdir -p "$home/run" && chmod 700 "$home/run"
  local t0 t1
  t0=$(now_ms)
  HOME=$home XDG_RUNTIME_DIR=$home/run "$@" >"$home/stdout" 2>/dev/null &
  local pid=$!
  local polls
  for ((polls = 0; polls < 6000; polls++)); do
    if $ready "$home"; then break; fi
    pause 0.005
  done
  t1=$(now_ms)
  sleep 1  # let the web processes settle before the memory is read
  local pss
  pss=$(pss_kb "$pid")
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null || true
  echo "$((t1 - t0)) $pss"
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

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
load_avg() { cut -d' ' -f1 /proc/loadavg; }
load_before=$(load_avg)
floor_runs=()
korvel_runs=()
for _ in $(seq "$runs"); do
  floor_runs+=("$(measure bare_ready "$bare" "$surfaces")")
  korvel_runs+=("$(measure korvel_ready "$korvel")")
done
summary() {
  local name=$1
  shift
  local ms pss
  ms=$(printf '%s\n' "$@" | cut -d' ' -f1 | median)
  pss=$(printf '%s\n' "$@" | cut -d' ' -f2 | median)
  echo "$name $ms $pss"
}
bare_line=$(summary floor "${floor_runs[@]}")
korvel_line=$(summary korvel "${korvel_runs[@]}")
echo "$surfaces surfaces, median of $runs runs each; load average $load_before before, $(load_avg) after"
echo "floor runs (ms):  $(printf '%s\n' "${floor_runs[@]}" | cut -d' ' -f1 | tr '\n' ' ')"
echo "korvel runs (ms): $(printf '%s\n' "${korvel_runs[@]}" | cut -d' ' -f1 | tr '\n' ' ')"
printf '%-8s %12s %12s\n' "" "ready (ms)" "PSS (MiB)"
for line in "$bare_line" "$korvel_line"; do
  read -r name ms pss <<<"$line"
  printf '%-8s %12s %12s\n' "$name" "$ms" "$((pss / 1024))"
done
read -r _ bms bpss <<<"$bare_line"
read -r _ kms kpss <<<"$korvel_line"
awk -v a="$kms" -v b="$bms" -v c="$kpss" -v d="$bpss" \
  'BEGIN {printf "korvel/floor: time %.2fx, memory %.2fx (goal: at most 1.30x)\n", a / b, c / d}'
