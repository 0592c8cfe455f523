"""Long seeded random sequences of operations on the binding, over random
classes of the whole catalogue, each step checked against what the package
promises: values read back as set, one wrapper per object while it is held,
JSON, copies and patches that give equal objects, weak references whose
callbacks read the parent of the object dying, refusals that change
nothing, and at the end every wrapper released.

Each sequence runs in a child process (this file run as a script), so that a
crash or an abort is a failure that names its seed, the last steps and the
command that replays it, not a dead pytest. KEL_RANDOM_SECONDS is the budget
of the whole file (4 s by default; CTest gives more under the sanitizers),
shared by a few seeds; KEL_RANDOM_SEED runs that one seed with the whole
budget; KEL_RANDOM_SKIP leaves operations out by name (comma-separated), to
tell one fault from another. A seed gives one sequence of steps (the
threads' steps too, though not their interleaving), so a failure replays
step for step:

    PYTHONHASHSEED=0 PYTHONPATH=<site> /usr/bin/python3 -X faulthandler \
        test_random_ops.py --seed N --steps K

Each step is written (and flushed) to --log, standard error by default,
before it runs. The state of a sequence is a handful of held wrappers, live
arrays and weak references (State); the operations are the table OPS.
"""
from __future__ import annotations

import argparse
import copy
import datetime
import gc
import json
import math
import os
import pickle
import random
import re
import shlex
import signal
import struct
import subprocess
import sys
import threading
import time
import traceback
import weakref
from pathlib import Path
from typing import Any, Callable, TextIO

import pytest

import _kel_testing
import kel
import kelvalues

Array = kel.pyrm.Array
OBJECTS = (kel.pyrm.DynamicData, kel.pyrm.MethodFault)
# What an `any` place may read as.
ANY_READS = (*OBJECTS, kel.Boxed, Array, kel.pyrm.MoRef, bool, type(None))

MAX_OBJECTS = 24
MAX_ARRAYS = 8
MAX_REFS = 12
MAX_DEPTH = 3


class CheckFailed(AssertionError):
    pass


def check(condition: object, message: str) -> None:
    if not condition:
        raise CheckFailed(message)


def doc(obj: Any) -> str:
    """An object's JSON, for a failure's message."""
    try:
        text = kel.json.dumps(obj)
    except Exception as error:  # noqa: BLE001  (a message either way)
        text = f"{short(obj)} ({error})"
    return text if len(text) <= 2000 else text[:2000] + "..."


def short(value: Any) -> str:
    """A description of a value for the log that calls into the binding as
    little as possible."""
    if isinstance(value, OBJECTS):
        return f"<{type(value).__qualname__}>"
    if isinstance(value, Array):
        return f"<Array of {len(value)}>"
    if isinstance(value, (list, tuple)):
        return "[" + ", ".join(short(v) for v in value[:4]) + (", ..." if len(value) > 4 else "") + "]"
    text = repr(value)
    return text if len(text) <= 60 else text[:57] + "..."


# --- The catalogue, as the driver sees it -----------------------------------


class Field:
    """One field of a class: its name, kind and what it accepts."""

    def __init__(self, info: Any) -> None:
        self.info = info
        self.name: str = info.name
        self.attr: str = info.attr
        self.array: bool = info.kind.endswith("[]")
        self.elem: str = kelvalues.element_kind(info)  # a plain kind, enum, data, moRef, any
        self.type: str = kelvalues.item_type(info) if info.type else self.elem
        self.optional: bool = info.optional
        self.deletable = self.optional or self.array or self.elem in ("data", "moRef", "any")
        # Arrays that hold no objects are the ones shared between owners.
        self.shareable = self.array and self.elem not in ("data", "any")
        self.refers = self.elem in ("data", "any")

    def __repr__(self) -> str:
        return f"{self.name}: {self.info.kind}"


# The classes of data objects and faults (a managed object's reference is a
# value of its own, kel.pyrm.MoRef).
INFOS: dict[str, Any] = {i.name: i for i in kel.types()
                         if i.kind in ("data", "fault") and i.name != "pyrm.MoRef"}
NAMES = sorted(INFOS)
DERIVED: dict[str, list[str]] = {}
for _name in NAMES:
    _info = INFOS[_name]
    while _info is not None:
        DERIVED.setdefault(_info.name, []).append(_name)
        _info = _info.base
DERIVED_SETS = {name: set(names) for name, names in DERIVED.items()}
# The data classes (the fault classes take no weak references).
DERIVED_DATA = {name: [n for n in names if INFOS[n].kind == "data"] for name, names in DERIVED.items()}
_FIELDS: dict[str, list[Field]] = {}
_BY_CLASS: dict[type, Any] = {}
_ENUMS: dict[str, list[Any]] = {}


def fields_of(name: str) -> list[Field]:
    found = _FIELDS.get(name)
    if found is None:
        found = _FIELDS[name] = [Field(f) for f in INFOS[name].all_fields]
    return found


def kel_type(obj: Any) -> Any:
    """The TypeInfo of an object's class, or of the generated class a Python
    subclass derives from."""
    for cls in type(obj).__mro__:
        info = _BY_CLASS.get(cls)
        if info is None:
            try:
                info = kel.get_type(cls)
            except TypeError:
                continue
            _BY_CLASS[cls] = info
        return info
    raise AssertionError(f"{type(obj)} derives from no class of the package")


def members(type_name: str) -> list[Any]:
    found = _ENUMS.get(type_name)
    if found is None:
        found = _ENUMS[type_name] = list(kel.get_type(type_name).cls)
    return found


# Every array field and `any` field of the catalogue, and one field per
# array type (kel.box takes the types the catalogue's arrays have).
ARRAY_FIELDS: list[tuple[str, Field]] = []
ANY_FIELDS: list[tuple[str, Field]] = []
ARRAY_TYPES: dict[str, Field] = {}
for _name in NAMES:
    for _field in fields_of(_name):
        if _field.array:
            ARRAY_FIELDS.append((_name, _field))
            ARRAY_TYPES.setdefault(_field.info.type, _field)
        if _field.elem == "any":
            ANY_FIELDS.append((_name, _field))
BOX_KINDS = ["bool", "byte", "short", "int", "long", "float", "double", "string", "dateTime",
             "binary", "TypeName", "PropertyPath", "MethodName", "Uri"]
NATURAL_BOX = {int: "long", float: "double", str: "string", bytes: "binary",
               datetime.datetime: "dateTime"}


def array_type(array: Any) -> str:
    """kel.pyrm.Array[item type], from the repr."""
    return repr(array).split("(", 1)[0]


# --- Values -----------------------------------------------------------------

INT_BITS = {"byte": 8, "short": 16, "int": 32, "long": 64}
FLOAT_EDGES = [0.0, -0.0, 1.5, math.inf, -math.inf, math.nan, 3.4028234663852886e38,
               -3.4028234663852886e38, 1.401298464324817e-45, 1.1754943508222875e-38]
