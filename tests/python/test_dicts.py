"""Plain Python values of the JSON form without the text (kel.to_dict), and
kel.json's file functions (load, dump)."""
from __future__ import annotations

import io
import json
import math
import os
import random
import subprocess
import sys
import tempfile
import textwrap
import warnings
from typing import Any

import pytest

import kel
import kelvalues

Backing = kel.vm.device.VirtualDisk.FlatVer2BackingInfo


def _same(got: Any, want: Any, where: str = "") -> list[str]:
    """Where `got` (to_dict's) differs from `want` (json.loads's), types
    included. The one allowed difference: a double the text writes without
    a fraction (3.0 as 3) is a float in `got` and an int in `want`."""
    if isinstance(want, dict):
        if type(got) is not dict or list(got) != list(want):  # the same keys in the same order
            return [f"{where}: {got!r} != {want!r}"]
        return [p for key in want for p in _same(got[key], want[key], f"{where}.{key}")]
    if isinstance(want, list):
        if type(got) is not list or len(got) != len(want):
            return [f"{where}: {got!r} != {want!r}"]
        return [p for i, (a, b) in enumerate(zip(got, want)) for p in _same(a, b, f"{where}[{i}]")]
    if type(got) is type(want) and got == want:
        return []
    if type(got) is float and type(want) is int and got == want:
        return []
    return [f"{where}: {got!r} ({type(got).__name__}) != {want!r} ({type(want).__name__})"]


def _as_text(obj: Any) -> Any:
    return json.loads(kel.json.dumps(obj))


def test_every_class_of_the_catalogue_filled_gives_its_json() -> None:
    problems: list[str] = []
    for info in kel.types(kind="data") + kel.types(kind="fault"):
        obj = info.cls()
        for field in info.all_fields:
            setattr(obj, field.attr, kelvalues.sample(field))
        for what, value in (("empty", info.cls()), ("filled", obj)):
            got = kel.to_dict(value)
            problems += [f"{info.name} {what}{p}" for p in _same(got, _as_text(value))]
    assert not problems, f"{len(problems)} problems:\n" + "\n".join(problems[:20])


# Values whose JSON form has a rule of its own: (name, value).
FORMS: list[tuple[str, Any]] = [
    ("None", None),
    ("NaN double", kel.box("double", math.nan)),
    ("infinity double", kel.box("double", math.inf)),
    ("minus infinity float", kel.box("float", -math.inf)),
    ("NaN float", kel.box("float", math.nan)),
    ("float 0.1", kel.box("float", 0.1)),
    ("float 1e38", kel.box("float", 1e38)),
    ("float 3", kel.box("float", 3.0)),
    ("double 1e300", kel.box("double", 1e300)),
    ("double -0.0", kel.box("double", -0.0)),
    ("double tiny", kel.box("double", 5e-324)),
    ("long min", kel.box("long", -(2**63))),
    ("long max", kel.box("long", 2**63 - 1)),
    ("byte", kel.box("byte", -128)),
    ("binary", kel.box("binary", bytes(range(256)))),
    ("binary empty", kel.box("binary", b"")),
    ("dateTime", kel.box("dateTime", kelvalues.PLAIN["dateTime"])),
    ("string escapes", kel.box("string", 'a"\\\n\x00\x1f\x7f é ✓ 𝄞')),
    ("int[]", kel.box("int[]", [1, -2, 3])),
    ("string[] empty", kel.box("string[]", [])),
    ("MoRef", kelvalues.moref()),
    ("enum in a field", kel.vm.device.VirtualDeviceSpec(operation="add")),
    ("data array with a null slot", kel.vm.device.VirtualDeviceSpec(
        device=kel.vm.device.VirtualDisk(key=1, capacityInKB=2))),
]


@pytest.mark.parametrize("value", [v for _, v in FORMS], ids=[n for n, _ in FORMS])
def test_each_form_as_the_text_reads(value: Any) -> None:
    assert _same(kel.to_dict(value), _as_text(value)) == []


