"""One conversion per kind of value, wherever the value sits.

Native enumeration values in fields, in array members and in arrays boxed in
`any` fields; plain values in fields, in `any` fields, in change reports and
through kel.resolve; managed-object references compared by Python and by the
change library. Each table is made from the registry, so a new enumeration or
box type is covered with no change here.
"""
from __future__ import annotations

import copy
import datetime
import random
import re
from typing import Any

import _kel_testing
import pytest

import kel
from kelvalues import PLAIN



def _store_enum_number(target: Any, key: Any, number: int) -> None:
    _kel_testing.store_enum_number(target, key, number)  # the tests' own module

# ---- native enumerations ---------------------------------------------------------------


def _enum_places() -> dict[str, dict[str, Any]]:
    """Every native enumeration: one class and field of that enumeration (a
    plain one when there is one), and the array member of its array type, if
    any class has one."""
    native = {info.name: info for info in kel.types(kind="enum") if info.native}
    places: dict[str, dict[str, Any]] = {name: {"info": info} for name, info in native.items()}
    for info in kel.types(kind="data") + kel.types(kind="fault"):
        for field in info.fields:
            if field.type in native:
                place = places[field.type]
                if "field" not in place or (place["field"][1].optional and not field.optional):
                    place["field"] = (info, field)
            elif field.type is not None and field.type[:-2] in native and field.type.endswith("[]"):
                places[field.type[:-2]].setdefault("array", (info, field))
    return places


ENUMS = _enum_places()
WITH_ARRAYS = sorted(name for name, place in ENUMS.items() if "array" in place)


def test_the_enumeration_table_is_whole() -> None:
    assert len(ENUMS) > 10 and len(WITH_ARRAYS) >= 2
    missing = [name for name, place in ENUMS.items() if "field" not in place]
    assert missing == [], "native enumerations no field holds"


def _fresh(info: Any) -> Any:
    return info.cls()


def _detail(error: BaseException) -> tuple[type, str]:
    """An error's class and its message without the place it names."""
    place, sep, detail = str(error).partition(": ")
    assert sep and place, str(error)
    return type(error), detail


def _error(action: Any) -> tuple[type, str]:
    with pytest.raises((TypeError, ValueError)) as caught:
        action()
    return _detail(caught.value)


def _misspelt(values: tuple[str, ...]) -> str:
    """A string close to a value and equal to none."""
    for value in values:
        for bad in (value[:-1], value + "x", "x" + value):
            if bad and bad not in values:
                return bad
    raise AssertionError(values)


@pytest.mark.parametrize("name", sorted(ENUMS))
def test_every_value_reads_back_as_its_member_in_a_field(name: str) -> None:
    place = ENUMS[name]
    cls, values = place["info"].cls, place["info"].values
    info, field = place["field"]
    obj = _fresh(info)
    for value in values:
        setattr(obj, field.attr, value)
        got = getattr(obj, field.attr)
        assert type(got) is cls and got.value == value and got == cls(value)
        setattr(obj, field.attr, got)  # a member is taken as its value string is
        assert getattr(obj, field.attr) is got
        assert kel.resolve(obj, "." + field.name) is got


@pytest.mark.parametrize("name", WITH_ARRAYS)
def test_every_value_is_one_member_in_a_field_an_array_and_a_box(name: str) -> None:
    place = ENUMS[name]
    cls, values = place["info"].cls, list(place["info"].values)
    info, field = place["field"]
    array_info, array_field = place["array"]
    holder = _fresh(array_info)
    setattr(holder, array_field.attr, values)
    member_array = getattr(holder, array_field.attr)
    boxed = kel.box(name + "[]", values)
    task = kel.TaskInfo(result=boxed)  # an `any` field holding the array
    obj = _fresh(info)
    for i, value in enumerate(values):
        setattr(obj, field.attr, value)
        in_field = getattr(obj, field.attr)
        assert in_field is cls(value)
        assert member_array[i] is in_field and boxed[i] is in_field and task.result[i] is in_field
        assert kel.resolve(holder, f".{array_field.name}[{i}]") is in_field
        assert kel.resolve(task, f".result[{i}]") is in_field
    # Writing members and strings into each array keeps them.
    member_array[:] = [cls(v) for v in reversed(values)]
    boxed[:] = list(reversed(values))
    assert list(member_array) == list(boxed) == [cls(v) for v in reversed(values)]


