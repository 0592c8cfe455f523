#!/usr/bin/python3
"""The Python package kel on the benchmarks' three graphs, beside what a
Python user would otherwise write for the same data.

Each operation is timed on kel and on a baseline holding the same data:
plain dict/list trees from the standard json module, and
@dataclass(slots=True) classes made from the registry's fields of the graph's
types. Times are the minimum over the repetitions of timeit; the ratio is
kel's time over the baseline's (below 1: kel is faster) and is held to the
package's targets, which are reported, never enforced.

Before anything is timed both sides are checked to hold the same data and
to give the same answers; a run whose checks fail (an operation kel refuses
among them) still times what it can, and exits 1.

    /usr/bin/python3 bench/python/bench_python.py [--quick] [--data DIR]

DIR is the build folder's bench/python (the graphs as JSON and the two
one-field modules of the binding table); kel is imported from PYTHONPATH, or
from the build folder's python/ when PYTHONPATH does not reach it.
"""

from __future__ import annotations

import argparse
import copy
import dataclasses
import importlib
import json
import keyword
import os
import pickle
import re
import statistics
import subprocess
import sys
import timeit
from dataclasses import dataclass
from typing import Any, Callable, Optional

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from reportlib import fmt_time, markdown_table, verdict  # type: ignore[import]  # noqa: E402


# ---------------------------------------------------------------------------
# What is measured on each graph


@dataclass(frozen=True)
class Graph:
    """One graph and the places in it that the operations use."""

    name: str
    # A scalar field: the path of the object holding it, its name (the
    # write stores the value it holds, so that the graphs stay equal).
    scalar: tuple[str, str]
    # A nested object's field: the path of the object holding it, its name.
    nested: tuple[str, str]
    # A class of the graph and five keywords to construct it with.
    construct: tuple[str, dict[str, Any]]
    # The leaf that the difference changes (a string or an integer), which
    # the path read reads from the root.
    leaf: str
    # A data array of the graph, which iterate walks.
    array: str


GRAPHS = [
    Graph("vm_config", (".hardware", "memoryMB"), ("", "hardware"),
          ("kel.vm.device.VirtualDisk",
           dict(key=2000, controllerKey=1000, unitNumber=0, capacityInKB=16777216,
                diskObjectId="1-2000")),
          ".hardware.device[143].backing.parent.contentId", ".hardware.device"),
    Graph("host_config", (".storageDevice.multipathInfo.lun[250].path[2]", "name"),
          (".storageDevice.multipathInfo.lun[250].path[2]", "transport"),
          ("kel.host.MultipathInfo.Path",
           dict(key="key-path-1", name="vmhba4:C0:T0:L1", pathState="active",
                adapter="key-vmhba4", lun="key-lun-1")),
          ".storageDevice.multipathInfo.lun[250].path[2].transport.portWorldWideName",
          ".storageDevice.multipathInfo.lun"),
    Graph("events", ("[7783]", "key"), ("[7783]", "alarm"),
          ("kel.event.VmPoweredOnEvent",
           dict(key=1, chainId=1, userName="root", fullFormattedMessage="powered on",
                template=False)),
          "[7783].alarm.name", ""),
]

# The package's targets: kel's time over the baseline's at most this much,
# for the graphs named (None: every graph).
TARGETS: dict[tuple[str, str], tuple[float, Optional[tuple[str, ...]]]] = {
    ("scalar read", "slots dataclass"): (3.0, None),
    ("scalar write", "slots dataclass"): (3.0, None),
    ("nested read", "slots dataclass"): (5.0, None),
    ("construct, 5 keywords", "slots dataclass"): (1.5, None),
    ("iterate, per item", "list of slots dataclasses"): (2.0, None),
    ("json loads", "json.loads, dicts"): (1 / 2, ("vm_config", "events")),
    ("json loads, indented", "json.loads, dicts"): (1 / 2, ("vm_config", "events")),
    ("pickle round trip", "kel.json dumps + loads"): (1.0, None),
    ("json dumps", "json.dumps, dicts"): (1 / 2, None),
    ("==", "slots dataclass"): (1 / 10, ("events",)),
    ("deepcopy", "copy.deepcopy, dicts"): (1 / 20, None),
}
IMPORT_TARGET_SECONDS = 0.050


