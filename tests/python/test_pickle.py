"""pickle of objects and arrays: one JSON text for a whole graph or array,
by fields or items where the codec has no text for a value (a string that is
not UTF-8, an enumeration value with no name), every protocol, the forms
pickled before, and bad payloads refused with an error.
"""
from __future__ import annotations

import json
import math
import pickle
import subprocess
import sys
import textwrap
from typing import Any, Callable

import pytest

import _kel_testing
import kel

PROTOCOLS = range(pickle.HIGHEST_PROTOCOL + 1)
Disk = kel.vm.device.VirtualDisk


def _round_trip(value: Any, protocol: int) -> Any:
    return pickle.loads(pickle.dumps(value, protocol=protocol))


def _events(count: int) -> Any:
    events = [kel.event.VmPoweredOnEvent(key=i, chainId=i, userName=f"user-{i}",
                                         fullFormattedMessage="on") for i in range(count)]
    return kel.box("kel.event.Event[]", events)


# Arrays of each kind of item, as members and boxed; the odd values among them.
ARRAYS: list[tuple[str, Callable[[], Any]]] = [
    ("data", lambda: _events(50)),
    ("data member", lambda: kel.vm.ConfigSpec(deviceChange=[
        kel.vm.device.VirtualDeviceSpec(operation="add", device=Disk(key=k)) for k in (1, 2)
    ]).deviceChange),
    ("int", lambda: kel.box("int[]", [0, -(2**31), 2**31 - 1])),
    ("long", lambda: kel.box("long[]", [2**63 - 1, -(2**63)])),
    ("double", lambda: kel.box("double[]", [0.1, -0.0, math.inf, -math.inf, 5e-324])),
    ("string", lambda: kel.box("string[]", ["", "a\u00e9\u4e2d\U0001f600", "\x00\n\""])),
    ("enum", lambda: kel.box("kel.TaskInfo.State[]", ["queued", "error"])),
    ("moRef", lambda: kel.box("pyrm.MoRef[]", [kel.pyrm.MoRef(type="VirtualMachine",
                                                              value="vm-1")])),
    ("any", lambda: kel.box("anyType[]", [kel.box("short", 5), "s", Disk(key=1),
                                          kel.box("int[]", [1])])),
    ("empty", lambda: kel.box("kel.event.Event[]", [])),
    ("unset member", lambda: kel.vm.ConfigSpec().deviceChange),
]


def _array_type(array: Any) -> str:
    """The array's type as its repr names it ("kel.pyrm.Array[int]")."""
    return repr(array).split("(", 1)[0]


def _same_array(a: Any, b: Any) -> bool:
    return (type(b) is kel.pyrm.Array and _array_type(a) == _array_type(b)
            and (kel.json.dumps(a) == kel.json.dumps(b) or len(a) == 0 == len(b))
            and [type(x) for x in a] == [type(x) for x in b])


@pytest.mark.parametrize("name,make", ARRAYS, ids=[name for name, _ in ARRAYS])
def test_an_array_pickles_as_one_text(name: str, make: Callable[[], Any]) -> None:
    array = make()
    for protocol in PROTOCOLS:
        again = _round_trip(array, protocol)
        assert _same_array(array, again), (name, protocol)
        assert all(a is not b for a, b in zip(array, again) if isinstance(a, kel.pyrm.DynamicData))
        again.append(again[0]) if len(again) else None
        assert len(array) == len(make())  # a copy of its own
    pickled = pickle.dumps(array, protocol=pickle.HIGHEST_PROTOCOL)
    if name != "unset member":
        # One text for the whole array: no item pickled on its own.
        assert pickled.count(b"_from_json") == 1 and b"_box" not in pickled
        type_name = json.loads(kel.json.dumps(array))["_type"]
        assert pickled.count(b'"_type":"' + type_name.encode() + b'"') == 1


def test_a_graph_of_data_objects_pickles_as_one_text(spec: Any) -> None:
    pickled = pickle.dumps(spec, protocol=pickle.HIGHEST_PROTOCOL)
    assert pickled.count(b"_from_json") == 1
    assert _round_trip(spec, 2) == spec


