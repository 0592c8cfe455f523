#!/usr/bin/env python3
"""Prints the benchmark results of bench/run.sh as a comparison table.

Each benchmark is named "<graph>/<operation>/<library|baseline>"; the table
pairs the two sides of each operation. Times are the "min" aggregate over the
repetitions (CPU time of the benchmark thread; for the benchmarks that run
two threads, the wall time they measure themselves). The targets at the end are reported, never enforced.
"""

import sys

from reportlib import fmt_int, fmt_time, markdown_table, runs, seconds, verdict


def load(paths):
    results = {}
    for name, run in runs(paths):
        parts = name.replace("/real_time", "").replace("/manual_time", "").split("/")
        if len(parts) != 3:
            continue
        group, op, side = parts
        wall = run.get("run_name", run["name"]).endswith(("/real_time", "/manual_time"))
        entry = results.setdefault((group, op), {})
        entry[side] = {"seconds": seconds(run, "real_time" if wall else "cpu_time"),
                       "counters": run}
    return results


def fmt_count(value):
    if value is None:
        return "-"
    if abs(value - round(value)) < 0.005:
        return fmt_int(value)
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
    return markdown_table(rows)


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

    groups = dict.fromkeys(g for g, _ in results)
    for group in groups:
        if (group, "clone") not in results:
            continue
        checks = [("is_equal", 1.5), ("diff_none", 1.5), ("clone", 1.5), ("get_size", 2.0)]
        for op, limit in checks:
            r = ratio(group, op)
            if r is not None:
                line = "%-12s %-18s within %.1fx: %s (%.2fx)" % (
                    group, op, limit, verdict(r <= limit), r)
                sides = results[(group, op)]
                calls = [sides[s]["counters"].get("fn_calls") for s in ("library", "baseline")]
                if None not in calls:
                    # Both walks charge the same blocks: the counts are equal
                    # unless the baseline's size walk has drifted.
                    line += "; accounting calls per walk: library %s, baseline %s%s" % (
                        fmt_count(calls[0]), fmt_count(calls[1]),
                        "" if calls[0] == calls[1] else " (DIFFER: the comparison is void)")
                lines.append(line)
        for op in ("is_equal", "is_equal_partial", "get_size", "diff_none"):
            lib = results.get((group, op), {}).get("library")
            if lib:
                a = allocs(lib)
                lines.append("%-12s %-18s no allocation: %s (%s/op)" % (
                    group, op, verdict(a == 0), fmt_count(a)))
        c = clone_counters(results, group)
        if c is not None:
            wanted = sum(c["expect_" + key] for key, _ in CLONE_PARTS
                         if key != "optional_strings")
            lines.append("%-12s %-18s one block per object, long string, array, buffer: %s "
                         "(%s measured, %s wanted)" % (
                             group, "clone", verdict(c["allocs"] == wanted),
                             fmt_count(c["allocs"]), fmt_count(wanted)))
    # A lookup of an unknown name, with no library loaded since the last
    # one, against a lookup that finds its type.
    hit = results.get(("runtime", "registry_hit"), {}).get("library")
    miss = results.get(("runtime", "registry_miss"), {}).get("library")
    if hit and miss:
        r = miss["seconds"] / hit["seconds"]
        lines.append("%-12s %-18s within 2.0x of a hit: %s (%.2fx)" % (
            "runtime", "registry_miss", verdict(r <= 2.0), r))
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
