#!/usr/bin/env python3
"""Prints the JSON codec's benchmarks (bench_json) of bench/run.sh as a table.

Each benchmark is named "json/<graph>/<operation>/compact", operation being
encode, decode, clone (_Clone of the graph) or parse (the parser's own walk
of the same text, building nothing). Times are the "min" aggregate over the
repetitions (CPU time). MB/s is the text's size over the time, for every
operation (for clone, the size of the text the graph encodes to). The
targets at the end are reported, never enforced.
"""

import sys

from reportlib import by_graph, fmt_int, fmt_time, markdown_table, verdict

OPS = ("encode", "decode", "clone", "parse")


def main(paths):
    results = by_graph(paths, "json", with_variant=False)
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
            rows.append((graph, op, fmt_time(r["seconds"], "us"), "{:,}".format(int(size)),
                         "%.0f" % (size / r["seconds"] / 1e6),
                         "%.0f" % (r["seconds"] * 1e9 / objects) if objects else "-",
                         fmt_int(run.get("allocs", 0))))
    print("\nJSON codec, compact form (objects: data objects, references and arrays "
          "of the graph):")
    print(markdown_table(rows, left=2))

    print("\nJSON targets (reported, not enforced):")
    for graph, ops in results.items():
        if not all(op in ops for op in OPS):
            continue
        t = {op: ops[op]["seconds"] for op in OPS}
        size = ops["encode"]["run"].get("text_bytes", 0)
        decode = t["decode"] / (t["clone"] + t["parse"])
        encode = t["encode"] / t["clone"]
        print("%-12s decode within 2.0x of clone + bare parse: %s (%.2fx)" % (
            graph, verdict(decode <= 2.0), decode))
        print("%-12s encode within 2.0x of clone: %s (%.2fx)" % (
            graph, verdict(encode <= 2.0), encode))
        print("%-12s decode at 300 MB/s or more: %s (%.0f MB/s); encode at 1,000 MB/s or more: "
              "%s (%.0f MB/s)" % (
                  graph, verdict(size / t["decode"] >= 300e6), size / t["decode"] / 1e6,
                  verdict(size / t["encode"] >= 1000e6), size / t["encode"] / 1e6))


if __name__ == "__main__":
    main(sys.argv[1:])
