#!/usr/bin/env python3
"""Prints the benchmarks of bench/run.sh side by side for the two allocators
of the runtimes: the build's own (mimalloc by default) and the copy of the
core runtime on the system's malloc (run with LD_LIBRARY_PATH naming it).

usage: alloc_report.py DIR_A DIR_B   (each holding the programs' JSON outputs)

Each program records the allocator it ran on in its context ("allocator");
a column is named after it, and a run whose allocator is not the one its
column claims is an error. Times are the "min" aggregates (CPU time); the
last column is the system's time over the other's (above 1: faster than
the system's malloc). The targets at the end are reported, never enforced.
"""

import glob
import json
import os
import sys

from reportlib import fmt_time, markdown_table, runs, seconds, verdict


def load(folder):
    """({name: seconds}, allocator) of the outputs in folder."""
    paths = sorted(glob.glob(os.path.join(folder, "*.json")))
    allocators = set()
    for path in paths:
        try:
            with open(path) as f:
                allocators.add(json.load(f).get("context", {}).get("allocator", "?"))
        except (OSError, ValueError):
            continue
    if len(allocators) != 1:
        sys.exit("alloc_report: %s holds runs of allocators %s" % (folder, sorted(allocators)))
    times = {}
    for name, run in runs(paths):
        wall = run.get("run_name", run["name"]).endswith(("/real_time", "/manual_time"))
        name = name.replace("/real_time", "").replace("/manual_time", "")
        times[name] = seconds(run, "real_time" if wall else "cpu_time")
    return times, allocators.pop()


def main(first, second):
    a, name_a = load(first)
    b, name_b = load(second)
    if name_a == name_b:
        sys.exit("alloc_report: both folders ran on %s" % name_a)
    if name_b != "system":  # the system's column on the right
        a, name_a, b, name_b = b, name_b, a, name_a
    rows = [("benchmark", name_a, name_b, "%s/%s" % (name_b, name_a))]
    for name in a:
        if name in b:
            rows.append((name, fmt_time(a[name]), fmt_time(b[name]), "%.2f" % (b[name] / a[name])))
    print("Allocator of the runtimes (%s against %s):" % (name_a, name_b))
    print(markdown_table(rows))
    print("\nTargets (reported, not enforced):")
    for op in ("clone", "destroy"):
        name = "events/%s/library" % op
        if name in a and name in b:
            r = b[name] / a[name]
            print("%-12s %-18s %s at least 1.5x faster than %s: %s (%.2fx)" % (
                "events", op, name_a, name_b, verdict(r >= 1.5), r))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
