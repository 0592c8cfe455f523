"""Reads and writes of every field kind, and the companion functions, keep
no reference and no block beyond what they return.

Each probe runs one operation a few hundred times after a warm-up and
counts, before and after: the references to the values it was given and
to the values it read back (sys.getrefcount), the interpreter's allocated
blocks (sys.getallocatedblocks) and the runtime's live blocks
(_kel_testing.live_blocks). A conversion that leaks an object grows a count
by one per run; one that releases a reference it does not own shrinks it.
The values watched are held many times over while a probe runs, so that a
reference released too often shows as a count that fell instead of a
freed object.

The probes: per field kind of the catalogue (FieldInfo.kind; an `any`
field once per box kind), a write (attribute and keyword construction),
a read, the companions that convert field values (diff, resolve, repr,
pickle), the values a field refuses, and for arrays the items read and
written through the live sequence; then the companions' own arguments
(kel.json, kel.diff, patches, kel.resolve, copies, pickle, kel.box,
kel.pyrm.MoRef).
"""
from __future__ import annotations

import copy
import dataclasses
import datetime
import enum
import functools
import gc
import json
import operator
import pickle
import sys
from dataclasses import dataclass
from typing import Any, Callable

import pytest

import _kel_testing
import kel
import kelvalues

RUNS = 300  # runs counted
WARM_UP = 20  # runs before counting: classes, caches and kept wrappers made once
# Blocks the counting itself leaves (the ints it reads); a leak of one per
# run is RUNS of them.
SLACK = 4
# References held on each watched value while a probe runs: more than the
# runs could release, a few per run.
PAD = 8 * (RUNS + WARM_UP)

UTC = datetime.timezone.utc
REFERENCES = ("data", "moRef", "any")  # the kinds that hold an object, or None

# Under PYTHONMALLOC=malloc (the address-sanitizer stage) the interpreter
# counts no blocks; the reference counts and the runtime's blocks are
# checked there all the same.
blocks_counted = pytest.mark.skipif(
    sys.getallocatedblocks() == 0,
    reason="sys.getallocatedblocks() is 0 under PYTHONMALLOC=malloc: blocks are not counted",
)

# kel.json.loads(strict=False) warns; the warning is made and then ignored,
# so that pytest's record of warnings does not grow with the runs.
pytestmark = pytest.mark.filterwarnings("ignore::kel.json.DecodeWarning")

Op = Callable[[], Any]


# ---- values shared with nothing else ------------------------------------------


def fresh(value: Any) -> Any:
    """A new object equal to `value`: no constant, cached small int or
    interned str, so that its reference count is the test's own."""
    if isinstance(value, (bool, enum.Enum)):
        return value  # singletons: their counts are still exact
    if isinstance(value, int):
        return int(str(value))
    if isinstance(value, float):
        return float(repr(value))
    if isinstance(value, str):
        # (a str of one character is the interpreter's cached one: its
        # count is exact all the same)
        return "".join([value[:1], value[1:]]) if len(value) > 1 else value
    if isinstance(value, bytes):
        return bytes(bytearray(value))
    if isinstance(value, datetime.datetime):
        offset = value.utcoffset()
        assert offset is not None
        zone = UTC if value.tzinfo is UTC else datetime.timezone(offset * 1)
        return value.replace(tzinfo=zone)
    raise AssertionError(f"no fresh copy of {value!r}")


def parts(value: Any) -> list[Any]:
    """`value` and the objects a conversion reads from it or gives with it:
    a date-time's zone and the zone's offset, a boxed value's box_type, a
    sequence's items, and the class of each (a made class is counted by
    its instances)."""
    if value is None:
        return []  # counted everywhere: no count of the test's own
    found = [value]
    if isinstance(value, datetime.datetime) and value.tzinfo is not None:
        found += [value.tzinfo, value.utcoffset()]
    if isinstance(value, kel.Boxed):
        found.append(value.box_type)
    if isinstance(value, (list, tuple)):
        for item in value:
            found += parts(item)
    return found + [type(value)]


_REFUSALS = (TypeError, ValueError, OverflowError)


def refuse(call: Callable[..., Any], *args: Any, **kwargs: Any) -> None:
    """Calls and expects one of the errors of a value refused."""
    refuse_with(_REFUSALS, call, *args, **kwargs)


