"""Reads, construction and iteration on their fast paths.

A field read may give back the Python value of an earlier read (ints by
value, strs by the member read, checked against the member's bytes each
time); a dead wrapper's block may be the next wrapper's; calling a made
class stores its keywords as the call passed them; iterating an array reads
the member at each step. None of it may show: every read gives the value
the member holds now, whoever changed it, and a wrapper made on a reused
block starts with nothing of the dead one's.
"""
from __future__ import annotations

import datetime
import gc
import operator
import weakref
from typing import Any, Callable

import pytest

import _kel_testing
import kel
import kelvalues


# ---- the values of int and str fields --------------------------------------

# (class, field, values written one after the other): each read must give
# the value written last, however alike the values are (same length, same
# first bytes, the same value twice, small ints and large ones).
WRITES = [
    (kel.vm.VirtualHardware, "memoryMB",
     [4096, 4097, 4096, -6, 257, 256, -5, 2**31 - 1, -(2**31), 4096]),
    (kel.event.Event, "key", [7783, 7784, 7783, 0, -1, 2**31 - 1]),
    (kel.vm.ConfigSpec, "name", ["web-01", "web-02", "web-01", "", "w", "web-01" * 40,
                                 "web-01" * 100, "web-02" * 100,
                                 "web-0\u00e9", "web-01", "\udcff\udcfe", "web-01"]),
    (kel.vm.ConfigSpec, "annotation", ["abc", "abd", None, "abd", "", None]),
]


@pytest.mark.parametrize("cls, field, values", WRITES, ids=[w[1] for w in WRITES])
def test_reads_follow_python_writes(cls: type, field: str, values: list[Any]) -> None:
    obj = cls()
    for value in values:
        setattr(obj, field, value)
        assert getattr(obj, field) == value
        assert getattr(obj, field) == value  # the second read, from the cache
        if isinstance(value, str):
            assert type(getattr(obj, field)) is str


def test_str_reads_follow_changes_made_in_cpp() -> None:
    """A patch rewrites the member behind the wrapper's back: same length,
    same address, only the bytes differ."""
    spec = kel.vm.ConfigSpec(name="web-01", memoryMB=4096)
    assert spec.name == "web-01" and spec.memoryMB == 4096
    for name, memory in [("web-02", 4097), ("web-01", 4096), ("xyz-99", 8192), ("", 0)]:
        kel.apply_patch(spec, [{"op": "replace", "path": "/name", "value": name},
                               {"op": "replace", "path": "/memoryMB", "value": memory}])
        assert (spec.name, spec.memoryMB) == (name, memory)
        assert kel.json.loads(kel.json.dumps(spec)).name == name


def test_str_reads_of_objects_made_and_freed() -> None:
    """Objects freed and made again reuse their storage: a member at the
    address of a dead one, of the same length, reads as its own bytes."""
    for i in range(2000):
        name = "vm-%04d" % i
        spec = kel.vm.ConfigSpec(name=name)
        assert spec.name == name
        copied = kel.json.loads(kel.json.dumps(spec))
        del spec
        assert copied.name == name
    # Items read through wrappers made and freed per item, in one order and
    # then the other.
    disks = [kel.vm.device.VirtualDisk(key=i, diskObjectId="d-%03d" % i) for i in range(300)]
    holder = kel.vm.ConfigSpec(
        deviceChange=[kel.vm.device.VirtualDeviceSpec(device=d) for d in disks])
    del disks
    expected = ["d-%03d" % i for i in range(300)]
    for _ in range(3):
        assert [s.device.diskObjectId for s in holder.deviceChange] == expected
        holder.deviceChange.reverse()
        expected.reverse()


# ---- wrappers made on the blocks of dead ones ---------------------------------