@pytest.mark.parametrize("name", sorted(ENUMS))
def test_a_refused_value_has_one_message_everywhere(name: str) -> None:
    place = ENUMS[name]
    values = place["info"].values
    info, field = place["field"]
    obj = _fresh(info)
    bad = _misspelt(values)
    cases = [bad, bad + "\0", 0, 1.5, b"x", [values[0]]]
    for value in cases:
        in_field = _error(lambda: setattr(obj, field.attr, value))
        assert (getattr(obj, field.attr) is None) == field.optional  # nothing stored
        if isinstance(value, str) and "\0" not in value:
            assert in_field[0] is ValueError
            assert "did you mean '" in in_field[1], in_field
            if len(values) <= 12:
                assert "(" + ", ".join(values) + ")" in in_field[1]
        elif isinstance(value, str):
            assert in_field[0] is ValueError and "NUL" in in_field[1], in_field
        else:
            assert in_field[0] is TypeError
        if "array" not in place:
            continue
        array_info, array_field = place["array"]
        holder = _fresh(array_info)
        setattr(holder, array_field.attr, [values[0]])
        member_array = getattr(holder, array_field.attr)
        boxed = kel.box(name + "[]", [values[0]])
        in_places = {
            "array member, set": _error(lambda: setattr(holder, array_field.attr, [value])),
            "array member, append": _error(lambda: member_array.append(value)),
            "array member, item": _error(lambda: member_array.__setitem__(0, value)),
            "box": _error(lambda: kel.box(name + "[]", [value])),
            "boxed array, insert": _error(lambda: boxed.insert(0, value)),
            "boxed array, extend": _error(lambda: boxed.extend([value])),
        }
        assert in_places == dict.fromkeys(in_places, in_field), value
        assert list(member_array) == list(boxed) == [place["info"].cls(values[0])]


def test_the_array_message_names_its_place() -> None:
    spec = kel.TaskFilterSpec(state=["running"])
    with pytest.raises(ValueError, match=re.escape(
            "kel.TaskFilterSpec.state: 'runing' is not a value of kel.TaskInfo.State "
            "(queued, running, success, error); did you mean 'running'?")):
        spec.state.append("runing")


# A value outside the enumeration: only C++ stores one (here through the test
# hook); it reads as its number wherever it is, and Python writes none.
OUTSIDE = [-1, 2**31 - 1, -(2**31)]


@pytest.mark.parametrize("name", sorted(ENUMS))
def test_a_value_outside_the_enumeration_reads_as_its_number_in_a_field(name: str) -> None:
    place = ENUMS[name]
    info, field = place["field"]
    values = place["info"].values
    for number in OUTSIDE + [len(values)]:
        obj, before = _fresh(info), _fresh(info)
        setattr(obj, field.attr, values[-1])
        setattr(before, field.attr, values[-1])
        _store_enum_number(obj, field.name, number)
        got = getattr(obj, field.attr)
        assert type(got) is int and got == number
        assert obj == copy.copy(obj) and obj != before
        assert kel.resolve(obj, "." + field.name) == number
        if info.kind == "data":  # (a fault is reported whole)
            change = _reported(before, obj, "." + field.name)
            assert change.old is place["info"].cls(values[-1])
            assert type(change.new) is int and change.new == number
        # Python never writes the number back.
        with pytest.raises(TypeError, match="expected .* or one of its value strings, got int"):
            setattr(obj, field.attr, got)
        assert getattr(obj, field.attr) == number


@pytest.mark.parametrize("name", WITH_ARRAYS)
def test_a_value_outside_the_enumeration_reads_as_its_number_in_arrays(name: str) -> None:
    place = ENUMS[name]
    cls, values = place["info"].cls, list(place["info"].values)
    array_info, array_field = place["array"]
    holder = _fresh(array_info)
    setattr(holder, array_field.attr, values)
    task = kel.TaskInfo(result=kel.box(name + "[]", values))
    for number in OUTSIDE + [len(values)]:
        for array, path, root in ((getattr(holder, array_field.attr), "." + array_field.name,
                                   holder), (task.result, ".result", task)):
            _store_enum_number(array, 0, number)
            assert type(array[0]) is int and array[0] == number
            assert list(array) == [number] + [cls(v) for v in values[1:]]
            assert array[1:] == [cls(v) for v in values[1:]]
            assert number in array and array.index(number) == 0 and array.count(number) == 1
            assert str(number) in repr(array)
            assert kel.resolve(root, f"{path}[0]") == number
            with pytest.raises(TypeError, match="got int"):
                array[0] = number
            with pytest.raises(TypeError, match="got int"):
                array.append(number)
            assert array[0] == number and len(array) == len(values)
            array[0] = values[0]
            assert array[0] is cls(values[0])


