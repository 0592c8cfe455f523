"""Live typed sequences (kel.pyrm.Array) for every kind of item the
catalogue's arrays hold: list behaviour, changes that fail changing nothing,
Python code that changes an array while an item converts, equality, and the
sequence protocols."""
from __future__ import annotations

import collections.abc
import copy
import math
import pickle
import types
from typing import Any, Callable, Iterator

import pytest

import _kel_testing
import kel
import kelvalues


def _first_field_of_each_item_kind() -> dict[str, tuple[Any, Any]]:
    """One array field per kind of item, by registry: (class, field)."""
    found: dict[str, tuple[Any, Any]] = {}
    for info in sorted(kel.types(kind="data"), key=lambda i: i.name):
        for field in info.fields:
            if not field.kind.endswith("[]"):
                continue
            kind = kelvalues.element_kind(field)
            if kind == "data" and kel.get_type(kelvalues.item_type(field)).kind == "fault":
                kind = "fault"
            found.setdefault(kind, (info.cls, field))
    return found


FIELDS = _first_field_of_each_item_kind()
PLAIN_VALUES: dict[str, list[Any]] = {
    "double": [0.5, -1.5, 2.25, 1e300],
    **{k: [1, -2, 3, 127] for k in ("byte", "short", "int", "long")},
    **{k: ["a", "b", "c", "é"] for k in ("string", "TypeName", "PropertyPath", "Uri")},
}


def _values(kind: str, field: Any) -> list[Any]:
    """Four items of the field's item type, told apart by == or by `is`."""
    if kind in PLAIN_VALUES:
        return PLAIN_VALUES[kind]
    if kind == "enum":
        members = list(kel.get_type(kelvalues.item_type(field)).cls)
        return [members[i % len(members)] for i in (0, 1, -1, 0)]
    if kind in ("data", "fault"):
        return [kel.get_type(kelvalues.item_type(field)).cls() for _ in range(4)]
    if kind == "moRef":
        return [kelvalues.moref(f"group-{i}") for i in range(4)]
    assert kind == "any", kind
    return [7, "seven", 2.5, kelvalues.moref()]


def _same(kind: str, a: Any, b: Any) -> bool:
    # Data items are the objects given (equal by value besides); others equal.
    return a is b if kind in ("data", "fault") else bool(a == b)