# ---------------------------------------------------------------------------
# The baseline's classes: one slots dataclass per type, from the registry


class Dataclasses:
    """@dataclass(slots=True) classes for the registry's data types, each with
    all its fields (inherited ones first, every one defaulting to None), and
    the conversion of json.loads trees into them."""

    def __init__(self, kel: Any) -> None:
        self._kel = kel
        # schema name -> (class, [(JSON name, attribute, declared type)])
        self._classes: dict[str, tuple[type, list[tuple[str, str, Optional[str]]]]] = {}
        # Known once per name, as a hand-written converter would know it.
        self._data: dict[Optional[str], bool] = {}

    def _is_data(self, name: Optional[str]) -> bool:
        known = self._data.get(name)
        if known is None:
            try:
                known = bool(name) and self._kel.get_type(name).kind == "data"
            except LookupError:
                known = False
            self._data[name] = known
        return known

    def cls(self, name: str) -> tuple[type, list[tuple[str, str, Optional[str]]]]:
        found = self._classes.get(name)
        if found is None:
            info = self._kel.get_type(name)
            fields = []
            for f in info.all_fields:
                declared = f.type[:-2] if f.type and f.type.endswith("[]") else f.type
                fields.append((f.name, f.attr, declared if self._is_data(declared) else None))
            spec: list[tuple[str, type, Any]] = [
                (attr, object, dataclasses.field(default=None)) for _, attr, _ in fields]
            made = dataclasses.make_dataclass(name.replace(".", "_"), spec, slots=True)
            found = self._classes[name] = (made, fields)
        return found

    def convert(self, value: Any, declared: Optional[str] = None) -> Any:
        """A json.loads tree as dataclasses: objects by their "_type" or the
        declared type of the field holding them, boxed values as their value,
        everything else as it is."""
        if isinstance(value, list):
            return [self.convert(item, declared) for item in value]
        if not isinstance(value, dict):
            return value
        name = value.get("_type", declared)
        if "_value" in value:
            item = name[:-2] if name and name.endswith("[]") else None
            return self.convert(value["_value"], item if self._is_data(item) else None)
        if not self._is_data(name):
            return value
        made, fields = self.cls(name)
        return made(**{attr: self.convert(value[key], ftype)
                       for key, attr, ftype in fields if key in value})


# ---------------------------------------------------------------------------
# Paths, and the baseline's difference


def steps(path: str) -> list[Any]:
    """".a.b[3].c" as ["a", "b", 3, "c"]."""
    return [int(index) if index else name
            for name, index in re.findall(r"\.([^.\[]+)|\[(\d+)\]", path)]


def attr_name(name: str) -> str:
    return name + "_" if keyword.iskeyword(name) else name


def python_path(root: str, path: str) -> str:
    """The Python expression reading path from root ("o.a.b[3].c")."""
    return root + "".join("[%d]" % step if isinstance(step, int) else "." + attr_name(step)
                          for step in steps(path))


def walk_objects(root: Any, path: str) -> Any:
    """The value at path in a kel or dataclass graph."""
    for step in steps(path):
        root = root[step] if isinstance(step, int) else getattr(root, attr_name(step))
    return root


def walk_dicts(root: Any, path: str) -> Any:
    """The value at path in a json.loads tree (a boxed root array by its value)."""
    for step in steps(path):
        if isinstance(step, int) and isinstance(root, dict):
            root = root["_value"]
        root = root[step]
    return root


def changed(value: Any) -> Any:
    if isinstance(value, str):
        return value + "-changed"
    if isinstance(value, int) and not isinstance(value, bool):
        return value + 1
    raise TypeError("the changed leaf must be a string or an integer, not %r" % (value,))


Change = tuple[str, str, Any, Any]