def test_values_as_json_gives_them() -> None:
    assert kel.to_dict(kel.box("double", math.nan)) == {"_type": "double", "_value": "NaN"}
    assert kel.to_dict(kel.box("float", 0.1)) == {"_type": "float", "_value": 0.1}
    assert kel.to_dict(kel.box("long", -(2**63))) == {"_type": "long", "_value": -(2**63)}
    assert kel.to_dict(kelvalues.moref()) == {"_type": "pyrm.MoRef", "type": "kel.Folder",
                                              "value": "group-d1"}
    disk = kel.to_dict(kel.vm.device.VirtualDeviceSpec(device=kel.vm.device.VirtualDisk(key=1)))
    assert disk["device"]["_type"] == "kel.vm.device.VirtualDisk"


def test_random_plain_values_as_the_text_reads() -> None:
    rng = random.Random(20261214)
    kinds = {
        "double": lambda: rng.choice([rng.uniform(-1e6, 1e6),
                                      rng.random() * 10 ** rng.randint(-300, 300),
                                      math.nan, math.inf, -math.inf, float(rng.randint(-9, 9))]),
        "float": lambda: rng.choice([rng.uniform(-1e6, 1e6),
                                     rng.random() * 10 ** rng.randint(-37, 37),
                                     math.inf, float(rng.randint(-9, 9))]),
        "long": lambda: rng.randint(-(2**63), 2**63 - 1),
        "int": lambda: rng.randint(-(2**31), 2**31 - 1),
        "string": lambda: "".join(chr(rng.choice([rng.randint(0, 0x7F), rng.randint(0x80, 0xD7FF),
                                                  rng.randint(0xE000, 0x10FFFF)]))
                                  for _ in range(rng.randint(0, 12))),
        "binary": lambda: bytes(rng.randint(0, 255) for _ in range(rng.randint(0, 10))),
    }
    problems: list[str] = []
    for _ in range(3000):
        kind = rng.choice(sorted(kinds))
        value = kinds[kind]()
        box = kel.box(kind, value)
        got = kel.to_dict(box)
        problems += [f"{kind} {value!r}{p}" for p in _same(got, _as_text(box))]
        if kind not in ("float", "binary"):  # no array types of their own
            items = kel.box(kind + "[]", [kinds[kind]() for _ in range(3)])
            problems += [f"{kind}[]{p}" for p in _same(kel.to_dict(items), _as_text(items))]
    assert not problems, "\n".join(problems[:20])


def test_refusals_as_dumps_gives_them() -> None:
    chain = None
    for _ in range(30):
        chain = Backing(fileName="", parent=chain)
    spec = kel.vm.ConfigSpec(name="a\udcffb")  # bytes that are not UTF-8
    for value, options in ((chain, {"max_depth": 10}), (spec, {})):
        with pytest.raises(kel.json.EncodeError) as text_error:
            kel.json.dumps(value, **options)
        with pytest.raises(kel.json.EncodeError) as tree_error:
            kel.to_dict(value, **options)
        assert str(tree_error.value) == str(text_error.value)
        assert tree_error.value.path == text_error.value.path
    assert kel.to_dict(chain, max_depth=30) == _as_text(chain)
    with pytest.raises(ValueError, match="max_depth"):
        kel.to_dict(chain, max_depth=0)
    with pytest.raises(TypeError, match="obj"):
        kel.to_dict({"plain": "dict"})