DOUBLE_EDGES = [0.0, -0.0, 0.1, math.inf, -math.inf, math.nan, 1.7976931348623157e308,
                -1.7976931348623157e308, 5e-324, 2.2250738585072014e-308]
TEXT = ["", "a", "web-01", "é", "✓", "日本語", "😀", "\x00", "\t\n", '"\\/', "ÿ", "x" * 300]
ESCAPED = "a\udcffb"  # a byte that is not UTF-8, kept by surrogateescape; JSON refuses it
OFFSETS = [0, 345, -210, 840, -840, 1439, -1439]


def in_range(value: datetime.datetime) -> bool:
    """Whether the instant is within the runtime's range (years 1 to 9999 in UTC)."""
    try:
        value.astimezone(datetime.timezone.utc)
    except OverflowError:
        return False
    return True


def encode_refused(error: Exception) -> bool:
    """The one refusal of the JSON codec a valid object meets: a string holding
    bytes that are not UTF-8."""
    return isinstance(error, kel.json.EncodeError) and "UTF-8" in str(error)


def same_value(expected: Any, got: Any) -> bool:
    """Whether a value read is the one expected: the same object for data
    objects, equal arrays of the same type, NaN for NaN, the offset kept."""
    if isinstance(expected, OBJECTS):
        return got is expected
    if isinstance(expected, Array):
        return (isinstance(got, Array) and array_type(got) == array_type(expected)
                and same_items(list(expected), list(got)))
    if isinstance(expected, list):
        return isinstance(got, Array) and same_items(expected, list(got))
    if isinstance(expected, kel.Boxed):
        return type(got) is type(expected) and repr(got) == repr(expected)
    if isinstance(expected, float):
        if math.isnan(expected):
            return isinstance(got, float) and math.isnan(got)
        return (type(got) is float and got == expected
                and math.copysign(1, got) == math.copysign(1, expected))
    if isinstance(expected, datetime.datetime):
        return got == expected and got.utcoffset() == expected.utcoffset()
    if type(expected) in (bool, int, str, bytes):
        return type(got) is type(expected) and got == expected
    return bool(got == expected)


def same_items(expected: list[Any], got: list[Any]) -> bool:
    return len(expected) == len(got) and all(same_value(e, g) for e, g in zip(expected, got))


def same_object(a: Any, b: Any) -> bool:
    """Equal objects; where one holds a NaN (unequal to itself, as in C++),
    no difference in the change report, which takes two NaNs as equal."""
    if a == a and b == b:
        return bool(a == b)
    return not kel.diff(a, b)


def reaches(start: Any, target: Any, limit: int = 200) -> bool:
    """Whether the target is reachable from start through reference fields,
    `any` places and arrays, or start's graph, unfolded as a tree (as JSON
    and copies unfold it), is too large to tell: storing start in target
    would make a cycle, which references counted never release."""
    stack, count = [start], 0
    while stack:
        node = stack.pop()
        if node is target:
            return True
        count += 1
        if count > limit:
            return True
        if isinstance(node, Array):
            stack.extend(v for v in node if isinstance(v, (*OBJECTS, Array)))
            continue
        for field in fields_of(kel_type(node).name):
            if field.refers:
                value = getattr(node, field.attr)
                if field.array:
                    stack.extend(v for v in value if isinstance(v, (*OBJECTS, Array)))
                elif isinstance(value, (*OBJECTS, Array)):
                    stack.append(value)
    return False


# --- The state of one sequence ------------------------------------------------


class Log:
    """Steps, one line each, flushed before the step runs."""

    def __init__(self, out: TextIO) -> None:
        self.out = out
        self.lock = threading.Lock()

    def write(self, line: str) -> None:
        with self.lock:
            self.out.write(line + "\n")
            self.out.flush()


