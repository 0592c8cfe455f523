"""Which calls let the interpreter's lock go: one rule for all of them (the
call's work, estimated from its inputs, against one threshold), so that a
call on a large graph or text lets other threads run, and a call on a small
one keeps the lock, which costs less than handing it over.

The rule's decisions are read through _kel_testing.gil_releases(); that
the lock really is free meanwhile, from a second thread's progress."""
from __future__ import annotations

import copy
import json
import pickle
import sys
import threading
import time
from dataclasses import dataclass
from typing import Any, Callable

import pytest

import _kel_testing
import kel

DeviceSpec = kel.vm.device.VirtualDeviceSpec
Disk = kel.vm.device.VirtualDisk


@dataclass
class Inputs:
    """What the calls of the table work on, all of one size."""

    graph: kel.vm.ConfigSpec
    other: kel.vm.ConfigSpec  # equal to graph
    text: str  # graph's document
    pickled: bytes  # graph pickled
    target: kel.vm.ConfigSpec  # what the patch changes (again and again)
    patch: str  # a JSON Patch of `target`, one "replace" per device
    part: kel.vm.ConfigSpec  # a tenth of graph, for what costs more per object


# One device of the graphs: five objects, two arrays.
_DEVICE = kel.json.dumps(
    DeviceSpec(
        operation="add",
        device=Disk(
            key=1,
            capacityInKB=16 * 1024 * 1024,
            controllerKey=1000,
            unitNumber=0,
            iofilter=["a", "b"],
            deviceInfo=kel.Description(label="Hard disk", summary="16 GB"),
            backing=Disk.FlatVer2BackingInfo(
                fileName="[ds] vm/vm.vmdk", diskMode="persistent", thinProvisioned=True
            ),
        ),
    )
)


def _config(devices: int) -> str:
    """A ConfigSpec's document with `devices` devices, written at once (a
    large graph is decoded faster than built field by field)."""
    return '{"_type":"kel.vm.ConfigSpec","name":"vm","deviceChange":[%s]}' % ",".join(
        [_DEVICE] * devices
    )


def _inputs(devices: int) -> Inputs:
    text = _config(devices)
    graph = kel.json.loads(text)
    patch = [
        {"op": "replace", "path": f"/deviceChange/{k}/device/capacityInKB", "value": k}
        for k in range(devices)
    ]
    return Inputs(
        graph=graph,
        other=kel.json.loads(text),
        text=text,
        pickled=pickle.dumps(graph),
        target=kel.json.loads(text),
        patch=json.dumps(patch),
        part=kel.json.loads(_config(max(devices // 10, 2))),
    )


# Every call that may run long in C++, on inputs of one size.
CALLS: list[tuple[str, Callable[[Inputs], Any]]] = [
    ("json.loads", lambda v: kel.json.loads(v.text)),
    ("json.dumps", lambda v: kel.json.dumps(v.graph)),
    ("str", lambda v: str(v.graph)),
    ("==", lambda v: v.graph == v.other),
    ("matches", lambda v: v.graph.matches(v.other)),
    ("matches stated_only", lambda v: v.part.matches(v.part, stated_only=True)),
    ("matches document", lambda v: v.graph.matches(v.text)),
    ("copy.copy", lambda v: copy.copy(v.graph)),
    ("copy.deepcopy", lambda v: copy.deepcopy(v.graph)),
    ("pickle.dumps", lambda v: pickle.dumps(v.graph)),
    ("pickle.loads", lambda v: pickle.loads(v.pickled)),
    ("Array ==", lambda v: v.graph.deviceChange == v.other.deviceChange),
    ("Array copy", lambda v: copy.copy(v.graph.deviceChange)),
    ("diff", lambda v: kel.diff(v.graph, v.other)),
    ("make_patch", lambda v: kel.make_patch(v.graph, v.other)),
    ("apply_patch", lambda v: kel.apply_patch(v.target, v.patch)),
    ("size", lambda v: kel.size(v.graph)),
]
IDS = [name for name, _ in CALLS]


@pytest.fixture(scope="module")
def small() -> Inputs:
    """Two devices: a few dozen objects and fields, under a kilobyte."""
    return _inputs(2)


@pytest.fixture(scope="module")
def large() -> Inputs:
    """Large enough for every call to take milliseconds."""
    return _inputs(20_000)


def _releases(call: Callable[[Inputs], Any], inputs: Inputs) -> int:
    before = _kel_testing.gil_releases()
    call(inputs)
    return _kel_testing.gil_releases() - before


@pytest.mark.parametrize("name,call", CALLS, ids=IDS)
def test_the_rule_releases_for_large_inputs_only(
    small: Inputs, large: Inputs, name: str, call: Callable[[Inputs], Any]
) -> None:
    assert _releases(call, small) == 0, f"{name} let the lock go on a small input"
    assert _releases(call, large) >= 1, f"{name} kept the lock on a large input"


def test_the_estimate_of_a_graph_counts_its_objects_and_items() -> None:
    """A graph is long by what it holds, however it holds it: many objects
    in an array, a long array of plain values, a long chain of nested
    objects; a boxed array counts its items too. One object of plain values
    is short."""
    long_cases: list[tuple[str, Any]] = [
        ("objects in an array", kel.json.loads(_config(100))),
        ("plain values in an array", kel.vm.device.VirtualDisk(iofilter=["f"] * 5000)),
        ("a boxed array", kel.box("long[]", list(range(5000)))),
    ]
    chain = None
    for k in range(100):
        chain = kel.vm.device.VirtualDisk.FlatVer2BackingInfo(fileName=str(k), parent=chain)
    long_cases.append(("a chain of nested objects", chain))
    for label, value in long_cases:
        before = _kel_testing.gil_releases()
        kel.size(value)
        assert _kel_testing.gil_releases() == before + 1, label
    for label, value in [
        ("one object", kel.vm.ConfigSpec(name="x", memoryMB=1)),
        ("a short boxed array", kel.box("long[]", [1, 2, 3])),
        ("a boxed value", kel.box("long", 1)),
    ]:
        before = _kel_testing.gil_releases()
        kel.size(value)
        assert _kel_testing.gil_releases() == before, label


@pytest.mark.parametrize("name,call", CALLS, ids=IDS)
def test_long_calls_let_another_thread_run(
    large: Inputs, name: str, call: Callable[[Inputs], Any]
) -> None:
    """While a call on a large input runs, another thread runs Python code.
    The interpreter is told not to switch threads by itself and the other
    thread gives the lock back after each step, so its counter can move
    between two reads only if the call in between let the lock go. Tried a
    number of times (the first usually does), as the other thread need not
    get the lock in any one call."""
    ticks = [0]
    stop = threading.Event()

    def count() -> None:
        while not stop.is_set():
            ticks[0] += 1
            time.sleep(0)  # gives the lock back

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    counter = threading.Thread(target=count)
    counter.start()
    moved = False
    try:
        for _ in range(200):
            before = ticks[0]
            call(large)
            if ticks[0] != before:
                moved = True
                break
    finally:
        stop.set()
        counter.join()
        sys.setswitchinterval(interval)
    assert moved, f"{name} held the interpreter's lock throughout"
