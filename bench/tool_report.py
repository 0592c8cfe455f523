#!/usr/bin/env python3
"""Prints the kel command's benchmark (bench_tool) of bench/run.sh.

Each benchmark is named "tool/<documents>/<operation>/<how>": kel_diff (the
whole `kel diff A B --key kel.event.Event=key` command, run as a process on
two files, its output to /dev/null), decode_both (the two documents decoded
in-process) and decode_report (decoded and the keyed report made,
in-process). Times are CPU times, the "min" aggregate over the
repetitions: the command's is its process's (the benchmark's manual time),
with its wall time beside it. The target at the end is reported, never
enforced.
"""

import sys

from reportlib import fmt_int, markdown_table, runs, seconds, verdict
from reportlib import fmt_time as fmt_short_time

OPERATIONS = (("decode_both", "decode both documents, in-process"),
              ("decode_report", "decode both and make the keyed report, in-process"),
              ("kel_diff", "kel diff, the whole command as a process"))


def fmt_time(value):
    """value seconds in s from one second up, in ms, us or ns below."""
    return "%.3g s" % value if value >= 1 else fmt_short_time(value)


def cpu_seconds(op, run):
    """The CPU time of a run: the command's process's is its manual time."""
    return seconds(run, "real_time" if op == "kel_diff" else "cpu_time")


def main(paths):
    results = {}
    for name, run in runs(paths):
        parts = name.split("/")
        if len(parts) >= 4 and parts[0] == "tool":
            results.setdefault(parts[1], {})[parts[2]] = cpu_seconds(parts[2], run), run
    if not results:
        return
    rows = [("documents", "operation", "CPU time", "wall time", "bytes read", "changes")]
    for documents, ops in results.items():
        for op, text in OPERATIONS:
            if op in ops:
                cpu, run = ops[op]
                wall = (run["wall_ms"] * 1e-3 if "wall_ms" in run
                        else seconds(run, "real_time"))
                rows.append((documents, text, fmt_time(cpu), fmt_time(wall),
                             fmt_int(run.get("bytes", 0)), fmt_int(run.get("changes", 0))))
    print("\nThe kel command on two event logs:")
    print(markdown_table(rows, left=2))

    print("\nkel diff against decoding both documents, CPU time (the target: within 2.0x;"
          " reported, not enforced):")
    for documents, ops in results.items():
        if "kel_diff" not in ops or "decode_both" not in ops:
            continue
        command = ops["kel_diff"][0]
        decode = ops["decode_both"][0]
        if decode > 0:
            ratio = command / decode
            print("%-12s kel diff %s, decode %s: %.2fx  %s" % (
                documents, fmt_time(command), fmt_time(decode), ratio, verdict(ratio <= 2.0)))


if __name__ == "__main__":
    main(sys.argv[1:])