def dict_diff(a: Any, b: Any, path: str = "", out: Optional[list[Change]] = None) -> list[Change]:
    """The changes between two json.loads trees as (kind, path, old, new),
    the way a script would walk them: keys of objects, items of lists by
    position, leaves compared with ==."""
    if out is None:
        out = []
    if isinstance(a, dict) and isinstance(b, dict):
        for key, old in a.items():
            if key not in b:
                out.append(("removed", path + "." + key, old, None))
            else:
                dict_diff(old, b[key], path + "." + key, out)
        for key, new in b.items():
            if key not in a:
                out.append(("added", path + "." + key, None, new))
    elif isinstance(a, list) and isinstance(b, list):
        for i in range(min(len(a), len(b))):
            dict_diff(a[i], b[i], "%s[%d]" % (path, i), out)
        for i in range(len(b), len(a)):
            out.append(("removed", "%s[%d]" % (path, i), a[i], None))
        for i in range(len(a), len(b)):
            out.append(("added", "%s[%d]" % (path, i), None, b[i]))
    elif a != b or type(a) is not type(b):
        out.append(("modified", path, a, b))
    return out


def untyped(tree: dict[str, Any]) -> dict[str, Any]:
    """An object's fields without its "_type" (which a document gives only
    where the declared type does not say it)."""
    return {key: value for key, value in tree.items() if key != "_type"}


# ---------------------------------------------------------------------------
# Timing


class Timer:
    def __init__(self, quick: bool, repeat: int) -> None:
        self.quick = quick
        self.repeat = 1 if quick else repeat

    def each(self, stmt: str, names: dict[str, Any], unroll: int = 1) -> float:
        """Seconds per run of stmt: the minimum over the repetitions. A short
        statement is written unroll times per loop, so that the loop's own
        cost weighs little."""
        body = "; ".join([stmt] * unroll)
        timer = timeit.Timer(body, globals=names)
        if self.quick:
            number = 1 if unroll == 1 else 200
        else:
            number, _ = timer.autorange()
            number = max(number, 5 if unroll == 1 else 1)
        return min(timer.repeat(repeat=self.repeat, number=number)) / number / unroll


ATTRIBUTE_UNROLL = 20


@dataclass
class Row:
    operation: str
    graph: str
    kel: Optional[float]  # None: kel refused the operation
    baseline: str
    base: float