def test_a_reused_block_starts_empty() -> None:
    """The wrapper of one item dies with a kept child and a weak reference;
    the next item's wrapper, likely on the same block, has its own child and
    no weak reference of the dead one."""
    specs = [kel.vm.device.VirtualDeviceSpec(device=kel.vm.device.VirtualDisk(key=i))
             for i in range(50)]
    holder = kel.vm.ConfigSpec(deviceChange=specs)
    del specs
    dead: list[int] = []
    for i in range(50):
        item = holder.deviceChange[i]
        assert item.device.key == i  # kept by the item's wrapper
        ref = weakref.ref(item, lambda _, i=i: dead.append(i))
        del item
        assert ref() is None and dead[-1] == i
        again = holder.deviceChange[i]
        assert again.device.key == i
        assert weakref.getweakrefcount(again) == 0
        del again
    assert dead == list(range(50))
    gc.collect()


def test_reused_blocks_keep_identity() -> None:
    """Items read, held, dropped and read again: one wrapper per object
    while it is held, a new one after."""
    holder = kel.vm.ConfigSpec(deviceChange=[
        kel.vm.device.VirtualDeviceSpec(operation="add") for _ in range(20)])
    before = _kel_testing.wrapper_count()
    held = [holder.deviceChange[i] for i in range(0, 20, 2)]
    for _ in range(3):
        for i in range(20):
            item = holder.deviceChange[i]
            if i % 2 == 0:
                assert item is held[i // 2]
            else:
                assert all(item is not h for h in held)
            del item
    assert _kel_testing.wrapper_count() == before + len(held)
    del held
    assert _kel_testing.wrapper_count() == before


# ---- construction ----------------------------------------------------------------


class Sub(kel.vm.device.VirtualDisk):
    """A Python subclass: called the generic way, its __init__ included."""

    def __init__(self, **kwargs: Any) -> None:
        kwargs.setdefault("unitNumber", 7)
        super().__init__(**kwargs)
        self.note = "made"


CONSTRUCT_ERRORS: list[tuple[Callable[[], Any], type, str]] = [
    (lambda: kel.vm.device.VirtualDisk(1), TypeError, r"keyword arguments only \(1 positional"),
    (lambda: kel.vm.device.VirtualDisk(1, key=2), TypeError, r"arguments only \(1 positional"),
    (lambda: kel.vm.device.VirtualDisk(kee=1), TypeError, r"did you mean 'key'"),
    (lambda: kel.vm.device.VirtualDisk(key="1"), TypeError, r"expected int"),
    (lambda: kel.vm.device.VirtualDisk(key=2**40), OverflowError, r"out of range"),
    (lambda: kel.vm.device.VirtualDisk(**{"key": 1, "no such": 2}), TypeError, r"no field"),
    (lambda: kel.fault.FileNotFound(1), TypeError, r"keyword arguments only"),
]


@pytest.mark.parametrize("make, error, message", CONSTRUCT_ERRORS)
def test_construction_refusals(make: Callable[[], Any], error: type, message: str) -> None:
    before = _kel_testing.wrapper_count()
    with pytest.raises(error, match=message):
        make()
    assert _kel_testing.wrapper_count() == before


def test_construction_of_made_classes_and_subclasses() -> None:
    disk = kel.vm.device.VirtualDisk(key=2000, controllerKey=1000, unitNumber=0,
                                     capacityInKB=16777216, diskObjectId="1-2000")
    assert (disk.key, disk.controllerKey, disk.unitNumber, disk.capacityInKB,
            disk.diskObjectId) == (2000, 1000, 0, 16777216, "1-2000")
    assert kel.vm.device.VirtualDisk(**{"key": 5}).key == 5
    assert kel.vm.device.VirtualDisk().key == 0
    sub = Sub(key=3)
    assert type(sub) is Sub and (sub.key, sub.unitNumber, sub.note) == (3, 7, "made")
    fault = kel.fault.FileNotFound(file="f")
    assert isinstance(fault, Exception) and fault.file == "f"
    with pytest.raises(kel.fault.FileFault):
        raise kel.fault.FileNotFound(file="g")
    # Keywords are stored in the order given: the last store wins.
    order: list[str] = []

    class Index:
        def __init__(self, name: str, value: int) -> None:
            self.name, self.value = name, value

        def __index__(self) -> int:
            order.append(self.name)
            return self.value

    made = kel.vm.device.VirtualDisk(unitNumber=Index("a", 1), key=Index("b", 2))
    assert order == ["a", "b"] and (made.unitNumber, made.key) == (1, 2)


# ---- iteration ------------------------------------------------------------------


def test_iteration_reads_the_member_at_each_step() -> None:
    spec = kel.vm.ConfigSpec(extraConfig=[kel.option.OptionValue(key="k%d" % i) for i in range(5)])
    seen = []
    for item in spec.extraConfig:
        seen.append(item.key)
        if item.key == "k1":
            # The member replaced: the loop goes on over the new array, from
            # the next index.
            spec.extraConfig = [kel.option.OptionValue(key="n%d" % i) for i in range(4)]
        if item.key == "n2":
            del spec.extraConfig[3:]
    assert seen == ["k0", "k1", "n2"]

    it = iter(spec.extraConfig)
    assert operator.length_hint(it) == 3
    next(it)
    assert operator.length_hint(it) == 2
    assert [x.key for x in it] == ["n1", "n2"]
    with pytest.raises(StopIteration):
        next(it)
    spec.extraConfig.append(kel.option.OptionValue(key="late"))
    with pytest.raises(StopIteration):  # exhausted stays exhausted
        next(it)
    assert operator.length_hint(it) == 0
    assert list(kel.vm.ConfigSpec().cpuFeatureMask) == []  # an unset member


def _array_of_each_item_kind() -> dict[str, Any]:
    """A filled array field of each kind of item, by registry."""
    arrays: dict[str, Any] = {}
    for info in sorted(kel.types(kind="data"), key=lambda i: i.name):
        for field in info.fields:
            kind = kelvalues.element_kind(field) if field.kind.endswith("[]") else None
            if kind is None or kind in arrays:
                continue
            if kind == "enum":
                members = list(kel.get_type(kelvalues.item_type(field)).cls)
                items: list[Any] = [members[i % len(members)] for i in (0, 1, -1)]
            elif kind == "data":
                items = [kel.get_type(kelvalues.item_type(field)).cls() for _ in range(3)]
            elif kind == "moRef":
                items = [kelvalues.moref(f"group-{i}") for i in range(3)]
            elif kind == "any":
                items = [7, "seven", kelvalues.moref()]
            elif kind in ("float", "double"):
                items = [0.5, -1.5, 2.25]
            elif kind == "bool":
                items = [True, False, True]
            elif kind in ("string", "TypeName", "PropertyPath", "MethodName", "Uri"):
                items = ["a", "\u00e9", "\udcff"]
            elif kind == "binary":
                items = [b"a", b"", b"\xff"]
            elif kind == "dateTime":
                items = [datetime.datetime(2024, 1, 2, tzinfo=datetime.timezone.utc)]
            else:
                items = [1, -2, 127]
            owner = info.cls()
            setattr(owner, field.attr, items)
            arrays[kind] = getattr(owner, field.attr)
    return arrays


ARRAYS = _array_of_each_item_kind()


@pytest.mark.parametrize("kind", sorted(ARRAYS))
def test_iteration_of_each_kind_of_item(kind: str) -> None:
    array = ARRAYS[kind]
    assert len(array) > 0
    items = list(iter(array))
    by_index = [array[i] for i in range(len(array))]
    if kind == "data":
        assert all(a is b for a, b in zip(items, by_index, strict=True))
    else:
        assert items == by_index
    boxed = kel.box(kel.get_type(type(array[0])).name + "[]", by_index) if kind == "data" else None
    if boxed is not None:  # an array no member holds
        assert all(a is b for a, b in zip(iter(boxed), by_index, strict=True))


def test_iteration_holds_the_array_it_reads() -> None:
    """The member dropped while an item is being converted (a collection,
    a weak reference's callback): the iterator's own reference keeps the
    array, and the next step reads the member again."""
    spec = kel.vm.ConfigSpec(deviceChange=[kel.vm.device.VirtualDeviceSpec(operation="add")
                                           for _ in range(10)])
    it = iter(spec.deviceChange)
    first = next(it)
    ref = weakref.ref(first, lambda _: setattr(spec, "deviceChange", None))
    del first  # the callback empties the member
    assert ref() is None
    assert list(it) == []
    assert len(spec.deviceChange) == 0


def _devices(n: int) -> Any:
    return kel.vm.ConfigSpec(deviceChange=[kel.vm.device.VirtualDeviceSpec(operation="add")
                                           for _ in range(n)])


def test_a_held_sequence_keeps_what_it_iterated_until_it_dies() -> None:
    """A sequence iterated to its end once keeps the wrappers its next
    iterations give, as a list would hold its items; one read for a single
    loop keeps nothing, and the sequence's death releases what it kept."""
    spec = _devices(6)
    before = _kel_testing.wrapper_count()
    for item in spec.deviceChange:  # a sequence read for one loop
        pass
    del item
    assert _kel_testing.wrapper_count() == before
    array = spec.deviceChange
    for item in array:
        pass
    del item
    assert _kel_testing.wrapper_count() == before  # nothing kept by the first loop
    second = list(array)
    del second
    assert _kel_testing.wrapper_count() == before + 6
    third = list(array)
    assert all(a is b for a, b in zip(third, list(array), strict=True))
    assert all(a is b for a, b in zip(third, spec.deviceChange, strict=True))
    del third
    del array
    assert _kel_testing.wrapper_count() == before


def test_kept_wrappers_follow_the_items() -> None:
    """A kept wrapper is given only while its object is still the item at its
    index, whoever changed the array; changes through the sequence release
    what it kept, and an iteration to the end releases those past the end."""
    spec = _devices(5)
    array = spec.deviceChange
    list(array), list(array)
    kept = [weakref.ref(x) for x in array]
    assert all(r() is not None for r in kept)

    other = spec.deviceChange  # another sequence of the same member
    new = kel.vm.device.VirtualDeviceSpec(operation="remove")
    other[1] = new
    assert list(array)[1] is new and list(array)[1].operation == "remove"
    gc.collect()
    assert kept[1]() is None  # the replaced item's wrapper went at that iteration

    del other[3:]  # shorter: what was kept past the end goes at the next full iteration
    assert kept[3]() is not None
    assert len(list(array)) == 3
    assert kept[3]() is None and kept[4]() is None

    del array[0]  # a change through the sequence releases everything it kept
    assert kept[0]() is None and kept[2]() is None
    assert [x.operation for x in array] == ["remove", "add"]

    array.reverse()
    spec.deviceChange = None  # the member replaced: nothing kept is given
    assert list(array) == [] and len(array) == 0


def test_releasing_kept_wrappers_may_run_any_code() -> None:
    """A weak reference's callback run by a kept wrapper's release iterates,
    changes and drops the sequence: the sequence meets it consistent."""
    spec = _devices(4)
    array = spec.deviceChange
    list(array)
    seen: list[int] = []

    def callback(_: Any) -> None:
        seen.append(len(list(array)))  # keeps again, while the old table is released
        array.append(kel.vm.device.VirtualDeviceSpec(operation="edit"))

    held = list(array)
    refs = [weakref.ref(x, callback) for x in held]
    del held  # the sequence keeps them
    assert seen == []
    array.clear()
    assert len(seen) == 4 and all(r() is None for r in refs)
    assert [x.operation for x in array] == ["edit"] * 4
    before = _kel_testing.wrapper_count()
    del array, refs
    gc.collect()
    assert _kel_testing.wrapper_count() <= before