def test_deep_graph_in_a_child() -> None:
    """A chain far deeper than the default limit, allowed by max_depth:
    either the whole tree or RecursionError from the stack guard, never a
    crash; freeing the tree does not recurse without bound either."""
    code = textwrap.dedent("""
        import kel
        top = None
        for _ in range(200_000):
            top = kel.vm.device.VirtualDisk.FlatVer2BackingInfo(fileName="", parent=top)
        try:
            tree = kel.to_dict(top, max_depth=1_000_000)
        except RecursionError:
            print("guarded")
        else:
            depth = 0
            while tree is not None:
                depth += 1
                tree = tree.get("parent")
            print(depth)
    """)
    run = subprocess.run([sys.executable, "-X", "faulthandler", "-c", code], env=dict(os.environ),
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr[-3000:]
    assert run.stdout.split() in (["200000"], ["guarded"])


def test_no_blocks_left(spec: Any, live_blocks: Any) -> None:
    start = live_blocks()
    for _ in range(3):
        assert kel.to_dict(spec) == _as_text(spec)
        with pytest.raises(kel.json.EncodeError):
            kel.to_dict(kel.vm.ConfigSpec(name="a\udcffb"))
    assert live_blocks() == start


# ---- files --------------------------------------------------------------


@pytest.mark.parametrize("binary", [False, True], ids=["text", "binary"])
def test_dump_and_load_files(spec: Any, binary: bool, tmp_path: Any) -> None:
    path = tmp_path / "spec.json"
    with open(path, "wb" if binary else "w", encoding=None if binary else "utf-8") as f:
        kel.json.dump(spec, f, indent=2)
    assert path.read_text(encoding="utf-8") == kel.json.dumps(spec, indent=2)
    with open(path, "rb" if binary else "r", encoding=None if binary else "utf-8") as f:
        assert kel.json.load(f, kel.vm.ConfigSpec) == spec
    stream: Any = io.BytesIO() if binary else io.StringIO()
    kel.json.dump(spec, stream, max_depth=5)
    stream.seek(0)
    assert kel.json.load(stream) == spec
    with pytest.raises(kel.json.EncodeError):
        kel.json.dump(spec, stream, max_depth=1)


def test_dump_to_a_binary_file_of_no_io_class(spec: Any) -> None:
    spooled = tempfile.SpooledTemporaryFile(mode="w+b")  # an io.IOBase with a binary mode
    with spooled:
        kel.json.dump(spec, spooled)
        spooled.seek(0)
        assert spooled.read() == kel.json.dumps(spec).encode()


def test_load_takes_the_options_of_loads(tmp_path: Any) -> None:
    text = '{"_type": "kel.vm.ConfigSpec", "name": "x", "colour": 1}'
    with pytest.raises(kel.json.DecodeError, match="colour") as error:
        kel.json.load(io.StringIO(text))
    assert (error.value.line, error.value.column) == (1, text.index("\"colour\"") + 1)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        value = kel.json.load(io.BytesIO(text.encode()), strict=False)
    assert value == kel.vm.ConfigSpec(name="x")
    assert [w.filename for w in caught] == [__file__]  # at the caller of load
    assert "colour" in str(caught[0].message)
    with pytest.raises(kel.json.DecodeError, match="10"):
        kel.json.load(io.StringIO(text), max_bytes=10)
    big = io.StringIO(" " * 100_000 + "null")
    with pytest.raises(kel.json.DecodeError):
        kel.json.load(big, max_bytes=1000)
    assert big.tell() == 1001  # read no further than needed
    with pytest.raises(TypeError):
        kel.json.load(io.StringIO("null"), "kel.vm.ConfigSpec", True)  # options by keyword


# ---- from_dict ------------------------------------------------------------

Disk = kel.vm.device.VirtualDisk


def test_every_class_of_the_catalogue_reads_back_from_its_dict() -> None:
    problems: list[str] = []
    for info in kel.types(kind="data") + kel.types(kind="fault"):
        obj = info.cls()
        for field in info.all_fields:
            setattr(obj, field.attr, kelvalues.sample(field))
        for what, value in (("empty", info.cls()), ("filled", obj)):
            data = kel.to_dict(value)
            for typed in (None, info.cls):
                back = kel.from_dict(data, typed)
                if type(back) is not type(value) or kel.to_dict(back) != data:
                    problems.append(f"{info.name} {what} typed={typed is not None}")
    assert not problems, f"{len(problems)} problems:\n" + "\n".join(problems[:20])


@pytest.mark.parametrize("value", [v for _, v in FORMS], ids=[n for n, _ in FORMS])
def test_each_form_reads_back_from_its_dict(value: Any) -> None:
    # By its dict: a NaN is unequal to itself.
    assert kel.to_dict(kel.from_dict(kel.to_dict(value))) == kel.to_dict(value)


def _outcome(read: Any) -> tuple[Any, list[tuple[str, str]]]:
    """What a decode gives: ("ok", its dict) or ("error", [(path, message)]),
    and the warnings it gave, as (path, message)."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            result: Any = ("ok", kel.to_dict(read()))
        except kel.json.DecodeError as error:
            result = ("error", [(path, message) for _, _, path, message in error.errors])
    return result, [(w.message.path, w.message.message) for w in caught]


def _both(data: Any, *args: Any, **options: Any) -> tuple[Any, Any]:
    return (_outcome(lambda: kel.from_dict(data, *args, **options)),
            _outcome(lambda: kel.json.loads(json.dumps(data), *args, **options)))


_CS = "kel.vm.ConfigSpec"
# Documents the text decoder refuses or warns about: (name, data, type, options).
PARITY: list[tuple[str, Any, Any, dict[str, Any]]] = [
    ("unknown key", {"_type": _CS, "colour": 1, "memoryMB": 5}, None, {}),
    ("wrong kind", {"_type": _CS, "memoryMB": "5"}, None, {}),
    ("fraction for an integer", {"_type": _CS, "memoryMB": 1.0}, None, {}),
    ("missing required", {"_type": "kel.vm.device.VirtualDisk", "capacityInKB": 16}, None, {}),
    ("required given null", {"_type": "kel.vm.device.VirtualDisk", "key": None}, None, {}),
    ("bad enum value", {"_type": "kel.vm.device.VirtualDeviceSpec", "operation": "ad"}, None, {}),
    ("bad date-time", {"_type": "dateTime", "_value": "yesterday"}, None, {}),
    ("bad base64", {"_type": "binary", "_value": "abc"}, None, {}),
    ("int out of range", {"_type": "int", "_value": 2**31}, None, {}),
    ("byte out of range", {"_type": "byte", "_value": -129}, None, {}),
    ("long beyond 64 bits", {"_type": "long", "_value": 2**64}, None, {}),
    ("float out of range", {"_type": "float", "_value": 1e39}, None, {}),
    ("float from its text", {"_type": "float", "_value": 0.1}, None, {}),
    ("float from an integer", {"_type": "float", "_value": 16777217}, None, {}),
    ("double from a big integer", {"_type": "double", "_value": 2**70 + 1}, None, {}),
    ("double NaN string", {"_type": "double", "_value": "NaN"}, None, {}),
    ("double other string", {"_type": "double", "_value": "nan"}, None, {}),
    ("unknown _type", {"_type": "kel.vm.ConfigSpek"}, None, {}),
    ("no _type at the root", {"name": "x"}, None, {}),
    ("_type of no object form", {"_type": "kel.vm.device.VirtualDeviceSpec.Operation"}, None, {}),
    ("type mismatch with type=", {"_type": "kel.vm.device.VirtualDisk", "key": 1}, _CS, {}),
    ("late _type", {"name": "x", "_type": _CS}, _CS, {}),
    ("late subtype", {"key": 1, "capacityInKB": 2, "_type": "kel.vm.device.VirtualDisk"},
     "kel.vm.device.VirtualDevice", {}),
    ("late subtype, unknown key", {"key": 1, "colour": 2, "_type": "kel.vm.device.VirtualDisk"},
     "kel.vm.device.VirtualDevice", {}),
    ("abstract without _type", {"key": 1}, "kel.vm.device.VirtualDevice", {}),
    ("item of another type", {"_type": _CS, "deviceChange": [{"_type": _CS}]}, None, {}),
    ("item not an object", {"_type": _CS, "deviceChange": [1]}, None, {}),
    ("reference not an object", {"_type": _CS, "files": "x"}, None, {}),
    ("array not a list", {"_type": _CS, "deviceChange": {}}, None, {}),
    ("null slot of a plain array", {"_type": "int[]", "_value": [1, None]}, None, {}),
    ("plain array root", [1, "2"], "int[]", {}),
    ("MoRef missing value", {"_type": "pyrm.MoRef", "type": "kel.Folder"}, None, {}),
    ("MoRef unknown key", {"_type": "pyrm.MoRef", "type": "t", "value": "v", "x": 1}, None, {}),
    ("boxed missing _value", {"_type": "int"}, None, {}),
    ("boxed null _value", {"_type": "int", "_value": None}, None, {}),
    ("boxed unknown key", {"_type": "int", "_value": 1, "_valeu": 2}, None, {}),
    ("root null", None, None, {}),
    ("lenient", {"_type": _CS, "colour": 1, "memoryMB": "x", "numCPUs": 2}, None,
     {"strict": False}),
    ("lenient missing required", {"_type": "kel.vm.device.VirtualDisk"}, None, {"strict": False}),
    ("lenient late subtype", {"key": "k", "colour": 2, "_type": "kel.vm.device.VirtualDisk"},
     "kel.vm.device.VirtualDevice", {"strict": False}),
    ("template", {"_type": "kel.vm.device.VirtualDisk", "capacityInKB": 16}, None,
     {"template": True}),
    ("template, unknown key", {"_type": "kel.vm.device.VirtualDisk", "x": 1}, None,
     {"template": True}),
    ("several errors", {"_type": _CS, "colour": 1, "memoryMB": "x", "deviceChange": [
        {"operation": "ad"}, {"device": {"_type": "kel.vm.device.VirtualDisk", "key": "k"}}]},
     None, {"max_errors": 0}),
    ("two errors kept", {"_type": _CS, "a": 1, "b": 2, "c": 3}, None, {"max_errors": 2}),
    ("lenient, skipped too deep", {"_type": _CS, "colour": [[[{"a": [1]}]]]}, None,
     {"strict": False, "max_depth": 4}),
    ("lenient late subtype, skipped too deep", {"key": 1, "colour": {"a": {"b": {}}},
                                                "_type": "kel.vm.device.VirtualDisk"},
     "kel.vm.device.VirtualDevice", {"strict": False, "max_depth": 3}),
    ("deep", {"_type": "kel.vm.device.VirtualDisk.FlatVer2BackingInfo", "fileName": "",
              "parent": {"fileName": "", "parent": {"fileName": "", "parent": {}}}}, None,
     {"max_depth": 3}),
]


@pytest.mark.parametrize("data,typed,options", [c[1:] for c in PARITY], ids=[c[0] for c in PARITY])
def test_from_dict_gives_what_loads_gives(data: Any, typed: Any, options: dict[str, Any]) -> None:
    tree, text = _both(data, typed, **options)
    assert tree == text


# Values JSON has no form for: (name, data, path of the error).
_NAN_SPEC = {"_type": "double", "_value": math.nan}
NOT_JSON: list[tuple[str, Any, str]] = [
    ("tuple", {"_type": _CS, "name": ("x",)}, ".name"),
    ("bytes", {"_type": _CS, "name": b"x"}, ".name"),
    ("NaN float", _NAN_SPEC, ""),
    ("infinite float", {"_type": _CS, "deviceChange": [{"device": {
        "_type": "kel.vm.device.VirtualDisk", "key": math.inf}}]}, ".deviceChange[0].device.key"),
    ("key not a str", {"_type": _CS, 1: 2}, ""),
    ("lone surrogate", {"_type": _CS, "name": "a\udcffb"}, ".name"),
    ("lone surrogate key", {"_type": _CS, "a\udcff": 1}, ""),
    ("object root", object(), ""),
]


@pytest.mark.parametrize("data,path", [c[1:] for c in NOT_JSON], ids=[c[0] for c in NOT_JSON])
def test_values_json_has_no_form_for_stop_the_decode(data: Any, path: str) -> None:
    for options in ({}, {"strict": False}, {"max_errors": 0}):
        with pytest.raises(kel.json.DecodeError) as error:
            kel.from_dict(data, **options)
        assert len(error.value.errors) == 1 and error.value.path == path
        assert (error.value.line, error.value.column) == (None, None)



def test_a_skipped_value_is_checked_as_a_texts() -> None:
    data = {"_type": _CS, "colour": [{"a": (1,)}], "name": "x"}
    with pytest.raises(kel.json.DecodeError, match="not a JSON value") as error:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            kel.from_dict(data, strict=False)
    assert error.value.path == ".colour"  # as a text names a skipped value's fault


def test_subclasses_are_read_as_their_base_types_without_their_methods() -> None:
    import collections
    import enum

    class Loud(str):
        def __str__(self) -> str:
            raise AssertionError("called")

        def encode(self, *args: Any) -> bytes:
            raise AssertionError("called")

    class Number(enum.IntEnum):
        FIVE = 5

        def __index__(self) -> int:
            raise AssertionError("called")

        def __repr__(self) -> str:
            raise AssertionError("called")

    class Items(list):  # type: ignore[type-arg]
        def __iter__(self) -> Any:
            raise AssertionError("called")

    class Members(collections.OrderedDict):  # type: ignore[type-arg]
        def items(self) -> Any:
            raise AssertionError("called")

        def __getitem__(self, key: Any) -> Any:
            raise AssertionError("called")

    data = Members(_type=Loud(_CS), name=Loud("x"), memoryMB=Number.FIVE,
                   cpuAllocation=None, files=None, deviceChange=Items([]))
    assert kel.from_dict(data) == kel.vm.ConfigSpec(name="x", memoryMB=5)
    with pytest.raises(kel.json.DecodeError, match="out of range for int") as error:
        kel.from_dict({"_type": "int", "_value": type("Big", (int,), {})(2**40)})
    assert error.value.message == "integer 1099511627776 is out of range for int " \
                                  "(-2147483648..2147483647)"


def test_from_dict_warns_at_its_caller_without_a_place() -> None:
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        value = kel.from_dict({"_type": _CS, "colour": 1}, strict=False)
    assert value == kel.vm.ConfigSpec()
    assert [w.filename for w in caught] == [__file__]
    assert str(caught[0].message) == 'unknown field "colour" of kel.vm.ConfigSpec (at .colour)'
    assert (caught[0].message.line, caught[0].message.column) == (None, None)
    with pytest.raises(kel.json.DecodeError) as error:
        kel.from_dict({"_type": _CS, "colour": 1})
    assert str(error.value) == 'unknown field "colour" of kel.vm.ConfigSpec (at .colour)'


def test_from_dict_arguments() -> None:
    assert kel.from_dict({"name": "x"}, kel.vm.ConfigSpec) == kel.vm.ConfigSpec(name="x")
    assert kel.from_dict({"name": "x"}, _CS) == kel.vm.ConfigSpec(name="x")
    assert kel.from_dict(None) is None
    for options, error in (({"max_depth": 0}, ValueError), ({"max_errors": -1}, ValueError),
                           ({"colour": 1}, TypeError)):
        with pytest.raises(error):
            kel.from_dict({"_type": _CS}, **options)
    with pytest.raises(TypeError):
        kel.from_dict({"_type": _CS}, _CS, True)  # options by keyword


def test_cycles_and_depth_in_a_child() -> None:
    """A dict or list that holds itself is refused by the nesting limit, at
    the default and at a limit the stack cannot reach, never a crash."""
    code = textwrap.dedent("""
        import kel
        backing = {"_type": "kel.vm.device.VirtualDisk.FlatVer2BackingInfo", "fileName": ""}
        backing["parent"] = backing
        items = []
        items.append(items)
        spec = {"_type": "kel.vm.ConfigSpec", "deviceChange": [{"device": {
            "_type": "kel.vm.device.VirtualDisk", "key": 1, "backing": backing}}]}
        cases = [(backing, {}),
                 (spec, {"max_depth": 10**9}), (spec, {"strict": False, "max_depth": 10**9}),
                 (spec, {"max_errors": 0, "max_depth": 10**9}),
                 (items, {"type": "int[]"}), ({"_type": "int[]", "_value": items}, {}),
                 ({"_type": "kel.vm.ConfigSpec", "deviceChange": items}, {"strict": False})]
        for data, options in cases:
            try:
                kel.from_dict(data, **options)
            except kel.json.DecodeError as error:
                print(error.message.split(" of ")[0].split(";")[0])
            else:
                print("read")
    """)
    run = subprocess.run([sys.executable, "-X", "faulthandler", "-c", code], env=dict(os.environ),
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr[-3000:]
    lines = run.stdout.splitlines()
    nesting = {"nesting deeper than the limit", "nesting too deep for the thread's stack"}
    # The default limit is reached before the stack runs out, but for the
    # address sanitizer's larger frames, where the stack guard may come first.
    assert lines[0] in (nesting if "ASAN_OPTIONS" in os.environ
                        else {"nesting deeper than the limit"}), lines
    assert set(lines[1:4]) <= nesting, lines
    assert lines[4:] == ["expected an integer, found an array"] * 2 + ["read"], lines


def _mutate(rng: random.Random, data: Any, depth: int = 0) -> Any:
    """`data` with a few of its keys and values dropped, renamed or
    replaced by values of other kinds and ranges."""
    odd = [None, True, 0, -1, 1.5, 2**31, 2**63, -(2**64), 1e39, "", "x", "NaN", "Infinity",
           "2020-01-01T00:00:00Z", "AA==", [], [1], {}, {"_type": "int", "_value": 1},
           {"_type": "kel.vm.ConfigSpek"}, {"_type": "kel.vm.device.VirtualDisk", "key": 1}]
    if isinstance(data, dict):
        out: dict[str, Any] = {}
        for key, value in data.items():
            roll = rng.random()
            if roll < 0.05 and depth > 0:
                continue  # dropped
            if roll < 0.08:
                key = key + "x"
            if roll > 0.93:
                value = rng.choice(odd)
            out[key] = _mutate(rng, value, depth + 1)
        if rng.random() < 0.05:
            out[rng.choice(["colour", "_value", "type", "key"])] = rng.choice(odd)
        if rng.random() < 0.05 and "_type" in out:
            out["_type"] = out.pop("_type")  # named late
        return out
    if isinstance(data, list):
        out_list = [_mutate(rng, item, depth + 1) for item in data]
        if rng.random() < 0.1:
            out_list.append(rng.choice(odd))
        return out_list
    return data


def test_random_mutations_read_as_the_text_reads() -> None:
    rng = random.Random(202612141)
    valid: list[Any] = []
    for info in kel.types(kind="data") + kel.types(kind="fault"):
        obj = info.cls()
        for field in info.all_fields:
            setattr(obj, field.attr, kelvalues.sample(field))
        valid.append(kel.to_dict(obj))
    valid += [kel.to_dict(v) for _, v in FORMS if v is not None]
    problems: list[str] = []
    for _ in range(1500):
        data = _mutate(rng, rng.choice(valid))
        options = rng.choice([{}, {"strict": False}, {"template": True}, {"max_errors": 0},
                              {"max_errors": 3, "strict": False}, {"max_depth": 3}])
        tree, text = _both(data, **options)
        if tree != text:
            problems.append(f"{data!r} {options}:\n  tree {tree}\n  text {text}")
    assert not problems, f"{len(problems)} differ:\n" + "\n".join(problems[:5])


def test_from_dict_leaves_no_blocks(spec: Any, live_blocks: Any) -> None:
    data = kel.to_dict(spec)
    bad = dict(data, deviceChange=data["deviceChange"] + [{"operation": "ad"}])
    start = live_blocks()
    for _ in range(3):
        assert kel.from_dict(data) == spec
        for options in ({}, {"max_errors": 0}):
            with pytest.raises(kel.json.DecodeError):
                kel.from_dict(bad, **options)
        with pytest.raises(kel.json.DecodeError):
            kel.from_dict(dict(data, files=("x",)))
    assert live_blocks() == start


@pytest.mark.parametrize("number", ["-18446744073709551616", "123456789012345678901234567890",
                                    "1e400", "-2e-400"])
def test_a_skipped_number_beyond_the_readers_is_json_still(number: str) -> None:
    text = '{"_type": "kel.vm.ConfigSpec", "colour": %s, "name": "x"}' % number
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert kel.json.loads(text, strict=False) == kel.vm.ConfigSpec(name="x")
        data = json.loads(text)
        if math.isfinite(data["colour"]):
            assert kel.from_dict(data, strict=False) == kel.vm.ConfigSpec(name="x")
        else:  # 1e400 is float("inf") to Python, which JSON has no number for
            with pytest.raises(kel.json.DecodeError, match="non-finite"):
                kel.from_dict(data, strict=False)
            kel.json.loads(text, strict=False)
        with pytest.raises(kel.json.DecodeError, match="not a JSON number"):
            kel.json.loads(text.replace(number, number + "."), strict=False)
    assert {w.message.path for w in caught} == {".colour"}
