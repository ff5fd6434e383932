#!/usr/bin/env python3
"""Resident memory of a group of processes with each physical page counted once.

   bench/tree_pages.py PID...          prints the size in KiB
   bench/tree_pages.py --each PID...   also one line per process: its name, its resident
                                       KiB and the KiB that no other process of the group maps

A page that several of the processes map (a shared library, shared memory between a UI
process and its web process) counts once, and pages of unrelated processes count not at all,
so the figure does not shift with whatever else runs on the machine the way the
proportional set size does. Reads /proc/PID/pagemap, which gives page frame numbers to root
only; run it as root. Only mappings with resident pages (from smaps) are read.
"""
import os
import re
import struct
import sys

PAGE = os.sysconf("SC_PAGE_SIZE")
PRESENT = 1 << 63
PFN_MASK = (1 << 55) - 1
HEADER = re.compile(r"^([0-9a-f]+)-([0-9a-f]+) ")


def resident_ranges(pid):
    """(start, end) of each mapping of `pid` that has resident pages."""
    ranges, current = [], None
    with open(f"/proc/{pid}/smaps") as smaps:
        for line in smaps:
            header = HEADER.match(line)
            if header:
                current = (int(header.group(1), 16), int(header.group(2), 16))
            elif line.startswith("Rss:") and current and int(line.split()[1]) > 0:
                ranges.append(current)
    return ranges


def frames(pid):
    seen = set()
    with open(f"/proc/{pid}/pagemap", "rb") as pagemap:
        for start, end in resident_ranges(pid):
            pagemap.seek(start // PAGE * 8)
            data = pagemap.read((end - start) // PAGE * 8)
            for (entry,) in struct.iter_unpack("<Q", data):
                if entry & PRESENT and entry & PFN_MASK:
                    seen.add(entry & PFN_MASK)
    return seen


def main():
    args = sys.argv[1:]
    each = bool(args) and args[0] == "--each"
    if each:
        args = args[1:]
    per_process = {}
    for pid in args:
        try:
            per_process[pid] = frames(pid)
        except (FileNotFoundError, ProcessLookupError, PermissionError):
            pass  # the process ended while it was read
    seen = set().union(*per_process.values()) if per_process else set()
    if not seen and os.geteuid() != 0:
        sys.exit("page frame numbers need root")
    if each:
        owners = {}
        for pages in per_process.values():
            for frame in pages:
                owners[frame] = owners.get(frame, 0) + 1
        for pid, pages in per_process.items():
            try:
                name = open(f"/proc/{pid}/comm").read().strip()
            except OSError:
                name = "?"
            own = sum(1 for frame in pages if owners[frame] == 1)
            print(f"{pid:>8} {name:16} {len(pages) * PAGE // 1024:>8} KiB {own * PAGE // 1024:>8} KiB own")
    print(len(seen) * PAGE // 1024)


main()