# One script of changes, applied to the live sequence and to a list alike.
SCRIPT: list[tuple[str, Callable[[Any, list[Any]], Any]]] = [
    ("append", lambda a, v: a.append(v[0])),
    ("extend", lambda a, v: a.extend(iter(v[1:]))),
    ("insert", lambda a, v: a.insert(1, v[3])),
    ("insert before start", lambda a, v: a.insert(-100, v[2])),
    ("set", lambda a, v: a.__setitem__(-1, v[1])),
    ("set slice shorter", lambda a, v: a.__setitem__(slice(1, 4), [v[2]])),
    ("set slice longer", lambda a, v: a.__setitem__(slice(0, 1), v[:3])),
    ("set extended", lambda a, v: a.__setitem__(slice(None, None, -2), v[: (len(a) + 1) // 2])),
    ("iadd", lambda a, v: a.__iadd__(v[2:])),
    ("reverse", lambda a, v: a.reverse()),
    ("pop", lambda a, v: a.pop()),
    ("pop front", lambda a, v: a.pop(0)),
    ("remove", lambda a, v: a.remove(a[2])),
    ("del", lambda a, v: a.__delitem__(1)),
    ("del extended", lambda a, v: a.__delitem__(slice(None, None, 2))),
    ("del slice", lambda a, v: a.__delitem__(slice(0, 1))),
    ("clear", lambda a, v: a.clear()),
]


@pytest.mark.parametrize("kind", sorted(FIELDS))
def test_every_item_kind_behaves_as_a_list(kind: str) -> None:
    cls, field = FIELDS[kind]
    values = _values(kind, field)
    holder = cls()
    live = getattr(holder, field.attr)
    mirror: list[Any] = []
    for name, op in SCRIPT:
        got, expected = op(live, values), op(mirror, values)
        if name.startswith("pop"):
            assert _same(kind, got, expected), name
        items = getattr(holder, field.attr)  # read afresh from the object
        assert len(items) == len(live) == len(mirror), name
        assert all(_same(kind, a, b) for a, b in zip(items, mirror)), name
        assert all(_same(kind, a, b) for a, b in zip(live[::-1], mirror[::-1])), name
        assert kel.json.loads(kel.json.dumps(holder)) == holder, name


def test_every_kind_of_item_is_found() -> None:
    assert set(FIELDS) == set(PLAIN_VALUES) | {"enum", "data", "fault", "moRef", "any"}


# (kind, a bad item, the error)
BAD_ITEMS = [
    ("int", "5", TypeError),
    ("int", 2**31, OverflowError),
    ("enum", 5, TypeError),
    ("enum", "no-such-value", ValueError),
    ("data", kel.vm.FileInfo(), TypeError),
    ("string", b"a", TypeError),
]
# Changes that fail after converting some items (or the whole array).
FAILING = [
    ("extend", lambda a, good, bad: a.extend([good, good, bad])),
    ("iadd", lambda a, good, bad: a.__iadd__([good, bad])),
    ("set slice", lambda a, good, bad: a.__setitem__(slice(0, 1), [good, bad])),
    ("set extended", lambda a, good, bad: a.__setitem__(slice(None, None, 2), [good, bad])),
    ("set all", lambda a, good, bad: a.__setitem__(slice(None), [good, good, bad])),
]


@pytest.mark.parametrize("kind,bad,error", BAD_ITEMS)
@pytest.mark.parametrize("name,op", FAILING, ids=[f[0] for f in FAILING])
def test_a_failed_change_changes_nothing(
    kind: str, bad: Any, error: type[Exception], name: str, op: Callable[..., Any]
) -> None:
    cls, field = FIELDS[kind]
    values = _values(kind, field)
    holder = cls(**{field.attr: values[:3]})
    before = kel.json.dumps(holder)
    with pytest.raises(error):
        op(getattr(holder, field.attr), values[3], bad)
    assert kel.json.dumps(holder) == before


class _Failing(TypeError):
    pass


def _failing_items() -> Iterator[str]:
    yield "x"
    raise _Failing("the iteration's own error")


@pytest.mark.parametrize(
    "op,error",
    [
        (lambda a: a.extend("ab"), TypeError),  # a str is not taken as its characters
        (lambda a: a.extend(5), TypeError),
        (lambda a: a.extend(_failing_items()), _Failing),  # passed on as it is
        (lambda a: a.__setitem__(slice(None, None, 2), ["x"] * 3), ValueError),
        (lambda a: a.__setitem__("0", "x"), TypeError),
        (lambda a: a.pop(3), IndexError),
        (lambda a: a.remove("absent"), ValueError),
        (lambda a: a.index("a", 1), ValueError),
    ],
)
def test_refused_calls(op: Callable[[Any], Any], error: type[Exception]) -> None:
    disk = kel.vm.device.VirtualDisk(iofilter=["a", "b", "c"])
    with pytest.raises(error):
        op(disk.iofilter)
    assert disk.iofilter == ["a", "b", "c"]


def test_failed_changes_leak_nothing(live_blocks: Callable[[], int]) -> None:
    spec = kel.vm.ConfigSpec(deviceChange=[kel.vm.device.VirtualDeviceSpec()])
    changes = spec.deviceChange
    item = kel.vm.device.VirtualDeviceSpec()
    for op in FAILING:  # classes and caches made before counting
        with pytest.raises(TypeError):
            op[1](changes, item, 5)
    start = live_blocks()
    for _ in range(1000):
        for op in FAILING:
            with pytest.raises(TypeError):
                op[1](changes, item, 5)
    assert live_blocks() == start and len(changes) == 1


GROWING = [
    ("extend", lambda spec, items: spec.deviceChange.extend(items)),
    ("insert slice", lambda spec, items: spec.deviceChange.__setitem__(slice(1, 1), items)),
    ("set field", lambda spec, items: setattr(spec, "deviceChange", [*spec.deviceChange, *items])),
]


@pytest.mark.parametrize("name,change", GROWING, ids=[g[0] for g in GROWING])
def test_allocation_failure_changes_nothing(
    live_blocks: Callable[[], int], name: str, change: Callable[[Any, list[Any]], Any]
) -> None:
    """The runtime's allocations fail one after another: every failure
    leaves the array as it was and holds no block, until one succeeds."""
    spec = kel.vm.ConfigSpec(deviceChange=[kel.vm.device.VirtualDeviceSpec() for _ in range(3)])
    items = [kel.vm.device.VirtualDeviceSpec() for _ in range(40)]
    before, start = kel.json.dumps(spec), live_blocks()
    failures = 0
    for n in range(1, 50):
        _kel_testing.fail_allocation_after(n)
        try:
            change(spec, items)
        except MemoryError:
            failures += 1
            assert kel.json.dumps(spec) == before and live_blocks() == start
            continue
        finally:
            _kel_testing.fail_allocation_after(None)
        break
    assert failures >= 2 and len(spec.deviceChange) == 43


class _Clears:
    """An int that empties the array while it is converted."""

    def __init__(self, array: Any) -> None:
        self.array = array

    def __index__(self) -> int:
        self.array.clear()
        return 9


@pytest.mark.parametrize(
    "op,error,after",
    [
        (lambda a, x: a.__setitem__(2, x), IndexError, []),
        (lambda a, x: a.__setitem__(slice(1, 3), [x]), None, [9]),
        (lambda a, x: a.__setitem__(slice(None, None, 2), [x, x]), ValueError, []),
        (lambda a, x: a.insert(2, x), None, [9]),
        (lambda a, x: a.append(x), None, [9]),
        (lambda a, x: a.extend([1, x, 2]), None, [1, 9, 2]),
    ],
)
def test_an_item_that_changes_the_array_while_it_converts(
    op: Callable[[Any, Any], Any], error: type[Exception] | None, after: list[int]
) -> None:
    """Positions are taken from the array as the conversion left it; an
    extended slice rewrites the array as it was read after converting."""
    unit = kel.vm.FileLayoutEx.DiskUnit(fileKey=[1, 2, 3])
    live = unit.fileKey
    if error is None:
        op(live, _Clears(live))
    else:
        with pytest.raises(error):
            op(live, _Clears(live))
    assert list(unit.fileKey) == after


class _NoLength:
    """A sequence by __getitem__ alone, which has no len()."""

    def __getitem__(self, index: int) -> int:
        raise IndexError(index)


def _member() -> Any:
    return _values("enum", FIELDS["enum"][1])[1]


def _live(kind: str, items: list[Any]) -> Any:
    cls, field = FIELDS[kind]
    return getattr(cls(**{field.attr: items}), field.attr)


def _unset(kind: str) -> Any:
    cls, field = FIELDS[kind]
    return getattr(cls(), field.attr)


@pytest.mark.parametrize(
    "make_a,make_b,equal",
    [
        (lambda: _unset("int"), lambda: [], True),
        (lambda: _unset("int"), lambda: _live("int", []), True),
        (lambda: _unset("int"), lambda: _unset("long"), True),
        (lambda: _live("int", [1, 2]), lambda: (1, 2), True),
        (lambda: _live("int", [1, 2]), lambda: [1, 2.0], True),
        (lambda: _live("int", [1, 2]), lambda: [2, 1], False),
        (lambda: _live("int", [1, 2]), lambda: [1], False),
        (lambda: _live("int", [1, 2]), lambda: _live("long", [1, 2]), True),
        (lambda: _live("int", [1, 2]), lambda: _live("int", [1, 2]), True),
        (lambda: _live("int", [1, 2]), lambda: _live("int", [1, 3]), False),
        (lambda: _live("string", ["a", "b"]), lambda: "ab", False),
        (lambda: _live("string", ["a"]), lambda: {"a": 1}, False),
        (lambda: _live("double", [math.nan]), lambda: [math.nan], False),
        (lambda: _live("double", [math.nan]), lambda: _live("double", [math.nan]), False),
        (lambda: _live("enum", [_member().value]), lambda: [_member()], True),
        (lambda: _live("int", []), lambda: _NoLength(), False),
    ],
)
def test_equality(make_a: Callable[[], Any], make_b: Callable[[], Any], equal: bool) -> None:
    a, b = make_a(), make_b()
    assert (a == b) is equal and (b == a) is equal and (a != b) is not equal


def test_nan_array_is_unequal_to_itself() -> None:
    live = _live("double", [1.0, math.nan])
    assert live != live  # strict, as the object model compares


def test_protocols() -> None:
    live = _live("int", list(range(1000)))
    assert type(live) is kel.pyrm.Array
    with pytest.raises(TypeError):
        kel.pyrm.Array()  # only the binding makes them: one stands for an array
    assert isinstance(live, collections.abc.MutableSequence)
    with pytest.raises(TypeError):
        hash(live)
    alias = kel.pyrm.Array[int]
    assert isinstance(alias, types.GenericAlias) and alias.__origin__ is kel.pyrm.Array
    text = repr(live)
    assert text.startswith("kel.pyrm.Array[int]([0, 1, 2, ") and len(text) < 260
    assert text.endswith(" more])")
    long_items = repr(_live("string", ["x" * 300] * 3))
    assert len(long_items) < 300 and long_items.endswith("x..., ... 2 more])")
    assert repr(_unset("moRef")) == "kel.pyrm.Array[kel.pyrm.MoRef]([])"
    assert 999 in live and 1000 not in live and live.count(5) == 1 and live.index(7, 3, 8) == 7


@pytest.mark.parametrize("kind", ["data", "enum", "string", "any"])
@pytest.mark.parametrize(
    "copier,shares",
    [(copy.copy, False), (copy.deepcopy, False), (lambda a: pickle.loads(pickle.dumps(a)), False)],
    ids=["copy", "deepcopy", "pickle"],
)
def test_copies_are_arrays_of_their_own(
    kind: str, copier: Callable[[Any], Any], shares: bool
) -> None:
    cls, field = FIELDS[kind]
    holder = cls(**{field.attr: _values(kind, field)})
    live = getattr(holder, field.attr)
    copied = copier(live)
    assert type(copied) is kel.pyrm.Array and copied == live
    if kind == "data":  # copy.copy is deep too, as the objects' copies are
        assert (copied[0] is live[0]) is shares
    copied.clear()
    assert len(getattr(holder, field.attr)) == 4


def _boxed(kind: str, count: int) -> Any:
    cls, field = FIELDS[kind]
    return kel.box(field.type, (_values(kind, field) * count)[:count])


# Arrays a copy is made of: set and unset members, boxed arrays, and long
# ones (cloned with the GIL let go).
COPIED = [
    ("int", lambda: _live("int", [1, 2, 3])),
    ("int", lambda: _unset("int")),
    ("int", lambda: _boxed("int", 5000)),
    ("enum", lambda: _live("enum", _values("enum", FIELDS["enum"][1]))),
    ("enum", lambda: _unset("enum")),
    ("enum", lambda: _boxed("enum", 3)),
    ("moRef", lambda: _unset("moRef")),
    ("data", lambda: _boxed("data", 100)),
    ("any", lambda: _boxed("any", 4)),
]


@pytest.mark.parametrize("copier", [copy.copy, copy.deepcopy], ids=["copy", "deepcopy"])
@pytest.mark.parametrize("kind,make", COPIED)
def test_a_copy_is_a_standalone_array_of_the_same_type(
    kind: str, make: Callable[[], Any], copier: Callable[[Any], Any]
) -> None:
    original = make()
    before = repr(original)
    copied = copier(original)
    assert type(copied) is kel.pyrm.Array and copied == original and repr(copied) == before
    copied.append(_values(kind, FIELDS[kind][1])[1])
    copied[0] = _values(kind, FIELDS[kind][1])[0]
    assert repr(original) == before and len(copied) == len(original) + 1


@pytest.mark.parametrize("copier", [copy.copy, copy.deepcopy], ids=["copy", "deepcopy"])
def test_a_copy_shares_no_item_at_any_depth(copier: Callable[[Any], Any]) -> None:
    spec = kel.vm.ConfigSpec(
        deviceChange=[
            kel.vm.device.VirtualDeviceSpec(device=kel.vm.device.VirtualDisk(iofilter=["a"]))
        ]
    )
    copied = copier(spec.deviceChange)
    copied[0].device.iofilter.append("b")
    copied[0].device.key = 7
    assert spec.deviceChange[0].device.iofilter == ["a"] and spec.deviceChange[0].device.key == 0
    assert copied[0].device.iofilter == ["a", "b"]


@pytest.mark.parametrize("count", [3, 100], ids=["short", "long"])
def test_a_copy_that_runs_out_of_memory_leaks_nothing(
    live_blocks: Callable[[], int], count: int
) -> None:
    items = _boxed("data", count)
    start = live_blocks()
    for n in (1, 2, count):
        _kel_testing.fail_allocation_after(n)
        try:
            with pytest.raises(MemoryError):
                copy.deepcopy(items)
        finally:
            _kel_testing.fail_allocation_after(None)
        assert live_blocks() == start
    assert copy.deepcopy(items) == items


def test_the_sequence_follows_its_member() -> None:
    disk = kel.vm.device.VirtualDisk(iofilter=["a"])
    live = disk.iofilter
    disk.iofilter = ["b", "c"]
    assert live == ["b", "c"]
    disk.iofilter = None
    assert live == [] and kel.json.loads(kel.json.dumps(disk)) == disk
    live.append("d")  # makes the member again
    assert disk.iofilter == ["d"]
    del disk
    assert live == ["d"]  # the sequence holds the object
