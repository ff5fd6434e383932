#!/usr/bin/env bash
# The layer check on a small tree: an allowed tree passes quietly; a back-include, a test
# including another test's folder and a cycle are each reported, and a cycle that the table
# allows is not.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work"/scripts "$work"/core/low "$work"/core/high "$work"/tests/support \
         "$work"/app/a "$work"/app/b
cat > "$work/scripts/layers" <<'TABLE'
core/low:
core/high: core/low  # a comment
app/a: app/b
app/b: app/a
allow cycle: app/a app/b
TABLE
echo '#include "core/low/own.hpp"' > "$work/core/low/x.cpp"
printf '#include "core/high/own.hpp"\n#include "tests/support/t.hpp"\n' > "$work/core/low/x_test.cpp"
echo '#include "core/low/x.hpp"' > "$work/core/high/y.hpp"
echo '#include "app/b/z.hpp"' > "$work/app/a/z.cpp"
echo '#include "app/a/z.hpp"' > "$work/app/b/z.cpp"
check() {
  status=0
  got=$(bash "$root/scripts/check-layers" "$work" 2>/dev/null) || status=$?
  if [ "$status" -ne "$1" ] || [ "$got" != "$2" ]; then
    echo "expected status $1 and:"; echo "$2"
    echo "got status $status and:"; echo "$got"
    exit 1
  fi
}
check 1 "core/low/x_test.cpp:1: core/low -> core/high"
rm "$work/core/low/x_test.cpp"
check 0 ""
printf '// the back-include\n#include "core/high/y.hpp"\n' > "$work/core/low/x.hpp"
check 1 $'core/low/x.hpp:2: core/low -> core/high\ncycle: core/high -> core/low -> core/high'