def refuse_with(errors: type[BaseException] | tuple[type[BaseException], ...],
                call: Callable[..., Any], *args: Any, **kwargs: Any) -> None:
    """Calls and expects one of `errors`."""
    try:
        call(*args, **kwargs)
    except errors:
        return
    raise AssertionError(f"{getattr(call, '__name__', call)}{args} was not refused")


# ---- counting -----------------------------------------------------------------


@dataclass
class Counts:
    changed: list[str]  # "<value>: before -> after", for each count that moved
    runtime_blocks: int  # the runtime's live blocks, grown by
    blocks: int  # the interpreter's allocated blocks, grown by
    # The padding, kept when a count changed: a value released too often
    # is then not freed (and its memory reused) while the failure is shown.
    padding: list[Any] = dataclasses.field(repr=False)


def settle() -> None:
    """Frees the runs' garbage and the interpreter's free lists, and the
    attribute names its type cache holds: C code that looks an attribute up
    by a C string makes a new name each time, and the cache keeps the last
    one per slot, a few more blocks now and then that no conversion leaked."""
    sys._clear_type_cache()
    gc.collect()


def count(op: Op, watched: list[Any]) -> Counts:
    watched = list({id(value): value for value in watched}.values())
    padding = [value for value in watched for _ in range(PAD)]
    # What exists already is left out of the collections (and so is not
    # freed meanwhile), which then look at the probe's own objects only.
    gc.freeze()
    _kel_testing.count_blocks(True)
    try:
        for _ in range(WARM_UP):
            op()
        settle()
        before = [sys.getrefcount(value) for value in watched]
        blocks = sys.getallocatedblocks()
        runtime_blocks = _kel_testing.live_blocks()
        for _ in range(RUNS):
            op()
        settle()
        runtime_blocks = _kel_testing.live_blocks() - runtime_blocks
        grown = sys.getallocatedblocks() - blocks
        after = [sys.getrefcount(value) for value in watched]
    finally:
        _kel_testing.count_blocks(False)
        gc.unfreeze()
    changed = [
        f"{value!r:.60} ({type(value).__name__}): {was} -> {now}"
        for value, was, now in zip(watched, before, after)
        if was != now
    ]
    return Counts(changed, runtime_blocks, grown, padding if changed else [])


# ---- the fields, one per kind ------------------------------------------------


@dataclass(frozen=True)
class Row:
    """A field of one kind, and how to make values for it."""

    name: str
    cls: Any
    field: Any
    make: Callable[[], Any]  # a value the field takes, new on each call
    refused: Callable[[], list[Any]] | None = None  # values it refuses, new on each call

    @property
    def attr(self) -> str:
        return str(self.field.attr)

    @property
    def is_array(self) -> bool:
        return bool(self.field.kind.endswith("[]"))

    @property
    def takes_none(self) -> bool:
        kind = self.field.kind
        return bool(kind.startswith("optional ") or kind in REFERENCES or self.is_array)

    def holding(self) -> Any:
        holder = self.cls()
        setattr(holder, self.attr, self.make())
        return holder


def kind_name(field: Any) -> str:
    """The field's kind, an array of plain items by its item type, any
    enumeration array as "enum[]"."""
    if field.kind != "primitive[]":
        return str(field.kind)
    item = kelvalues.element_kind(field)
    return f"{item}[]"


def fields_by_kind() -> dict[str, tuple[Any, Any]]:
    """The first field of each kind, of a class that can be made (fault
    fields are the same accessors on another layout: one row below)."""
    found: dict[str, tuple[Any, Any]] = {}
    for info in kel.types(kind="data"):
        for field in info.fields:
            name = kind_name(field)
            if name in found:
                continue
            try:
                info.cls()
            except TypeError:  # abstract
                continue
            found[name] = (info.cls, field)
    return found


def element(field: Any) -> Any:
    """One new value of one element of the field."""
    kind = kelvalues.element_kind(field)
    if kind in kelvalues.PLAIN:
        return fresh(kelvalues.PLAIN[kind])
    if kind == "moRef":
        return kelvalues.moref(fresh("group-d1"))
    if kind == "any":
        return fresh(2**40 + 3)
    return kelvalues.one(field)  # an enumeration's member, a new data object


