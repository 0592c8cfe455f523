"""Conversions of field values at their edges: integer ranges, floats,
NaN, date-times, strings that are not UTF-8, bytes, keyword-named fields,
enumerations and boxed values in `any` fields."""
from __future__ import annotations

import copy
import datetime
import enum
import keyword
import math
import struct
from typing import Any

import pytest

import kel


def _field(kind: str) -> tuple[Any, Any]:
    """The first data class (not a fault) with an own field of `kind`."""
    for info in kel.types(kind="data"):
        for field in info.fields:
            if field.kind == kind:
                return info, field
    raise LookupError(f"no data class has a field of kind {kind!r}")


def _tz(**offset: int) -> datetime.timezone:
    return datetime.timezone(datetime.timedelta(**offset))


UTC = datetime.timezone.utc

INTEGER_RANGES = [
    ("byte", -(2**7), 2**7 - 1),
    ("short", -(2**15), 2**15 - 1),
    ("int", -(2**31), 2**31 - 1),
    ("long", -(2**63), 2**63 - 1),
    ("optional short", -(2**15), 2**15 - 1),
    ("optional int", -(2**31), 2**31 - 1),
    ("optional long", -(2**63), 2**63 - 1),
]


@pytest.mark.parametrize("kind,low,high", INTEGER_RANGES)
def test_integer_range(kind: str, low: int, high: int) -> None:
    info, field = _field(kind)
    obj = info.cls()
    for value in (low, high, 0):
        setattr(obj, field.attr, value)
        assert getattr(obj, field.attr) == value
    setattr(obj, field.attr, high)
    for value in (low - 1, high + 1, 2**200):
        with pytest.raises(OverflowError) as raised:
            setattr(obj, field.attr, value)
        message = str(raised.value)
        assert field.name in message and str(low) in message and str(high) in message
        assert getattr(obj, field.attr) == high  # nothing stored
    with pytest.raises(TypeError):
        setattr(obj, field.attr, True)  # bool is not taken for an int


def _float32(value: float) -> float:
    return float(struct.unpack("f", struct.pack("f", value))[0])


FLOAT_FIELD = [
    # (value written, value read back or the exception)
    (3.4028234663852886e38, 3.4028234663852886e38),
    (-3.4028234663852886e38, -3.4028234663852886e38),
    (0.1, _float32(0.1)),
    (7, 7.0),
    (math.inf, math.inf),
    (3.5e38, OverflowError),
    (-1e300, OverflowError),
    (2**1024, OverflowError),
    ("1.5", TypeError),
    (False, TypeError),
]


@pytest.mark.parametrize("kind", ["float", "optional float"])
@pytest.mark.parametrize("value,expected", FLOAT_FIELD)
def test_float_field(kind: str, value: Any, expected: Any) -> None:
    info, field = _field(kind)
    obj = info.cls()
    setattr(obj, field.attr, 2.5)
    if isinstance(expected, type):
        with pytest.raises(expected):
            setattr(obj, field.attr, value)
        assert getattr(obj, field.attr) == 2.5
    else:
        setattr(obj, field.attr, value)
        assert getattr(obj, field.attr) == expected


def test_double_keeps_every_float() -> None:
    info, field = _field("double")
    obj = info.cls()
    for value in (1e308, -5e-324, 0.1, math.inf, -math.inf):
        setattr(obj, field.attr, value)
        assert getattr(obj, field.attr) == value


@pytest.mark.parametrize("kind", ["float", "double"])
def test_nan_makes_an_object_unequal_to_itself(kind: str) -> None:
    info, field = _field(kind)
    obj = info.cls()
    setattr(obj, field.attr, math.nan)
    assert math.isnan(getattr(obj, field.attr))
    twin = copy.deepcopy(obj)
    assert not obj == obj  # noqa: PLR0124  (strict equality, as in C++)
    assert obj != obj  # noqa: PLR0124
    assert twin != obj
    # The change report treats NaN as equal to NaN.
    assert kel.diff(obj, twin) == []


DATE_TIMES = [
    # (value written, exception or None); read back equal, same offset
    (datetime.datetime(1, 1, 1, tzinfo=UTC), None),
    (datetime.datetime(9999, 12, 31, 23, 59, 59, 999999, tzinfo=UTC), None),
    (datetime.datetime(1, 1, 1, 1, 0, tzinfo=_tz(hours=1)), None),
    (datetime.datetime(9999, 12, 31, 22, 59, tzinfo=_tz(hours=-1)), None),
    (datetime.datetime(2024, 2, 29, 12, 0, 0, 1, tzinfo=_tz(hours=5, minutes=45)), None),
    (datetime.datetime(2024, 7, 1, 3, 30, tzinfo=_tz(hours=-9, minutes=-30)), None),
    (datetime.datetime(2024, 7, 1, tzinfo=_tz(hours=23, minutes=59)), None),
    (datetime.datetime(2024, 7, 1, tzinfo=_tz(hours=-23, minutes=-59)), None),
    # before 0001-01-01T00:00Z, after 9999-12-31T23:59:59.999999Z
    (datetime.datetime(1, 1, 1, 0, 59, tzinfo=_tz(hours=1)), ValueError),
    (datetime.datetime(9999, 12, 31, 23, 30, tzinfo=_tz(hours=-1)), ValueError),
    # offsets of seconds, naive values, other types
    (datetime.datetime(2024, 7, 1, tzinfo=_tz(minutes=30, seconds=15)), ValueError),
    (datetime.datetime(2024, 7, 1, tzinfo=_tz(hours=23, minutes=59, seconds=59)), ValueError),
    (datetime.datetime(2024, 7, 1), ValueError),
    (datetime.date(2024, 7, 1), TypeError),
    ("2024-07-01T00:00:00Z", TypeError),
]


