#!/usr/bin/env bash
# tools/call latency and throughput of korvel's MCP endpoint over real HTTP, against a minimal
# server on the official SDK's streamable HTTP server transport with korvel's declarations and
# recorded answers (bench/mcp_endpoint_bench.mjs says how). korvel runs on a scratch data root
# under a virtual display. A third server, bench/mcp_replay_server.cpp, gives the bound of what
# any server reaches with the SDK client.
#   bash bench/mcp_endpoint.sh [build-dir] [rounds] [calls-per-turn]
# KORVEL_BIN names another korvel binary to measure (an earlier build, to compare).
set -euo pipefail
build=${1:-build}
rounds=${2:-3}
calls=${3:-1600}
src=$(cd "$(dirname "$0")/.." && pwd)
korvel=$(realpath "${KORVEL_BIN:-$build/app/korvel}")
cd "$src"
# shellcheck source=bench/lib.sh
source bench/lib.sh
home="$scratch/home"
korvel_home "$home"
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
grep -qs '"message":"MCP server listening' "$home"/.korvel/logs/korvel.log.* ||
  { echo "korvel's MCP endpoint did not start" >&2; exit 1; }
# The client's schema checker names every integer format it does not know; that is noise here.
node bench/mcp_endpoint_bench.mjs "$(realpath "$build/bench/mcp_replay_server")" "$port" "$korvel_pid" "$rounds" "$calls" 2> >(grep -v "^unknown format" >&2)
