#!/usr/bin/env python3
"""Prints the JSON codec's benchmarks (bench_json) of bench/run.sh as a table.

Each benchmark is named "json/<graph>/<operation>/compact", operation being
encode, decode, clone (_Clone of the graph) or parse (the parser's own walk
of the same text, building nothing). Times are the "min" aggregate over the
repetitions (CPU time). MB/s is the text's size over the time, for every
operation (for clone, the size of the text the graph encodes to). The
targets at the end are reported, never enforced.
"""

import json
import sys
from collections import OrderedDict

OPS = ("encode", "decode", "clone", "parse")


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
            if len(parts) != 4 or parts[0] != "json":
                continue
            _, graph, op, form = parts
            seconds = run["cpu_time"] * {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[
                run["time_unit"]]
            results.setdefault(graph, {})[op] = {"seconds": seconds, "run": run}
    return results


def fmt_time(seconds):
    if seconds >= 1e-3:
        return "%.3g ms" % (seconds * 1e3)
    return "%.3g us" % (seconds * 1e6)


def main(paths):
    results = load(paths)
    if not results:
        return
    rows = [("graph", "operation", "time", "bytes", "MB/s", "ns/object", "allocs/op")]
    for graph, ops in results.items():
        for op in OPS:
            r = ops.get(op)
            if r is None:
                continue
            run = r["run"]
            size = run.get("text_bytes", 0)
            objects = run.get("objects", 0)
            rows.append((graph, op, fmt_time(r["seconds"]), "{:,}".format(int(size)),
                         "%.0f" % (size / r["seconds"] / 1e6),
                         "%.0f" % (r["seconds"] * 1e9 / objects) if objects else "-",
                         "{:,}".format(int(round(run.get("allocs", 0))))))
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    print("\nJSON codec, compact form (objects: data objects, references and arrays "
          "of the graph):")
    for n, row in enumerate(rows):
        cells = [row[0].ljust(widths[0]), row[1].ljust(widths[1])] + [
            c.rjust(w) for c, w in zip(row[2:], widths[2:])]
        print("| " + " | ".join(cells) + " |")
        if n == 0:
            print("|" + "|".join("-" * (w + 2) for w in widths) + "|")

    print("\nJSON targets (reported, not enforced):")
    for graph, ops in results.items():
        if not all(op in ops for op in OPS):
            continue
        t = {op: ops[op]["seconds"] for op in OPS}
        size = ops["encode"]["run"].get("text_bytes", 0)
        decode = t["decode"] / (t["clone"] + t["parse"])
        encode = t["encode"] / t["clone"]
        print("%-12s decode within 2.0x of clone + bare parse: %s (%.2fx)" % (
            graph, "met" if decode <= 2.0 else "MISSED", decode))
        print("%-12s encode within 2.0x of clone: %s (%.2fx)" % (
            graph, "met" if encode <= 2.0 else "MISSED", encode))
        print("%-12s decode at 300 MB/s or more: %s (%.0f MB/s); encode at 1,000 MB/s or more: "
              "%s (%.0f MB/s)" % (
                  graph, "met" if size / t["decode"] >= 300e6 else "MISSED", size / t["decode"] / 1e6,
                  "met" if size / t["encode"] >= 1000e6 else "MISSED", size / t["encode"] / 1e6))


if __name__ == "__main__":
    main(sys.argv[1:])