def time_graph(kel: Any, graph: Graph, text: str, models: Dataclasses,
               timer: Timer) -> list[Row]:
    rows: list[Row] = []
    ours = kel.json.loads(text)
    ours2 = kel.json.loads(text)
    dicts = json.loads(text)
    dicts2 = json.loads(text)
    theirs = models.convert(dicts)
    theirs2 = models.convert(dicts2)

    def add(operation: str, stmt_kel: str, names_kel: dict[str, Any], baseline: str,
            stmt_base: str, names_base: dict[str, Any], unroll: int = 1, per: int = 1) -> None:
        # An operation beside a second baseline keeps kel's first time. Times
        # are per run of the statement, divided by `per` (per item).
        if rows and rows[-1].operation == operation:
            ours_time = rows[-1].kel
        else:
            try:
                ours_time = timer.each(stmt_kel, names_kel, unroll) / per
            except Exception as error:
                print("bench_python: %s on %s: %s: %s"
                      % (operation, graph.name, type(error).__name__, error), file=sys.stderr)
                ours_time = None
        rows.append(Row(operation, graph.name, ours_time, baseline,
                        timer.each(stmt_base, names_base, unroll) / per))

    holder, field = graph.scalar
    attr = attr_name(field)
    value = walk_dicts(dicts, holder)[field]
    for operation, stmt in (("scalar read", "o.%s" % attr), ("scalar write", "o.%s = v" % attr)):
        add(operation, stmt, {"o": walk_objects(ours, holder), "v": value}, "slots dataclass",
            stmt, {"o": walk_objects(theirs, holder), "v": value}, ATTRIBUTE_UNROLL)
    holder, field = graph.nested
    stmt = "o.%s" % attr_name(field)
    add("nested read", stmt, {"o": walk_objects(ours, holder)}, "slots dataclass", stmt,
        {"o": walk_objects(theirs, holder)}, ATTRIBUTE_UNROLL)
    # The same read while the nested object's wrapper is alive elsewhere: the
    # identity cache's hit, without a wrapper made and freed per read.
    parent = walk_objects(ours, holder)
    held = getattr(parent, attr_name(field))
    add("nested read, wrapper held", stmt, {"o": parent, "held": held},
        "slots dataclass", stmt, {"o": walk_objects(theirs, holder)}, ATTRIBUTE_UNROLL)

    # The leaf's holder read from the root each time: every object on the
    # way but the first is held by nothing else, so its wrapper is made and
    # freed per read (an array's item, and the live sequence of the array).
    expression = python_path("o", graph.leaf)
    add("path read", expression, {"o": ours}, "slots dataclass", expression, {"o": theirs},
        ATTRIBUTE_UNROLL)
    # Every item of the graph's longest data array, held by the program and
    # looped over again (its live sequence then keeps the items' wrappers),
    # beside a list of the dataclass objects.
    ours_array, theirs_list = walk_objects(ours, graph.array), walk_objects(theirs, graph.array)
    # The array read from its holder for each loop: a new live sequence,
    # whose items' wrappers are made and freed per item (timed first, while
    # no sequence keeps them).
    if graph.array:
        holder, field = graph.array.rsplit(".", 1)
        stmt = "for x in o.%s: pass" % attr_name(field)
        add("iterate a field read anew, per item", stmt, {"o": walk_objects(ours, holder)},
            "list of slots dataclasses", stmt, {"o": walk_objects(theirs, holder)},
            per=max(len(theirs_list), 1))
    add("iterate, per item", "for x in a: pass", {"a": ours_array}, "list of slots dataclasses",
        "for x in a: pass", {"a": theirs_list}, per=max(len(theirs_list), 1))

    name, keywords = graph.construct
    ours_cls = kel.get_type(name).cls
    theirs_cls = models.cls(name)[0]
    add("construct, 5 keywords", "c(**k)", {"c": ours_cls, "k": keywords}, "slots dataclass",
        "c(**k)", {"c": theirs_cls, "k": keywords})

    add("json loads", "loads(t)", {"loads": kel.json.loads, "t": text}, "json.loads, dicts",
        "loads(t)", {"loads": json.loads, "t": text})
    add("json loads", "loads(t)", {"loads": kel.json.loads, "t": text},
        "json.loads + dataclasses", "convert(loads(t))",
        {"loads": json.loads, "t": text, "convert": models.convert})
    # The same document as kel.json.dumps(indent=2) writes it.
    indented = kel.json.dumps(ours, indent=2)
    add("json loads, indented", "loads(t)", {"loads": kel.json.loads, "t": indented},
        "json.loads, dicts", "loads(t)", {"loads": json.loads, "t": indented})
    add("json dumps", "dumps(o)", {"dumps": kel.json.dumps, "o": ours}, "json.dumps, dicts",
        "dumps(o, separators=(',', ':'))", {"dumps": json.dumps, "o": dicts})
    # The dicts of a graph, without the text, beside the way through it.
    add("to_dict", "to_dict(o)", {"to_dict": kel.to_dict, "o": ours},
        "json.loads(kel.json.dumps)", "loads(dumps(o))",
        {"loads": json.loads, "dumps": kel.json.dumps, "o": ours})
    # A graph from its dicts, without the text, beside the way through it.
    add("from_dict", "from_dict(d)", {"from_dict": kel.from_dict, "d": dicts},
        "kel.json.loads(json.dumps)", "loads(dumps(d))",
        {"loads": kel.json.loads, "dumps": json.dumps, "d": dicts})

    # Equal graphs are compared whole: nothing above may have changed one.
    if not (ours == ours2 and theirs == theirs2 and dicts == dicts2):
        raise RuntimeError("%s: the graphs to compare are no longer equal" % graph.name)
    add("==", "a == b", {"a": ours, "b": ours2}, "slots dataclass", "a == b",
        {"a": theirs, "b": theirs2})
    add("==", "a == b", {"a": ours, "b": ours2}, "dicts", "a == b", {"a": dicts, "b": dicts2})
    add("deepcopy", "deepcopy(o)", {"deepcopy": copy.deepcopy, "o": ours},
        "copy.deepcopy, dicts", "deepcopy(o)", {"deepcopy": copy.deepcopy, "o": dicts})
    # The graph's root (an object, or the events' array) pickled and read back,
    # beside its round trip through kel's own JSON text.
    add("pickle round trip", "loads(dumps(o, 5))",
        {"loads": pickle.loads, "dumps": pickle.dumps, "o": ours},
        "kel.json dumps + loads", "loads(dumps(o))",
        {"loads": kel.json.loads, "dumps": kel.json.dumps, "o": ours})

    set_leaf(ours2, graph.leaf)
    leaf_dicts = walk_dicts(dicts2, graph.leaf.rsplit(".", 1)[0])
    key = graph.leaf.rsplit(".", 1)[1]
    leaf_dicts[key] = changed(leaf_dicts[key])
    add("diff, one leaf changed", "diff(a, b)", {"diff": kel.diff, "a": ours, "b": ours2},
        "walk of the dicts", "diff(a, b)", {"diff": dict_diff, "a": dicts, "b": dicts2})
    return rows


