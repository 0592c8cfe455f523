"""The package's promises to its users: classes that behave as Python
classes (repr, str, dir, help, suggestions, keyword construction,
__match_args__, equality, copies), the companion functions (diff, patches,
resolve, size, matches) and the registry."""
from __future__ import annotations

import copy
import importlib
import json
import math
import pickle
import pydoc
import threading
from typing import Any, Callable

import pytest

import kel

Disk = kel.vm.device.VirtualDisk
DeviceSpec = kel.vm.device.VirtualDeviceSpec


def test_namespaces_are_modules() -> None:
    device = importlib.import_module("kel.vm.device")
    assert device is kel.vm.device
    from kel.vm.device import VirtualDisk  # noqa: PLC0415

    assert VirtualDisk is Disk
    assert "ConfigSpec" in dir(kel.vm) and "device" in dir(kel.vm)
    assert kel.vm.device.VirtualDevice.ConnectInfo.__qualname__ == "VirtualDevice.ConnectInfo"
    assert kel.AboutInfo.__module__ == "kel" and kel.pyrm.MoRef.__module__ == "kel.pyrm"
    assert isinstance(Disk(), kel.vm.device.VirtualDevice)
    with pytest.raises(AttributeError, match="ConfigSpec"):
        kel.vm.ConfigSpek  # noqa: B018


def test_repr_is_short_and_bounded(spec: kel.vm.ConfigSpec) -> None:
    text = repr(spec)
    assert text.startswith("kel.vm.ConfigSpec(") and "web-01" in text
    spec.name = "n" * 100_000
    assert len(repr(spec)) <= 250
    empty = repr(kel.vm.FileInfo())
    assert "FileInfo" in empty and len(empty) < 60


def test_str_is_the_indented_json(spec: kel.vm.ConfigSpec) -> None:
    assert str(spec) == kel.json.dumps(spec, indent=2)
    assert "\n  " in str(spec) and json.loads(str(spec))["name"] == "web-01"
    assert "\n" not in kel.json.dumps(spec)


@pytest.mark.parametrize(
    "cls,field,kind,misspelt",
    [
        (Disk, "capacityInBytes", "optional long", "capacityInbytes"),
        (kel.fault.FileNotFound, "file", "string", "fiel"),
        (kel.vm.device.VirtualDevice.ConnectInfo, "startConnected", "bool", "startconnected"),
    ],
)
def test_dir_help_and_suggestions(cls: Any, field: str, kind: str, misspelt: str) -> None:
    obj = cls()
    assert {f.attr for f in kel.get_type(cls).all_fields} <= set(dir(obj))
    page = pydoc.render_doc(cls, renderer=pydoc.plaintext)
    assert any(field in line and kind in line for line in page.splitlines()), page
    with pytest.raises(AttributeError, match=field):
        getattr(obj, misspelt)
    with pytest.raises(AttributeError, match=field):
        setattr(obj, misspelt, 1)
    with pytest.raises(TypeError, match=field):
        cls(**{misspelt: 1})
    with pytest.raises(TypeError):
        cls(1)  # keywords only
    with pytest.raises(TypeError):
        obj < obj  # noqa: B015  (compared by value, not ordered)


def test_keyword_construction_sets_every_field_given() -> None:
    disk = Disk(key=1, capacityInKB=2, iofilter=("a", "b"), backing=None)
    read = (disk.key, disk.capacityInKB, list(disk.iofilter), disk.backing)
    assert read == (1, 2, ["a", "b"], None)
    with pytest.raises(OverflowError):
        Disk(key=2**40)


def test_match_statement() -> None:
    value = kel.option.OptionValue(key="k", value=5)
    assert kel.option.OptionValue.__match_args__ == ("key", "value")
    match value:
        case kel.vm.FileInfo():
            found: Any = "wrong class"
        case kel.option.OptionValue("k", number):
            found = number
        case _:
            found = None
    assert found == 5
    match Disk(key=3, capacityInKB=4):
        case kel.vm.device.VirtualDevice(key=key, capacityInKB=size):
            assert (key, size) == (3, 4)
        case _:
            pytest.fail("no match")


