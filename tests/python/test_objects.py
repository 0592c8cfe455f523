"""The wrappers themselves: one Python object per live C++ object under
churn, deleting fields, subclasses, abstract classes, the fault classes'
attribute rule, interfaces, and the template rules of matches() on graphs."""
from __future__ import annotations

import gc
import pickle
import random
import weakref
from typing import Any

import pytest

import _kel_testing
import kel

Disk = kel.vm.device.VirtualDisk
DeviceSpec = kel.vm.device.VirtualDeviceSpec


def test_one_wrapper_per_object_under_churn() -> None:
    # Wrappers are made and dropped in random order, so the identity cache
    # inserts, finds and removes entries that collide and wrap around.
    rng = random.Random(7)
    hardware = kel.vm.VirtualHardware(device=[Disk(key=i) for i in range(600)])
    start = _kel_testing.wrapper_count()
    held: dict[int, Any] = {}
    for _ in range(20_000):
        i = rng.randrange(600)
        if rng.random() < 0.5:
            item = hardware.device[i]
            assert held.setdefault(i, item) is item and item.key == i
            del item
        else:
            held.pop(i, None)
    assert _kel_testing.wrapper_count() == start + len(held)
    held.clear()
    assert _kel_testing.wrapper_count() == start


@pytest.mark.parametrize(
    "attr,after",
    [
        ("name", None),  # optional value
        ("files", None),  # reference
        ("deviceChange", []),  # array: reads empty again
    ],
)
def test_delete_unsets_what_may_be_unset(attr: str, after: Any) -> None:
    spec = kel.vm.ConfigSpec(name="x", files=kel.vm.FileInfo(), deviceChange=[DeviceSpec()])
    delattr(spec, attr)
    assert getattr(spec, attr) == after


def test_delete_of_a_required_field_is_refused() -> None:
    disk = Disk(key=5)
    with pytest.raises(TypeError, match="key"):
        del disk.key
    assert disk.key == 5


def test_construction_refusals() -> None:
    with pytest.raises(TypeError, match="keyword"):
        kel.vm.FileInfo("x")
    with pytest.raises(TypeError, match="did you mean 'vmPathName'"):
        kel.vm.FileInfo(vmPathname="x")


def test_python_subclass_keeps_the_protocol() -> None:
    class Named(kel.vm.FileInfo):
        note = "mine"

    value = Named(vmPathName="a")
    value.extra = 1  # a subclass has a dict
    assert value == kel.vm.FileInfo(vmPathName="a") and value.note == "mine"
    assert kel.json.loads(kel.json.dumps(value)) == value
    ref = weakref.ref(value)
    del value
    gc.collect()
    assert ref() is None


def test_fault_attributes() -> None:
    fault = kel.fault.FileNotFound(file="a")
    fault._seen = True  # private names go to the exception's dict
    fault.add_note("note")
    with pytest.raises(AttributeError, match="did you mean 'file'"):
        fault.fiel = "b"
    with pytest.raises(AttributeError, match="did you mean 'file'"):
        fault.fiel  # noqa: B018
    assert fault.file == "a" and fault._seen and fault.__notes__ == ["note"]


def test_interface_class_names_its_methods() -> None:
    folder = kel.Folder
    assert folder.createFolder == "kel.Folder.createFolder"
    assert folder.__module__ == "kel" and kel.get_type(folder).kind == "interface"


def test_stated_only_ignores_defaults_throughout_the_graph() -> None:
    spec = kel.vm.ConfigSpec(
        name="web",
        deviceChange=[DeviceSpec(operation="add", device=Disk(key=2000, capacityInKB=16))],
    )
    # Nested required fields left at their defaults: key 0, controllerKey...
    template = kel.vm.ConfigSpec(deviceChange=[DeviceSpec(device=Disk(capacityInKB=16))])
    assert spec.matches(template, stated_only=True)
    assert not spec.matches(template)
    template.deviceChange[0].device.capacityInKB = 17
    assert not spec.matches(template, stated_only=True)


@pytest.mark.parametrize(
    "document,stated_only,expected",
    [
        ('{"capacityInKB": 16}', True, True),
        ('{"capacityInKB": 16}', False, False),  # key compared with its default
        ('{"key": 2000, "capacityInKB": 16}', False, True),
        ('{"capacityInKB": 17}', True, False),
    ],
)
def test_matches_a_template_document(document: str, stated_only: bool, expected: bool) -> None:
    assert Disk(key=2000, capacityInKB=16).matches(document, stated_only=stated_only) is expected


def test_repr_shows_objects_held_by_any_fields_in_short() -> None:
    chain = kel.option.OptionValue(key="x")
    for _ in range(10_000):
        chain = kel.option.OptionValue(key="x", value=chain)
    assert repr(chain) == "kel.option.OptionValue(key='x', value=kel.option.OptionValue(...))"
    held = kel.option.OptionValue(key="a", value=kel.box("int[]", [1, 2]))
    assert repr(held) == "kel.option.OptionValue(key='a', value=[2 items])"


@pytest.mark.parametrize("protocol", [0, pickle.HIGHEST_PROTOCOL])
@pytest.mark.parametrize(
    "make",
    [
        lambda: kel.fault.FileNotFound(file="a\udcffb", msg="m"),
        lambda: kel.vm.ConfigSpec(
            name="a\udcffb",
            deviceChange=[DeviceSpec(operation="add", device=Disk(key=3))],
            extraConfig=[kel.option.OptionValue(key="k", value=kel.box("short", 5))],
        ),
    ],
    ids=["fault", "arrays and boxes"],
)
def test_pickle_of_what_json_cannot_hold(make: Any, protocol: int) -> None:
    # A string that is not UTF-8 has no JSON form: the object is pickled
    # field by field instead.
    obj = make()
    again = pickle.loads(pickle.dumps(obj, protocol=protocol))
    assert type(again) is type(obj) and again == obj


@pytest.mark.parametrize(
    "module,name,closest",
    [(kel.vm, "devise", "device"), (kel, "Foldr", "Folder"), (kel.pyrm, "MoRf", "MoRef")],
)
def test_namespace_names_the_closest_class_or_module(module: Any, name: str, closest: str) -> None:
    with pytest.raises(AttributeError, match=f"did you mean '{closest}'"):
        getattr(module, name)


@pytest.mark.parametrize(
    "obj,other",
    [
        (Disk(key=1), kel.vm.ConfigSpec),  # same layout, other fields
        (kel.fault.FileFault(file="a"), kel.fault.FileNotFound),
        (kel.vm.FileInfo(), kel.pyrm.DynamicData),
    ],
)
def test_class_of_an_object_cannot_change(obj: Any, other: type) -> None:
    before = type(obj)
    with pytest.raises(TypeError, match="cannot change"):
        obj.__class__ = other
    assert type(obj) is before
