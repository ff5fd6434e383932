#!/usr/bin/env bash
# Measures korvel's start-up: the time from exec to the bar page reporting ready (its
# "surface ready" log line), and the resident memory of korvel and of its web processes
# once it has been idle for a while. Runs the built binary under a virtual display with a
# scratch home folder; prints one line per run and the median.
#   bash bench/startup.sh [build-dir] [runs] [idle-seconds]
set -euo pipefail
build=${1:-build}
runs=${2:-5}
idle=${3:-10}
korvel=$(realpath "$build/app/korvel")
src=$(cd "$(dirname "$0")/.." && pwd)

rss_kib() {  # total VmRSS of a pid and all its descendants
  local total=0 pid
  for pid in $(pstree -p -T "$1" | grep -o '([0-9]*)' | tr -d '()'); do
    kib=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
    total=$((total + ${kib:-0}))
  done
  echo "$total"
}

run_once() {
  local home; home=$(mktemp -d)
  mkdir -p "$home/run" && chmod 700 "$home/run"
  local start_ns; start_ns=$(date +%s%N)
  env -i HOME="$home" PATH=/usr/bin:/bin DISPLAY="$DISPLAY" XAUTHORITY="${XAUTHORITY:-}" XDG_RUNTIME_DIR="$home/run" \
    XDG_CONFIG_HOME="$home/.config" DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-bus" \
    KORVEL_LOG=info,korvel::surfaces=debug KORVEL_UV="$src/tests/uv-standin/uv" "$korvel" >/dev/null 2>"$home/stderr" &
  local pid=$!
  local ready_ns=""
  for _ in $(seq 1 1200); do
    if grep -qs '"message":"surface ready","surface":"bar"' "$home"/.korvel/logs/korvel.log.*; then
      ready_ns=$(date +%s%N); break
    fi
    sleep 0.05
  done
  if [ -z "$ready_ns" ]; then echo "bar never became ready: $(cat "$home/stderr")" >&2; kill "$pid"; wait "$pid" || true; return 1; fi
  sleep "$idle"
  local rss; rss=$(rss_kib "$pid")
  kill -TERM "$pid"; wait "$pid" || true
  rm -rf "$home"
  echo "$(( (ready_ns - start_ns) / 1000000 )) $rss"
}

if [ -z "${KORVEL_BENCH_INNER:-}" ]; then
  exec env KORVEL_BENCH_INNER=1 xvfb-run -a -s "-screen 0 1920x1080x24" bash "$0" "$@"
fi
openbox >/dev/null 2>&1 & wm=$!
trap 'kill $wm 2>/dev/null || true' EXIT
sleep 1
times=(); mems=()
for i in $(seq 1 "$runs"); do
  read -r ms kib < <(run_once)
  echo "run $i: ready after ${ms} ms, resident ${kib} KiB (korvel + web processes, ${idle} s idle)"
  times+=("$ms"); mems+=("$kib")
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo "median: ready after $(median "${times[@]}") ms, resident $(median "${mems[@]}") KiB"
