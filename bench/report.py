#!/usr/bin/env python3
"""Prints the benchmark results of bench/run.sh as a comparison table.

Each benchmark is named "<graph>/<operation>/<library|baseline>"; the table
pairs the two sides of each operation. Times are the "min" aggregate over the
repetitions (CPU time of the benchmark thread; for the benchmarks that run
two threads, the wall time they measure themselves). The targets at the end are reported, never enforced.
"""

import json
import sys
from collections import OrderedDict


def load(paths):
    results = OrderedDict()
    for path in paths:
        # A program whose benchmarks the filter left out writes nothing.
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
            name = run["run_name"] if "run_name" in run else run["name"]
            name = name.replace("/real_time", "").replace("/manual_time", "")
            name = name.split("/iterations:")[0]
            parts = name.split("/")
            if len(parts) != 3:
                continue
            group, op, side = parts
            wall = run.get("run_name", run["name"]).endswith(("/real_time", "/manual_time"))
            seconds = (run["real_time"] if wall else run["cpu_time"]) * unit(run["time_unit"])
            entry = results.setdefault((group, op), {})
            entry[side] = {"seconds": seconds, "counters": run}
    return results


def unit(name):
    return {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[name]


def fmt_time(seconds):
    if seconds >= 1e-3:
        return "%.3g ms" % (seconds * 1e3)
    if seconds >= 1e-6:
        return "%.3g us" % (seconds * 1e6)
    return "%.3g ns" % (seconds * 1e9)


def fmt_count(value):
    if value is None:
        return "-"
    if abs(value - round(value)) < 0.005:
        return "{:,}".format(int(round(value)))
    return "%.2f" % value


def allocs(side):
    return side["counters"].get("allocs") if side else None


def table(results):
    rows = [("operation", "library", "baseline", "lib/base", "lib allocs/op", "base allocs/op")]
    for (group, op), sides in results.items():
        lib, base = sides.get("library"), sides.get("baseline")
        ratio = "%.2f" % (lib["seconds"] / base["seconds"]) if lib and base else "-"
        rows.append(("%s/%s" % (group, op), fmt_time(lib["seconds"]) if lib else "-",
                     fmt_time(base["seconds"]) if base else "-", ratio,
                     fmt_count(allocs(lib)), fmt_count(allocs(base))))
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    lines = []
    for n, row in enumerate(rows):
        cells = [row[0].ljust(widths[0])] + [c.rjust(w) for c, w in zip(row[1:], widths[1:])]
        lines.append("| " + " | ".join(cells) + " |")
        if n == 0:
            lines.append("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    return "\n".join(lines)


# The causes of the heap blocks of one library clone, as the clone benchmark
# counts them ("expect_<key>"), with their labels. Every cause but the
# optional strings' own blocks is one the clone target allows.
CLONE_PARTS = [("objects", "data objects"), ("mo_refs", "object references"),
               ("arrays", "arrays"), ("array_buffers", "array buffers"),
               ("long_strings", "long strings"), ("optional_strings", "optional strings"),
               ("binary_buffers", "binary buffers")]


def clone_counters(results, group):
    lib = results.get((group, "clone"), {}).get("library")
    if lib and "expect_objects" in lib["counters"]:
        return lib["counters"]
    return None


def clone_blocks(results):
    lines = []
    for group, op in results:
        c = clone_counters(results, group) if op == "clone" else None
        if c is None:
            continue
        expected = sum(c["expect_" + key] for key, _ in CLONE_PARTS)
        lines.append("%s: measured %s blocks = %s (sum %s)" % (
            group, fmt_count(c["allocs"]),
            " + ".join("%s %s" % (fmt_count(c["expect_" + key]), label)
                       for key, label in CLONE_PARTS),
            fmt_count(expected)))
    return "\n".join(lines)


def targets(results):
    lines = []

    def ratio(group, op):
        sides = results.get((group, op), {})
        if "library" in sides and "baseline" in sides:
            return sides["library"]["seconds"] / sides["baseline"]["seconds"]
        return None

    groups = OrderedDict((g, None) for g, _ in results)
    for group in groups:
        if (group, "clone") not in results:
            continue
        checks = [("is_equal", 1.5), ("diff_none", 1.5), ("clone", 1.5), ("get_size", 2.0)]
        for op, limit in checks:
            r = ratio(group, op)
            if r is not None:
                line = "%-12s %-18s within %.1fx: %s (%.2fx)" % (
                    group, op, limit, "met" if r <= limit else "MISSED", r)
                sides = results[(group, op)]
                calls = [sides[s]["counters"].get("fn_calls") for s in ("library", "baseline")]
                if None not in calls:
                    line += "; accounting calls per walk: library %s, baseline %s" % (
                        fmt_count(calls[0]), fmt_count(calls[1]))
                lines.append(line)
        for op in ("is_equal", "is_equal_partial", "get_size", "diff_none"):
            lib = results.get((group, op), {}).get("library")
            if lib:
                a = allocs(lib)
                lines.append("%-12s %-18s no allocation: %s (%s/op)" % (
                    group, op, "met" if a == 0 else "MISSED", fmt_count(a)))
        c = clone_counters(results, group)
        if c is not None:
            wanted = sum(c["expect_" + key] for key, _ in CLONE_PARTS
                         if key != "optional_strings")
            lines.append("%-12s %-18s one block per object, long string, array, buffer: %s "
                         "(%s measured, %s wanted)" % (
                             group, "clone", "met" if c["allocs"] == wanted else "MISSED",
                             fmt_count(c["allocs"]), fmt_count(wanted)))
    # A lookup of an unknown name, with no library loaded since the last
    # one, against a lookup that finds its type.
    hit = results.get(("runtime", "registry_hit"), {}).get("library")
    miss = results.get(("runtime", "registry_miss"), {}).get("library")
    if hit and miss:
        r = miss["seconds"] / hit["seconds"]
        lines.append("%-12s %-18s within 2.0x of a hit: %s (%.2fx)" % (
            "runtime", "registry_miss", "met" if r <= 2.0 else "MISSED", r))
    return "\n".join(lines)


def main(paths):
    results = load(paths)
    print(table(results))
    blocks = clone_blocks(results)
    if blocks:
        print("\nHeap blocks of one library clone, by cause:")
        print(blocks)
    print("\nTargets (reported, not enforced):")
    print(targets(results))


if __name__ == "__main__":
    main(sys.argv[1:])