def test_equality_and_hash(spec: kel.vm.ConfigSpec) -> None:
    other = kel.json.loads(kel.json.dumps(spec))
    assert other == spec and not other != spec
    other.deviceChange[1].device.key = 1
    assert other != spec
    assert spec != 5 and spec != kel.vm.FileInfo() and spec != kel.vm.ConfigInfo()
    assert kel.vm.ConfigSpec.__hash__ is None
    with pytest.raises(TypeError):
        hash(spec)


COPIES: list[tuple[str, Callable[[Any], Any]]] = [
    ("copy", copy.copy),
    ("deepcopy", copy.deepcopy),
    ("pickle", lambda obj: pickle.loads(pickle.dumps(obj))),
    ("pickle 0", lambda obj: pickle.loads(pickle.dumps(obj, protocol=0))),
    ("json", lambda obj: kel.json.loads(kel.json.dumps(obj))),
]


@pytest.mark.parametrize("name,clone", COPIES, ids=[c[0] for c in COPIES])
def test_copies_are_deep_and_keep_no_sharing(name: str, clone: Callable[[Any], Any]) -> None:
    device = DeviceSpec(operation="add", device=Disk(key=1))
    spec = kel.vm.ConfigSpec(name="x", deviceChange=[device, device])
    other = clone(spec)
    assert type(other) is kel.vm.ConfigSpec and other == spec
    assert other.deviceChange[0] is not device
    assert other.deviceChange[0] is not other.deviceChange[1]  # sharing is not kept
    other.deviceChange[0].device.key = 9
    assert other.deviceChange[1].device.key == 1 and device.device.key == 1


def _chain(links: int) -> Any:
    top = None
    for _ in range(links):
        top = kel.vm.device.VirtualDisk.FlatVer2BackingInfo(fileName="f", parent=top)
    return top


PICKLED: list[tuple[str, Callable[[], Any]]] = [
    ("string not UTF-8", lambda: kel.vm.ConfigSpec(name="a\udcffb")),
    ("NaN", lambda: kel.option.FloatOption(min=math.nan, max=math.inf)),
    ("1,500 levels", lambda: _chain(1500)),
]


@pytest.mark.parametrize("name,make", PICKLED, ids=[p[0] for p in PICKLED])
def test_pickle_holds_every_value_a_copy_holds(name: str, make: Callable[[], Any]) -> None:
    def check() -> None:
        obj = make()
        for other in (copy.deepcopy(obj), pickle.loads(pickle.dumps(obj))):
            if name == "NaN":
                assert math.isnan(other.min) and other.max == math.inf
            else:
                assert other == obj

    # On a thread with a stack that holds the deep graph's levels in the
    # sanitizer build too (the main thread's 8 MiB hold about 1,200 there).
    errors: list[BaseException] = []

    def run() -> None:
        try:
            check()
        except BaseException as error:  # noqa: BLE001  (raised below)
            errors.append(error)

    size = threading.stack_size(64 * 1024 * 1024)
    try:
        thread = threading.Thread(target=run)
        thread.start()
    finally:
        threading.stack_size(size)
    thread.join()
    if errors:
        raise errors[0]


@pytest.mark.parametrize(
    "template,stated_only,expected",
    [
        (kel.vm.ConfigSpec(name="web-01"), False, True),
        (kel.vm.ConfigSpec(name="web-02"), False, False),
        (kel.vm.ConfigSpec(), False, True),
        (kel.vm.ConfigSpec(name="web-01", memoryMB=4096), True, True),
        (kel.vm.ConfigSpec(memoryMB=1), True, False),
    ],
)
def test_matches(
    spec: kel.vm.ConfigSpec, template: Any, stated_only: bool, expected: bool
) -> None:
    assert spec.matches(template, stated_only=stated_only) is expected