class State:
    def __init__(self, seed: int, name: str, log: Log) -> None:
        self.rng = random.Random(seed)
        self.name = name
        self.log = log
        self.step = 0
        self.op = ""
        self.objs: list[Any] = []  # held wrappers
        self.arrays: list[tuple[Any, Field, Any]] = []  # (owner, field, live array)
        self.refs: list[Any] = []  # weakref.ref and weakref.finalize with callbacks
        self.seen: list[tuple[Any, ...]] = []  # what the callbacks read
        self.seen_lock = threading.RLock()
        self.fired = 0
        self.touched: Any = None  # the object the step changed, checked after it
        self.ops: dict[str, tuple[Callable[[State], None], float]] = {}

    def say(self, text: str) -> None:
        self.log.write(f"{self.name}{self.step} {self.op}: {text}")

    # Holding and picking.

    def hold(self, obj: Any) -> None:
        if isinstance(obj, OBJECTS):
            self.objs.append(obj)
            if len(self.objs) > MAX_OBJECTS:
                self.objs.pop(self.rng.randrange(len(self.objs)))

    def hold_array(self, owner: Any, field: Field) -> None:
        self.arrays.append((owner, field, getattr(owner, field.attr)))
        if len(self.arrays) > MAX_ARRAYS:
            self.arrays.pop(self.rng.randrange(len(self.arrays)))

    def obj(self) -> Any:
        if not self.objs or self.rng.random() < 0.05:
            self.hold(self.make(self.rng.choice(NAMES), MAX_DEPTH - 1))
        return self.rng.choice(self.objs)

    def obj_with(self, test: Callable[[Field], bool]) -> tuple[Any, Field] | None:
        """A held object and one of its fields that passes the test (a few
        objects tried, then a new one of a class that has such a field)."""
        for _ in range(6):
            obj = self.obj()
            fields = [f for f in fields_of(kel_type(obj).name) if test(f)]
            if fields:
                return obj, self.rng.choice(fields)
        for _ in range(50):
            name = self.rng.choice(NAMES)
            fields = [f for f in fields_of(name) if test(f)]
            if fields:
                obj = self.make(name, MAX_DEPTH - 1)
                self.hold(obj)
                return obj, self.rng.choice(fields)
        return None

    # Values. Each maker gives (value, what reading it back gives).

    def text(self) -> str:
        if self.rng.random() < 0.01:
            return ESCAPED
        return "".join(self.rng.choice(TEXT) for _ in range(self.rng.randint(0, 3)))

    def date_time(self) -> datetime.datetime:
        rng = self.rng
        while True:
            offset = datetime.timedelta(minutes=rng.choice([*OFFSETS, rng.randint(-1439, 1439)]))
            value = datetime.datetime(
                rng.choice([1, 1970, 2038, 9999, rng.randint(1, 9999)]), rng.randint(1, 12),
                rng.randint(1, 28), rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59),
                rng.choice([0, 999999, rng.randint(0, 999999)]), datetime.timezone(offset))
            if in_range(value):
                return value

    def date_time_out_of_range(self) -> datetime.datetime:
        """An instant before year 1 or after year 9999 in UTC."""
        offset = datetime.timedelta(minutes=self.rng.randint(1, 1439))
        if self.rng.random() < 0.5:
            return datetime.datetime(1, 1, 1, tzinfo=datetime.timezone(offset))
        return datetime.datetime(9999, 12, 31, 23, 59, 59, tzinfo=datetime.timezone(-offset))

    def plain(self, kind: str) -> Any:
        rng = self.rng
        if kind == "bool":
            return rng.random() < 0.5
        if kind in INT_BITS:
            top = 1 << (INT_BITS[kind] - 1)
            return rng.choice([-top, top - 1, 0, -1, 1, rng.randint(-top, top - 1)])
        if kind == "float":
            if rng.random() < 0.5:
                return rng.choice(FLOAT_EDGES)
            return struct.unpack("<f", struct.pack("<f", rng.uniform(-1e6, 1e6)))[0]
        if kind == "double":
            if rng.random() < 0.4:
                return rng.choice(DOUBLE_EDGES)
            if rng.random() < 0.5:
                return struct.unpack("<d", rng.randbytes(8))[0]
            return rng.uniform(-1e9, 1e9)
        if kind == "binary":
            return rng.randbytes(rng.randint(0, 12))
        if kind == "dateTime":
            return self.date_time()
        return self.text()  # string, TypeName, PropertyPath, MethodName, Uri

    def moref(self) -> Any:
        kind = self.rng.choice(["kel.Folder", "kel.VirtualMachine", self.text()])
        return kel.pyrm.MoRef(type=kind, value=self.text())

    def data(self, type_name: str, holder: Any, depth: int) -> tuple[Any, Any]:
        """A new object of the type or one derived from it, or a held one the
        holder can take without a cycle (shared), or None."""
        rng = self.rng
        if rng.random() < 0.3:
            names = DERIVED_SETS[type_name]
            held = [o for o in self.objs if kel_type(o).name in names]
            if held:
                obj = rng.choice(held)
                if not reaches(obj, holder):
                    return obj, obj
        if depth >= MAX_DEPTH:
            return None, None
        obj = self.make(rng.choice(DERIVED[type_name]), depth + 1, holder)
        return obj, obj

    def any_value(self, holder: Any, depth: int) -> tuple[Any, Any]:
        rng = self.rng
        which = rng.randrange(10)
        if which == 0:
            return None, None
        if which == 1:
            value = rng.random() < 0.5
            return value, value
        if which == 2:  # a plain value takes its natural box
            value = self.plain(rng.choice(["long", "double", "string", "binary", "dateTime"]))
            return value, kel.box(NATURAL_BOX[type(value)], value)
        if which == 3:
            boxed = kel.box(kind := rng.choice(BOX_KINDS), self.plain(kind))
            return boxed, boxed
        if which == 4:
            value = self.moref()
            return value, value
        if which == 5:  # a boxed array
            type_name, field = rng.choice(sorted(ARRAY_TYPES.items()))
            items = [self.item(field, holder, depth + 1)[0] for _ in range(rng.randint(0, 2))]
            boxed = kel.box(type_name, items)
            return boxed, boxed
        if which == 6:  # a live array: another object's, of items that are no objects
            arrays = [a for o, f, a in self.arrays
                      if f.shareable and (len(a) or "unset array in any" in self.ops)]
            if arrays:
                array = rng.choice(arrays)
                return array, list(array)
        if which == 7 and "unset array in any" in self.ops:  # an array member never set
            name, field = rng.choice(ARRAY_FIELDS)
            array = getattr(INFOS[name].cls(), field.attr)
            return array, array
        return self.data(rng.choice(["pyrm.DynamicData", "pyrm.MethodFault"]), holder, depth)

    def item(self, field: Field, holder: Any, depth: int) -> tuple[Any, Any]:
        elem = field.elem
        if elem == "enum":
            member = self.rng.choice(members(field.type))
            return (member.value if self.rng.random() < 0.3 else member), member
        if elem == "data":
            return self.data(field.type, holder, depth)
        if elem == "moRef":
            value = self.moref()
            return value, value
        if elem == "any":
            return self.any_value(holder, depth)
        value = self.plain(elem)
        return value, value

    def value(self, field: Field, holder: Any, depth: int) -> tuple[Any, Any]:
        """A value the field accepts, given as a list, tuple, generator or
        None for arrays."""
        rng = self.rng
        if field.array:
            if rng.random() < 0.1:
                return None, []
            count = rng.randint(0, 3 if depth < 2 else 1)
            pairs = [self.item(field, holder, depth) for _ in range(count)]
            if field.elem == "data":  # arrays of objects hold no nulls
                pairs = [p for p in pairs if p[0] is not None]
            values, expected = [p[0] for p in pairs], [p[1] for p in pairs]
            form = rng.randrange(3)
            given: Any = values if form == 0 else tuple(values) if form == 1 else iter(values)
            return given, expected
        if field.deletable and rng.random() < 0.15:
            return None, None
        return self.item(field, holder, depth)

    def refused(self, field: Field, holder: Any) -> tuple[Any, type[Exception]] | None:
        """A value the field refuses, with the exception that refuses it."""
        rng = self.rng
        cases: list[Callable[[], tuple[Any, type[Exception]] | None]] = [
            lambda: (kelvalues.wrong(field.info), TypeError),
            lambda: kelvalues.out_of_range(field.info),
        ]
        if not field.deletable:
            cases.append(lambda: (None, TypeError))
        if field.elem == "dateTime":
            cases.append(lambda: (
                [self.date_time_out_of_range()] if field.array else self.date_time_out_of_range(),
                ValueError))
        if field.elem == "data":
            names = DERIVED_SETS[field.type]
            others = [n for n in NAMES if n not in names]
            if others:
                cases.append(lambda: (
                    [INFOS[rng.choice(others)].cls()] if field.array
                    else INFOS[rng.choice(others)].cls(), TypeError))
        return rng.choice(cases)()

    def make(self, name: str, depth: int, holder: Any = None) -> Any:
        """A new object of the class with a few fields set, to be stored in
        holder (the objects it shares must not reach the holder)."""
        fields = fields_of(name)
        chosen = self.rng.sample(fields, min(len(fields), self.rng.randint(0, 3)))
        kwargs = {f.attr: self.value(f, holder, depth)[0] for f in chosen}
        return INFOS[name].cls(**kwargs)

    # Weak references whose callbacks read the dying object's parent.

    def callback(self, parent: Any, field: Field, index: int | None) -> Callable[..., None]:
        def read(*_: Any) -> None:
            self.fired += 1
            try:
                value = read_at(parent, field, index)
                if isinstance(value, OBJECTS):
                    try:
                        kel.json.dumps(value)
                    except kel.json.EncodeError as error:
                        if not encode_refused(error):
                            raise
                record: tuple[Any, ...] = (value, None, parent, field, index)
            except BaseException as error:  # noqa: BLE001  (reported after the step)
                record = (None, error, parent, field, index)
            with self.seen_lock:
                self.seen.append(record)
        return read

    def check_callbacks(self) -> None:
        """What the callbacks read is a live object of the field's type (they
        may fire while the field changes, so not necessarily the one that
        died), and the field still reads as such; the values are held from
        now on, and used by the steps to come."""
        with self.seen_lock:
            records, self.seen = self.seen, []
        for value, error, parent, field, index in records:
            where = f"{kel_type(parent).name}.{field.name}" + ("" if index is None else f"[{index}]")
            check(error is None, f"a weak reference's callback reading {where} raised {error!r}")
            check(is_field_value(field, value),
                  f"a callback read {where} as {type(value)}: a dead or foreign object")
            now = read_at(parent, field, index)
            check(is_field_value(field, now), f"{where} reads as {type(now)} after a callback")
            self.hold(value)

    def close(self) -> None:
        """Drops everything: finalizers detached, weak references and wrappers
        released."""
        for ref in self.refs:
            if isinstance(ref, weakref.finalize):
                ref.detach()
        self.refs.clear()
        self.arrays.clear()
        self.objs.clear()
        self.touched = None
        self.check_callbacks()
        self.objs.clear()


