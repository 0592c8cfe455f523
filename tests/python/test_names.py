"""Types by name, type patterns and key rules: the package and the kel tool
read them through the same code, so they accept, refuse and answer alike.
Every catalogue type is found by its schema name and its C++ name, and by
its short name exactly when no other type has it."""
from __future__ import annotations

import json
import os
import re
import shutil
import subprocess
from collections import Counter
from pathlib import Path

import pytest

import kel


def run_tool(*args: str) -> subprocess.CompletedProcess[str]:
    tool = os.environ.get("KEL_TOOL") or shutil.which("kel")
    assert tool, "no kel tool: CTest gives the installed one as KEL_TOOL"
    return subprocess.run([tool, *args], capture_output=True, text=True, timeout=60, check=False)


def tool_error(result: subprocess.CompletedProcess[str]) -> str:
    """The first error the tool reported, without its "kel: error: "."""
    assert result.returncode == 2, (result.stdout, result.stderr)
    first = result.stderr.splitlines()[0]
    assert first.startswith("kel: error: "), result.stderr
    return first[len("kel: error: "):]


# ---- lookup by name -------------------------------------------------------

def short_name(name: str) -> str:
    return name.rsplit(".", 1)[-1]


def test_every_type_by_schema_cpp_and_short_name() -> None:
    infos = kel.types()
    shorts = Counter(short_name(info.name) for info in infos)
    names = {info.name for info in infos}
    for info in infos:
        assert kel.get_type(info.name) is info
        # The generator's C++ name: each component with a capital first letter.
        cpp = "::".join(part[:1].upper() + part[1:] for part in info.name.split("."))
        assert kel.get_type(cpp) is info, cpp
        assert kel.get_type("::" + cpp) is info, cpp
        short = short_name(info.name)
        if short in names:
            continue  # a type of the runtime whose whole name is that short name
        if shorts[short] == 1:
            assert kel.get_type(short) is info, short
        else:
            with pytest.raises(KeyError) as caught:
                kel.get_type(short)
            message = caught.value.args[0]
            owners = sorted(i.name for i in infos if short_name(i.name) == short)
            assert message == f'"{short}" names {len(owners)} types: ' + ", ".join(owners)


@pytest.mark.parametrize(
    "name, found, error",
    [
        ("kel.vm.ConfigSpec", "kel.vm.ConfigSpec", None),
        ("Kel::Vm::ConfigSpec", "kel.vm.ConfigSpec", None),
        ("::Kel::Vm::ConfigSpec", "kel.vm.ConfigSpec", None),
        ("kel.vm.configspec", "kel.vm.ConfigSpec", None),
        ("KEL::VM::CONFIGSPEC", "kel.vm.ConfigSpec", None),
        ("VirtualDisk", "kel.vm.device.VirtualDisk", None),
        ("virtualdisk", "kel.vm.device.VirtualDisk", None),
        ("ConfigSpec", None, r'^"ConfigSpec" names 17 types: kel\.ComputeResource\.ConfigSpec, .*, '
                             r"kel\.vm\.ConfigSpec$"),
        ("Kel::Vm::ConfigSpek", None, r'^no type named "Kel::Vm::ConfigSpek"; did you mean '
                                      r"kel\.vm\.ConfigSpec"),
        ("kel.vm.ConfigSpek", None, r"did you mean kel\.vm\.ConfigSpec, "),
        ("int", None, r'^"int" is a built-in type, not a type of the catalogue$'),
    ],
)
def test_lookup_as_the_tool(name: str, found: str | None, error: str | None) -> None:
    """kel.get_type and `kel describe` find the same type, or fail with the
    same message; kel.json.loads(type=...) takes the same names."""
    described = run_tool("describe", name)
    if found is not None:
        assert kel.get_type(name).name == found
        assert described.returncode == 0, described.stderr
        assert described.stdout.split("\n", 1)[0].split(" ")[1] == found
        cls = kel.get_type(found).cls
        assert type(kel.json.loads(kel.json.dumps(cls()), type=name)) is cls
        return
    with pytest.raises(KeyError) as caught:
        kel.get_type(name)
    message = caught.value.args[0]
    assert re.search(error, message), message
    assert tool_error(described) == message


# ---- patterns ---------------------------------------------------------------

@pytest.mark.parametrize(
    "pattern",
    ["*", "kel.vm.*Spec", "*configspec*", "*ConfigSpec", "Kel::Vm::Device::Virtual*", "kel.vm.?onfigSpec",
     "*.[!A-Z]*", "kel.host.[A-C]*", "kel\\.vm.ConfigSpec", "kel.vm.[", "x*", "*" * 1000],
)
@pytest.mark.parametrize("ignore_case", [False, True])
def test_patterns_as_the_tool(pattern: str, ignore_case: bool) -> None:
    ours = [f"{info.kind} {info.name}" for info in kel.types(pattern, ignore_case=ignore_case)]
    args = ["types", pattern] + (["--ignore-case"] if ignore_case else [])
    result = run_tool(*args)
    assert result.returncode == (0 if ours else 1), result.stderr
    assert [" ".join(line.split()) for line in result.stdout.splitlines()] == ours
    for kind in ("data", "enum"):
        assert kel.types(pattern, kind, ignore_case=ignore_case) == [
            info for info in kel.types(pattern, ignore_case=ignore_case) if info.kind == kind]


