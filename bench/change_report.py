#!/usr/bin/env python3
"""Prints the change library's benchmarks (bench_change) of bench/run.sh as a table.

Each benchmark is named "change/<graph>/<operation>/<state>", operation
being diff_properties, report_position, report_key or patch_key, state none
(an equal copy) or 1pct (every hundredth leaf that is not a key changed).
Times are the "min" aggregate over the repetitions (CPU time). The targets
at the end are reported, never enforced.
"""

import json
import sys
from collections import OrderedDict

OPS = ("diff_properties", "report_position", "report_key", "patch_key")
STATES = ("none", "1pct")


def load(paths):
    results = OrderedDict()
    for path in paths:
        try:
            with open(path) as f:
                data = json.load(f)
        except (OSError, ValueError):
            continue
        runs = data["benchmarks"]
        has_min = any(r.get("aggregate_name") == "min" for r in runs)
        for run in runs:
            if has_min and run.get("aggregate_name") != "min":
                continue
            if not has_min and run.get("run_type") == "aggregate":
                continue
            name = run.get("run_name", run["name"]).split("/iterations:")[0]
            parts = name.split("/")
            if len(parts) != 4 or parts[0] != "change":
                continue
            _, graph, op, state = parts
            seconds = run["cpu_time"] * {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[
                run["time_unit"]]
            results.setdefault(graph, {})[(op, state)] = {"seconds": seconds, "run": run}
    return results


def fmt_time(seconds):
    if seconds >= 1e-3:
        return "%.3g ms" % (seconds * 1e3)
    return "%.3g us" % (seconds * 1e6)


def main(paths):
    results = load(paths)
    if not results:
        return
    rows = [("graph", "operation", "changed", "time", "vs diff", "allocs/op")]
    for graph, ops in results.items():
        for state in STATES:
            base = ops.get(("diff_properties", state))
            for op in OPS:
                r = ops.get((op, state))
                if r is None:
                    continue
                rows.append((graph, op, "nothing" if state == "none" else "1% of leaves",
                             fmt_time(r["seconds"]),
                             "%.2fx" % (r["seconds"] / base["seconds"]) if base else "-",
                             "{:,}".format(int(round(r["run"].get("allocs", 0))))))
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    print("\nChange reports and patches (1%: every hundredth leaf that is not a key):")
    for n, row in enumerate(rows):
        cells = [c.ljust(w) for c, w in zip(row[:3], widths[:3])] + [
            c.rjust(w) for c, w in zip(row[3:], widths[3:])]
        print("| " + " | ".join(cells) + " |")
        if n == 0:
            print("|" + "|".join("-" * (w + 2) for w in widths) + "|")

    print("\nChange targets (reported, not enforced):")
    for graph, ops in results.items():
        def ratio(a, b):
            if a not in ops or b not in ops:
                return None
            return ops[a]["seconds"] / ops[b]["seconds"]

        for state, limit in (("none", 1.5), ("1pct", 3.0)):
            r = ratio(("report_position", state), ("diff_properties", state))
            if r is not None:
                print("%-12s report by position within %.1fx of _DiffProperties, %s: %s (%.2fx)" % (
                    graph, limit, "nothing changed" if state == "none" else "1% changed",
                    "met" if r <= limit else "MISSED", r))
        for state in STATES:
            r = ratio(("report_key", state), ("report_position", state))
            if r is not None:
                print("%-12s report by key within 2.0x of by position, %s: %s (%.2fx)" % (
                    graph, "nothing changed" if state == "none" else "1% changed",
                    "met" if r <= 2.0 else "MISSED", r))


if __name__ == "__main__":
    main(sys.argv[1:])