def read_at(parent: Any, field: Field, index: int | None) -> Any:
    value = getattr(parent, field.attr)
    if index is None:
        return value
    return value[index] if index < len(value) else None


def is_field_value(field: Field, value: Any) -> bool:
    if field.elem == "any":
        return isinstance(value, ANY_READS)
    return value is None or (isinstance(value, OBJECTS)
                             and kel_type(value).name in DERIVED_SETS[field.type])


# --- Operations ---------------------------------------------------------------


def op_new(st: State) -> None:
    name = st.rng.choice(NAMES)
    fields = fields_of(name)
    chosen = st.rng.sample(fields, min(len(fields), st.rng.randint(0, 4)))
    given = {f: st.value(f, None, 1) for f in chosen}
    st.say(f"{name}(" + ", ".join(f"{f.attr}={short(v[1])}" for f, v in given.items()) + ")")
    obj = INFOS[name].cls(**{f.attr: v[0] for f, v in given.items()})
    check(type(obj) is INFOS[name].cls, f"made a {type(obj)}")
    for field, (_, expected) in given.items():
        got = getattr(obj, field.attr)
        check(same_value(expected, got), f"{name}.{field.attr}: given {short(expected)}, read {short(got)}")
    st.hold(obj)
    st.touched = obj


def set_field(st: State, obj: Any, field: Field) -> None:
    """Sets the field to a random value, or one it refuses; reads it back."""
    where = f"{type(obj).__qualname__}.{field.attr}"
    bad = st.refused(field, obj) if st.rng.random() < 0.15 else None
    if bad is not None:
        value, error = bad
        before = getattr(obj, field.attr)
        if field.array:
            before = list(before)
        st.say(f"{where} = {short(value)}, refused with {error.__name__}")
        try:
            setattr(obj, field.attr, value)
        except error:
            pass
        else:
            raise CheckFailed(f"{where} took {short(value)}")
        check(same_value(before, getattr(obj, field.attr)), f"{where} changed by a refused value")
        return
    value, expected = st.value(field, obj, 1)
    st.say(f"{where} = {short(expected)}")
    setattr(obj, field.attr, value)
    got = getattr(obj, field.attr)
    check(same_value(expected, got), f"{where}: set {short(expected)}, read {short(got)}")
    if isinstance(got, OBJECTS):
        check(getattr(obj, field.attr) is got, f"{where} read twice gives two objects")


def op_set(st: State) -> None:
    obj = st.obj()
    fields = fields_of(kel_type(obj).name)
    if fields:
        set_field(st, obj, st.rng.choice(fields))
        st.touched = obj


def op_read(st: State) -> None:
    """Reading twice gives the same objects; a wrapper held stays the one
    read, whatever else is read through its parent."""
    found = st.obj_with(lambda f: True)
    if found is None:
        return
    obj, field = found
    st.say(f"{type(obj).__qualname__}.{field.attr}")
    first, second = getattr(obj, field.attr), getattr(obj, field.attr)
    if field.array:
        check(len(first) == len(second), "an array read twice has two lengths")
        check(all(a is b if isinstance(a, OBJECTS) else same_value(a, b)
                  for a, b in zip(first, second)), "array items read twice differ")
        check(all(first[i] is first[i] for i in range(len(first))
                  if isinstance(first[i], OBJECTS)), "an item read twice gives two objects")
    else:
        check(same_value(first, second), f"{field.attr} read twice: {short(first)}, {short(second)}")
    for other in fields_of(kel_type(obj).name):
        if other.refers:
            getattr(obj, other.attr)
    again = getattr(obj, field.attr)
    if isinstance(first, OBJECTS):
        check(again is first, f"{field.attr} read again while held gives another object")
        if st.rng.random() < 0.5:
            st.hold(first)
    elif field.array and st.rng.random() < 0.3:
        st.hold_array(obj, field)


def op_delete(st: State) -> None:
    found = st.obj_with(lambda f: True)
    if found is None:
        return
    obj, field = found
    where = f"{type(obj).__qualname__}.{field.attr}"
    st.say(f"del {where}" + ("" if field.deletable else ", refused"))
    if field.deletable:
        delattr(obj, field.attr)
        got = getattr(obj, field.attr)
        check(len(got) == 0 if field.array else got is None, f"del {where} left {short(got)}")
    else:
        before = getattr(obj, field.attr)
        try:
            delattr(obj, field.attr)
        except TypeError:
            pass
        else:
            raise CheckFailed(f"a required field was deleted: {where}")
        check(same_value(before, getattr(obj, field.attr)), f"del {where} changed it")
    st.touched = obj


def op_hold(st: State) -> None:
    found = st.obj_with(lambda f: f.refers or f.array)
    if found is None:
        return
    obj, field = found
    st.say(f"{type(obj).__qualname__}.{field.attr}")
    if field.array:
        st.hold_array(obj, field)
    else:
        st.hold(getattr(obj, field.attr))


def op_drop(st: State) -> None:
    rng = st.rng
    for _ in range(rng.randint(1, 3)):
        which = rng.randrange(3)
        if which == 0 and st.objs:
            st.say(f"object {short(st.objs.pop(rng.randrange(len(st.objs))))}")
        elif which == 1 and st.arrays:
            st.say("array")
            st.arrays.pop(rng.randrange(len(st.arrays)))
        elif which == 2 and st.refs:
            ref = st.refs.pop(rng.randrange(len(st.refs)))
            if isinstance(ref, weakref.finalize) and rng.random() < 0.5:
                st.say("finalizer, called")
                ref()  # the callback runs now, the object alive
            else:
                st.say("weak reference")
                if isinstance(ref, weakref.finalize):
                    ref.detach()


