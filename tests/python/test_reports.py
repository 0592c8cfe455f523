"""Reports people read: kel.Change printed as `kel diff` prints it, the old
place of a moved item, make_patch with the diff's options, resolve by JSON
Pointer as `kel get` reads one, and reprs that name their object."""
from __future__ import annotations

import copy
import datetime
import json
import math
import os
import pickle
import shutil
import subprocess
from pathlib import Path
from typing import Any, Callable

import pytest

import kel

Disk = kel.vm.device.VirtualDisk
Nic = kel.vm.device.VirtualE1000
Info = kel.vm.ConfigInfo
Hardware = kel.vm.VirtualHardware
DEVICE_KEY = {"kel.vm.device.VirtualDevice": "key"}


def _tool() -> str:
    tool = os.environ.get("KEL_TOOL") or shutil.which("kel")
    assert tool, "no kel tool: CTest gives the installed one as KEL_TOOL"
    return tool


def _run(tmp_path: Path, *args: str, **documents: Any) -> subprocess.CompletedProcess[str]:
    """The tool run on the given objects, written as documents."""
    names = {}
    for name, value in documents.items():
        names[name] = tmp_path / f"{name}.json"
        names[name].write_text(kel.json.dumps(value), encoding="utf-8")
    argv = [str(names.get(arg, arg)) for arg in args]
    return subprocess.run([_tool(), *argv], capture_output=True, text=True, check=False)


def _info() -> kel.vm.ConfigInfo:
    return Info(
        name="web-01",
        modified=datetime.datetime(2026, 1, 2, 3, 4, 5, tzinfo=datetime.timezone.utc),
        annotation="first",
        npivNodeWorldWideName=[1, 2],
        hardware=Hardware(memoryMB=4096, device=[Disk(key=2000, capacityInKB=16),
                                                 Disk(key=2001, capacityInKB=16)]),
    )


def _values() -> tuple[Any, Any]:
    a = _info()
    b = copy.deepcopy(a)
    b.name = "web-02"
    b.modified = datetime.datetime(2026, 2, 2, tzinfo=datetime.timezone.utc)
    b.template = True
    del b.annotation
    b.npivNodeWorldWideName = [1, 3]
    b.cpuAllocation = kel.ResourceAllocationInfo(limit=100)
    b.hardware.memoryMB = 8192
    b.hardware.device.append(Nic(key=4000))
    return a, b


def _keyed() -> tuple[Any, Any]:
    a = _info()
    a.hardware.device.append(Disk(key=2002))
    b = copy.deepcopy(a)
    b.hardware.device.reverse()  # moves
    del b.hardware.device[0]  # removes 2002
    b.hardware.device[0].capacityInKB = 32  # inside a moved item
    b.hardware.device.append(Nic(key=4000))
    return a, b


def _typed() -> tuple[Any, Any]:
    a = kel.TaskInfo(key="t", state="running", result="hello",
                     queueTime=datetime.datetime(2026, 1, 1, tzinfo=datetime.timezone.utc))
    b = copy.deepcopy(a)
    b.state = "success"
    b.result = kel.box("int", 5)
    b.progress = 40
    b.description = kel.pyrm.LocalizableMessage(key="m", message="done")
    return a, b


def _floats() -> tuple[Any, Any]:
    return (kel.option.FloatOption(min=0.1, max=2.0, defaultValue=1.5),
            kel.option.FloatOption(min=0.1, max=2.25, defaultValue=0.3))


def _by_position() -> tuple[Any, Any]:
    return (Hardware(device=[Disk(key=1), Disk(key=2)]),
            Hardware(device=[Nic(key=1)]))


def _roots() -> tuple[Any, Any]:
    return kel.vm.FileInfo(vmPathName="[ds] a.vmx"), Hardware(memoryMB=1)


REPORTS: dict[str, tuple[Callable[[], tuple[Any, Any]], dict[str, str] | None]] = {
    "plain values, added and removed fields, appended item": (_values, None),
    "keyed items moved, removed, added, changed inside": (_keyed, DEVICE_KEY),
    "enumeration, any field, nested object": (_typed, None),
    "single-precision floats": (_floats, None),
    "class changed by position": (_by_position, None),
    "roots of two classes": (_roots, None),
    "boxed roots": (lambda: (kel.box("short", 1), kel.box("short", 2)), None),
    "boxed roots of two types": (lambda: (kel.box("int", 1), kel.box("string", "x")), None),
    "root arrays": (lambda: (kel.box("int[]", [1]), kel.box("int[]", [1, 2])), None),
}