def test_matches_rules_of_required_fields() -> None:
    disk = Disk(key=2000, capacityInKB=16)
    template = Disk(capacityInKB=16)  # key left at its default
    assert not disk.matches(template)  # the object model compares the default
    assert disk.matches(template, stated_only=True)  # the document's rule does not
    assert not disk.matches(Disk(capacityInKB=17), stated_only=True)
    # A template document may leave out required fields (each one warned of).
    text = '{"_type":"kel.vm.device.VirtualDisk","capacityInKB":16}'
    with pytest.raises(kel.json.DecodeError):
        kel.json.loads(text)
    with pytest.warns(kel.json.DecodeWarning, match='"key"'):
        read = kel.json.loads(text, template=True)
    assert read == template and disk.matches(read, stated_only=True)


def _pair() -> tuple[kel.vm.ConfigInfo, kel.vm.ConfigInfo]:
    before = kel.vm.ConfigInfo(
        name="web-01",
        hardware=kel.vm.VirtualHardware(
            memoryMB=4096,
            device=[Disk(key=2000, capacityInKB=16), Disk(key=2001, capacityInKB=16)],
        ),
    )
    after = copy.deepcopy(before)
    after.hardware.memoryMB = 8192
    del after.hardware.device[0]
    return before, after


def test_diff_by_position_and_by_key() -> None:
    before, after = _pair()
    changes = kel.diff(before, after)
    assert isinstance(changes[0], tuple) and changes[0]._fields == ("kind", "path", "old", "new")
    assert [tuple(c)[:2] for c in changes] == [
        ("modified", ".hardware.memoryMB"),
        ("modified", ".hardware.device[0].key"),
        ("removed", ".hardware.device[1]"),
    ]
    assert changes[0] == ("modified", ".hardware.memoryMB", 4096, 8192)
    keyed = kel.diff(before, after, keys={"kel.vm.device.VirtualDevice": "key"})
    assert [(c.kind, c.path) for c in keyed] == [
        ("modified", ".hardware.memoryMB"), ("removed", ".hardware.device[0]")
    ]
    removed = keyed[1].old
    assert type(removed) is Disk and removed.key == 2000 and keyed[1].new is None
    assert kel.diff(before, after, keys={".hardware.device": "key"}) == keyed
    assert kel.diff(before, after, ignore=[".hardware.memoryMB", ".hardware.device"]) == []
    assert kel.diff(before, copy.deepcopy(before)) == []


@pytest.mark.parametrize("tolerance,reported", [(None, True), (0.01, True), (0.5, False)])
def test_diff_tolerance(tolerance: float | None, reported: bool) -> None:
    a = kel.option.FloatOption(min=1.0, max=2.0, defaultValue=1.5)
    b = kel.option.FloatOption(min=1.0, max=2.25, defaultValue=1.5)
    assert bool(kel.diff(a, b, tolerance=tolerance)) is reported


def test_make_patch_and_apply_patch() -> None:
    before, after = _pair()
    patch = kel.make_patch(before, after, keys={"kel.vm.device.VirtualDevice": "key"})
    assert json.loads(json.dumps(patch)) == patch  # JSON-compatible values
    assert {"op": "replace", "path": "/hardware/memoryMB", "value": 8192} in patch
    target = copy.deepcopy(before)
    assert kel.apply_patch(target, patch) is target and target == after
    again = copy.deepcopy(before)
    assert kel.apply_patch(again, json.dumps(patch)) == after
    assert kel.make_patch(after, copy.deepcopy(after)) == []


def test_apply_patch_may_return_a_new_root(spec: kel.vm.ConfigSpec) -> None:
    text = kel.json.dumps(spec)
    new = kel.apply_patch(spec, [{"op": "replace", "path": "",
                                  "value": {"_type": "kel.vm.FileInfo", "vmPathName": "p"}}])
    assert type(new) is kel.vm.FileInfo and new.vmPathName == "p"
    assert kel.json.dumps(spec) == text


