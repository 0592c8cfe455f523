#!/usr/bin/env python3
"""Prints the patch benchmarks (bench_patch) of bench/run.sh as a table.

Each benchmark is named "patch/<graph>/<operation>/<case>": operation apply
(ApplyPatch on a clone of the graph), parse (the patch document read into a
tree, nothing of the model built) or decode (the same read, then every
operation's value decoded by the codec against the declared type of its
place: the decode of the patch, the baseline of the target); case none (the empty patch), 1pct (1% of the
leaves changed, an operation per difference) or whole (the root replaced).
Times are the "min" aggregate over the repetitions (CPU time). The targets
at the end are reported, never enforced.
"""

import sys

from reportlib import by_graph, fmt_int, fmt_time, markdown_table, verdict


def main(paths):
    results = by_graph(paths, "patch")
    if not results:
        return
    rows = [("graph", "case", "operation", "time", "patch bytes", "operations", "allocs/op")]
    for graph, ops in results.items():
        for (op, case), r in ops.items():
            run = r["run"]
            rows.append((graph, case, op, fmt_time(r["seconds"]),
                         "{:,}".format(int(run.get("patch_bytes", 0))),
                         "{:,}".format(int(run.get("operations", 0))),
                         fmt_int(run.get("allocs", 0))))
    print("\nJSON Patch applied to the graphs:")
    print(markdown_table(rows, left=3))

    print("\nApplication against reading the patch (the target: within 2.0x of the decode;"
          " reported, not enforced):")
    for graph, ops in results.items():
        t = {key: r["seconds"] for key, r in ops.items()}
        for case in ("none", "1pct", "whole"):
            if ("apply", case) not in t:
                continue
            apply = t[("apply", case)]
            parts = []
            for against in ("parse", "decode"):
                if (against, case) in t and t[(against, case)] > 0:
                    parts.append("%.2fx the bare %s" % (apply / t[(against, case)], against)
                                 if against == "parse" else
                                 "%.2fx the decode" % (apply / t[(against, case)]))
            outcome = ""
            if ("decode", case) in t and t[("decode", case)] > 0:
                outcome = verdict(apply / t[("decode", case)] <= 2.0)
            print("%-12s %-5s apply: %s  %s" % (graph, case, ", ".join(parts), outcome))


if __name__ == "__main__":
    main(sys.argv[1:])