def set_leaf(root: Any, path: str) -> None:
    holder, name = path.rsplit(".", 1)
    target = walk_objects(root, holder)
    setattr(target, attr_name(name), changed(getattr(target, attr_name(name))))


# ---------------------------------------------------------------------------
# Checks: both sides hold the same data and give the same answers


def check_graph(kel: Any, graph: Graph, text: str, models: Dataclasses) -> list[str]:
    """What differs between kel and the baselines on graph, as messages (an
    operation kel refuses is one too)."""
    ours = kel.json.loads(text)
    dicts = json.loads(text)
    theirs = models.convert(dicts)

    def deep_copy() -> bool:
        clone = copy.deepcopy(ours)
        return clone is not ours and bool(clone == ours)

    def scalar() -> bool:
        holder, field = graph.scalar
        return bool(getattr(walk_objects(ours, holder), attr_name(field))
                    == getattr(walk_objects(theirs, holder), attr_name(field))
                    == walk_dicts(dicts, holder)[field])

    def nested() -> bool:
        holder, field = graph.nested
        value = getattr(walk_objects(ours, holder), attr_name(field))
        return (untyped(json.loads(kel.json.dumps(value)))
                == untyped(walk_dicts(dicts, holder)[field])
                and type(getattr(walk_objects(theirs, holder), attr_name(field)))
                is models.cls(kel.get_type(type(value)).name)[0])

    def construct() -> bool:
        name, keywords = graph.construct
        made = kel.get_type(name).cls(**keywords)
        return all(getattr(made, attr_name(k)) == v for k, v in keywords.items())

    def iterated() -> bool:
        items = walk_dicts(dicts, graph.array)
        items = items["_value"] if isinstance(items, dict) else items
        return ([untyped(json.loads(kel.json.dumps(x))) for x in walk_objects(ours, graph.array)]
                == [untyped(x) for x in items] and len(walk_objects(theirs, graph.array)) == len(items))

    def one_leaf() -> bool:
        other = kel.json.loads(text)
        set_leaf(other, graph.leaf)
        ours_changes = kel.diff(ours, other)
        theirs_changes = dict_diff(dicts, json.loads(kel.json.dumps(other)))
        leaf = graph.leaf.lstrip(".")
        return (len(ours_changes) == 1 and len(theirs_changes) == 1
                and ours_changes[0].kind == theirs_changes[0][0] == "modified"
                and ours_changes[0].path.endswith(leaf) and theirs_changes[0][1].endswith(leaf)
                and ours_changes[0].new == theirs_changes[0][3])

    checks: list[tuple[str, Callable[[], bool]]] = [
        ("kel.json.dumps of the decoded graph is the document",
         lambda: bool(kel.json.dumps(ours) == text)),
        ("kel's text decodes to the same dicts",
         lambda: bool(json.loads(kel.json.dumps(ours)) == dicts)),
        ("two decodes of the document are equal", lambda: bool(ours == kel.json.loads(text))),
        ("kel.to_dict of the decoded graph is the document's dicts",
         lambda: bool(kel.to_dict(ours) == dicts)),
        ("kel.from_dict of the document's dicts is the decoded graph",
         lambda: bool(kel.from_dict(dicts) == ours)),
        ("two dataclass trees are equal",
         lambda: bool(theirs == models.convert(json.loads(text)))),
        ("the deep copy is a new, equal graph", deep_copy),
        ("the unpickled graph is a new, equal graph of the same type",
         lambda: bool(type(again := pickle.loads(pickle.dumps(ours, 5))) is type(ours)
                      and again is not ours and again == ours)),
        ("the indented text decodes to the same graph",
         lambda: bool(kel.json.loads(kel.json.dumps(ours, indent=2)) == ours)),
        ("the dicts' deep copy is equal", lambda: bool(copy.deepcopy(dicts) == dicts)),
        ("the scalar read is the same on every side", scalar),
        ("the nested read is the same object on every side", nested),
        ("the path read gives the same value on every side",
         lambda: bool(walk_objects(ours, graph.leaf) == walk_objects(theirs, graph.leaf)
                      == walk_dicts(dicts, graph.leaf))),
        ("the iterated array has the same items on every side", iterated),
        ("the constructed %s holds its keywords" % graph.construct[0], construct),
        ("one leaf changed: one change at %s on both sides" % graph.leaf, one_leaf),
    ]
    problems = []
    for what, check in checks:
        try:
            if not check():
                problems.append("%s: %s" % (graph.name, what))
        except Exception as error:
            problems.append("%s: %s: %s: %s" % (graph.name, what, type(error).__name__, error))
    return problems