def sample(field: Any) -> Any:
    if field.kind.endswith("[]"):
        if kelvalues.element_kind(field) == "any":
            return [fresh(2**40 + 3), fresh("seven days")]
        return [element(field), element(field)]
    return element(field)


def refused_values(field: Any) -> list[Any]:
    """Values of the wrong type, of the right type out of range, and None
    where the field is required."""
    kind = kelvalues.element_kind(field)
    array = field.kind.endswith("[]")
    bad: list[Any] = []
    if kind in kelvalues.PLAIN_WRONG:
        bad.append(fresh(kelvalues.PLAIN_WRONG[kind]))
    elif kind == "any":
        bad += [object(), [fresh(70000), fresh(70001)]]  # a list has no type of its own
    else:  # an enumeration's value, a data object or a MoRef: an int is none of them
        bad.append(fresh(70000))
    if kind == "data":  # an object of another class
        declared = kel.get_type(kelvalues.item_type(field)).cls
        other = kel.vm.FileInfo if not issubclass(kel.vm.FileInfo, declared) else kel.AboutInfo
        bad.append(other())
    if kind == "moRef":
        bad.append(kel.vm.FileInfo())
    if kind in kelvalues.OUT_OF_RANGE:
        value = kelvalues.OUT_OF_RANGE[kind][0]
        bad.append(value.replace() if isinstance(value, datetime.datetime) else fresh(value))
    if kind == "dateTime":  # an offset of seconds: refused after the offset is read
        zone = datetime.timezone(datetime.timedelta(minutes=30, seconds=15))
        bad.append(datetime.datetime(2024, 7, 1, tzinfo=zone))
    if kind == "any":
        boxed = kel.box("short", 5)
        boxed.box_type = fresh("no such box")
        bad.append(boxed)
    if array:
        bad = [[item] for item in bad]
    elif not (field.kind.startswith("optional ") or kind in REFERENCES):
        bad.append(None)
    return bad


def boxed(box: str, value: Any) -> Any:
    return kel.box(fresh(box), fresh(value))


def any_values() -> dict[str, Callable[[], Any]]:
    """A value of an `any` field per box: the natural boxes of plain Python
    values, each box kel.box names, objects and arrays."""
    values: dict[str, Callable[[], Any]] = {
        "int": lambda: fresh(2**40 + 3),
        "float": lambda: fresh(-2.25),
        "str": lambda: fresh("text é ✓"),
        "bool": lambda: True,
        "bytes": lambda: fresh(b"\x00bin\xff"),
        "datetime": lambda: fresh(kelvalues.PLAIN["dateTime"]),
        "datetime UTC": lambda: datetime.datetime(2020, 2, 29, 3, 4, 5, tzinfo=UTC),
        "data": lambda: kel.vm.FileInfo(vmPathName=fresh("[ds] vm/vm.vmx")),
        "moRef": lambda: kelvalues.moref(fresh("group-d1")),
        "long[]": lambda: kel.box("long[]", [fresh(2**40), fresh(-(2**40))]),
        "string[]": lambda: kel.box("string[]", [fresh("one two"), fresh("three four")]),
        "data[]": lambda: kel.box("kel.option.OptionValue[]",
                                  [kel.option.OptionValue(key=fresh("key k"))]),
        "live array": lambda: kel.vm.device.VirtualDisk(iofilter=[fresh("filter f")]).iofilter,
    }
    for box, plain in kelvalues.PLAIN.items():
        values[f"box {box}"] = functools.partial(boxed, box, plain)
    values["box dateTime UTC"] = functools.partial(
        boxed, "dateTime", datetime.datetime(2020, 1, 1, tzinfo=UTC))
    return values