def test_pattern_cases() -> None:
    names = [info.name for info in kel.types("*configspec*", ignore_case=True)]
    assert "kel.vm.ConfigSpec" in names and "kel.cluster.ConfigSpec" in names
    assert kel.types("*configspec*") == []
    # C++ names too, and '*' crosses dots and colons.
    assert [i.name for i in kel.types("Kel::Vm::ConfigSpec")] == ["kel.vm.ConfigSpec"]
    assert "kel.vm.device.VirtualDisk" in [i.name for i in kel.types("kel.*Disk")]
    # A long run of stars is one star.
    assert kel.types("*" * 100_000) == kel.types()


# ---- key and ignore rules -----------------------------------------------

HARDWARE_BEFORE = {
    "_type": "kel.vm.VirtualHardware", "numCPU": 2, "memoryMB": 4096,
    "device": [{"_type": "kel.vm.device.VirtualDisk", "key": 2000, "capacityInKB": 16777216}],
}
HARDWARE_AFTER = {
    "_type": "kel.vm.VirtualHardware", "numCPU": 2, "memoryMB": 8192,
    "device": [
        {"_type": "kel.vm.device.VirtualDisk", "key": 2001, "capacityInKB": 1048576},
        {"_type": "kel.vm.device.VirtualDisk", "key": 2000, "capacityInKB": 33554432},
    ],
}


@pytest.fixture(scope="module")
def documents(tmp_path_factory: pytest.TempPathFactory) -> tuple[Path, Path]:
    where = tmp_path_factory.mktemp("rules")
    before, after = where / "before.json", where / "after.json"
    before.write_text(json.dumps(HARDWARE_BEFORE))
    after.write_text(json.dumps(HARDWARE_AFTER))
    return before, after


KEY_RULES = [
    "kel.vm.device.VirtualDevice=key",
    "Kel::Vm::Device::VirtualDevice=key",
    "::Kel::Vm::Device::VirtualDevice=key",
    "VirtualDevice=key",
    "virtualdevice=key",
    "kel.vm.device.VirtualDisk=key",
    ".device=key",
    "**.device=key",
    "=key",
    "kel.vm.device.VirtualDevice=",
    "ConfigSpec=key",
    "kel.vm.device.VirtualDisc=key",
    "Kel::Vm::Device::VirtualDisc=key",
    "kel.vm.device.VirtualDevice=kee",
    "kel.vm.ConfigSpec=key",
    "kel.vm.GuestOsDescriptor.FirmwareType=key",
    "int=key",
    ".devise=key",
    ".device[=key",
]
IGNORES = [".memoryMB", "**.capacityInKB", ".memoryMb", ".device[", ".device[*].capacityInKB"]


def report_of(result: subprocess.CompletedProcess[str]) -> list[tuple[str, str]]:
    assert result.returncode in (0, 1), result.stderr
    return [(c["kind"], c["path"]) for c in json.loads(result.stdout)["changes"]]


@pytest.mark.parametrize("rule", KEY_RULES)
def test_key_rules_as_the_tool(documents: tuple[Path, Path], rule: str) -> None:
    before, after = documents
    where, _, field = rule.rpartition("=")
    a, b = kel.json.loads(json.dumps(HARDWARE_BEFORE)), kel.json.loads(json.dumps(HARDWARE_AFTER))
    result = run_tool("diff", str(before), str(after), "--key", rule, "--format", "json")
    try:
        ours = [(c.kind, c.path) for c in kel.diff(a, b, keys={where: field})]
    except kel.ChangeError as e:
        assert tool_error(result) == e.message
        return
    assert report_of(result) == ours


@pytest.mark.parametrize("pattern", IGNORES)
def test_ignore_rules_as_the_tool(documents: tuple[Path, Path], pattern: str) -> None:
    before, after = documents
    a, b = kel.json.loads(json.dumps(HARDWARE_BEFORE)), kel.json.loads(json.dumps(HARDWARE_AFTER))
    result = run_tool("diff", str(before), str(after), "--ignore", pattern, "--format", "json")
    try:
        ours = [(c.kind, c.path) for c in kel.diff(a, b, ignore=pattern)]
    except kel.ChangeError as e:
        assert tool_error(result) == e.message
        return
    assert report_of(result) == ours


def test_key_rule_by_class_and_name_alike() -> None:
    a, b = kel.json.loads(json.dumps(HARDWARE_BEFORE)), kel.json.loads(json.dumps(HARDWARE_AFTER))
    expected = kel.diff(a, b, keys={"kel.vm.device.VirtualDevice": "key"})
    assert expected != kel.diff(a, b)
    for where in (kel.vm.device.VirtualDevice, kel.get_type("VirtualDevice"),
                  "Kel::Vm::Device::VirtualDevice"):
        assert kel.diff(a, b, keys={where: "key"}) == expected
        # Repeated calls answer alike (the check of the rules is kept).
        assert kel.diff(a, b, keys={where: "key"}) == expected
