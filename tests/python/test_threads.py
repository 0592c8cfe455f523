"""Threads: decode, encode, compare and copy release the interpreter's lock
on large graphs, so threads run them at once; each call holds what it uses,
so a thread dropping its wrappers frees nothing another one is reading."""
from __future__ import annotations

import copy
import gc
import sys
import threading
import time
from typing import Any, Callable

import pytest

import kel

DeviceSpec = kel.vm.device.VirtualDeviceSpec
Disk = kel.vm.device.VirtualDisk

THREADS = 4
ROUNDS = 40


def _graph(name: str, devices: int = 300) -> kel.vm.ConfigSpec:
    """A graph well above the size at which calls release the lock."""
    return kel.vm.ConfigSpec(
        name=name,
        memoryMB=4096,
        files=kel.vm.FileInfo(vmPathName=f"[ds] {name}"),
        deviceChange=[
            DeviceSpec(operation="add", device=Disk(key=k, capacityInKB=k, iofilter=[name]))
            for k in range(devices)
        ],
    )


def _run(workers: list[Callable[[], None]]) -> None:
    """Runs the workers on threads started together; re-raises the first
    failure of any."""
    start = threading.Barrier(len(workers))
    errors: list[BaseException] = []

    def body(work: Callable[[], None]) -> None:
        try:
            start.wait()
            work()
        except BaseException as error:  # noqa: BLE001  (reported below)
            errors.append(error)

    threads = [threading.Thread(target=body, args=(work,)) for work in workers]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if errors:
        raise errors[0]


def test_threads_decode_diff_and_encode_their_own_graphs() -> None:
    def worker(index: int) -> Callable[[], None]:
        def work() -> None:
            for round_ in range(ROUNDS):
                name = f"t{index}-{round_}"
                text = kel.json.dumps(_graph(name))
                obj = kel.json.loads(text, kel.vm.ConfigSpec)
                assert obj.name == name and len(obj.deviceChange) == 300
                assert kel.json.dumps(obj) == text
                other = copy.deepcopy(obj)
                assert other == obj
                other.deviceChange[round_].device.capacityInKB = -1
                changes = kel.diff(obj, other)
                assert [(c.kind, c.path, c.old, c.new) for c in changes] == [
                    ("modified", f".deviceChange[{round_}].device.capacityInKB", round_, -1)
                ]
                patched = kel.apply_patch(obj, kel.make_patch(obj, other))
                assert patched == other
        return work

    _run([worker(i) for i in range(THREADS)])


def test_dropping_wrappers_while_another_thread_encodes(
    live_blocks: Callable[[], int],
) -> None:
    shared = _graph("shared")
    expected = kel.json.dumps(shared)
    gc.collect()
    start = live_blocks()
    done = threading.Event()

    def encoder() -> None:
        try:
            for _ in range(ROUNDS):
                assert kel.json.dumps(shared) == expected
                assert copy.deepcopy(shared) == shared
        finally:
            done.set()

    def dropper() -> None:
        # Takes wrappers of the shared graph's objects and drops them again
        # (each wrapper's reference comes and goes) until the encoder ends.
        while not done.is_set():
            held: list[Any] = [change.device for change in shared.deviceChange]
            held += list(shared.deviceChange)
            held.append(shared.files)
            del held

    _run([encoder, dropper, dropper])
    assert kel.json.dumps(shared) == expected
    gc.collect()
    assert live_blocks() == start
    del shared
    gc.collect()
    assert live_blocks() < start



RELEASING: list[tuple[str, Callable[[Any, str], Any]]] = [
    ("loads", lambda g, t: kel.json.loads(t)),
    ("dumps", lambda g, t: kel.json.dumps(g)),
    ("deepcopy", lambda g, t: copy.deepcopy(g)),
    ("==", lambda g, t: g == g),
    ("diff", lambda g, t: kel.diff(g, g)),
]


@pytest.fixture(scope="module")
def large() -> tuple[kel.vm.ConfigSpec, str]:
    graph = _graph("large", devices=20_000)
    return graph, kel.json.dumps(graph)


@pytest.mark.parametrize("name,call", RELEASING, ids=[r[0] for r in RELEASING])
def test_long_calls_let_other_threads_run(
    large: tuple[kel.vm.ConfigSpec, str], name: str, call: Callable[[Any, str], Any]
) -> None:
    """While one call on a large graph runs, another thread runs Python code.
    The interpreter is told not to switch threads by itself, and the other
    thread gives the lock back after each step, so its counter can move
    between two reads only if the call in between released the lock. Tried
    a few times, as the other thread need not get the lock in any one call."""
    graph, text = large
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
        for _ in range(20):
            before = ticks[0]
            call(graph, text)
            if ticks[0] != before:
                moved = True
                break
    finally:
        stop.set()
        counter.join()
        sys.setswitchinterval(interval)
    assert moved, f"{name} held the interpreter's lock throughout"
