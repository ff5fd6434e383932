# Shared set-up of the benchmark scripts that open korvel's windows. Source it after
# `set -euo pipefail`: it makes a scratch folder that is removed on exit and, when DISPLAY is
# not set, starts an Xvfb display (with openbox when present) and a private session bus for
# what runs there, all stopped on exit (without the bus, GLib in a program on that display
# would start one of its own for it, which outlives the script). A
# script with more to stop defines bench_before_exit before sourcing this file.
scratch=$(mktemp -d)
bench_exit() {
  if declare -F bench_before_exit >/dev/null; then bench_before_exit || true; fi
  [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "${bus_pid:-}" ] && kill "$bus_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap bench_exit EXIT
if [ -z "${DISPLAY:-}" ]; then
  exec 3>"$scratch/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -n1 "$scratch/display")"
  # The daemon prints its address and process id, then closes the pipe as it forks away.
  { read -r DBUS_SESSION_BUS_ADDRESS && read -r bus_pid; } < <(
    dbus-daemon --session --fork --print-address=1 --print-pid=1)
  export DBUS_SESSION_BUS_ADDRESS
  if command -v openbox >/dev/null; then
    openbox >/dev/null 2>&1 &
    wm_pid=$!
  fi
fi

# The engine variables korvel sets for itself, for the floor programs to run with: always the
# memory pressure monitor off, the collector's one marking thread and no optimising compilers,
# the painting ones when there is no GPU render node.
# shellcheck disable=SC2034
floor_env=(WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR=1 JSC_numberOfGCMarkers=1 JSC_useDFGJIT=0)
if ! compgen -G "/dev/dri/renderD*" >/dev/null; then
  floor_env+=(WEBKIT_SKIA_ENABLE_CPU_RENDERING=1 WEBKIT_DISABLE_COMPOSITING_MODE=1)
fi

# The process and all its descendants.
tree() {
  local pid=$1
  echo "$pid"
  for child in $(pgrep -P "$pid" || true); do tree "$child"; done
}

# Makes a korvel data root in the folder given: the terms accepted (any version up to this date
# counts) and no MCP port, as parallel runs would contend for it. Further arguments name
# plugins to keep switched off.
korvel_home() {
  local home=$1
  shift
  mkdir -p "$home/run" "$home/.korvel" && chmod 700 "$home/run"
  printf '{\n  "schema": 1,\n  "termsVersion": "9999-12-31",\n  "acceptedAt": %s\n}\n' \
    "$(date +%s000)" >"$home/.korvel/legal.json"
  python3 - "$home/.korvel/config.json" "$@" <<'EOF'
import json, sys
config = json.load(open("core/config/testdata/default_config.json"))
config["mcp"]["enabled"] = False
if len(sys.argv) > 2:
    config["pluginsDeactivated"] = sys.argv[2:]
open(sys.argv[1], "w").write(json.dumps(config, indent=2) + "\n")
EOF
}
