#!/usr/bin/env python3
# The largest shares of one process's memory by what they map: prints the N (default 12) mappings, grouped by file
# (anonymous memory as "[anon]", the heap as "[heap]", each memfd by name), with the most proportional set size,
# their private memory beside it. Used by idle_memory.sh and idle_memory_book.py with MAPPINGS=N to show where each
# process's memory goes; with --anonymous PID, the process's private anonymous memory in KiB. Also the
# smaps_rollup sums, the process tree and the processes' start times the memory and processor benches read.
import collections
import re
import subprocess
import sys

HEADER = re.compile(r"^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$")


def rollup_kib(pid, fields):
    """The sum of the named fields of a process's smaps_rollup, in KiB; 0 for a process gone."""
    total = 0
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.split(":")[0] in fields:
                    total += int(line.split()[1])
    except OSError:
        pass
    return total


def descendants(pid):
    """Every process below `pid`, children before their own children."""
    out = subprocess.run(["pgrep", "-P", str(pid)], capture_output=True, text=True).stdout.split()
    found = []
    for child in map(int, out):
        found.append(child)
        found.extend(descendants(child))
    return found


def started_at(pid):
    """The process's start in clock ticks after boot (field 22 of its stat), which orders the web processes; 0 for a
    process gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return int(f.read().rsplit(")", 1)[1].split()[19])
    except (OSError, IndexError, ValueError):
        return 0


def by_mapping(pid):
    groups = collections.defaultdict(lambda: [0, 0])
    name = "[anon]"
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            header = HEADER.match(line)
            if header:
                name = header.group(1).split(" (deleted)")[0] or "[anon]"
                continue
            key, _, value = line.partition(":")
            if key == "Pss":
                groups[name][0] += int(value.split()[0])
            elif key in ("Private_Clean", "Private_Dirty"):
                groups[name][1] += int(value.split()[0])
    return sorted(groups.items(), key=lambda item: -item[1][0])


# The mappings of no file: the heaps, the stacks, the script heap and drawing (a memfd is shared memory, left out).
ANONYMOUS = re.compile(r"^\[(anon|heap|stack)")


def private_anonymous_kib(pid):
    """The process's own anonymous memory: its private pages in mappings of no file. Unlike the rollup's
    "Anonymous", this leaves out the pages a forked child still shares with its parent."""
    try:
        return sum(private for name, (_, private) in by_mapping(pid) if ANONYMOUS.match(name))
    except OSError:
        return 0


def print_largest(pid, count):
    if count <= 0:
        return
    try:
        groups = by_mapping(pid)
    except OSError:
        return
    for name, (pss, private) in groups[:count]:
        print("      %8.1f MiB %8.1f MiB  %s" % (pss / 1024, private / 1024, name[-72:]))


def main():
    if sys.argv[1] == "--anonymous":
        print(private_anonymous_kib(int(sys.argv[2])))
        return
    print_largest(int(sys.argv[1]), int(sys.argv[2]) if len(sys.argv) > 2 else 12)


if __name__ == "__main__":
    main()