def test_str_of_every_change_is_the_line_kel_diff_prints(tmp_path: Path) -> None:
    kinds = set()
    for name, (make, keys) in REPORTS.items():
        a, b = make()
        changes = kel.diff(a, b, keys=keys)
        args = ["--key=kel.vm.device.VirtualDevice=key"] if keys else []
        run = _run(tmp_path, "diff", *args, "a", "b", a=a, b=b)
        assert run.returncode == 1, (name, run.stderr)
        assert [str(c) for c in changes] == run.stdout.splitlines(), name
        kinds |= {c.kind for c in changes}
    assert kinds == {"added", "removed", "modified", "typeChanged", "moved"}


def test_str_follows_the_fields_as_they_are() -> None:
    a, b = _keyed()
    changes = kel.diff(a, b, keys=DEVICE_KEY)
    for change in changes:
        line = str(change)
        assert str(pickle.loads(pickle.dumps(change))) == line
        assert str(copy.copy(change)) == line and str(copy.deepcopy(change)) == line
        assert str(change._replace()) == line
    memory = next(c for c in kel.diff(*_values()) if c.path == ".hardware.memoryMB")
    assert str(memory) == "modified .hardware.memoryMB: 4096 -> 8192"
    assert str(memory._replace(new=16384)) == "modified .hardware.memoryMB: 4096 -> 16384"
    assert str(memory._replace(kind="added", old=None)) == "added .hardware.memoryMB: 8192"
    # A value not of the place's type, or a change made by hand, prints too.
    assert str(memory._replace(new="many")) == 'modified .hardware.memoryMB: 4096 -> "many"'
    assert str(kel.Change("removed", ".name", "x", None)) == 'removed .name: "x"'
    assert str(kel.Change("moved", "[0]", 1, 1, old_path="[1]")) == "moved [0] from [1]"
    with pytest.raises(ValueError, match="'renamed' is not a change kind"):
        str(memory._replace(kind="renamed"))


def test_a_moved_item_keeps_its_old_path() -> None:
    a, b = _keyed()
    changes = kel.diff(a, b, keys=DEVICE_KEY)
    places = [(c.kind, c.path, c.old_path) for c in changes]
    assert places == [
        ("removed", ".hardware.device[2]", None),
        ("moved", ".hardware.device[0]", ".hardware.device[1]"),
        ("added", ".hardware.device[2]", None),
        ("modified", ".hardware.device[0].capacityInKB", ".hardware.device[1].capacityInKB"),
    ]
    moved = changes[1]
    kind, path, old, new = moved  # still a 4-tuple
    assert (kind, path, old.key, new.key) == ("moved", ".hardware.device[0]", 2001, 2001)
    assert moved._fields == ("kind", "path", "old", "new") and len(moved) == 4
    assert moved == ("moved", ".hardware.device[0]", old, new)
    assert repr(moved).endswith(", old_path='.hardware.device[1]')")
    assert "old_path" not in repr(changes[0])
    for copied in (pickle.loads(pickle.dumps(moved)), copy.deepcopy(moved), moved._replace()):
        assert type(copied) is kel.Change and copied.old_path == ".hardware.device[1]"
    assert moved._replace(old_path=None).old_path is None
    assert kel.Change("added", ".x", None, 1).old_path is None


PATCH_OPTIONS: dict[str, tuple[dict[str, Any], list[str]]] = {
    "ignore one field": ({"ignore": ".hardware.memoryMB"}, ["--ignore", ".hardware.memoryMB"]),
    "ignore patterns": ({"ignore": ["**.key", ".name"]},
                        ["--ignore", "**.key", "--ignore", ".name"]),
    "ignore below keyed items": (
        {"keys": DEVICE_KEY, "ignore": [".hardware.device[*].capacityInKB"]},
        ["--key", "kel.vm.device.VirtualDevice=key",
         "--ignore", ".hardware.device[*].capacityInKB"]),
}


@pytest.mark.parametrize("options,args", PATCH_OPTIONS.values(), ids=PATCH_OPTIONS.keys())
def test_make_patch_takes_the_options_of_diff(
        tmp_path: Path, options: dict[str, Any], args: list[str]) -> None:
    a, b = _keyed()
    b.name = "web-02"
    b.hardware.memoryMB = 8192
    patch = kel.make_patch(a, b, **options)
    run = _run(tmp_path, "diff", "--format", "patch", *args, "a", "b", a=a, b=b)
    assert json.loads(run.stdout) == patch and patch != kel.make_patch(a, b)
    # Applied, it gives `b` but for what the options hid.
    ignored = options["ignore"]
    target = kel.apply_patch(copy.deepcopy(a), patch)
    assert kel.diff(target, b, keys=options.get("keys"), ignore=ignored) == []