@pytest.mark.parametrize("seed", range(6))
def test_random_operations_on_enum_arrays_keep_one_conversion(seed: int) -> None:
    """Seeded random edits of an enumeration's array member and of its boxed
    array, numbers outside the enumeration stored among them, against a list
    of the values they must read as; a refused value changes nothing."""
    rng = random.Random(seed)
    name = WITH_ARRAYS[seed % len(WITH_ARRAYS)]
    place = ENUMS[name]
    cls, values = place["info"].cls, place["info"].values
    array_info, array_field = place["array"]
    holder = _fresh(array_info)
    setattr(holder, array_field.attr, [])
    arrays = [getattr(holder, array_field.attr), kel.box(name + "[]", [])]
    models: list[list[Any]] = [[], []]

    def good() -> Any:
        value = rng.choice(values)
        return cls(value) if rng.random() < 0.5 else value

    bad_values = [_misspelt(values), 3, None, values[0] + "\0"]
    for _ in range(300):
        which = rng.randrange(2)
        array, model = arrays[which], models[which]
        op = rng.randrange(9)
        if op == 0:
            value = good()
            array.append(value)
            model.append(cls(value))
        elif op == 1:
            at, value = rng.randint(-3, len(model) + 3), good()
            array.insert(at, value)
            model.insert(at, cls(value))
        elif op == 2 and model:
            at = rng.randrange(-len(model), len(model))
            assert array.pop(at) == model.pop(at)
        elif op == 3:
            lo, hi = sorted(rng.randint(0, len(model)) for _ in range(2))
            items = [good() for _ in range(rng.randrange(4))]
            array[lo:hi] = items
            model[lo:hi] = [cls(v) for v in items]
        elif op == 4 and model:
            at, number = rng.randrange(len(model)), rng.choice(OUTSIDE + [len(values)])
            _store_enum_number(array, at, number)
            model[at] = number
        elif op == 5:
            before = list(array)
            bad = rng.choice(bad_values)
            with pytest.raises((TypeError, ValueError)):
                rng.choice([lambda: array.append(bad), lambda: array.extend([good(), bad]),
                            lambda: array.insert(0, bad)])()
            assert list(array) == before
        elif op == 6:
            array.reverse()
            model.reverse()
        elif op == 7 and model:
            probe = rng.choice(model)
            assert array.index(probe) == model.index(probe)
            assert array.count(probe) == model.count(probe)
        elif op == 8:
            other = arrays[1 - which]
            array.extend(v for v in other if isinstance(v, cls))
            model.extend(v for v in models[1 - which] if isinstance(v, cls))
        assert len(array) == len(model)
        assert [type(v) for v in array] == [type(v) for v in model] and list(array) == model
    assert list(kel.resolve(holder, "." + array_field.name)) == models[0]


# ---- boxed plain values ----------------------------------------------------------------


def _box_names() -> list[str]:
    """The box types kel.box knows, as it lists them."""
    with pytest.raises(ValueError) as caught:
        kel.box("?", 0)
    listed = re.search(r"\(one of ([^)]*)\)", str(caught.value))
    assert listed is not None, str(caught.value)
    return listed.group(1).split(", ")


BOXES = _box_names()


def test_every_box_type_has_a_sample() -> None:
    assert sorted(BOXES) == sorted(PLAIN)


def _same(a: Any, b: Any) -> bool:
    """The same Python value: the same class, equal, the same box and offset."""
    if type(a) is not type(b) or a != b:
        return False
    if isinstance(a, datetime.datetime) and a.utcoffset() != b.utcoffset():
        return False
    return getattr(a, "box_type", None) == getattr(b, "box_type", None)


def _plain_fields() -> dict[str, tuple[Any, Any]]:
    """A class and field of each plain kind that a field has."""
    fields: dict[str, tuple[Any, Any]] = {}
    for info in kel.types(kind="data"):
        for field in info.fields:
            kind = field.kind.removeprefix("optional ")
            if kind in PLAIN and kind not in fields:
                fields[kind] = (info, field)
    return fields