# ---- what the codec has no text for ----------------------------------------------


def _native_enum_places() -> list[tuple[str, Any, Any, Any]]:
    """Every native enumeration with a field: (name, class info, field, the
    class info and field of an array member of it or None)."""
    native = {info.name for info in kel.types(kind="enum") if info.native}
    fields: dict[str, tuple[Any, Any]] = {}
    arrays: dict[str, tuple[Any, Any]] = {}
    for info in kel.types(kind="data") + kel.types(kind="fault"):
        for field in info.fields:
            if field.type in native:
                fields.setdefault(field.type, (info, field))
            elif field.type and field.type.endswith("[]") and field.type[:-2] in native:
                arrays.setdefault(field.type[:-2], (info, field))
    return [(name, *fields[name], arrays.get(name)) for name in sorted(fields)]


ENUM_PLACES = _native_enum_places()
NUMBERS = [-1, 2**31 - 1, -(2**31)]


def test_enumeration_numbers_with_no_name_pickle_as_they_are() -> None:
    """A number C++ stored that its enumeration does not list, in a field or
    among an array's items, at the top or nested: the codec has no text for
    it, and it is pickled by fields and items and read back as it was."""
    assert len(ENUM_PLACES) > 10 and sum(1 for p in ENUM_PLACES if p[3]) >= 2
    for name, info, field, array_place in ENUM_PLACES:
        for number in NUMBERS:
            obj = info.cls()
            _kel_testing.store_enum_number(obj, field.name, number)
            holder = kel.option.OptionValue(key="nested", value=obj)
            for protocol in (0, 2, pickle.HIGHEST_PROTOCOL):
                again = _round_trip(obj, protocol)
                assert type(again) is info.cls and again == obj, (name, number)
                assert getattr(again, field.attr) == number
                nested = _round_trip(holder, protocol)
                assert nested == holder and getattr(nested.value, field.attr) == number
        if array_place is None:
            continue
        array_info, array_field = array_place
        values = list(kel.get_type(name).values)
        obj = array_info.cls(**{array_field.attr: values})
        boxed = kel.box(name + "[]", values)
        for array in (getattr(obj, array_field.attr), boxed):
            _kel_testing.store_enum_number(array, len(values) - 1, -7)
        for protocol in PROTOCOLS:
            again = _round_trip(obj, protocol)
            assert again == obj and list(getattr(again, array_field.attr))[-1] == -7
            items = _round_trip(boxed, protocol)
            assert type(items) is kel.pyrm.Array and items == boxed and items[-1] == -7
            assert [type(x) for x in items] == [type(x) for x in boxed]


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_strings_that_are_not_utf8_pickle_by_items(protocol: int) -> None:
    array = kel.box("string[]", ["a\udcffb", "c"])
    assert _same_array_values(array, _round_trip(array, protocol))
    member = kel.option.OptionValue(key="k", value=array)
    assert _round_trip(member, protocol) == member


def _same_array_values(a: Any, b: Any) -> bool:
    return type(b) is kel.pyrm.Array and list(a) == list(b) and _array_type(a) == _array_type(b)


def test_a_subclass_instance_pickles_as_its_kel_class() -> None:
    class Mine(Disk):
        pass

    array = kel.box("kel.vm.device.VirtualDevice[]", [Mine(key=1), Disk(key=2)])
    again = _round_trip(array, pickle.HIGHEST_PROTOCOL)
    assert [type(x) for x in again] == [Disk, Disk] and again == array


# ---- the forms pickled before ----------------------------------------------------


class _Reduced:
    """Pickles as the reduce value it is given: the forms older pickles hold."""

    def __init__(self, reduced: Any) -> None:
        self.reduced = reduced

    def __reduce__(self) -> Any:
        return self.reduced