def op_weak(st: State) -> None:
    """A weak reference to a child object (or a finalizer) whose callback
    reads the parent's field that holds the child; then the child's wrapper
    is dropped, and the parent's own reads and stores may release it too."""
    rng = st.rng

    def data_type(field: Field) -> str:
        return field.type if field.elem == "data" else "pyrm.DynamicData"

    found = st.obj_with(lambda f: f.refers and bool(DERIVED_DATA[data_type(f)]))
    if found is None:
        return
    parent, field = found
    where = f"{type(parent).__qualname__}.{field.attr}"
    index: int | None = None
    current = getattr(parent, field.attr)
    if field.array:
        index = rng.randrange(len(current) + 1)
    child = read_at(parent, field, index)
    fresh = not isinstance(child, kel.pyrm.DynamicData) or rng.random() < 0.5
    if fresh:
        child = st.make(rng.choice(DERIVED_DATA[data_type(field)]), MAX_DEPTH - 1, parent)
        if index is None:
            setattr(parent, field.attr, child)
        else:
            current.insert(index, child)
    del current
    kind = rng.choice(["ref", "finalize"])
    then = rng.choice(["nothing", "read others", "gc", "store", "delete"])
    st.say(f"{kind} on {'new' if fresh else 'read'} {short(child)} at {where}"
           + ("" if index is None else f"[{index}]") + f", dropped, then {then}")
    callback = st.callback(parent, field, index)
    st.refs.append(weakref.ref(child, callback) if kind == "ref" else weakref.finalize(child, callback))
    if len(st.refs) > MAX_REFS:
        old = st.refs.pop(0)
        if isinstance(old, weakref.finalize):
            old.detach()
    st.objs = [o for o in st.objs if o is not child]
    fired = st.fired
    del child, callback
    if then == "read others":
        for other in fields_of(kel_type(parent).name):
            if other.refers:
                getattr(parent, other.attr)
    elif then == "gc":
        gc.collect()
    elif then == "store":
        set_field(st, parent, field)
    elif then == "delete":
        delattr(parent, field.attr)
    if st.fired != fired and then in ("nothing", "read others", "gc"):
        # The field kept its object: the one wrapper of it is the callback's.
        with st.seen_lock:
            mine = [r[0] for r in st.seen if r[2] is parent and r[3] is field and r[4] == index]
        value = mine[-1] if mine else None
        if isinstance(value, OBJECTS):
            check(read_at(parent, field, index) is value,
                  f"{where} reads as another object than its callback's")
    st.touched = parent


class Args:
    """Random positions for one change of an array of n items."""

    def __init__(self, rng: random.Random, n: int) -> None:
        self.i = rng.randint(-n - 1, n + 1)
        self.j = rng.randint(-n - 1, n + 1)
        self.k = rng.choice([-2, -1, 2, 3])
        self.count = rng.randint(0, 3)
        self.x: Any = None


def _extended(s: Any, items: list[Any], a: Args) -> None:
    s[a.i:a.j:a.k] = items


# One change of a live array, applied alike to a list: (name, change(seq, items, args)).
ARRAY_OPS: list[tuple[str, Callable[[Any, list[Any], Args], Any]]] = [
    ("append", lambda s, it, a: s.append(it[0]) if it else None),
    ("insert", lambda s, it, a: s.insert(a.i, it[0]) if it else None),
    ("extend", lambda s, it, a: s.extend(x for x in it)),
    ("+=", lambda s, it, a: s.__iadd__(it)),
    ("set", lambda s, it, a: s.__setitem__(a.i, it[0]) if it else None),
    ("set slice", lambda s, it, a: s.__setitem__(slice(a.i, a.j), it)),
    ("set extended slice", _extended),
    ("del", lambda s, it, a: s.__delitem__(a.i)),
    ("del slice", lambda s, it, a: s.__delitem__(slice(a.i, a.j, a.k if a.count else None))),
    ("pop", lambda s, it, a: s.pop(a.i)),
    ("remove", lambda s, it, a: s.remove(a.x)),
    ("reverse", lambda s, it, a: s.reverse()),
    ("clear", lambda s, it, a: s.clear()),
]


SHRINKING = [op for op in ARRAY_OPS if op[0] in ("del slice", "pop", "clear")]


def array_change(st: State, owner: Any, field: Field, array: Any) -> None:
    """One random change of a live array, checked against the same change of
    a list of what it held: the items, the error, the item popped."""
    rng = st.rng
    before = list(array)
    name, change = rng.choice(ARRAY_OPS if len(before) < 16 else SHRINKING)
    args = Args(rng, len(before))
    count = args.count
    if name == "set extended slice":  # mostly the right length, sometimes not
        count = len(range(*slice(args.i, args.j, args.k).indices(len(before))))
        count += rng.choice([0, 0, 0, 1, -1]) if count else 0
    if name == "remove":
        if not before or field.elem == "any":
            return
        args.x = rng.choice(before)
        if args.x != args.x:
            return  # NaN: a list finds it by identity, an array by value
    pairs = [st.item(field, owner, 1) for _ in range(max(count, 0))]
    if field.elem == "data":
        pairs = [p for p in pairs if p[0] is not None]
    values, expected = [p[0] for p in pairs], [p[1] for p in pairs]
    where = f"{type(owner).__qualname__}.{field.attr}"
    st.say(f"{where} ({len(before)} items) {name} {short(expected)} at {args.i}:{args.j}:{args.k}")
    mirror = list(before)
    try:
        result = change(mirror, expected, args)
        error: type[Exception] | None = None
    except (IndexError, ValueError) as raised:
        error = type(raised)
    if error is None:
        got = change(array, values, args)
        if name == "pop":
            check(same_value(result, got), f"{where}.pop gave {short(got)}, not {short(result)}")
    else:
        try:
            change(array, values, args)
        except error:
            pass
        else:
            raise CheckFailed(f"{where}: {name} raised no {error.__name__}")
        mirror = before
    now = getattr(owner, field.attr)
    check(same_items(mirror, list(now)), f"{where} after {name}: {short(list(now))}, not {short(mirror)}")
    check(same_items(mirror, list(array)), f"the live array of {where} differs from its field")
    if field.elem == "data":
        # Iterated again (the wrappers it keeps), then indexed: one wrapper per item.
        again = list(array)
        check(all(a is array[i] for i, a in enumerate(again)),
              f"iterating {where} gives other wrappers than indexing")


def op_array(st: State) -> None:
    rng = st.rng
    if st.arrays and rng.random() < 0.5:
        owner, field, array = rng.choice(st.arrays)
    else:
        found = st.obj_with(lambda f: f.array)
        if found is None:
            return
        owner, field = found
        array = getattr(owner, field.attr)
    if rng.random() < 0.15:  # the whole field
        value, expected = st.value(field, owner, 1)
        st.say(f"{type(owner).__qualname__}.{field.attr} = {short(expected)}")
        setattr(owner, field.attr, value)
        check(same_items(expected, list(array)), "a live array misses its field's new items")
    else:
        array_change(st, owner, field, array)
    st.touched = owner