def rows() -> list[Row]:
    found = fields_by_kind()
    made: list[Row] = []
    for name, (cls, field) in sorted(found.items()):
        made.append(Row(name, cls, field, functools.partial(sample, field),
                        functools.partial(refused_values, field)))
        if kelvalues.element_kind(field) == "dateTime" and not field.kind.endswith("[]"):
            made.append(Row(f"{name} UTC", cls, field,
                            lambda: datetime.datetime(2020, 2, 29, 3, 4, 5, 600000, tzinfo=UTC)))
    cls, string = found["string"]
    by_string = next(info.cls for info in kel.types(kind="enum") if not info.native)
    fault = kel.get_type("kel.fault.FileNotFound")
    made += [
        # bytes that are not UTF-8, read back with surrogateescape
        Row("string not UTF-8", cls, string, lambda: fresh("a\udcffb\udc80")),
        # a member of a string enumeration (a str) in a string field
        Row("string enumeration", cls, string, lambda: list(by_string)[-1]),
        # a fault's field: the same accessors on an exception's layout
        Row("string of a fault", fault.cls,
            next(field for field in fault.all_fields if field.name == "file"),
            lambda: fresh("[ds] missing.vmdk")),
    ]
    for enum_kind in ("enum", "optional enum"):  # a native enumeration's value string
        cls, field = found[enum_kind]
        made.append(Row(f"{enum_kind} by value", cls, field,
                        functools.partial(lambda f: fresh(kelvalues.one(f).value), field)))
    cls, field = found["any"]
    for box, make in any_values().items():
        made.append(Row(f"any {box}", cls, field, make))
    return made


ROWS = rows()


# ---- what a probe does with a field ------------------------------------------


def write(row: Row) -> tuple[Op, list[Any]]:
    """Stores the value (after None where the field takes it) and
    constructs with it as a keyword; an array field also takes another
    object's live sequence."""
    holder = row.cls()
    value = row.make()
    keywords = {row.attr: value}
    attr = row.attr
    live = getattr(row.holding(), attr) if row.is_array else None

    def op() -> None:
        if row.takes_none:
            setattr(holder, attr, None)
        setattr(holder, attr, value)
        row.cls(**keywords)
        if live is not None:
            setattr(holder, attr, live)

    return op, parts(value) + parts(live) + [holder]


def read(row: Row) -> tuple[Op, list[Any]]:
    holder = row.holding()
    attr = row.attr
    held = getattr(holder, attr)
    return (lambda: getattr(holder, attr)), parts(held) + [holder]


def companions(row: Row) -> tuple[Op, list[Any]]:
    """The calls that convert a field's value on their way: a change report
    either way, resolve, repr and pickle (by fields when the codec cannot
    write the object)."""
    holder = row.holding()
    blank = row.cls()
    path = fresh("." + row.field.name)
    held = kel.resolve(holder, path)

    def op() -> None:
        kel.diff(holder, blank)
        kel.diff(blank, holder)
        kel.resolve(holder, path)
        repr(holder)
        pickle.dumps(holder)

    return op, [holder, blank, path] + parts(held)


def refused(row: Row) -> tuple[Op, list[Any]]:
    """Every value the field refuses, stored, given as a keyword, and as an
    item of the live sequence; and an unknown keyword."""
    assert row.refused is not None
    holder = row.cls()
    bad = row.refused()
    attr = row.attr
    keywords = [{attr: value} for value in bad] + [{fresh(attr + "_no_such"): row.make()}]
    live = getattr(row.holding(), attr) if row.is_array else None

    def op() -> None:
        for value in bad:
            refuse(setattr, holder, attr, value)
        for given in keywords:
            refuse(row.cls, **given)
        if live is not None:
            for value in bad:
                refuse(live.append, value[0])
                refuse(live.__setitem__, 0, value[0])

    given = [part for value in bad for part in parts(value)]
    return op, given + parts([pair for keyword in keywords for pair in keyword.items()]) + [holder]


def items_read(row: Row) -> tuple[Op, list[Any]]:
    holder = row.holding()
    live = getattr(holder, row.attr)
    first = live[0]
    items = list(live)

    def op() -> None:
        live[0]
        live[-1]
        live[:]
        live[::-1]
        list(live)
        first in live  # noqa: B015
        live.index(first)
        live.count(first)
        live == items  # noqa: B015
        repr(live)

    return op, [holder, live] + parts(items)


