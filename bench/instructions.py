#!/usr/bin/env python3
"""Instruction counts of one call of every benchmarked operation, from the
callgrind dumps that the benchmark programs write in --instructions mode.

Each program runs with --instructions under callgrind and writes its JSON
results next to its dumps (PROGRAM.json, PROGRAM.<pid>.<k>). Dump k is named
"bench <k> iterations <n>" and holds the instructions of the n measured parts
of the k-th benchmark run, which is the k-th run of the JSON. Each benchmark
runs twice and the second, warm run counts; the table shows
the count per call for the library and the baseline. Instruction counts do
not depend on the load of the machine, so they are the figure to compare
across changes:

  instructions.py DUMP_DIR [--save FILE] [--compare FILE]

--save writes the counts as JSON; --compare adds the change of each library
count against a saved file.
"""

import argparse
import glob
import json
import re
from collections import OrderedDict

DESC = re.compile(r"^desc: Trigger: Client Request: bench (\d+) iterations (\d+)$")


def load(directory):
    counts = OrderedDict()
    for results in sorted(glob.glob(directory + "/*.json")):
        program = results[: -len(".json")]
        with open(results) as f:
            runs = json.load(f)["benchmarks"]
        names = [run["run_name"].split("/iterations:")[0] for run in runs
                 if run.get("run_type") != "aggregate"]
        for path in glob.glob(program + ".*"):
            if path.endswith(".json"):
                continue
            index = iterations = total = None
            with open(path, errors="replace") as f:
                for line in f:
                    m = DESC.match(line.strip())
                    if m:
                        index, iterations = int(m.group(1)), int(m.group(2))
                    elif line.startswith(("summary:", "totals:")) and total is None:
                        total = int(line.split()[1])
            # A benchmark runs twice; the later dump (the warm run) is kept.
            if index is not None and index < len(names) and iterations and total is not None:
                name = names[index]
                if name not in counts or counts[name][0] < index:
                    counts[name] = (index, total / iterations)
    ordered = sorted(counts.items(), key=lambda item: (order_key(item[0]), item[1][0]))
    return OrderedDict((name, value) for name, (_, value) in ordered)


GRAPHS = ["vm_config", "host_config", "events", "runtime", "deep_chain"]


def order_key(name):
    # "graph/..." for the programs with a baseline, "program/graph/..." for
    # the others: grouped by program, then by graph.
    steps = name.split("/")
    if steps[0] in GRAPHS:
        return ("", GRAPHS.index(steps[0]))
    graph = steps[1] if len(steps) > 1 else ""
    return (steps[0], GRAPHS.index(graph) if graph in GRAPHS else len(GRAPHS))


# The bound of library / baseline for the operations that have one: the
# graph operations within 1.2x of the hand-written structs, the difference
# of a deep chain within 2x.
TARGETS = {
    "is_equal": 1.2, "is_equal_partial": 1.2, "diff_none": 1.2, "diff_deep_leaf": 1.2,
    "diff_1pct": 1.2, "get_size": 1.2,
}


def target(op):
    graph, _, name = op.partition("/")
    if graph == "deep_chain" and name.startswith("diff_"):
        return 2.0
    return TARGETS.get(name) if graph in ("vm_config", "host_config", "events") else None


def accounting_calls(directory):
    """The accounting calls of one size walk ("fn_calls"), by operation and side."""
    calls = OrderedDict()
    for results in sorted(glob.glob(directory + "/*.json")):
        with open(results) as f:
            for run in json.load(f)["benchmarks"]:
                if "fn_calls" in run:
                    op, _, side = run["run_name"].split("/iterations:")[0].rpartition("/")
                    calls.setdefault(op, {})[side] = run["fn_calls"]
    return calls


def fmt(value):
    return "-" if value is None else "{:,}".format(int(round(value)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("directory")
    parser.add_argument("--save")
    parser.add_argument("--compare")
    args = parser.parse_args()
    counts = load(args.directory)
    if args.save:
        with open(args.save, "w") as f:
            json.dump(counts, f, indent=1)
    before = {}
    if args.compare:
        with open(args.compare) as f:
            before = json.load(f)
    ops = OrderedDict()
    for name, value in counts.items():
        # "graph/op/library" and "graph/op/baseline" pair up; a benchmark of
        # the library with no hand-written counterpart (the codec's, the
        # report's, the patch's) is a row of its own, library only.
        op, _, side = name.rpartition("/")
        if side not in ("library", "baseline"):
            op, side = name, "library"
        ops.setdefault(op, {})[side] = value
    header = "| operation | library instr/call | baseline instr/call | lib/base | target |"
    rule = "|---|---:|---:|---:|---|"
    if before:
        header += " library before | change |"
        rule += "---:|---:|"
    print("\nInstructions per call (callgrind):\n")
    print(header)
    print(rule)
    for op, sides in ops.items():
        lib, base = sides.get("library"), sides.get("baseline")
        ratio = "%.2f" % (lib / base) if lib and base else "-"
        bound = target(op)
        verdict = "-"
        if bound is not None and lib and base:
            verdict = "%s %.1f: %s" % ("\u2264", bound, "met" if lib / base <= bound else "over")
        row = "| %s | %s | %s | %s | %s |" % (op, fmt(lib), fmt(base), ratio, verdict)
        if before:
            old = before.get(op + "/library", before.get(op))
            change = "%+.1f %%" % (100.0 * (lib - old) / old) if lib and old else "-"
            row += " %s | %s |" % (fmt(old), change)
        print(row)
    # Both size walks charge the same blocks; a difference voids the comparison.
    calls = accounting_calls(args.directory)
    if calls:
        print()
    for op, sides in sorted(calls.items(), key=lambda item: order_key(item[0])):
        lib, base = sides.get("library"), sides.get("baseline")
        print("%s: accounting calls per walk, library %s, baseline %s: %s" % (
            op, fmt(lib), fmt(base), "equal" if lib == base else "DIFFER"))
    floor_rows(counts)


# The codec's decode against its floor: the parser's bare walk of the same
# text plus a deep clone of the same graph (building it). The bound applies
# to the graphs the decoder is tuned on.
DECODE_TARGETS = {"vm_config": 1.3, "events": 1.3}


def floor_rows(counts):
    rows = []
    for graph in GRAPHS:
        base = "json/%s/" % graph
        decode = counts.get(base + "decode/compact")
        parse = counts.get(base + "parse/compact")
        clone = counts.get(base + "clone/compact")
        if not (decode and parse and clone):
            continue
        ratio = decode / (parse + clone)
        bound = DECODE_TARGETS.get(graph)
        verdict = "-" if bound is None else "%s %.1f: %s" % (
            "\u2264", bound, "met" if ratio <= bound else "over")
        rows.append("| %s/decode vs traversal+clone | %s | %s | %.2f | %s |" % (
            graph, fmt(decode), fmt(parse + clone), ratio, verdict))
    if rows:
        print("\nDecode against its floor (the parser's bare walk + a deep clone):\n")
        print("| operation | decode instr/call | traversal+clone instr/call | ratio | target |")
        print("|---|---:|---:|---:|---|")
        for row in rows:
            print(row)


if __name__ == "__main__":
    main()
