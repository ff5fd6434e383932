#!/usr/bin/env bash
# CPU korvel takes while nothing happens: it starts on a scratch data root with the terms
# accepted and a working Python runtime (uv, or the tests' stand-in for it), so the bar and
# its base plugins run, settles for 120 s, then the CPU time
# (utime + stime from /proc) of korvel, its web processes and its plugins is summed over
# 60 s and printed as a share of one core, with the wake-ups per second (voluntary and
# involuntary context switches of all threads) of korvel and of its web processes, and the
# CPU time split by process (korvel, web processes, network process, plugins). The
# pointer rests away from the bar. Run by hand:
#   bench/idle_cpu.sh [build-folder] [settle-seconds] [measure-seconds]
# The settle is long enough that the window starts after the update check (60 s after start)
# and the first catalog refresh (90 s): korvel's first HTTP transfer loads libcurl, about
# 25 ms of CPU once, which a shorter settle counts as idle.
# KORVEL_BENCH_OFF="system" keeps the named base plugins switched off (with the system plugin
# off, nothing on the bar changes but the clock's text once a minute).
# Starts its own Xvfb (with openbox when present) when DISPLAY is not set. The goals: at most
# 0.7 % of one core with both base plugins (korvel's own threads at most 100 ms a minute), at
# most 0.1 % with the clock alone.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
settle=${2:-120}
window=${3:-60}
korvel=$build/app/korvel
[ -x "$korvel" ] || { echo "build korvel first" >&2; exit 1; }

bench_before_exit() {
  [ -n "${korvel_pid:-}" ] && kill -TERM "$korvel_pid" 2>/dev/null && wait "$korvel_pid" 2>/dev/null
}
source bench/lib.sh

