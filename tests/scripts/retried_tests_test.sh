#!/usr/bin/env bash
# The retry report of scripts/test on a real ctest run: a small project whose tests fail
# once (by status or by a crash) and pass on their rerun, pass, or always fail. Only the
# ones that needed the rerun are reported.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(retries NONE)
enable_testing()
# Fails the first run in the way given, passes every later one.
function(fails_once name how)
  add_test(NAME ${name} COMMAND sh -c "if [ -e ${name}.ran ]; then exit 0; fi; touch ${name}.ran; ${how}")
endfunction()
fails_once(Suite.FailsOnce "echo first run; exit 1")
fails_once(Suite.CrashesOnce "kill -SEGV $$")
add_test(NAME Suite.Passes COMMAND true)
add_test(NAME Suite.AlwaysFails COMMAND false)
CMAKE

cmake -S "$work" -B "$work/build" >/dev/null
status=0
ctest --test-dir "$work/build" --output-on-failure -j2 --repeat until-pass:2 >"$work/out" 2>&1 ||
  status=$?
got=$(bash "$root/scripts/retried-tests" <"$work/out" | sort)
want=$'Suite.CrashesOnce\nSuite.FailsOnce'
if [ "$status" -eq 0 ] || [ "$got" != "$want" ]; then
  echo "ctest status $status (the always failing test must fail the run)"
  echo "reported:"; echo "$got"
  echo "expected:"; echo "$want"
  echo "ctest said:"; sed "s/^/| /" "$work/out"  # not read as result lines of the outer run
  exit 1
fi
