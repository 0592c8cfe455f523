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

import json
import sys
from collections import OrderedDict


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
            if len(parts) != 4 or parts[0] != "patch":
                continue
            _, graph, op, case = parts
            seconds = run["cpu_time"] * {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[
                run["time_unit"]]
            results.setdefault(graph, OrderedDict())[(op, case)] = {"seconds": seconds,
                                                                   "run": run}
    return results


def fmt_time(seconds):
    if seconds >= 1e-3:
        return "%.3g ms" % (seconds * 1e3)
    if seconds >= 1e-6:
        return "%.3g us" % (seconds * 1e6)
    return "%.3g ns" % (seconds * 1e9)


def main(paths):
    results = load(paths)
    if not results:
        return
    rows = [("graph", "case", "operation", "time", "patch bytes", "operations", "allocs/op")]
    for graph, ops in results.items():
        for (op, case), r in ops.items():
            run = r["run"]
            rows.append((graph, case, op, fmt_time(r["seconds"]),
                         "{:,}".format(int(run.get("patch_bytes", 0))),
                         "{:,}".format(int(run.get("operations", 0))),
                         "{:,}".format(int(round(run.get("allocs", 0))))))
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    print("\nJSON Patch applied to the graphs:")
    for n, row in enumerate(rows):
        cells = [c.ljust(w) for c, w in zip(row[:3], widths[:3])] + [
            c.rjust(w) for c, w in zip(row[3:], widths[3:])]
        print("| " + " | ".join(cells) + " |")
        if n == 0:
            print("|" + "|".join("-" * (w + 2) for w in widths) + "|")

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
            verdict = ""
            if ("decode", case) in t and t[("decode", case)] > 0:
                verdict = "met" if apply / t[("decode", case)] <= 2.0 else "MISSED"
            print("%-12s %-5s apply: %s  %s" % (graph, case, ", ".join(parts), verdict))


if __name__ == "__main__":
    main(sys.argv[1:])
