"""The whole catalogue through the registry: every data and fault class is a
class of its module with the C++ inheritance, constructs, takes a value of
every field's kind and reads it back, refuses a value of the wrong kind,
and a filled object of every class survives JSON, pickle and deepcopy.

One test walks all classes (thousands), collecting what fails, so that a
failure names every class and field at once and the run stays short.
"""
from __future__ import annotations

import copy
import enum
import importlib
import json
import os
import pickle
import shutil
import subprocess
import sys
from typing import Any

import pytest

import kel
import kelvalues

_SHOWN = 20  # failures listed in a message


def _objects() -> list[Any]:
    return kel.types(kind="data") + kel.types(kind="fault")


def _check(problems: list[str]) -> None:
    assert not problems, f"{len(problems)} problems:\n" + "\n".join(problems[:_SHOWN])


def _equal(read: Any, value: Any) -> bool:
    if isinstance(value, list):
        return len(read) == len(value) and all(_equal(a, b) for a, b in zip(read, value))
    return bool(read == value)


def _fill(info: Any) -> Any:
    """An object of the class with every field set to its sample."""
    obj = info.cls()
    for field in info.all_fields:
        setattr(obj, field.attr, kelvalues.sample(field))
    return obj


def test_same_types_as_the_kel_tool() -> None:
    """The package's registry is the library's: the kel tool lists the same
    types with the same kinds."""
    tool = os.environ.get("KEL_TOOL") or shutil.which("kel")
    assert tool, "no kel tool: CTest gives the installed one as KEL_TOOL"
    out = subprocess.run([tool, "types", "*"], check=True, capture_output=True, text=True)
    listed = sorted(tuple(line.split()) for line in out.stdout.splitlines())
    ours = sorted((info.kind, info.name) for info in kel.types())
    assert ours == listed
    assert len(_objects()) >= 2830


def test_every_class_in_its_module_with_its_bases() -> None:
    problems = []
    for info in _objects():
        cls = info.cls
        found = importlib.import_module(info.module)
        for part in info.qualname.split("."):
            found = getattr(found, part, None)
        if found is not cls:
            problems.append(f"{info.name}: {info.module}.{info.qualname} is {found!r}")
        if cls.__qualname__ != info.qualname or cls.__module__ != info.module:
            problems.append(f"{info.name}: class named {cls.__module__}.{cls.__qualname__}")
        # The C++ base is the Python base, except where the fault tree
        # starts (MethodFault derives from Exception instead).
        if info.base is not None and info.base.kind == info.kind:
            if cls.__bases__[0] is not info.base.cls:
                problems.append(f"{info.name}: bases {cls.__bases__}, not {info.base.name}")
        if info.kind == "fault":
            in_tree = issubclass(cls, kel.pyrm.MethodFault) and issubclass(cls, Exception)
            if not in_tree or issubclass(cls, kel.pyrm.DynamicData):
                problems.append(f"{info.name}: {cls.__mro__}")
        elif issubclass(cls, (kel.pyrm.MethodFault, BaseException)):
            problems.append(f"{info.name}: a data class in the fault tree")
        if kel.get_type(cls).name != info.name:
            problems.append(f"{info.name}: get_type(cls) is {kel.get_type(cls).name}")
        names = [f.attr for f in info.all_fields]
        if list(cls.__match_args__) != names:
            problems.append(f"{info.name}: __match_args__ {cls.__match_args__} != {names}")
    _check(problems)


def test_every_field_takes_its_kind_and_refuses_another() -> None:
    problems = []
    for info in _objects():
        try:
            obj = info.cls()
        except Exception as error:  # noqa: BLE001  (listed, not raised)
            problems.append(f"{info.name}(): {error!r}")
            continue
        if type(obj) is not info.cls:
            problems.append(f"{info.name}(): made a {type(obj)}")
        for field in info.all_fields:
            where = f"{info.name}.{field.attr} ({field.kind} {field.type})"
            value = kelvalues.sample(field)
            try:
                setattr(obj, field.attr, value)
                read = getattr(obj, field.attr)
            except Exception as error:  # noqa: BLE001
                problems.append(f"{where} = {value!r}: {error!r}")
                continue
            if not _equal(read, value):
                problems.append(f"{where}: wrote {value!r}, read {read!r}")
            elif field.kind == "data" and read is not value:
                problems.append(f"{where}: the nested object read back is a copy")
            if field.optional:
                setattr(obj, field.attr, None)
                unset = getattr(obj, field.attr)
                if unset != ([] if field.kind.endswith("[]") else None):
                    problems.append(f"{where}: wrote None, read {unset!r}")
                setattr(obj, field.attr, value)
            refused = kelvalues.out_of_range(field)
            if refused is not None:
                try:
                    setattr(obj, field.attr, refused[0])
                    problems.append(f"{where}: accepted {refused[0]!r}")
                except refused[1]:
                    if not _equal(getattr(obj, field.attr), value):
                        problems.append(f"{where}: refused {refused[0]!r} but changed the value")
                except Exception as error:  # noqa: BLE001
                    problems.append(f"{where} = {refused[0]!r}: {error!r}, not {refused[1]}")
            bad = kelvalues.wrong(field)
            try:
                setattr(obj, field.attr, bad)
                problems.append(f"{where}: accepted {bad!r}")
            except TypeError:
                if not _equal(getattr(obj, field.attr), value):
                    problems.append(f"{where}: refused {bad!r} but changed the value")
            except Exception as error:  # noqa: BLE001
                problems.append(f"{where} = {bad!r}: {error!r}, not TypeError")
    _check(problems)