home=$scratch/home
read -r -a off <<<"${KORVEL_BENCH_OFF:-}"
korvel_home "$home" "${off[@]}"
running=$((2 - ${#off[@]}))
uv_env=()
command -v uv >/dev/null || uv_env=(KORVEL_UV="$PWD/tests/uv-standin/uv")
HOME=$home XDG_RUNTIME_DIR=$home/run XDG_CONFIG_HOME=$home/.config env "${uv_env[@]}" "$korvel" \
  >"$scratch/stdout" 2>&1 &
korvel_pid=$!
# Park the pointer in the middle of the screen, away from the bar.
if command -v xdotool >/dev/null; then xdotool mousemove 640 400 || true; fi
# The base plugins start once the runtime is provisioned; the settle begins when both run.
for _ in $(seq 1200); do
  [ "$(cat "$home"/.korvel/logs/korvel.log* 2>/dev/null | grep -c '"plugin running"' || true)" -ge "$running" ] && break
  sleep 0.1
done
sleep "$settle"
kill -0 "$korvel_pid" 2>/dev/null || { echo "korvel exited early" >&2; cat "$scratch/stdout" >&2; exit 1; }

# utime + stime in clock ticks of a /proc folder: a process's (its threads included) or a
# thread's.
ticks_of() {
  local stat rest
  { read -r stat <"$1/stat"; } 2>/dev/null || { echo 0; return; }
  rest=${stat##*) }
  # shellcheck disable=SC2086
  set -- $rest
  echo $((${12} + ${13}))
}
ticks() { ticks_of "/proc/$1"; }
# Voluntary and involuntary context switches of each thread of a process, as "tid name count"
# lines (each process's main thread is named "main"). Threads come and go (the engine starts its
# collector's helpers afresh each cycle), so wake-ups are summed per thread: a thread that
# started in the window counts in full, one that ended is lost.
thread_switches() {
  local f tid name
  for f in /proc/"$1"/task/*; do
    tid=${f##*/}
    name=$(cat "$f/comm" 2>/dev/null) || continue
    [ "$tid" = "$1" ] && name=main
    echo "$tid ${name// /_} $(awk '/ctxt_switches/ { s += $2 } END { print s + 0 }' "$f/status" 2>/dev/null) $(cut -d' ' -f1 "$f/schedstat" 2>/dev/null || echo 0)"
  done
}
# The CPU time in ms between two thread tables (the scheduler's nanoseconds of each thread),
# by thread name ("name ms" lines). A thread that started in the window counts in full; one
# that ended is lost, so the process's own total (which keeps the time of ended threads) is
# printed beside it.
cpu_by_name() {
  awk 'NR == FNR { before[$1] = $4; next }
    { sum[$2] += $4 - ($1 in before ? before[$1] : 0) }
    END { for (n in sum) print n, sum[n] / 1e6 }' <(echo "$1") <(echo "$2")
}
# The wake-ups between two thread tables, by thread name ("name count" lines).
woken_by_name() {
  awk 'NR == FNR { before[$1] = $3; next }
    { sum[$2] += $3 - ($1 in before ? before[$1] : 0) }
    END { for (n in sum) print n, sum[n] }' <(echo "$1") <(echo "$2")
}
woken() { woken_by_name "$1" "$2" | awk '{ s += $2 } END { print s + 0 }'; }
is_web() { [[ $(cat "/proc/$1/comm" 2>/dev/null) == WebKitWebProces* ]]; }
is_network() { [[ $(cat "/proc/$1/comm" 2>/dev/null) == WebKitNetworkPr* ]]; }

# The bar resizes itself to its content; each resize repaints the whole bar.
resizes() { cat "$home"/.korvel/logs/korvel.log* 2>/dev/null | grep -c '"bar surface resized to content"' || true; }
pids=$(tree "$korvel_pid")
resizes0=$(resizes)
declare -A t0 s0
for pid in $pids; do
  t0[$pid]=$(ticks "$pid")
  s0[$pid]=$(thread_switches "$pid")
done
sleep "$window"
resized=$(($(resizes) - resizes0))
threads1=$(thread_switches "$korvel_pid")
declare -A s1
for pid in $pids; do s1[$pid]=$(thread_switches "$pid"); done
hz=$(getconf CLK_TCK)
cpu=0 korvel_sw=0 web_sw=0 counted=0 korvel_cpu=0 web_cpu=0 net_cpu=0
for pid in $pids; do
  [ -d "/proc/$pid" ] || continue
  counted=$((counted + 1))
  used=$(($(ticks "$pid") - t0[$pid]))
  cpu=$((cpu + used))
  sw=$(woken "${s0[$pid]}" "${s1[$pid]}")
  if [ "$pid" = "$korvel_pid" ]; then
    korvel_sw=$sw
    korvel_cpu=$used
  elif is_web "$pid"; then
    web_sw=$((web_sw + sw))
    web_cpu=$((web_cpu + used))
  elif is_network "$pid"; then
    net_cpu=$((net_cpu + used))
  fi
done
echo "korvel idle over ${window} s after ${settle} s ($counted processes, load average $(cut -d' ' -f1 /proc/loadavg))"
awk -v c="$cpu" -v kc="$korvel_cpu" -v wc="$web_cpu" -v nc="$net_cpu" -v hz="$hz" -v w="$window" -v k="$korvel_sw" -v web="$web_sw" -v r="$resized" 'BEGIN {
  printf "cpu: %.3f %% of one core (goal: at most 0.7 %% with both base plugins, 0.1 %% with the clock alone)\n", 100 * c / hz / w
  printf "cpu by process: korvel %.0f ms, web processes %.0f ms, network process %.0f ms, plugins %.0f ms\n", 1000 * kc / hz, 1000 * wc / hz, 1000 * nc / hz, 1000 * (c - kc - wc - nc) / hz
  printf "wake-ups/s: korvel %.1f, web processes %.1f\n", k / w, web / w
  printf "bar window resizes: %d\n", r
}'
# Where korvel's own wake-ups come from, by thread name.
woken_by_name "${s0[$korvel_pid]}" "$threads1" | sort -k2 -rn |
  awk -v w="$window" 'BEGIN { print "korvel wake-ups/s by thread:" }
    $2 > 0 { printf "  %s %.1f\n", $1, $2 / w }'
# Where the CPU time of korvel and of its web processes goes, by thread name.
for pid in $pids; do
  if [ "$pid" = "$korvel_pid" ]; then label=korvel
  elif is_web "$pid"; then label="web process $pid"
  else continue; fi
  total=$(awk -v t="$(($(ticks "$pid") - t0[$pid]))" -v hz="$hz" 'BEGIN { print 1000 * t / hz }')
  cpu_by_name "${s0[$pid]}" "${s1[$pid]}" | sort -k2 -rn |
    awk -v l="$label" -v total="$total" 'BEGIN { printf "%s CPU by thread (ms; %.0f in all, ended threads included):\n", l, total }
      $2 >= 0.5 { printf "  %s %.1f\n", $1, $2 }'
done