PLAIN_FIELDS = _plain_fields()


def _reported(a: Any, b: Any, path: str) -> Any:
    changes = [c for c in kel.diff(a, b) if c.path == path]
    assert len(changes) == 1, kel.diff(a, b)
    return changes[0]


@pytest.mark.parametrize("box", BOXES)
def test_a_boxed_value_is_one_value_in_a_field_a_report_and_resolve(box: str) -> None:
    # In an `any` field: the value remembering its box.
    empty, held = kel.TaskInfo(), kel.TaskInfo(result=kel.box(box, PLAIN[box]))
    read = held.result
    assert read == PLAIN[box] and getattr(read, "box_type", "bool") == box
    assert _same(_reported(empty, held, ".result").new, read)
    assert _same(_reported(held, empty, ".result").old, read)
    assert _same(kel.resolve(held, ".result"), read)
    # In a field of its own kind: the plain value, no box.
    if box in PLAIN_FIELDS:
        info, field = PLAIN_FIELDS[box]
        before, after = info.cls(), info.cls()
        setattr(after, field.attr, PLAIN[box])
        read = getattr(after, field.attr)
        assert not isinstance(read, kel.Boxed) and read == PLAIN[box]
        assert _same(_reported(before, after, "." + field.name).new, read)
        assert _same(kel.resolve(after, "." + field.name), read)
    # An item of an array of its type, boxed in an `any` field: plain too.
    try:
        array = kel.box(box + "[]", [PLAIN[box]])
    except ValueError:
        return  # no array type of this box in the catalogue
    held.result = array
    assert not isinstance(array[0], kel.Boxed)
    assert _same(kel.resolve(held, ".result[0]"), array[0])


def test_the_plain_field_table_covers_most_boxes() -> None:
    assert len(PLAIN_FIELDS) >= len(BOXES) - 2, sorted(set(BOXES) - set(PLAIN_FIELDS))


# ---- managed-object references ---------------------------------------------------------

MOREF_PAIRS = [
    # (type, value), (type, value), the same managed object
    (("VirtualMachine", "vm-1"), ("VirtualMachine", "vm-1"), True),
    (("VirtualMachine", "vm-1"), ("HostSystem", "vm-1"), False),
    (("VirtualMachine", "vm-1"), ("VirtualMachine", "vm-2"), False),
    (("VirtualMachine", "vm-1"), ("VirtualMachine", "vm-10"), False),
    (("VirtualMachine", "vm-1"), ("virtualmachine", "vm-1"), False),
    (("VirtualMachine", "vm-1"), ("vm-1", "VirtualMachine"), False),
    # A type and one it derives from name different objects: compared as text.
    (("VirtualMachine", "vm-1"), ("ManagedEntity", "vm-1"), False),
    (("", ""), ("", ""), True),
    (("", "x"), ("x", ""), False),
    (("T", "a\0b"), ("T", "a\0b"), True),
    (("T", "a\0b"), ("T", "a\0c"), False),
    (("T", "a"), ("T", "a\0"), False),
    (("Ünïcode", "é✓"), ("Ünïcode", "é✓"), True),
    (("T", "\udcff"), ("T", "\udcff"), True),
    (("T", "\udcfe"), ("T", "\udcff"), False),
]


@pytest.mark.parametrize("first,second,same", MOREF_PAIRS)
def test_moref_equality_is_the_runtimes(first: tuple[str, str], second: tuple[str, str],
                                        same: bool) -> None:
    a = kel.pyrm.MoRef(type=first[0], value=first[1])
    b = kel.pyrm.MoRef(type=second[0], value=second[1])
    assert (a == b) is same and (b == a) is same and (a != b) is not same
    # The change library compares with the runtime's rule.
    assert (kel.diff(a, b) == []) is same
    holder_a, holder_b = kel.TaskInfo(task=a), kel.TaskInfo(task=b)
    assert (holder_a == holder_b) is same
    assert (kel.diff(holder_a, holder_b) == []) is same


def test_a_moref_equals_no_other_kind_of_value() -> None:
    ref = kel.pyrm.MoRef(type="VirtualMachine", value="vm-1")
    for other in ("VirtualMachine:vm-1", None, ("VirtualMachine", "vm-1"), kel.TaskInfo()):
        assert ref != other and not ref == other
    assert ref == ref