def op_share_array(st: State) -> None:
    """A field assigned another object's live array of its type shares it."""
    rng = st.rng
    found = st.obj_with(lambda f: f.shareable)
    if found is None:
        return
    source, field = found
    targets = [n for n, f in ARRAY_FIELDS if f.info.type == field.info.type]
    name = rng.choice(targets)
    target = rng.choice([o for o in st.objs if kel_type(o).name == name] or [INFOS[name].cls()])
    other = rng.choice([f for f in fields_of(name) if f.info.type == field.info.type])
    array = getattr(source, field.attr)
    st.say(f"{type(target).__qualname__}.{other.attr} = {type(source).__qualname__}.{field.attr}"
           f" ({len(array)} items)")
    setattr(target, other.attr, array)
    shared = getattr(target, other.attr)
    check(same_items(list(array), list(shared)), "an array assigned reads otherwise")
    if len(array):
        array.append(st.item(field, None, 1)[0])
        check(same_items(list(array), list(shared)), "an array assigned is not shared")
    st.hold(target)
    st.touched = target


def op_copy(st: State) -> None:
    """copy, deepcopy and pickle give equal objects (and arrays) that share
    nothing with the original."""
    rng = st.rng
    how = rng.choice(list(COPIERS))
    if st.arrays and rng.random() < 0.3:
        _, _, array = rng.choice(st.arrays)
        st.say(f"{how} of an array of {len(array)}")
        copied = COPIERS[how](array)
        check(type(copied) is Array and array_type(copied) == array_type(array), f"{how}: {short(copied)}")
        check(array != array or copied == array, f"{how} of an array differs")
        check(not any(a is b for a, b in zip(array, copied) if isinstance(a, OBJECTS)),
              f"{how} of an array shares an item")
        length = len(array)
        copied.clear()
        check(len(array) == length, f"clearing a {how} cleared the original")
        return
    obj = st.obj()
    if how == "pickle" and type(obj) is not kel_type(obj).cls:
        how = "deepcopy"  # pickle finds a class by its name: this one has none to find
    st.say(f"{how} of {short(obj)}")
    copied = COPIERS[how](obj)
    check(type(copied) is kel_type(obj).cls and copied is not obj, f"{how} gave {type(copied)}")
    check(same_object(copied, obj), f"{how} differs from the original: {doc(obj)}")
    for field in fields_of(kel_type(obj).name):
        if field.elem == "data":
            mine, theirs = getattr(obj, field.attr), getattr(copied, field.attr)
            pairs = zip(mine, theirs) if field.array else [(mine, theirs)]
            check(all(a is None or a is not b for a, b in pairs), f"{how} shares .{field.attr}")


COPIERS: dict[str, Callable[[Any], Any]] = {
    "copy": copy.copy,
    "deepcopy": copy.deepcopy,
    "pickle": lambda obj: pickle.loads(pickle.dumps(obj)),
}


def round_trip(obj: Any) -> None:
    """dumps, loads: an equal object of the same class, and the same text."""
    try:
        text = kel.json.dumps(obj)
    except kel.json.EncodeError as error:
        check(encode_refused(error), f"dumps: {error}")
        return
    cls = kel_type(obj).cls
    back = kel.json.loads(text)
    check(type(back) is cls, f"loads gave {type(back)}, not {cls}")
    check(same_object(back, obj), f"a JSON round trip differs: {text[:300]}")
    check(kel.json.dumps(back) == text, "a JSON round trip writes another text")
    check(same_object(kel.json.loads(text, cls), obj), "loads with the type differs")


def op_json(st: State) -> None:
    obj = st.obj()
    st.say(short(obj))
    round_trip(obj)
    if isinstance(obj, kel.pyrm.MethodFault):
        return  # an exception's str() is its message
    try:
        check(str(obj) == kel.json.dumps(obj, indent=2), "str() is not the indented JSON")
    except kel.json.EncodeError as error:
        check(encode_refused(error), f"dumps: {error}")


def op_matches(st: State) -> None:
    obj = st.obj()
    if obj != obj:
        return  # a NaN matches nothing
    info = kel_type(obj)
    st.say(short(obj))
    same = copy.deepcopy(obj)
    check(obj.matches(same) and obj.matches(same, stated_only=True), f"no match with a copy: {doc(obj)}")
    check(obj.matches(info.cls(), stated_only=True), f"no match with an empty template: {doc(obj)}")
    try:
        check(obj.matches(kel.json.dumps(same), stated_only=True), f"no match with its document: {doc(obj)}")
    except kel.json.EncodeError as error:
        check(encode_refused(error), f"dumps: {error}")
    required = [f for f in fields_of(info.name)
                if not f.deletable and f.elem not in ("data", "moRef", "any")]
    if required:
        field = st.rng.choice(required)
        mine = getattr(obj, field.attr)
        for _ in range(5):
            value = st.item(field, None, 1)[1]
            if value == value and value != mine:
                setattr(same, field.attr, value)
                st.say(f"template .{field.attr} = {short(value)}")
                check(not obj.matches(same), f"matches a template with another .{field.attr}: {doc(obj)}")
                break


def edit(st: State, root: Any) -> None:
    """A random change somewhere in root's graph."""
    obj = root
    for _ in range(st.rng.randint(0, 2)):  # down a few references
        nested = [getattr(obj, f.attr) for f in fields_of(kel_type(obj).name) if f.elem == "data" and not f.array]
        nested = [n for n in nested if n is not None]
        if not nested:
            break
        obj = st.rng.choice(nested)
    fields = fields_of(kel_type(obj).name)
    if not fields:
        return
    field = st.rng.choice(fields)
    if field.array and st.rng.random() < 0.5:
        array_change(st, obj, field, getattr(obj, field.attr))
    else:
        set_field(st, obj, field)


def op_patch(st: State) -> None:
    """The change report is empty exactly when two objects are equal, and a
    patch made from a to b turns a copy of a into b."""
    a = st.obj()
    b = copy.deepcopy(a)
    st.say(f"of {short(a)}")
    check(kel.diff(a, b) == [], "differences between an object and its copy")
    for _ in range(st.rng.randint(0, 3)):
        edit(st, b)
    try:
        patch = kel.make_patch(a, b)
    except kel.json.EncodeError as error:
        check(encode_refused(error), f"make_patch: {error}")
        return
    st.say(f"apply {len(patch)} operations: {short(patch)}")
    patched = kel.apply_patch(copy.deepcopy(a), patch)
    check(same_object(patched, b), f"a patch made from a to b gives another object: {patch}")
    if a == a and b == b:
        equal = a == b
        check((kel.diff(a, b) == []) == equal and (patch == []) == equal,
              f"a change report or patch of {'equal' if equal else 'unequal'} objects: {patch}")


