"""Shared by the report scripts of bench/run.sh: reading the programs' JSON
outputs and printing times, counts and tables."""

import json

_SECONDS_PER_UNIT = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
_TIME_UNITS = (("ms", 1e-3, 1e3), ("us", 1e-6, 1e6), ("ns", 1e-9, 1e9))


def runs(paths):
    """Yields (name, run) for each run the outputs at paths report.

    In a file holding "min" aggregates only those count, otherwise only the
    runs that are not aggregates. name is the run's name without the
    "/iterations:..." suffix. A file that is missing or is not JSON is
    skipped: a program whose benchmarks the filter left out writes nothing.
    """
    for path in paths:
        try:
            with open(path) as f:
                data = json.load(f)
        except (OSError, ValueError):
            continue
        found = data["benchmarks"]
        has_min = any(r.get("aggregate_name") == "min" for r in found)
        for run in found:
            if has_min and run.get("aggregate_name") != "min":
                continue
            if not has_min and run.get("run_type") == "aggregate":
                continue
            yield run.get("run_name", run["name"]).split("/iterations:")[0], run


def by_graph(paths, prefix, with_variant=True):
    """The runs named "<prefix>/<graph>/<operation>/<variant>", in the order
    read, as {graph: {(operation, variant): {"seconds": ..., "run": run}}}
    (keyed by operation alone without with_variant); seconds is CPU time."""
    results = {}
    for name, run in runs(paths):
        parts = name.split("/")
        if len(parts) == 4 and parts[0] == prefix:
            _, graph, op, variant = parts
            key = (op, variant) if with_variant else op
            results.setdefault(graph, {})[key] = {"seconds": seconds(run), "run": run}
    return results


def seconds(run, field="cpu_time"):
    """The run's time in seconds; field is "cpu_time" or "real_time"."""
    return run[field] * _SECONDS_PER_UNIT[run["time_unit"]]


def fmt_time(value, smallest="ns"):
    """value seconds in ms, us or ns (never below smallest), 3 digits."""
    for name, limit, scale in _TIME_UNITS:
        if value >= limit or name == smallest:
            return "%.3g %s" % (value * scale, name)
    raise ValueError("unknown time unit: %r" % smallest)


def fmt_int(value):
    """value rounded to a whole number, with thousands separators."""
    return "{:,}".format(int(round(value)))


def verdict(met):
    """How a report states a target: "met" or "MISSED"."""
    return "met" if met else "MISSED"


def markdown_table(rows, left=1):
    """rows (the first one the header, all of strings) as a markdown table,
    the first left columns aligned left and the others right."""
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    lines = []
    for n, row in enumerate(rows):
        cells = [c.ljust(w) for c, w in zip(row[:left], widths[:left])] + [
            c.rjust(w) for c, w in zip(row[left:], widths[left:])]
        lines.append("| " + " | ".join(cells) + " |")
        if n == 0:
            lines.append("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    return "\n".join(lines)
