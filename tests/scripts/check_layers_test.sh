#!/usr/bin/env bash
# The layer check on a small tree: an allowed tree passes quietly; a back-include, a test
# including another test's folder and a cycle are each reported, and a cycle that the table
# allows is not. A subfolder counts with its parent unless it has a row of its own; the
# frontend's imports are checked as the includes are; a row for a missing folder is reported.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work"/scripts "$work"/core/low "$work"/core/high/deep "$work"/core/high/own \
         "$work"/tests/support "$work"/app/a "$work"/app/b "$work"/shell/src/bridge \
         "$work"/shell/src/preview "$work"/shell/src/testing
cat > "$work/scripts/layers" <<'TABLE'
core/low:
core/high: core/low  # a comment
core/high/own: core/high
app/a: app/b
app/b: app/a
allow cycle: app/a app/b
shell/src/bridge:
shell/src/preview: shell/src/bridge
shell/src/testing: shell/src/bridge
TABLE
echo '#include "core/low/own.hpp"' > "$work/core/low/x.cpp"
printf '#include "core/high/own.hpp"\n#include "tests/support/t.hpp"\n' > "$work/core/low/x_test.cpp"
echo '#include "core/low/x.hpp"' > "$work/core/high/y.hpp"
echo '#include "app/b/z.hpp"' > "$work/app/a/z.cpp"
echo '#include "app/a/z.hpp"' > "$work/app/b/z.cpp"
# A subfolder's file counts with its parent; one with a row of its own keeps to that row.
echo '#include "core/low/x.hpp"' > "$work/core/high/deep/d.cpp"
echo '#include "core/high/deep/d.hpp"' > "$work/core/high/own/o.cpp"
# Frontend imports: a folder's index, a multi-line import, a package and a file outside
# shell/src; a test may import shell/src/testing.
cat > "$work/shell/src/preview/fixture.ts" <<'TS'
import { call } from '../bridge';
import {
  listen,
} from '../bridge/events';
import { useState } from 'react';
import table from '../../../resources/table.json';
TS
printf "import { page } from '../testing/page';\nimport { call } from './index';\n" \
  > "$work/shell/src/bridge/index.test.ts"
echo "export const call = 1;" > "$work/shell/src/bridge/index.ts"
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
rm "$work/core/low/x.hpp"
check 0 ""
# The bridge loads the preview: a dynamic import, and a type-only import, each count.
printf "const load = () =>\n  import('../preview/fixture');\nimport type { F } from '../preview';\n" \
  > "$work/shell/src/bridge/load.ts"
check 1 $'shell/src/bridge/load.ts:2: shell/src/bridge -> shell/src/preview
shell/src/bridge/load.ts:3: shell/src/bridge -> shell/src/preview
cycle: shell/src/bridge -> shell/src/preview -> shell/src/bridge'
rm "$work/shell/src/bridge/load.ts"
# A subfolder without a row of its own reaching up past its parent's row.
echo '#include "app/a/z.hpp"' > "$work/core/high/deep/e.cpp"
check 1 "core/high/deep/e.cpp:1: core/high -> app/a"
rm "$work/core/high/deep/e.cpp"
# A subfolder with a row of its own keeps to that row, not to its parent's.
echo '#include "core/low/x.hpp"' > "$work/core/high/own/p.cpp"
check 1 "core/high/own/p.cpp:1: core/high/own -> core/low"
rm "$work/core/high/own/p.cpp"
echo 'core/gone: core/low' >> "$work/scripts/layers"
check 1 "scripts/layers:10: no folder core/gone"
