"""Nested objects and arrays are shared with the C++ graph, not copied; a
wrapper holds one reference, so objects outlive their parents and die with
their last holder."""
from __future__ import annotations

import copy
import gc
import json
import os
import subprocess
import sys
import weakref
from typing import Any, Callable

import pytest

import _kel_testing
import kel

Disk = kel.vm.device.VirtualDisk
DeviceSpec = kel.vm.device.VirtualDeviceSpec
Backing = kel.vm.device.VirtualDisk.FlatVer2BackingInfo


def test_nested_object_shared_both_ways(spec: kel.vm.ConfigSpec) -> None:
    assert spec.files is spec.files
    spec.files.vmPathName = "x"
    assert '"vmPathName":"x"' in kel.json.dumps(spec)
    files = spec.files
    other = kel.vm.ConfigSpec(files=files)
    files.vmPathName = "y"
    assert spec.files.vmPathName == "y" and other.files is files
    # A change made by C++ (the patch) is seen through the wrapper held.
    kel.apply_patch(spec, [{"op": "replace", "path": "/files/vmPathName", "value": "z"}])
    assert files.vmPathName == "z" and other.files.vmPathName == "z"


def test_array_items_and_arrays_are_shared(spec: kel.vm.ConfigSpec) -> None:
    changes = spec.deviceChange
    assert changes[0] is spec.deviceChange[0]
    changes[0].device.key = 2100
    assert spec.deviceChange[0].device.key == 2100
    changes.append(DeviceSpec(operation="remove", device=Disk(key=1)))
    assert len(spec.deviceChange) == 3
    assert kel.resolve(spec, ".deviceChange[2].device.key") == 1


def test_objects_outlive_their_parent(spec: kel.vm.ConfigSpec) -> None:
    spec = copy.deepcopy(spec)  # the fixture's value is held by pytest
    files = spec.files
    changes = spec.deviceChange
    first = changes[0]
    parent = weakref.ref(spec)
    del spec
    gc.collect()
    assert parent() is None
    assert files.vmPathName == "[ds] web-01/web-01.vmx"
    assert len(changes) == 2 and changes[0] is first
    assert first.device.capacityInKB == 16 * 1024 * 1024
    del changes
    assert first.device.key == 2000


def test_an_object_assigned_away_stays_alive() -> None:
    spec = kel.vm.ConfigSpec()
    spec.files = kel.vm.FileInfo(vmPathName="only C++ holds this")
    gc.collect()
    assert spec.files.vmPathName == "only C++ holds this"
    spec.deviceChange = [DeviceSpec(device=Disk(key=7))]
    gc.collect()
    assert spec.deviceChange[0].device.key == 7


# A holder whose reference field holds a data object: a data object's, a
# fault's, and an `any` member.
_HOLDERS = [
    pytest.param(kel.vm.ConfigSpec, "files", kel.vm.FileInfo, id="data"),
    pytest.param(kel.fault.ConnectedIso, "cdrom", kel.vm.device.VirtualCdrom, id="fault"),
    pytest.param(lambda: kel.option.OptionValue(key="k"), "value", kel.vm.FileInfo, id="any"),
]


@pytest.mark.parametrize("make,attr,child", _HOLDERS)
def test_nested_read_follows_the_member(
    live_blocks: Callable[[], int], make: Callable[[], Any], attr: str, child: type
) -> None:
    """A holder keeps the wrapper of the object last read through it; a read
    still gives the member's own object, and nothing assigned away is held."""
    start = live_blocks()
    holder = make()
    setattr(holder, attr, child())
    first = getattr(holder, attr)
    assert getattr(holder, attr) is first and type(first) is child
    gone = weakref.ref(first)
    # Replaced by C++: the next read is the new object, and the old one's
    # wrapper is no longer kept.
    value = json.loads(kel.json.dumps(child(key=5) if attr == "cdrom" else child(vmPathName="b")))
    kel.apply_patch(holder, [{"op": "replace", "path": f"/{attr}", "value": value}])
    second = getattr(holder, attr)
    assert second is not first and second is getattr(holder, attr)
    del first
    assert gone() is None
    # Assigned away through the holder: not held by it either.
    gone = weakref.ref(second)
    setattr(holder, attr, None)
    del second
    assert gone() is None and getattr(holder, attr) is None
    setattr(holder, attr, child())
    getattr(holder, attr)
    del holder
    assert live_blocks() == start