def test_filled_object_survives_json_pickle_and_deepcopy() -> None:
    problems = []
    for info in _objects():
        try:
            obj = _fill(info)
            text = kel.json.dumps(obj)
            again = {
                "json": kel.json.loads(text),
                "json typed": kel.json.loads(text, info.cls),
                "pickle": pickle.loads(pickle.dumps(obj)),
                "deepcopy": copy.deepcopy(obj),
                "copy": copy.copy(obj),
            }
        except Exception as error:  # noqa: BLE001
            problems.append(f"{info.name}: {error!r}")
            continue
        for how, other in again.items():
            if type(other) is not info.cls or other != obj or other is obj:
                problems.append(f"{info.name}: {how} gave {other!r}")
        if kel.json.dumps(again["pickle"]) != text:
            problems.append(f"{info.name}: the pickled copy writes other JSON")
        if not repr(obj).startswith(f"{info.module}.{info.qualname}(") or len(repr(obj)) > 250:
            problems.append(f"{info.name}: repr {repr(obj)[:300]}")
    _check(problems)


@pytest.mark.parametrize("kind", ["data", "fault", "interface", "enum"])
def test_types_by_kind_and_pattern(kind: str) -> None:
    infos = kel.types(kind=kind)
    assert infos and all(info.kind == kind for info in infos)
    names = [info.name for info in infos]
    assert len(set(names)) == len(names)
    matched = kel.types("kel.vm.device.*", kind=kind)
    assert {i.name for i in matched} == {n for n in names if n.startswith("kel.vm.device.")}


def test_every_enumeration_and_interface_in_its_module() -> None:
    problems = []
    for info in kel.types(kind="enum") + kel.types(kind="interface"):
        cls = info.cls
        found = importlib.import_module(info.module)
        for part in info.qualname.split("."):
            found = getattr(found, part, None)
        if found is not cls:
            problems.append(f"{info.name}: {info.module}.{info.qualname} is {found!r}")
        if info.kind == "enum":
            values = tuple(member.value for member in cls)
            if not issubclass(cls, enum.Enum) or values != info.values or not values:
                problems.append(f"{info.name}: members {values}, registry {info.values}")
        else:
            if info.base is not None and not issubclass(cls, info.base.cls):
                problems.append(f"{info.name}: not derived from {info.base.name}")
            if not all(isinstance(m, str) and m for m in info.methods):
                problems.append(f"{info.name}: methods {info.methods!r}")
    _check(problems)


def test_every_type_lists_the_types_derived_from_it() -> None:
    """TypeInfo.derived is the inverse of TypeInfo.base over the registry
    (sorted by name), all_derived every type whose base chain holds the type,
    each before the types derived from it; a derived class of the same kind
    is a Python subclass."""
    infos = kel.types()
    children: dict[str, list[str]] = {info.name: [] for info in infos}
    below: dict[str, set[str]] = {info.name: set() for info in infos}
    for info in infos:
        if info.base is not None:
            children[info.base.name].append(info.name)
        base = info.base
        while base is not None:
            below[base.name].add(info.name)
            base = base.base
    problems = []
    for info in infos:
        derived, every = info.derived, info.all_derived
        if not isinstance(derived, tuple) or not isinstance(every, tuple):
            problems.append(f"{info.name}: derived {type(derived)}, all_derived {type(every)}")
            continue
        if [d.name for d in derived] != children[info.name]:  # kel.types() is by name
            problems.append(f"{info.name}: derived {[d.name for d in derived]}")
        names = [d.name for d in every]
        if len(set(names)) != len(names) or set(names) != below[info.name]:
            problems.append(f"{info.name}: all_derived {names[:5]}..., {len(names)} types")
        placed = {info.name}
        for d in every:
            if d is not kel.get_type(d.name) or d.base is None or d.base.name not in placed:
                problems.append(f"{info.name}: all_derived has {d.name} out of place")
            placed.add(d.name)
            if d.kind == info.kind and not issubclass(d.cls, info.cls):
                problems.append(f"{info.name}: {d.name}'s class is not a subclass")
        if info.kind == "enum" and every:
            problems.append(f"{info.name}: an enumeration with derived types")
    _check(problems)
    assert len(kel.get_type("kel.vm.device.VirtualDevice").all_derived) > 20


