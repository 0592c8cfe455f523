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