@pytest.mark.parametrize("value,error", DATE_TIMES)
def test_date_time(value: Any, error: type[Exception] | None) -> None:
    info, field = _field("dateTime")
    obj = info.cls()
    before = datetime.datetime(2000, 1, 1, tzinfo=UTC)
    setattr(obj, field.attr, before)
    if error is not None:
        with pytest.raises(error):
            setattr(obj, field.attr, value)
        assert getattr(obj, field.attr) == before
        return
    setattr(obj, field.attr, value)
    read = getattr(obj, field.attr)
    assert read == value and read.utcoffset() == value.utcoffset()
    assert (read.year, read.microsecond) == (value.year, value.microsecond)
    again = kel.json.loads(kel.json.dumps(obj))
    assert getattr(again, field.attr).utcoffset() == value.utcoffset()
    assert again == obj


STRINGS = [
    "",
    "plain",
    "é ✓ 𝄞",
    "nul\x00inside",
    "\udcff\udc80 raw bytes",  # bytes that are not UTF-8, as surrogateescape reads them
]


@pytest.mark.parametrize("text", STRINGS)
def test_string_written_and_read_unchanged(text: str) -> None:
    obj = kel.vm.ConfigSpec(name=text)
    assert obj.name == text
    assert kel.vm.ConfigSpec(name=obj.name) == obj
    if "\udcff" not in text:  # JSON text is UTF-8: that one is refused below
        assert kel.json.loads(kel.json.dumps(obj)).name == text


def test_invalid_utf8_is_read_escaped_and_not_written_as_json() -> None:
    obj = kel.vm.ConfigSpec(name="a\udcffb")
    assert obj.name.encode("utf-8", "surrogateescape") == b"a\xffb"
    with pytest.raises(kel.json.EncodeError):
        kel.json.dumps(obj)
    # A document with such bytes is refused too: JSON text is UTF-8.
    with pytest.raises(kel.json.DecodeError):
        kel.json.loads(b'{"_type":"kel.vm.ConfigSpec","name":"a\xffb"}')


def test_lone_surrogate_refused() -> None:
    obj = kel.vm.ConfigSpec(name="kept")
    with pytest.raises(ValueError):
        obj.name = "\ud800"
    assert obj.name == "kept"


@pytest.mark.parametrize("value", [b"", b"\x00", b"a\x00b\x00", bytes(range(256))])
def test_binary(value: bytes) -> None:
    info, field = _field("optional binary")
    obj = info.cls()
    setattr(obj, field.attr, value)
    assert getattr(obj, field.attr) == value and type(getattr(obj, field.attr)) is bytes
    assert getattr(kel.json.loads(kel.json.dumps(obj)), field.attr) == value
    setattr(obj, field.attr, bytearray(b"\x00x"))
    assert getattr(obj, field.attr) == b"\x00x"
    with pytest.raises(TypeError):
        setattr(obj, field.attr, "text")


def _keyword_fields() -> list[tuple[Any, Any]]:
    return [
        (info, field)
        for info in kel.types(kind="data") + kel.types(kind="fault")
        for field in info.fields
        if keyword.iskeyword(field.name) or keyword.issoftkeyword(field.name)
    ]


def test_keyword_named_fields() -> None:
    found = _keyword_fields()
    assert {field.name for _, field in found} >= {"from", "pass"}
    for info, field in found:
        if not keyword.iskeyword(field.name):
            assert field.attr == field.name  # soft keywords are fine names
            continue
        assert field.attr == field.name + "_"
        value = {"string": "x", "bool": True}.get(field.kind.removeprefix("optional "))
        assert value is not None, field.kind
        obj = info.cls(**{field.attr: value})
        assert getattr(obj, field.attr) == value
        assert field.attr in info.cls.__match_args__ and field.attr in dir(obj)
        assert f'"{field.name}":' in kel.json.dumps(obj)
        assert kel.resolve(obj, "." + field.name) == value
        with pytest.raises(TypeError):
            info.cls(**{field.name: value})