def op_patch_in_place(st: State) -> None:
    """A patch changes an object's plain members from C++, behind its
    wrapper, after they were read: every read after it gives the value the
    patch stored, never one read before."""
    a = st.obj()
    plain = [f for f in fields_of(kel_type(a).name) if not f.refers and not f.array]
    if not plain:
        return
    for field in plain:
        getattr(a, field.attr)
    b = copy.deepcopy(a)
    for field in st.rng.sample(plain, min(len(plain), st.rng.randint(1, 3))):
        setattr(b, field.attr, st.value(field, b, 1)[0])
    try:
        patch = kel.make_patch(a, b)
    except kel.json.EncodeError as error:
        check(encode_refused(error), f"make_patch: {error}")
        return
    st.say(f"apply to {short(a)} in place: {short(patch)}")
    check(kel.apply_patch(a, patch) is a, "a patch of fields gave another root")
    for field in plain:
        got, expected = getattr(a, field.attr), getattr(b, field.attr)
        check(same_value(expected, got),
              f"{field.attr} after a patch reads {short(got)}, not {short(expected)}")
    st.touched = a


def op_resolve(st: State) -> None:
    found = st.obj_with(lambda f: True)
    if found is None:
        return
    obj, field = found
    st.say(f"{short(obj)} .{field.name}")
    got = kel.resolve(obj, "." + field.name)
    read = getattr(obj, field.attr)
    if field.array:
        check((got is None and len(read) == 0) or same_items(list(read), list(got)),
              f"resolve .{field.name} gave {short(got)}")
    else:
        check(same_value(read, got), f"resolve .{field.name} gave {short(got)}, not {short(read)}")


def op_unset_array_in_any(st: State) -> None:
    """The live sequence of an array member never set, stored in an `any`
    place: the place holds an empty array of that type."""
    rng = st.rng
    name, field = rng.choice(ARRAY_FIELDS)
    array = getattr(INFOS[name].cls(), field.attr)
    place = rng.choice(["field", "append", "insert", "set item", "box"])
    st.say(f"{name}.{field.attr} into {place}")
    holder: Any = None
    if place == "field":
        holder_name, any_field = rng.choice([(n, f) for n, f in ANY_FIELDS if not f.array])
        holder = INFOS[holder_name].cls()
        setattr(holder, any_field.attr, array)
        got = getattr(holder, any_field.attr)
    elif place == "box":
        boxed = kel.box("anyType[]", [5, array])
        got = boxed[1]
    else:
        holder_name, any_field = rng.choice([(n, f) for n, f in ANY_FIELDS if f.array])
        holder = INFOS[holder_name].cls(**{any_field.attr: [5]})
        items = getattr(holder, any_field.attr)
        if place == "append":
            items.append(array)
        elif place == "insert":
            items.insert(0, array)
        else:
            items[0] = array
        got = items[-1] if place == "append" else items[0]
    check(isinstance(got, Array) and len(got) == 0 and array_type(got) == array_type(array),
          f"an unset {array_type(array)} read back as {short(got)}")
    if holder is not None:
        round_trip(holder)
        st.hold(holder)


FOREIGN_DESCRIPTORS = [
    type(lambda: 0).__dict__["__code__"],
    type(lambda: 0).__dict__["__defaults__"],
    type.__dict__["__qualname__"],
    int.__dict__["real"],
    complex.__dict__["imag"],  # a member, not a getset
    BaseException.__dict__["args"],  # applies to faults, which are exceptions
]


def op_steal(st: State) -> None:
    """A subclass of a generated class holding another class's field
    descriptor, or a foreign one: used on an object it does not apply to, it
    raises TypeError; one of the class's own bases' works as the field."""
    rng = st.rng
    base_name = rng.choice(NAMES)
    base = INFOS[base_name].cls
    field: Field | None = None
    if rng.random() < 0.25:
        descriptor = rng.choice(FOREIGN_DESCRIPTORS)
    else:
        owner_name = rng.choice(NAMES)
        if rng.random() < 0.3:  # one of the base's own
            chain, info = [], INFOS[base_name]
            while info is not None:
                chain.append(info.name)
                info = info.base
            owner_name = rng.choice(chain)
        own = [Field(f) for f in INFOS[owner_name].fields]
        if not own:
            return
        field = rng.choice(own)
        descriptor = INFOS[owner_name].cls.__dict__[field.attr]
    applies = issubclass(base, descriptor.__objclass__)
    st.say(f"class S({base_name}): alias = {descriptor!r}" + (" (applies)" if applies else ""))
    cls = type("Stolen", (base,), {"alias": descriptor})
    obj = cls()
    value = st.value(field, None, MAX_DEPTH)[0] if field is not None else None
    if applies:
        if field is not None:
            check(same_value(getattr(obj, field.attr), obj.alias), "a base's field read otherwise")
            obj.alias = value
            check(same_value(obj.alias, getattr(obj, field.attr)), "a base's field written otherwise")
        else:
            check(obj.alias == obj.args, f"{descriptor!r} read {obj.alias!r}")
        return
    text = kel.json.dumps(obj)
    for what, use in [("read", lambda: obj.alias), ("write", lambda: setattr(obj, "alias", value)),
                      ("delete", lambda: delattr(obj, "alias"))]:
        try:
            use()
        except TypeError:
            pass
        else:
            raise CheckFailed(f"{what} through {descriptor!r} on a {base_name} raised no TypeError")
    check(kel.json.dumps(obj) == text, "a refused descriptor changed the object")


def op_bases(st: State) -> None:
    """A class deriving from two generated classes: refused unless one
    derives from the other, given first."""
    rng = st.rng
    second = rng.choice(NAMES)
    if rng.random() < 0.4:
        chain, info = [], INFOS[second].base
        while info is not None:
            chain.append(info.name)
            info = info.base
        first = rng.choice(chain) if chain else rng.choice(NAMES)
        first, second = second, first  # the derived one first
    else:
        first = rng.choice(NAMES)
    a, b = INFOS[first].cls, INFOS[second].cls
    related = a is not b and issubclass(a, b)
    st.say(f"class Both({first}, {second})" + (" (related)" if related else ""))
    try:
        both = type("Both", (a, b), {})
    except TypeError:
        check(not related, f"a class deriving from {first} and its base {second} refused")
        return
    check(related, f"a class deriving from unrelated {first} and {second} made")
    obj = both()
    check(json.loads(kel.json.dumps(obj))["_type"] == first, f"a Both is no {first}")
    round_trip(obj)
    st.hold(obj)


def op_gc(st: State) -> None:
    st.say("collect")
    gc.collect()