@pytest.mark.parametrize(
    "path,expected",
    [
        (".name", "web-01"),
        (".deviceChange[0].device.key", 2000),
        (".deviceChange[1].device.key", 4000),
        (".cpuAllocation", None),
        (".deviceChange[7]", None),
        (".extraConfig[0].value", "hello"),
    ],
)
def test_resolve(spec: kel.vm.ConfigSpec, path: str, expected: Any) -> None:
    assert kel.resolve(spec, path) == expected


def test_resolve_reads_the_parts_of_a_reference() -> None:
    datastore = kel.pyrm.MoRef(type="Datastore", value="ds-1")
    disk = kel.vm.device.VirtualDisk(
        key=1, backing=kel.vm.device.VirtualDisk.FlatVer2BackingInfo(datastore=datastore))
    assert kel.resolve(disk, ".backing.datastore.type") == "Datastore"
    assert kel.resolve(disk, ".backing.datastore.value") == "ds-1"
    with pytest.raises(kel.PathError, match='has only "type" and "value"'):
        kel.resolve(disk, ".backing.datastore.id")


def test_resolve_gives_the_shared_object(spec: kel.vm.ConfigSpec) -> None:
    assert kel.resolve(spec, ".files") is spec.files
    assert kel.resolve(spec, ".") is spec or kel.resolve(spec, "") is spec
    assert list(kel.resolve(spec, ".deviceChange")) == list(spec.deviceChange)


def test_size(spec: kel.vm.ConfigSpec) -> None:
    small = kel.size(kel.vm.ConfigSpec())
    assert isinstance(small, int) and small > 0
    assert kel.size(spec) > small
    spec.name = "n" * 10_000
    assert kel.size(spec) >= small + 10_000


def test_get_type_and_its_descriptions() -> None:
    info = kel.get_type("kel.vm.device.VirtualDevice.ConnectInfo")
    assert (info.name, info.kind, info.module, info.qualname) == (
        "kel.vm.device.VirtualDevice.ConnectInfo", "data", "kel.vm.device",
        "VirtualDevice.ConnectInfo")
    assert info.cls is kel.vm.device.VirtualDevice.ConnectInfo
    assert kel.get_type(info.cls).name == info.name
    assert info.base.name == "pyrm.DynamicData" and kel.get_type("pyrm.DynamicData").base is None
    status = {f.name: f for f in info.fields}["status"]
    assert (status.attr, status.kind, status.optional) == ("status", "optional string", True)
    assert "str" in status.annotation and "None" in status.annotation
    disk = kel.get_type(Disk)
    own = [f.name for f in disk.fields]
    every = [f.name for f in disk.all_fields]
    assert every[: len(every) - len(own)] == [
        f.name for f in kel.get_type("kel.vm.device.VirtualDevice").all_fields
    ] and every[len(every) - len(own):] == own
    state = kel.get_type("kel.TaskInfo.State")
    assert (state.kind, state.values, state.native) == (
        "enum", ("queued", "running", "success", "error"), True)
    assert kel.get_type("kel.host.HardwareStatusInfo.STATUS").native is False
    assert "createFolder" in " ".join(kel.get_type("kel.Folder").methods)
    with pytest.raises(LookupError, match="kel.vm.ConfigSpec"):
        kel.get_type("kel.vm.ConfigSpek")


@pytest.mark.parametrize(
    "pattern,kind,included,excluded",
    [
        ("kel.vm.Config*", None, {"kel.vm.ConfigSpec", "kel.vm.ConfigInfo"}, {"kel.vm.FileInfo"}),
        ("*.FileNotFound", None, {"kel.fault.FileNotFound"}, set()),
        ("kel.TaskInfo.*", "enum", {"kel.TaskInfo.State"}, {"kel.TaskInfo"}),
        ("*", "interface", {"kel.Folder"}, {"kel.vm.ConfigSpec"}),
        ("no.such.*", None, set(), {"kel.vm.ConfigSpec"}),
    ],
)
def test_types_by_pattern(pattern: str, kind: str | None, included: set[str],
                          excluded: set[str]) -> None:
    names = {info.name for info in kel.types(pattern, kind=kind)}
    assert included <= names and not excluded & names