def test_a_chain_of_kept_wrappers_dies_without_recursion(live_blocks: Callable[[], int]) -> None:
    """Each link read keeps its wrapper in the link before, so dropping the
    root drops a million kept wrappers: in a loop, or the process dies."""
    start = live_blocks()
    wrappers = _kel_testing.wrapper_count()
    root = None
    for _ in range(1_000_000):
        root = Backing(fileName="", parent=root)
    link = root
    while link is not None:
        link = link.parent
    assert _kel_testing.wrapper_count() == wrappers + 1_000_000
    del root
    assert _kel_testing.wrapper_count() == wrappers and live_blocks() == start


@pytest.mark.parametrize("length", [1, 2, 3])
def test_a_cycle_read_through_python_dies_once_cpp_breaks_it(
    live_blocks: Callable[[], int], length: int
) -> None:
    """Reading around a C++ cycle keeps no loop of wrappers: once a patch
    breaks the cycle, dropping the wrappers releases every object."""
    start = live_blocks()
    links = [Backing(fileName=str(i)) for i in range(length)]
    for i, link in enumerate(links):
        link.parent = links[(i + 1) % length]
    for link in links:
        assert link.parent is links[(links.index(link) + 1) % length]
    kel.apply_patch(links[0], [{"op": "remove", "path": "/parent"}])
    del link, links
    assert live_blocks() == start


def _op_cases() -> list[tuple[str, Callable[[Any], Any]]]:
    return [
        ("append", lambda a: a.append("d")),
        ("extend list", lambda a: a.extend(["e", "f"])),
        ("extend generator", lambda a: a.extend(x for x in "gh")),
        ("insert front", lambda a: a.insert(0, "i")),
        ("insert past end", lambda a: a.insert(100, "j")),
        ("insert negative", lambda a: a.insert(-1, "k")),
        ("set item", lambda a: a.__setitem__(1, "l")),
        ("set negative", lambda a: a.__setitem__(-1, "m")),
        ("del item", lambda a: a.__delitem__(0)),
        ("del negative", lambda a: a.__delitem__(-1)),
        ("del slice", lambda a: a.__delitem__(slice(0, 2))),
        ("del step", lambda a: a.__delitem__(slice(None, None, 2))),
        ("set slice longer", lambda a: a.__setitem__(slice(1, 2), ["n", "o", "p"])),
        ("set slice empty", lambda a: a.__setitem__(slice(0, 3), [])),
        ("set slice iterable", lambda a: a.__setitem__(slice(0, 0), iter(("q",)))),
    ]


@pytest.mark.parametrize("name,op", _op_cases(), ids=[c[0] for c in _op_cases()])
def test_live_array_behaves_as_a_list(name: str, op: Callable[[Any], Any]) -> None:
    disk = Disk(iofilter=["a", "b", "c"])
    live = disk.iofilter
    mirror = ["a", "b", "c"]
    op(mirror)
    op(live)
    assert list(live) == mirror == list(disk.iofilter)
    assert len(live) == len(mirror) and live == mirror
    assert list(reversed(live)) == mirror[::-1]
    assert list(live[1:]) == mirror[1:] and list(live[::-2]) == mirror[::-2]
    for index, item in enumerate(mirror):
        assert live[index] == item and live[index - len(mirror)] == item
    if mirror:
        assert live.index(mirror[-1]) == mirror.index(mirror[-1])


def test_data_array_holds_the_objects_given(spec: kel.vm.ConfigSpec) -> None:
    changes = spec.deviceChange
    extra = DeviceSpec(operation="edit", device=Disk(key=3))
    changes.insert(1, extra)
    assert changes[1] is extra and changes.index(extra) == 1
    assert [c.device.key for c in changes] == [2000, 3, 4000]
    del changes[0]
    assert changes[0] is extra
    spec.deviceChange = reversed(list(changes))  # from any iterable
    assert [c.device.key for c in spec.deviceChange] == [4000, 3]


WRONG_ITEMS = [
    ("data", 5),
    ("data", kel.vm.FileInfo()),
    ("data", kel.fault.FileNotFound(file="x")),
    ("plain", 5),
    ("plain", b"bytes"),
    ("plain", None),
]