def op_threads(st: State) -> None:
    """Two or three threads running steps of their own on their own objects."""
    rng = st.rng
    count = rng.choice([2, 3])
    seeds = [rng.getrandbits(32) for _ in range(count)]
    steps = rng.randint(10, 40)
    st.say(f"{count} threads of {steps} steps, seeds {seeds}")
    errors: list[str] = []
    start = threading.Barrier(count)
    ops = {k: v for k, v in st.ops.items() if k != "threads"}

    def body(i: int) -> None:
        state = State(seeds[i], f"{st.name}{st.step}.t{i}.", st.log)
        try:
            start.wait()
            run(state, ops, lambda: state.step >= steps)
            state.close()
        except BaseException:  # noqa: BLE001  (raised below)
            errors.append(f"thread {i} at step {state.step}:\n{traceback.format_exc()}")

    threads = [threading.Thread(target=body, args=(i,)) for i in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    check(not errors, "\n".join(errors))


# name -> (operation, weight)
OPS: dict[str, tuple[Callable[[State], None], float]] = {
    "new": (op_new, 8),
    "set": (op_set, 14),
    "read": (op_read, 6),
    "delete": (op_delete, 3),
    "hold": (op_hold, 4),
    "drop": (op_drop, 5),
    "weak": (op_weak, 8),
    "array": (op_array, 10),
    "share array": (op_share_array, 2),
    "copy": (op_copy, 3),
    "json": (op_json, 3),
    "matches": (op_matches, 2),
    "patch": (op_patch, 4),
    "patch in place": (op_patch_in_place, 3),
    "resolve": (op_resolve, 2),
    "unset array in any": (op_unset_array_in_any, 2),
    "steal": (op_steal, 2),
    "bases": (op_bases, 1),
    "gc": (op_gc, 1),
    "threads": (op_threads, 0.5),
}


def run(st: State, ops: dict[str, tuple[Callable[[State], None], float]],
        done: Callable[[], bool]) -> None:
    st.ops = ops
    names = list(ops)
    weights = [ops[n][1] for n in names]
    while not done():
        st.step += 1
        st.op = st.rng.choices(names, weights)[0]
        st.touched = None
        ops[st.op][0](st)
        st.check_callbacks()
        if st.touched is not None:
            round_trip(st.touched)


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description="One seeded random sequence of operations.")
    parser.add_argument("--seed", type=int, required=True)
    parser.add_argument("--seconds", type=float, default=None, help="run until then")
    parser.add_argument("--steps", type=int, default=None, help="or this many steps")
    parser.add_argument("--skip", default="", help="operations left out, by name, comma-separated")
    parser.add_argument("--log", default=None, help="the steps' file (standard error by default)")
    args = parser.parse_args(argv)
    skip = {s.strip() for s in args.skip.split(",") if s.strip()}
    unknown = skip - set(OPS)
    if unknown:
        parser.error(f"no operation {sorted(unknown)}; there are {sorted(OPS)}")
    ops = {k: v for k, v in OPS.items() if k not in skip}
    out = open(args.log, "w", encoding="utf-8", errors="backslashreplace") if args.log else sys.stderr
    log = Log(out)
    wrappers = _kel_testing.wrapper_count()
    state = State(args.seed, "", log)
    deadline = time.monotonic() + (args.seconds if args.seconds is not None else 1e9)
    steps = args.steps if args.steps is not None else (None if args.seconds is not None else 1000)

    def done() -> bool:  # one step at least
        return state.step > 0 and (
            (steps is not None and state.step >= steps) or time.monotonic() >= deadline)

    try:
        run(state, ops, done)
        state.op = "end"
        state.say("everything dropped")
        state.close()
        gc.collect()
        left = _kel_testing.wrapper_count()
        check(left == wrappers, f"{left - wrappers} wrappers left after everything was dropped")
    except BaseException as error:
        # The message first: a dead object may yet crash the traceback.
        print(f"FAILED at step {state.step} ({state.op}) of seed {args.seed}: "
              f"{type(error).__name__}: {error}", file=sys.stderr, flush=True)
        traceback.print_exc()
        return 1
    print(f"seed {args.seed}: {state.step} steps, wrappers back to {wrappers}")
    return 0


# --- The test: one child per seed --------------------------------------------

BUDGET = float(os.environ.get("KEL_RANDOM_SECONDS", "4"))
SKIP = os.environ.get("KEL_RANDOM_SKIP", "")
_given = os.environ.get("KEL_RANDOM_SEED")
SEEDS = [int(_given)] if _given else [int.from_bytes(os.urandom(4), "little") for _ in range(3)]
# What the child inherits that decides what it runs against (and the same
# hashes in every run, so that a replay allocates as the run did).
_ENVIRONMENT = ("PYTHONPATH", "LD_PRELOAD", "PYTHONMALLOC", "ASAN_OPTIONS", "LSAN_OPTIONS",
                "UBSAN_OPTIONS")


def _outcome(code: int | None) -> str:
    if code is None:
        return "no end (killed after its time)"
    if code < 0:
        return f"killed by {signal.Signals(-code).name}"
    return f"exit status {code}"


def _replay(seed: int, steps: int) -> str:
    env = " ".join(f"{k}={shlex.quote(os.environ[k])}" for k in _ENVIRONMENT if k in os.environ)
    skip = f" --skip {shlex.quote(SKIP)}" if SKIP else ""
    return (f"  KEL_RANDOM_SEED={seed} {sys.executable} -m pytest -q -p no:cacheprovider {__file__}\n"
            f"or step for step, the steps on standard error:\n"
            f"  env PYTHONHASHSEED=0 {env} {sys.executable} -X faulthandler {__file__} --seed {seed}"
            f" --steps {steps}{skip}")


@pytest.mark.parametrize("seed", SEEDS, ids=[f"seed={s}" for s in SEEDS])
def test_random_operations(seed: int, tmp_path: Path) -> None:
    seconds = BUDGET / len(SEEDS)
    log = tmp_path / "steps.log"
    command = [sys.executable, "-X", "faulthandler", __file__, "--seed", str(seed),
               "--seconds", f"{seconds:.2f}", "--log", str(log)]
    if SKIP:
        command += ["--skip", SKIP]
    code: int | None
    try:  # a generous limit: the sum over the seeds stays within CTest's
        child = subprocess.run(command, capture_output=True, text=True, errors="backslashreplace",
                               env=dict(os.environ, PYTHONHASHSEED="0"),
                               timeout=seconds * 3 + 30, check=False)
        code, output = child.returncode, child.stdout + child.stderr
    except subprocess.TimeoutExpired as hang:
        code, output = None, "".join(
            o.decode(errors="backslashreplace") if isinstance(o, bytes) else (o or "")
            for o in (hang.stdout, hang.stderr))
    steps = log.read_text(encoding="utf-8", errors="backslashreplace").splitlines() if log.exists() else []
    summary = re.search(r"seed \d+: (\d+) steps, wrappers back to", output)
    if code == 0 and summary and int(summary.group(1)) > 0:
        return
    main_steps = [int(m.group(1)) for m in (re.match(r"(\d+) ", s) for s in steps) if m]
    last = main_steps[-1] if main_steps else 0
    pytest.fail(  # what fails may come before the next step is written
        f"seed {seed}: {_outcome(code)} at step {last} or {last + 1}\n"
        f"last steps:\n  " + "\n  ".join(s[:300] for s in steps[-15:]) + "\n"
        f"output (end):\n{output[-6000:]}\n"
        f"replay:\n{_replay(seed, last + 1)}",
        pytrace=False)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