def test_native_enumeration() -> None:
    state = kel.TaskInfo.State
    assert issubclass(state, enum.Enum) and state.__qualname__ == "TaskInfo.State"
    assert [member.value for member in state] == ["queued", "running", "success", "error"]
    info = kel.TaskInfo(state="running")
    assert info.state is state.running
    info.state = state.error
    assert info.state is state.error and kel.json.loads(kel.json.dumps(info)).state is state.error
    with pytest.raises(ValueError):
        info.state = "finished"
    with pytest.raises(TypeError):
        info.state = 1
    assert info.state is state.error


BOXES = [
    # (value written to an `any` field, the box the JSON names, Python type)
    (5, "long", int),
    (2.5, "double", float),
    ("x", "string", str),
    (True, "bool", bool),
    (kel.box("short", 5), "short", int),
    (kel.box("byte", -1), "byte", int),
    (kel.box("int", 2**31 - 1), "int", int),
    (kel.box("float", 0.5), "float", float),
    (kel.box("string", "y"), "string", str),
    (kel.box("binary", b"\x00"), "binary", bytes),
    (kel.box("TypeName", "kel.vm.ConfigSpec"), "TypeName", str),
    (kel.box("dateTime", datetime.datetime(2020, 1, 1, tzinfo=UTC)), "dateTime",
     datetime.datetime),
]


@pytest.mark.parametrize("value,box,base", BOXES)
def test_boxed_value_through_any(value: Any, box: str, base: type) -> None:
    holder = kel.pyrm.KeyAnyValue(key="k", value=value)
    read = holder.value
    assert read == value and isinstance(read, base)
    assert f'"value":{{"_type":"{box}","_value":' in kel.json.dumps(holder)
    # What was read, written back, keeps its box.
    again = kel.pyrm.KeyAnyValue(key="k", value=read)
    assert again == holder and kel.json.dumps(again) == kel.json.dumps(holder)
    assert kel.json.loads(kel.json.dumps(holder)).value == value
    if box not in ("bool", "dateTime"):
        assert isinstance(read, kel.Boxed)


@pytest.mark.parametrize(
    "box,value,error",
    [
        ("short", 2**15, OverflowError),
        ("byte", "x", TypeError),
        ("nosuchbox", 1, ValueError),
    ],
)
def test_box_refuses(box: str, value: Any, error: type[Exception]) -> None:
    with pytest.raises(error):
        kel.box(box, value)


def test_box_takes_its_arguments_by_keyword_too() -> None:
    assert repr(kel.box(type_name="short", value=5)) == "kel.box('short', 5)"


@pytest.mark.parametrize("box_type", ["nosuchbox", "\ud800", 5])
def test_box_type_changed_by_hand_is_refused(box_type: Any) -> None:
    value = kel.box("short", 5)
    value.box_type = box_type  # not a box's name; "\ud800" not even UTF-8
    with pytest.raises(ValueError, match="box_type"):
        kel.pyrm.KeyAnyValue(key="k", value=value)


@pytest.mark.parametrize(
    "value,box",
    [
        (kel.BoxedInt(5), "long"),
        (kel.BoxedFloat(0.5), "double"),
        (kel.BoxedStr("s"), "string"),
        (kel.BoxedBytes(b"\x00"), "binary"),
        (kel.BoxedDateTime(2020, 1, 1, tzinfo=UTC), "dateTime"),
    ],
)
def test_boxed_class_made_directly_has_its_natural_box(value: Any, box: str) -> None:
    assert value.box_type == box and repr(value).startswith(f"kel.box('{box}', ")
    holder = kel.pyrm.KeyAnyValue(key="k", value=value)
    assert holder.value.box_type == box and holder.value == value


def test_boxed_array_is_a_live_sequence() -> None:
    holder = kel.pyrm.KeyAnyValue(key="k", value=kel.box("long[]", [1, 2]))
    items = holder.value
    assert list(items) == [1, 2]
    items.append(3)
    assert list(holder.value) == [1, 2, 3]
    assert '"_type":"long[]","_value":[1,2,3]' in kel.json.dumps(holder)
    with pytest.raises(TypeError):
        items.append("x")


def test_moref() -> None:
    ref = kel.pyrm.MoRef(type="kel.Folder", value="group-d1")
    assert (ref.type, ref.value) == ("kel.Folder", "group-d1")
    assert ref == kel.pyrm.MoRef(type="kel.Folder", value="group-d1")
    assert ref != kel.pyrm.MoRef(type="kel.Folder", value="group-d2")
    task = kel.TaskInfo(entity=ref)
    assert task.entity == ref
    assert kel.json.loads(kel.json.dumps(task)).entity == ref


def test_unset_optionals_read_none() -> None:
    spec = kel.vm.ConfigSpec()
    assert (spec.name, spec.memoryMB, spec.files, spec.numCPUs) == (None, None, None, None)
    spec.memoryMB = 5
    spec.memoryMB = None
    spec.files = kel.vm.FileInfo()
    spec.files = None
    assert spec == kel.vm.ConfigSpec()