def items_written(row: Row) -> tuple[Op, list[Any]]:
    """Each way of writing items, leaving the array as it was."""
    holder = row.holding()
    live = getattr(holder, row.attr)
    item = row.make()[0]
    live[0] = item

    def op() -> None:
        live[0] = item
        live.append(item)
        live.pop()
        live.insert(0, item)
        del live[0]
        live[0:1] = [item]
        live[::2] = [item]
        operator.iadd(live, (item,))
        live.extend(x for x in (item,))
        del live[-2:]

    return op, [holder, live] + parts(item)


FIELD_OPS: dict[str, Callable[[Row], tuple[Op, list[Any]]]] = {
    "write": write,
    "read": read,
    "companions": companions,
    "refused": refused,
    "items read": items_read,
    "items written": items_written,
}


Probe = Callable[[], tuple[Op, list[Any]]]  # makes the operation and the values to watch


def field_probes() -> dict[str, Probe]:
    probes: dict[str, Probe] = {}
    for row in ROWS:
        for name, op in FIELD_OPS.items():
            if name.startswith("items") and not row.is_array:
                continue
            if name == "refused" and row.refused is None:
                continue
            probes[f"{row.name}: {name}"] = functools.partial(op, row)
    return probes


# ---- the companions' own arguments ---------------------------------------------


def task() -> Any:
    """An object with a field of most kinds set."""
    return kel.TaskInfo(
        key=fresh("task-1"),
        task=kelvalues.moref(fresh("task-1")),
        name=fresh("kel.Folder.createFolder"),
        entity=kelvalues.moref(fresh("group-d1")),
        locked=[kelvalues.moref(fresh("group-d2"))],
        state=kel.TaskInfo.State.running,
        error=kel.fault.FileNotFound(file=fresh("[ds] f.vmdk")),
        result=kel.box("short", 5),
        progress=fresh(70000),
        queueTime=fresh(kelvalues.PLAIN["dateTime"]),
        startTime=datetime.datetime(2020, 1, 1, tzinfo=UTC),
    )


def graph() -> Any:
    disk = kel.vm.device.VirtualDisk(key=fresh(2000), iofilter=[fresh("filter f")])
    return kel.vm.ConfigSpec(
        name=fresh("web-01"),
        memoryMB=fresh(4096),
        files=kel.vm.FileInfo(vmPathName=fresh("[ds] web-01/web-01.vmx")),
        deviceChange=[kel.vm.device.VirtualDeviceSpec(operation="add", device=disk)],
        extraConfig=[kel.option.OptionValue(key=fresh("guest.note"), value=fresh("hello there"))],
    )


def json_calls() -> tuple[Op, list[Any]]:
    obj = graph()
    live = obj.deviceChange
    boxed = kel.box("short", 5)
    text = kel.json.dumps(obj)
    raw = text.encode()
    schema_name = fresh("kel.vm.ConfigSpec")
    lenient = text.replace('"name"', '"nmae"')  # an unknown field: a warning, lenient

    def op() -> None:
        kel.json.dumps(obj)
        kel.json.dumps(obj, indent=2)
        kel.json.dumps(live)
        kel.json.dumps(boxed)
        kel.json.dumps(None)
        kel.json.loads(text)
        kel.json.loads(raw)
        kel.json.loads(text, kel.vm.ConfigSpec)
        kel.json.loads(text, schema_name)
        kel.json.loads(lenient, strict=False)

    return op, [obj, live, text, raw, schema_name, lenient] + parts(boxed)


def json_errors() -> tuple[Op, list[Any]]:
    obj = graph()
    unwritable = kel.vm.ConfigSpec(name=fresh("a\udcffb"))
    text = kel.json.dumps(obj)
    cut = text[:-1]
    wrong_type = fresh("kel.vm.FileInfo")
    number = fresh(70000)

    def op() -> None:
        for call in (
            lambda: kel.json.loads(cut),
            lambda: kel.json.loads(text, wrong_type),
            lambda: kel.json.dumps(unwritable),
            lambda: kel.json.loads(text, max_depth=1),
        ):
            refuse_with((kel.json.DecodeError, kel.json.EncodeError), call)
        refuse(kel.json.loads, number)
        refuse(kel.json.dumps, number)
        refuse(kel.json.dumps, obj, indent=number)

    return op, [obj, unwritable, text, cut, wrong_type, number]