def test_make_patch_tolerance_and_unmatched_rules() -> None:
    a, b = _floats()
    assert [op["path"] for op in kel.make_patch(a, b)] == ["/max", "/defaultValue"]
    assert [op["path"] for op in kel.make_patch(a, b, tolerance=0.5)] == ["/defaultValue"]
    with pytest.raises(kel.ChangeError, match="matches no path"):
        kel.make_patch(a, b, ignore=".maxx")


def test_make_patch_keeps_the_sign_of_a_negative_zero() -> None:
    """The patch's text writes -0.0 as -0, which json.loads alone reads as
    the int 0: the operations hold -0.0, and applying them stores it."""
    model = kel.StorageResourceManager.IORMDeviceModel
    a = model(lqSlope=-0.0, lqIntercept=5.0)
    b = model(lqSlope=-0.0, lqIntercept=-0.0)
    c = kel.option.OptionValue(key="k", value=kel.box("double[]", [1.0, 2.0]))
    d = kel.option.OptionValue(key="k", value=kel.box("double[]", [-0.0, 0, -5]))
    patch = kel.make_patch(a, b) + kel.make_patch(c, d)
    values = [op["value"] for op in patch]
    assert values[0] == 0 and math.copysign(1, values[0]) == -1
    assert [math.copysign(1, v) for v in values[1]["_value"]] == [-1, 1, -1]
    assert kel.apply_patch(a, patch[:1]) is a and math.copysign(1, a.lqIntercept) == -1
    assert kel.apply_patch(c, patch[1:]) == d


@pytest.fixture
def spec() -> kel.vm.ConfigSpec:
    return kel.vm.ConfigSpec(
        name="web-01",
        extraConfig=[kel.option.OptionValue(key="k", value="hello"),
                     kel.option.OptionValue(key="n", value=kel.box("int[]", [1, 2]))],
        deviceChange=[kel.vm.device.VirtualDeviceSpec(device=Disk(key=5))],
    )


RESOLVED: list[tuple[str, Callable[[kel.vm.ConfigSpec], Any]]] = [
    ("/name", lambda s: "web-01"),
    ("/deviceChange/0/device/key", lambda s: 5),
    ("/deviceChange/0/device", lambda s: s.deviceChange[0].device),
    ("/deviceChange/5", lambda s: None),
    ("/cpuAllocation", lambda s: None),
    ("", lambda s: s),
    ("/extraConfig/0/value", lambda s: s.extraConfig[0].value),
    ("/extraConfig/0/value/_value", lambda s: "hello"),
    ("/extraConfig/1/value/_value/1", lambda s: 2),
    ("/a~1b", None),  # "a/b": no such field
    ("/deviceChange/01", None),
    ("/deviceChange/-", None),
    ("/name/x", None),
    ("/a~2", None),
]


@pytest.mark.parametrize("pointer,expected", RESOLVED, ids=[p for p, _ in RESOLVED])
def test_resolve_reads_a_json_pointer_as_kel_get(
        tmp_path: Path, spec: kel.vm.ConfigSpec, pointer: str, expected: Any) -> None:
    if expected is not None:
        got, want = kel.resolve(spec, pointer), expected(spec)
        assert type(got) is type(want) and got == want
        if isinstance(want, kel.pyrm.DynamicData):
            assert got is want  # shared, not a copy
        return
    with pytest.raises(kel.PathError) as caught:
        kel.resolve(spec, pointer)
    run = _run(tmp_path, "get", "spec", pointer, spec=spec)
    assert run.returncode == 2
    # The tool may add the fields it would suggest.
    message = run.stderr.removeprefix("kel: error: ").strip()
    assert message.split(";")[0].split(" (at")[0] == caught.value.message
    assert message.endswith(f"(at {caught.value.failed_at})")


def test_repr_names_the_object_before_it_is_cut() -> None:
    """Every class with a str identifying field, every str field filled with
    long text: the identifying fields are in the repr."""
    checked = 0
    problems = []
    for info in kel.types(kind="data"):
        fields = [f for f in info.all_fields if f.kind in ("string", "optional string")]
        marked = [f for f in fields if f.name in ("key", "id", "name", "label", "uuid")]
        if not marked or len(fields) < 2:
            continue
        obj = info.cls()
        for field in fields:
            setattr(obj, field.attr, f"id-of-{field.name}" if field in marked else "x" * 60)
        text = repr(obj)
        checked += 1
        missing = [f.name for f in marked if f"{f.attr}='id-of-{f.name}'" not in text]
        if missing or len(text) > 250:
            problems.append(f"{info.name}: {text}")
    assert checked > 100 and problems == []