@pytest.mark.parametrize("which,item", WRONG_ITEMS)
def test_live_array_refuses_wrong_items(
    spec: kel.vm.ConfigSpec, which: str, item: Any
) -> None:
    holder: Any = spec if which == "data" else Disk(iofilter=["a"])
    attr = "deviceChange" if which == "data" else "iofilter"
    live = getattr(holder, attr)
    before = list(live)
    for op in (
        lambda: live.append(item),
        lambda: live.insert(0, item),
        lambda: live.__setitem__(0, item),
        lambda: live.__setitem__(slice(0, 1), [item]),
        lambda: setattr(holder, attr, [*before, item]),
    ):
        with pytest.raises(TypeError):
            op()
        assert list(getattr(holder, attr)) == before
    with pytest.raises(TypeError):
        setattr(holder, attr, 5)  # not iterable
    assert list(getattr(holder, attr)) == before


def test_unset_array_reads_empty_and_stays_unset() -> None:
    spec = kel.vm.ConfigSpec()
    text = kel.json.dumps(spec)
    live = spec.deviceChange
    assert live == [] and len(live) == 0 and list(live) == [] and not live
    with pytest.raises(IndexError):
        live[0]
    assert kel.json.dumps(spec) == text and spec == kel.vm.ConfigSpec()
    live.append(DeviceSpec(device=Disk(key=1)))  # made on the first change
    assert len(spec.deviceChange) == 1


@pytest.mark.parametrize("index", [3, -4, 2**70])
def test_live_array_index_errors(index: int) -> None:
    live = Disk(iofilter=["a", "b", "c"]).iofilter
    with pytest.raises(IndexError):
        live[index]
    with pytest.raises(IndexError):
        del live[index]
    with pytest.raises(ValueError):
        live.index("absent")
    assert list(live) == ["a", "b", "c"]


def _round(source: str, i: int) -> None:
    """Builds, nests, shares, encodes, decodes, copies, compares and drops
    objects, and fails a decode and a store on the way."""
    spec = kel.json.loads(source)
    spec.name = f"vm-{i}"
    spec.deviceChange.append(DeviceSpec(operation="add", device=Disk(key=i, iofilter=["f"])))
    spec.deviceChange[-1].device.capacityInKB = i
    other = kel.vm.ConfigSpec(files=spec.files, deviceChange=spec.deviceChange[1:])
    again = kel.json.loads(kel.json.dumps(spec))
    assert again == spec and copy.deepcopy(again) == spec
    assert kel.diff(spec, other)
    kel.pyrm.KeyAnyValue(key="k", value=kel.box("long[]", [i]))
    try:
        kel.json.loads(source[:-1])
    except kel.json.DecodeError:
        pass
    try:
        other.deviceChange.append(spec.files)
    except TypeError:
        pass
    try:  # a fault thrown in C++, kept in a cycle through its traceback
        _kel_testing.throw("fault", kel.fault.FileNotFound(file=spec.name))
    except kel.fault.FileFault as error:
        caught = error  # noqa: F841  (the frame holds the fault, the fault the frame)


def test_wrappers_release_everything(
    live_blocks: Callable[[], int], spec: kel.vm.ConfigSpec
) -> None:
    source = kel.json.dumps(spec)
    del spec
    _round(source, 0)  # classes and caches made once, before counting
    gc.collect()
    start = live_blocks()
    kept = kel.json.loads(source)
    assert live_blocks() > start  # the hook counts what a wrapper holds
    del kept
    assert live_blocks() == start
    for i in range(10_000):
        _round(source, i)
    gc.collect()
    assert live_blocks() == start


_AT_EXIT = """
import copy, kel, _kel_testing
spec = kel.vm.ConfigSpec(name="x", deviceChange=[kel.vm.device.VirtualDeviceSpec(
    device=kel.vm.device.VirtualDisk(key=1, iofilter=["f"]))])
again = kel.json.loads(kel.json.dumps(copy.deepcopy(spec)))
assert again == spec and kel.diff(spec, again) == []
for info in kel.types("kel.vm.*"):
    info.cls
try:
    _kel_testing.throw("fault", kel.fault.FileNotFound(file="f"))
except kel.fault.FileFault:
    pass
"""


def test_nothing_left_at_exit(run_leak_checked: Callable[[str], None]) -> None:
    """A child interpreter under the leak checker uses the package and
    exits: every block the extension made is released or still reachable
    (classes, caches), none is lost."""
    run_leak_checked(_AT_EXIT)