# ---------------------------------------------------------------------------
# import kel, and the cost of an attribute access by binding


def import_self_time(package_dir: str, runs: int) -> float:
    """The median over runs of the self time of the kel modules in
    `python3 -X importtime -c "import kel"`, in seconds."""
    env = dict(os.environ, PYTHONPATH=package_dir)
    totals = []
    for _ in range(runs):
        done = subprocess.run([sys.executable, "-X", "importtime", "-c", "import kel"], env=env,
                              capture_output=True, text=True, check=True)
        total = 0
        for line in done.stderr.splitlines():
            parts = line.split("|")
            if len(parts) == 3 and line.startswith("import time:"):
                name = parts[2].strip()
                if name == "kel" or name.startswith("kel."):
                    total += int(parts[0].split(":")[1])
        totals.append(total * 1e-6)
    return statistics.median(totals)


def binding_table(kel: Any, data_dir: str, timer: Timer) -> str:
    """An int field read and written through each way of binding it, beside a
    __slots__ class: nanoseconds per access, and the ratio to __slots__."""

    class Slots:
        __slots__ = ("value",)

        def __init__(self) -> None:
            self.value = 0

    @dataclass(slots=True)
    class SlotsDataclass:
        value: int = 0

    ways: list[tuple[str, Any, str]] = [("__slots__ class", Slots(), "value"),
                                        ("@dataclass(slots=True)", SlotsDataclass(), "value")]
    sys.path.insert(0, data_dir)
    try:
        import _bench_capi  # type: ignore[import]
        ways.append(("C API heap type, getset descriptor", _bench_capi.Point(), "value"))
    except ImportError:
        pass
    try:
        import _bench_pybind  # type: ignore[import]
        ways.append(("pybind11 def_readwrite", _bench_pybind.Point(), "value"))
        ways.append(("pybind11 def_property", _bench_pybind.Point(), "prop"))
    except ImportError:
        pass
    ways.append(("kel (VirtualHardware.memoryMB)",
                 kel.vm.VirtualHardware(numCPU=2, memoryMB=4096), "memoryMB"))

    rows = [("binding of one int field", "read", "write", "read / slots", "write / slots")]
    base: Optional[tuple[float, float]] = None
    for label, obj, field in ways:
        names = {"o": obj, "v": 4096}
        read = timer.each("o.%s" % field, names, ATTRIBUTE_UNROLL)
        write = timer.each("o.%s = v" % field, names, ATTRIBUTE_UNROLL)
        if base is None:
            base = (read, write)
        rows.append((label, fmt_time(read), fmt_time(write), "%.2f" % (read / base[0]),
                     "%.2f" % (write / base[1])))
    return str(markdown_table(rows))


