#!/usr/bin/env bash
# The real bar's bar_screenshot over MCP: korvel under a virtual display with only the clock
# plugin, one SDK client session timing alternating shots at scale 1 and 4. Set the figures
# beside mcp_bar_tools_bench's, which measures what the MCP path alone costs per shot.
#   bash bench/mcp_screenshot.sh [build-dir] [calls]
set -euo pipefail
build=${1:-build}
calls=${2:-40}
src=$(cd "$(dirname "$0")/.." && pwd)
korvel=$(realpath "$build/app/korvel")
cd "$src"
# shellcheck source=bench/lib.sh
source bench/lib.sh
home="$scratch/home"
korvel_home "$home" system
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 - "$home/.korvel/config.json" "$port" <<'PY'
import json, sys
config = json.load(open(sys.argv[1]))
config["mcp"] = {"enabled": True, "port": int(sys.argv[2])}
open(sys.argv[1], "w").write(json.dumps(config, indent=2) + "\n")
PY
bench_before_exit() { kill -TERM "$korvel_pid" 2>/dev/null && wait "$korvel_pid" || true; }
env -i HOME="$home" PATH=/usr/bin:/bin DISPLAY="$DISPLAY" XDG_RUNTIME_DIR="$home/run" \
  XDG_CONFIG_HOME="$home/.config" DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-bus" \
  KORVEL_UV="$src/tests/uv-standin/uv" "$korvel" >/dev/null 2>"$home/stderr" &
korvel_pid=$!
for _ in $(seq 1 1200); do
  grep -qs '"message":"surface ready","surface":"bar"' "$home"/.korvel/logs/korvel.log.* && break
  sleep 0.05
done
# The clock's tile shows once its plugin runs.
for _ in $(seq 1 600); do
  grep -qs '"plugin":"clock"' "$home"/.korvel/logs/korvel.log.* && break
  sleep 0.1
done
sleep 2
node bench/mcp_screenshot_timing.mjs "$port" "$calls"
