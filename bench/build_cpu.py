#!/usr/bin/env python3
"""Measures the compiler's CPU time per unit of a configured build tree, without ccache.

    python3 bench/build_cpu.py BUILD_DIR [--source DIR] [--every N] [--jobs J] [--top K]
                               [--match REGEX] [--target REGEX] [--flag OLD=NEW ...]

Compiles about one in N units of BUILD_DIR/compile_commands.json (all with --every 1; the
same units for every tree of the same sources) into a scratch folder, J at a time, and prints
the user+system CPU seconds of each compiler run (from wait4, so the other work on the machine
does not count, though a loaded machine still runs each compiler slower), the sum over the
sample and the sum scaled to the whole tree. The tree must have been built once, so that its precompiled header
and generated sources exist; the precompiled header itself is measured as one more unit.
--flag OLD=NEW replaces every compiler argument OLD with NEW (an empty NEW drops it), so that
the flags of an earlier build are measured on today's sources: `--flag=-O1=` measures the test
units at the build type's level, as they were built before they had one of their own.
--target REGEX keeps the units whose object file's path matches (`core_\w+_test\.dir/` for the
core's test binaries), the batches of a unity build among them (named from BUILD_DIR), and
leaves the precompiled header out: so a unity build and a build of one file a unit of the
same targets compare unit for unit.
"""
import argparse
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
import zlib
from concurrent.futures import ThreadPoolExecutor


def strip_outputs(args, scratch, index):
    out = []
    skip = False
    for a in args:
        if skip:
            skip = False
            continue
        if a in ("-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a in ("-MD", "-MMD"):
            continue
        out.append(a)
    i = out.index("-o")
    target = out[i + 1]
    # The precompiled header must land where the compiler looks for it only in the real
    # build; in the scratch folder it keeps its suffix so that GCC writes a .gch.
    suffix = ".gch" if target.endswith(".gch") else ".o"
    out[i + 1] = os.path.join(scratch, f"u{index}{suffix}")
    return out, target


def cpu_of(args, cwd):
    proc = subprocess.Popen(args, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"compile failed: {' '.join(args[:3])}...\n{err[-2000:]}")
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024


def main():
    p = argparse.ArgumentParser()
    p.add_argument("build")
    p.add_argument("--source", default=os.path.join(os.path.dirname(__file__), ".."),
                   help="the source tree of BUILD (the repository by default)")
    p.add_argument("--every", type=int, default=6)
    p.add_argument("--jobs", type=int, default=3)
    p.add_argument("--top", type=int, default=15)
    p.add_argument("--match", default=None)
    p.add_argument("--target", default=None)
    p.add_argument("--flag", action="append", default=[], metavar="OLD=NEW")
    a = p.parse_args()

    flags = [f.split("=", 1) for f in a.flag]
    entries = json.load(open(os.path.join(a.build, "compile_commands.json")))
    # The units of the source tree, named from its root, so that two trees of the same sources
    # (another folder, other flags) draw the same sample; generated sources are left out, and
    # the precompiled header is measured as one more unit.
    source_root = os.path.abspath(a.source) + "/"
    pch = [e for e in entries if e["file"].endswith("cmake_pch.hxx.cxx")]
    build_root = os.path.abspath(a.build) + "/"
    def unity(e):
        return re.search(r"/Unity/unity_\d+_cxx\.cxx$", e["file"]) is not None
    def name_of(e):
        root = build_root if unity(e) else source_root
        return os.path.relpath(e["file"], root)
    def object_of(e):
        args = e["arguments"] if "arguments" in e else shlex.split(e["command"])
        return args[args.index("-o") + 1]
    if a.target:
        entries = [e for e in entries if (e["file"].startswith(source_root) or unity(e))
                   and re.search(a.target, object_of(e))]
        pch = []
    else:
        entries = [e for e in entries if e["file"].startswith(source_root)]
    entries.sort(key=lambda e: e["file"])
    if a.match:
        entries = [e for e in entries if re.search(a.match, e["file"])]
    def picked(e):
        name = name_of(e)
        return zlib.crc32(name.encode()) % a.every == 0
    sample = [e for e in entries if picked(e)] + pch[:1]

    with tempfile.TemporaryDirectory(prefix="korvel-build-cpu-") as scratch:
        def run(item):
            i, e = item
            args = e["arguments"] if "arguments" in e else shlex.split(e["command"])
            args, target = strip_outputs(args, scratch, i)
            for old, new in flags:
                args = [new if x == old else x for x in args if x != old or new]
            cpu, rss = cpu_of(args, e["directory"])
            return cpu, rss, name_of(e)

        with ThreadPoolExecutor(a.jobs) as pool:
            results = list(pool.map(run, enumerate(sample)))

    total = sum(r[0] for r in results)
    results.sort(key=lambda r: -r[0])
    for cpu, rss, name in results[: a.top]:
        print(f"{cpu:7.1f} s  {rss:6.0f} MiB  {name}")
    scale = len(entries) / len(sample)
    print(f"units: {len(sample)} of {len(entries)}; sample CPU {total:.0f} s; "
          f"whole tree about {total * scale:.0f} s")


if __name__ == "__main__":
    sys.exit(main())