def test_subclasses_of_a_class_through_its_derived_types() -> None:
    """Classes are made on first use, so __subclasses__() lists the made ones
    only; the classes of TypeInfo.derived are all of them (a fresh
    interpreter, where no test has made them yet)."""
    code = """if True:
        import kel
        base = kel.vm.device.VirtualController
        info = kel.get_type(base)
        assert info.derived, "no derived types"
        before = set(base.__subclasses__())
        classes = [d.cls for d in info.derived]
        assert before < set(classes) == set(base.__subclasses__()), (before, classes)
    """
    subprocess.run([sys.executable, "-c", code], check=True, timeout=60)


def _held(field: Any) -> bool:
    """A reference or an array: a place a document may always leave out."""
    return field.kind in ("data", "moRef", "any") or field.kind.endswith("[]")


def _required_lists(node: Any, found: dict[str, list[str]]) -> None:
    """The `required` list of each class's own form in a schema of `kel schema`:
    the closed object whose "_type" is that class's name."""
    if isinstance(node, dict):
        named = node.get("properties", {}).get("_type", {})
        if (node.get("additionalProperties") is False and isinstance(named, dict)
                and isinstance(named.get("const"), str)):
            found.setdefault(named["const"], sorted(node.get("required", [])))
        for value in node.values():
            _required_lists(value, found)
    elif isinstance(node, list):
        for value in node:
            _required_lists(value, found)


def test_every_surface_says_which_fields_a_document_must_give() -> None:
    """"required" is one thing everywhere: a value field a document must give.
    A reference or an array, optional or not, may be absent or null; the
    object model's flag of one is shown as "non-optional (compared as
    given)". FieldInfo.required and help() of every field of every class,
    the `required` list of every class in `kel schema`, and `kel describe
    --format json` of a class for each kind and flag of field the
    catalogue has (each run of the tool is a process: one class per
    combination covers what the tool's answer depends on) agree."""
    tool = os.environ.get("KEL_TOOL") or shutil.which("kel")
    assert tool, "no kel tool: CTest gives the installed one as KEL_TOOL"
    schema = json.loads(subprocess.run([tool, "schema"], check=True, capture_output=True,
                                       text=True).stdout)
    lists: dict[str, list[str]] = {}
    _required_lists(schema["$defs"], lists)
    problems = []
    combinations: dict[tuple[str, bool], str] = {}
    compared = 0
    for info in _objects():
        for field in info.fields:
            where = f"{info.name}.{field.name} ({field.kind}, optional {field.optional})"
            combinations.setdefault((field.kind, field.optional), info.name)
            rule = not field.optional and not _held(field)
            if field.required is not rule:
                problems.append(f"{where}: FieldInfo.required is {field.required}")
            doc = info.cls.__dict__[field.attr].__doc__ or ""
            if doc.endswith(", required") is not rule:
                problems.append(f"{where}: help() says {doc!r}")
            if ("non-optional (compared as given)" in doc) is not (
                    _held(field) and not field.optional):
                problems.append(f"{where}: help() says {doc!r}")
        # A reference's two parts are members of the runtime's class, not fields.
        if info.name in lists and info.name != "pyrm.MoRef":
            compared += 1
            wanted = sorted(f.name for f in info.all_fields if f.required)
            if lists[info.name] != wanted:
                problems.append(f"{info.name}: kel schema requires {lists[info.name]}, "
                                f"FieldInfo {wanted}")
    if compared < 2500:
        problems.append(f"kel schema gave the required fields of {compared} classes only")
    for (kind, optional), name in sorted(combinations.items()):
        out = subprocess.run([tool, "describe", "--format", "json", name], check=True,
                             capture_output=True, text=True).stdout
        described = {f["name"]: f for f in json.loads(out)["fields"]}
        for field in kel.get_type(name).all_fields:
            told = described[field.name]
            if (told["required"], told["optional"]) != (field.required, field.optional):
                problems.append(f"{name}.{field.name}: kel describe says required "
                                f"{told['required']}, optional {told['optional']}")
    _check(problems)
