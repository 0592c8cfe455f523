#!/usr/bin/env python3
"""Prints the change library's benchmarks (bench_change) of bench/run.sh as a table.

Each benchmark is named "change/<graph>/<operation>/<state>", operation
being diff_properties, report_position, report_key or patch_key, state none
(an equal copy) or 1pct (every hundredth leaf that is not a key changed).
Times are the "min" aggregate over the repetitions (CPU time). The targets
at the end are reported, never enforced.
"""

import sys

from reportlib import by_graph, fmt_int, fmt_time, markdown_table, verdict

OPS = ("diff_properties", "report_position", "report_key", "patch_key")
STATES = ("none", "1pct")


def main(paths):
    results = by_graph(paths, "change")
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
                             fmt_time(r["seconds"], "us"),
                             "%.2fx" % (r["seconds"] / base["seconds"]) if base else "-",
                             fmt_int(r["run"].get("allocs", 0))))
    print("\nChange reports and patches (1%: every hundredth leaf that is not a key):")
    print(markdown_table(rows, left=3))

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
                    verdict(r <= limit), r))
        for state in STATES:
            r = ratio(("report_key", state), ("report_position", state))
            if r is not None:
                print("%-12s report by key within 2.0x of by position, %s: %s (%.2fx)" % (
                    graph, "nothing changed" if state == "none" else "1% changed",
                    verdict(r <= 2.0), r))


if __name__ == "__main__":
    main(sys.argv[1:])