# ---------------------------------------------------------------------------


def fmt_ratio(value: float) -> str:
    return "%.3g" % value


def main_table(rows: list[Row], import_seconds: Optional[float]) -> str:
    table = [("operation", "graph", "kel", "baseline", "baseline time", "kel / baseline",
              "target", "result")]
    for row in rows:
        target = TARGETS.get((row.operation, row.baseline))
        if target is not None and target[1] is not None and row.graph not in target[1]:
            target = None
        ratio = row.kel / row.base if row.kel is not None else None
        table.append((row.operation, row.graph,
                      fmt_time(row.kel) if row.kel is not None else "refused", row.baseline,
                      fmt_time(row.base), fmt_ratio(ratio) if ratio is not None else "-",
                      "<= %s" % fmt_ratio(target[0]) if target else "-",
                      verdict(ratio is not None and ratio <= target[0]) if target else "-"))
    if import_seconds is not None:
        table.append(("import kel (self time, median)", "-", fmt_time(import_seconds), "-", "-",
                      "-", "< %s" % fmt_time(IMPORT_TARGET_SECONDS),
                      verdict(import_seconds < IMPORT_TARGET_SECONDS)))
    return str(markdown_table(table, left=2))


def import_kel(data_dir: str) -> Any:
    try:
        importlib.import_module("kel")
    except ImportError:
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(data_dir)), "python"))
    importlib.import_module("kel.json")
    return sys.modules["kel"]


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true",
                        help="one short run of each operation (a smoke run)")
    parser.add_argument("--data", default=os.environ.get(
        "KEL_BENCH_PYTHON_DIR", os.path.join(ROOT, "build", "bench", "python")),
        help="the build folder's bench/python (default: build/bench/python)")
    parser.add_argument("--graph", action="append", choices=[g.name for g in GRAPHS],
                        help="only this graph (repeatable)")
    parser.add_argument("--repeat", type=int, default=5, help="repetitions of each timing")
    parser.add_argument("--check-only", action="store_true",
                        help="check that both sides agree, time nothing")
    args = parser.parse_args(argv)

    kel = import_kel(os.path.abspath(args.data))
    models = Dataclasses(kel)
    graphs = [g for g in GRAPHS if not args.graph or g.name in args.graph]
    texts = {}
    problems: list[str] = []
    for graph in graphs:
        with open(os.path.join(args.data, "graphs", graph.name + ".json"), encoding="utf-8") as f:
            texts[graph.name] = f.read()
        problems += check_graph(kel, graph, texts[graph.name], models)
    # A failed check marks the run failed; the timings go on all the same.
    for problem in problems:
        print("bench_python: check failed: " + problem, file=sys.stderr)
    if args.check_only:
        if not problems:
            print("bench_python: kel and the baselines agree on %d graphs" % len(graphs))
        return 1 if problems else 0

    timer = Timer(args.quick, args.repeat)
    rows: list[Row] = []
    for graph in graphs:
        print("timing %s ..." % graph.name, file=sys.stderr)
        rows += time_graph(kel, graph, texts[graph.name], models, timer)
    package_dir = os.path.dirname(os.path.dirname(os.path.abspath(kel.__file__)))
    import_seconds = import_self_time(package_dir, 1 if args.quick else 10)
    print("Python: kel against dicts and slots dataclasses (kel / baseline: below 1, "
          "kel is faster)")
    print()
    print(main_table(rows, import_seconds))
    print()
    print("Python: one int attribute by binding (per access)")
    print()
    print(binding_table(kel, os.path.abspath(args.data), timer))
    if problems:
        print("bench_python: %d checks failed (above)" % len(problems), file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