def test_the_forms_pickled_before_still_load() -> None:
    by_fields = pickle.dumps(_Reduced((kel.vm.ConfigSpec, (), (None, {"name": "a\udcffb"}))))
    assert pickle.loads(by_fields) == kel.vm.ConfigSpec(name="a\udcffb")
    fault = pickle.dumps(_Reduced((kel.fault.FileNotFound, (), {"file": "f"})))
    assert pickle.loads(fault) == kel.fault.FileNotFound(file="f")
    items = pickle.dumps(_Reduced((kel._kel._box, ("kel.vm.device.VirtualDevice[]",
                                                  [Disk(key=1)]))))
    assert pickle.loads(items) == kel.box("kel.vm.device.VirtualDevice[]", [Disk(key=1)])
    # The item-by-item form of an array, from before it was one text.
    assert list(pickle.loads(b"ckel._kel\nbox\n(Vlong[]\n(lI1\naI2\natR.")) == [1, 2]
    # The text as a str, from before it was pickled as UTF-8 bytes.
    spec = kel.vm.ConfigSpec(name="caf\u00e9", deviceChange=[kel.vm.device.VirtualDeviceSpec()])
    as_str = pickle.dumps(_Reduced((kel._kel._from_json, (kel.json.dumps(spec),))))
    assert pickle.loads(as_str) == spec


# ---- bad payloads ------------------------------------------------------------------

BAD_PAYLOADS = textwrap.dedent(
    """
    import pickle, kel
    from kel import _kel
    cases = [
        (_kel._from_json, ('{"_type":"kel.event.Event[]","_value":[{"_type":"kel.vm.ConfigSpec"}]}',)),
        (_kel._from_json, ('{"_type":"kel.event.Event[]","_value":[1',)),
        (_kel._from_json, ('[' * 1_000_000,)),
        (_kel._from_json, ('{"_type":"kel.option.OptionValue","key":"k","value":' * 300_000
                           + '{"_type":"int","_value":1}' + '}' * 300_000,)),
        (_kel._from_json, (b'{}',)),
        (_kel._from_json, (b'{"_type":"kel.vm.ConfigSpec","name":"' + bytes([255]) + b'"}',)),
        (_kel._from_json, (bytearray(b'{"_type":"kel.vm.ConfigSpec"}'),)),
        (_kel._from_json, (None,)),
        (_kel._from_items, ("no.such.Type[]", [])),
        (_kel._from_items, ("kel.vm.ConfigSpec", [])),
        (_kel._from_items, ("kel.TaskInfo.State[]", (1, 2))),
        (_kel._from_items, ("kel.TaskInfo.State[]", [2**31])),
        (_kel._from_items, ("kel.TaskInfo.State[]", ["queued", "nope"])),
        (_kel._from_items, ("int[]", ["1"])),
        (_kel._from_items, ("kel.event.Event[]", [kel.vm.ConfigSpec()])),
        (_kel._from_fields, (int, {})),
        (_kel._from_fields, (kel.vm.ConfigSpec, [])),
        (_kel._from_fields, (kel.vm.ConfigSpec, {"nope": 1})),
        (_kel._from_fields, (kel.vm.ConfigSpec, {1: 1})),
        (_kel._from_fields, (kel.vm.ConfigSpec, {"memoryMB": "x"})),
        (_kel._from_fields, (kel.TaskInfo, {"state": 2**40})),
        (_kel._from_fields, (kel.TaskInfo, {"state": True})),
        (_kel._from_fields, (kel.vm.ConfigSpec, {"deviceChange": [1]})),
    ]
    for function, args in cases:
        try:
            function(*args)
        except (TypeError, ValueError, AttributeError, RecursionError, MemoryError) as error:
            print(type(error).__name__)
        else:
            print("accepted", function.__name__, repr(args)[:60])
    print("done")
    """
)


def test_bad_payloads_are_refused_with_an_error() -> None:
    done = subprocess.run([sys.executable, "-c", BAD_PAYLOADS], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    lines = done.stdout.split()
    assert lines[-1] == "done" and not any(line == "accepted" for line in lines), done.stdout
    assert len(lines) == 24