def diff_calls() -> tuple[Op, list[Any]]:
    a, b = graph(), graph()
    b.name = fresh("web-02")
    b.deviceChange[0].device.key = fresh(2001)
    b.extraConfig[0].value = kel.box("int", 7)
    keys = {fresh("kel.option.OptionValue"): fresh("key"), fresh(".extraConfig"): fresh("key")}
    ignore = [fresh(".memoryMB")]
    tolerance = fresh(0.5)
    typed_keys = {kel.option.OptionValue: fresh("key")}
    other = task()

    def op() -> None:
        kel.diff(a, b)
        kel.diff(a, b, keys=keys, ignore=ignore, tolerance=tolerance)
        kel.diff(a, b, keys=typed_keys, ignore=ignore[0])
        kel.diff(a, other)
        kel.diff(other, copy.copy(other))

    given = [*keys.items(), *typed_keys.items()]
    return op, [a, b, other, ignore, tolerance] + parts(given) + [keys, typed_keys]


def diff_errors() -> tuple[Op, list[Any]]:
    a, b = graph(), graph()
    pattern = fresh(".nosuchfield")
    unknown = {fresh("kel.NoSuchType"): fresh("key")}
    number = fresh(70000)

    def op() -> None:
        for call in (
            lambda: kel.diff(a, b, ignore=[pattern]),
            lambda: kel.diff(a, b, keys=unknown),
        ):
            refuse_with(kel.ChangeError, call)
        refuse(kel.diff, a, number)
        refuse(kel.diff, a, b, keys=[pattern])
        refuse(kel.diff, a, b, tolerance=fresh(-1.5))

    return op, [a, b, pattern, unknown, number] + parts(list(unknown.items()))


def patches() -> tuple[Op, list[Any]]:
    a, b = graph(), graph()
    b.name = fresh("web-02")
    b.memoryMB = fresh(8192)
    target = graph()
    operations = kel.make_patch(a, b)
    text = json.dumps(operations)
    raw = text.encode()
    keys = {fresh("kel.option.OptionValue"): fresh("key")}
    bad = [{"op": fresh("replace"), "path": fresh("/nosuchfield"), "value": fresh(70000)}]

    def op() -> None:
        kel.make_patch(a, b)
        kel.make_patch(a, b, keys=keys)
        kel.apply_patch(target, operations)
        kel.apply_patch(target, text)
        kel.apply_patch(target, raw)
        refuse_with(kel.PatchError, kel.apply_patch, target, bad)
        refuse(kel.apply_patch, target, fresh(70000))

    given = [pair for operation in operations + bad for pair in operation.items()]
    return op, [a, b, target, text, raw, keys] + parts(operations + bad) + parts(given)


def resolve_calls() -> tuple[Op, list[Any]]:
    obj = task()
    paths = [fresh(path) for path in (".key", ".queueTime", ".state", ".result", ".entity",
                                      ".locked[0]", ".error.file", ".locked", ".")]
    wrong = fresh(".nosuchfield")

    def op() -> None:
        for path in paths:
            kel.resolve(obj, path)
        refuse_with(kel.PathError, kel.resolve, obj, wrong)
        kel.size(obj)

    return op, [obj, wrong] + paths


def copies() -> tuple[Op, list[Any]]:
    """copy, deepcopy and pickle of each value that has them: objects (by
    JSON, and by fields when the codec cannot write them), faults, live
    sequences, MoRefs, boxed values."""
    values = [
        task(),
        graph(),
        kel.vm.ConfigSpec(name=fresh("a\udcffb")),
        kel.fault.FileNotFound(file=fresh("[ds] f.vmdk")),
        graph().deviceChange,
        kel.vm.device.VirtualDisk(iofilter=[fresh("filter f")]).iofilter,
        kel.TaskFilterSpec(state=[kel.TaskInfo.State.error]).state,
        kelvalues.moref(fresh("group-d1")),
        kel.box("short", 5),
        kel.box("TypeName", fresh("kel.vm.ConfigSpec")),
        kel.box("dateTime", fresh(kelvalues.PLAIN["dateTime"])),
        kel.box("binary", fresh(b"\x00bin\xff")),
        kel.box("double", fresh(-2.25)),
    ]

    def op() -> None:
        for value in values:
            copy.copy(value)
            copy.deepcopy(value)
            pickle.loads(pickle.dumps(value))

    return op, parts(values)


def boxes() -> tuple[Op, list[Any]]:
    """kel.box of each plain box and of arrays, by position and keyword."""
    given = [(fresh(box), fresh(value)) for box, value in kelvalues.PLAIN.items()]
    long_items = [fresh(2**40), fresh(-(2**40))]
    array = fresh("long[]")
    data_array = fresh("kel.option.OptionValue[]")
    option = kel.option.OptionValue(key=fresh("key k"))

    def op() -> None:
        for box, value in given:
            kel.box(box, value)
            kel.box(type_name=box, value=value)
        kel.box(array, long_items)
        kel.box(data_array, [option])

    return op, parts(given) + parts(long_items) + [array, data_array, option]


def boxes_refused() -> tuple[Op, list[Any]]:
    given = [
        (fresh("short"), fresh(2**15)),
        (fresh("byte"), fresh("seven")),
        (fresh("dateTime"), datetime.datetime(2020, 1, 1)),
        (fresh("no such box"), fresh(70000)),
        (fresh("int[]"), [fresh("seven")]),
        (fresh("no.such.Type[]"), [fresh(70000)]),
        (fresh("binary"), fresh("text")),
    ]

    def op() -> None:
        for box, value in given:
            refuse(kel.box, box, value)

    return op, parts(given)


def moref_calls() -> tuple[Op, list[Any]]:
    """kel.pyrm.MoRef: made, its parts read and written, compared, shown;
    refused values."""
    kind = fresh("kel.Folder")
    value = fresh("group-d1")
    ref = kel.pyrm.MoRef(type=kind, value=value)
    other = kelvalues.moref(fresh("group-d2"))
    number = fresh(70000)

    def op() -> None:
        made = kel.pyrm.MoRef(type=kind, value=value)
        made.value = value
        made.type = kind
        made.value  # noqa: B018
        made.type  # noqa: B018
        made == ref  # noqa: B015
        made != other  # noqa: B015
        repr(made)
        str(made)
        refuse(kel.pyrm.MoRef, type=number, value=value)
        refuse(setattr, made, "value", number)

    return op, [kind, value, ref, other, number, kel.pyrm.MoRef]


def matches() -> tuple[Op, list[Any]]:
    obj = graph()
    template = kel.vm.ConfigSpec(name=fresh("web-01"))
    text = fresh('{"_type": "kel.vm.ConfigSpec", "name": "web-01"}')

    def op() -> None:
        obj.matches(template)
        obj.matches(template, stated_only=True)
        obj.matches(text)
        obj == template  # noqa: B015

    return op, [obj, template, text]


CALL_PROBES: dict[str, Probe] = {
    "kel.json": json_calls,
    "kel.json refused": json_errors,
    "kel.diff": diff_calls,
    "kel.diff refused": diff_errors,
    "patches": patches,
    "kel.resolve and kel.size": resolve_calls,
    "copy and pickle": copies,
    "kel.box": boxes,
    "kel.box refused": boxes_refused,
    "kel.pyrm.MoRef": moref_calls,
    "matches": matches,
}

PROBES = {**field_probes(), **CALL_PROBES}


@functools.cache
def counted(probe: str) -> Counts:
    """One count per probe, which both tests below read."""
    op, watched = PROBES[probe]()
    return count(op, watched)


@pytest.mark.parametrize("probe", PROBES)
def test_no_reference_or_runtime_block_left(probe: str) -> None:
    """The references to the values given and read back are as they were,
    and the runtime holds no more blocks than before."""
    counts = counted(probe)
    assert not counts.changed, f"references changed over {RUNS} runs: {counts.changed}"
    assert counts.runtime_blocks <= SLACK, (
        f"the runtime's live blocks grew by {counts.runtime_blocks} over {RUNS} runs")


@blocks_counted
@pytest.mark.parametrize("probe", PROBES)
def test_no_interpreter_block_left(probe: str) -> None:
    """Nothing the runs made is left: no object leaked by a conversion."""
    counts = counted(probe)
    assert counts.blocks <= SLACK, (
        f"the interpreter's allocated blocks grew by {counts.blocks} over {RUNS} runs")

