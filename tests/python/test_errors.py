"""Faults as exceptions, caught by family, and the C++ library's other
exceptions as Python's: the codec's, the change library's, type and range
errors, the stack guard's (RecursionError) and allocation failure
(MemoryError)."""
from __future__ import annotations

import copy
import gc
import json
import pickle
from typing import Any, Callable

import pytest

import _kel_testing
import kel

Backing = kel.vm.device.VirtualDisk.FlatVer2BackingInfo
DeviceSpec = kel.vm.device.VirtualDeviceSpec


def _raise(fault: Any) -> None:
    raise fault


def _throw_in_cpp(fault: Any) -> None:
    _kel_testing.throw("fault", fault)  # MethodFault::Throw() on the same object


def test_every_fault_is_caught_by_each_of_its_families() -> None:
    """Raised in Python or thrown in C++, a fault is caught by its class and
    each of its bases, as the same object."""
    problems = []
    for info in kel.types(kind="fault"):
        fault = info.cls()
        for how in (_raise, _throw_in_cpp):
            family = info
            while family is not None and family.kind == "fault":
                try:
                    how(fault)
                    problems.append(f"{info.name}: {how.__name__} raised nothing")
                except family.cls as caught:  # noqa: PERF203
                    if caught is not fault:
                        problems.append(f"{info.name}: {how.__name__} gave another object")
                except BaseException as other:  # noqa: BLE001
                    problems.append(f"{info.name}: {how.__name__}: {family.name} missed {other!r}")
                family = family.base
    assert not problems, "\n".join(problems[:20])


def test_fault_thrown_in_cpp_carries_its_fields_and_message() -> None:
    fault = kel.fault.FileNotFound(file="[ds1] a.vmdk", msg="gone")
    with pytest.raises(kel.fault.FileFault) as raised:
        _throw_in_cpp(fault)
    assert raised.value is fault and raised.value.file == "[ds1] a.vmdk"
    assert str(raised.value) == 'kel.fault.FileNotFound: gone {"file":"[ds1] a.vmdk"}'
    with pytest.raises(TypeError):
        _kel_testing.throw("fault", kel.vm.ConfigSpec())


THROWN = [
    # (the C++ exception thrown, its Python class, attributes)
    ("decode", kel.json.DecodeError, {"line": 3, "column": 7, "path": ".a[1]"}),
    ("encode", kel.json.EncodeError, {"path": ".a"}),
    ("patch", kel.PatchError,
     {"operation": 2, "op": "replace", "path": "/a", "line": 4, "column": 5}),
    ("patch-document", kel.PatchError, {}),
    ("change", kel.ChangeError, {"path": ".a[2]"}),
    ("path", kel.PathError, {"path": ".a.b.c", "failed_at": ".a.b"}),
    ("type", TypeError, {}),
    ("range", ValueError, {}),
    ("format", ValueError, {}),
    ("unset", ValueError, {}),
    ("stack", RecursionError, {}),
    ("memory", MemoryError, {}),
    ("index", IndexError, {}),
    ("out_of_range", ValueError, {}),
    ("argument", ValueError, {}),
    ("runtime", RuntimeError, {}),
    ("other", RuntimeError, {}),
]


@pytest.mark.parametrize("kind,error,attributes", THROWN, ids=[t[0] for t in THROWN])
def test_cpp_exceptions_as_python_ones(
    kind: str, error: type[Exception], attributes: dict[str, Any]
) -> None:
    with pytest.raises(error) as raised:
        _kel_testing.throw(kind)
    assert type(raised.value) is error
    for name, value in attributes.items():
        assert getattr(raised.value, name) == value, name


def test_fault_raised_in_python_carries_its_fields() -> None:
    with pytest.raises(kel.fault.FileFault) as raised:
        raise kel.fault.FileNotFound(file="[ds1] a.vmdk", msg="gone")
    fault = raised.value
    assert type(fault) is kel.fault.FileNotFound
    assert (fault.file, fault.msg) == ("[ds1] a.vmdk", "gone")
    assert isinstance(fault, (kel.fault.KelFault, kel.pyrm.MethodFault, Exception))
    assert not isinstance(fault, kel.pyrm.DynamicData)
    assert not isinstance(fault, kel.fault.InvalidState)
    assert "kel.fault.FileNotFound" in str(fault) and "gone" in str(fault)
    fault.file = "[ds2] b.vmdk"
    assert '"file":"[ds2] b.vmdk"' in kel.json.dumps(fault)


def test_fault_keeps_the_data_object_protocol() -> None:
    cause = kel.fault.NoDiskSpace(datastore="ds1", msg="full")
    fault = kel.fault.CannotCreateFile(file="a", faultCause=cause)
    assert fault.faultCause is cause
    for again in (
        copy.copy(fault),
        copy.deepcopy(fault),
        pickle.loads(pickle.dumps(fault)),
        kel.json.loads(kel.json.dumps(fault)),
        kel.json.loads(kel.json.dumps(fault), kel.fault.CannotCreateFile),
    ):
        assert type(again) is kel.fault.CannotCreateFile and again == fault
        assert again.faultCause is not cause and again.faultCause == cause
    assert fault != kel.fault.CannotCreateFile(file="b", faultCause=cause)
    assert fault.__hash__ is None or type(fault).__hash__ is None
    # Faults nest in data objects and come back as the same object.
    task = kel.TaskInfo(error=fault)
    assert task.error is fault
    assert kel.json.loads(kel.json.dumps(task)).error == fault


def test_fault_from_a_document_can_be_raised() -> None:
    fault = kel.json.loads('{"_type":"kel.fault.FileNotFound","msg":"gone","file":"x"}')
    with pytest.raises(kel.fault.FileFault) as raised:
        raise fault
    assert raised.value is fault and raised.value.file == "x"


DECODE_ERRORS = [
    # (document, line, column, path, words in the message)
    ('{"_type":"kel.vm.ConfigSpec",\n "memoryMB": "x"}', 2, 14, ".memoryMB", ""),
    ('{"_type":"kel.vm.ConfigSpec", "memoryMb": 1}', 1, 31, ".memoryMb", "memoryMB"),
    ('{"_type":"kel.vm.ConfigSpek"}', 1, 10, "._type", "kel.vm.ConfigSpec"),
    ('{"_type":"kel.vm.ConfigSpec",\n\n "files": {"vmPathName": 5}}', 3, 26,
     ".files.vmPathName", ""),
    ('{"_type":"kel.vm.ConfigSpec"', 1, 29, "", "JSON"),
    ('{"_type":"kel.vm.VirtualHardware","numCPU":2}', 1, 1, ".memoryMB", "memoryMB"),
]


@pytest.mark.parametrize("text,line,column,path,words", DECODE_ERRORS)
def test_decode_error_has_line_column_and_path(
    text: str, line: int, column: int, path: str, words: str
) -> None:
    with pytest.raises(kel.json.DecodeError) as raised:
        kel.json.loads(text)
    error = raised.value
    assert isinstance(error, ValueError)
    assert (error.line, error.column, error.path) == (line, column, path)
    assert words in str(error)


@pytest.mark.parametrize(
    "text,options",
    [
        ('{"_type":"kel.vm.FileInfo"}', {"type": kel.vm.ConfigSpec}),
        ('{"name": "x"}', {}),  # no _type and no type given
        ('{"_type":"kel.vm.ConfigSpec","name":"' + "x" * 100 + '"}', {"max_bytes": 64}),
        ("[" * 50 + "]" * 50, {"max_depth": 10}),
        ('{"_type":"kel.vm.ConfigSpec","memoryMb":1}', {"strict": True}),
    ],
)
def test_decode_refuses(text: str, options: dict[str, Any]) -> None:
    with pytest.raises(kel.json.DecodeError):
        kel.json.loads(text, **options)


def test_lenient_and_typed_decode() -> None:
    with pytest.warns(kel.json.DecodeWarning, match='did you mean "memoryMB"'):
        spec = kel.json.loads('{"name":"x","memoryMb":1}', kel.vm.ConfigSpec, strict=False)
    assert type(spec) is kel.vm.ConfigSpec and spec.name == "x"
    # A document of a derived type is what the type asked for.
    disk = kel.json.loads('{"_type":"kel.vm.device.VirtualDisk","key":1,"capacityInKB":2}',
                          kel.vm.device.VirtualDevice)
    assert type(disk) is kel.vm.device.VirtualDisk


_THREE_PROBLEMS = """{"_type": "kel.vm.ConfigSpec",
  "name": 5,
  "files": {"_type": "kel.vm.NoSuchInfo"},
  "deviceChange": [7, {"operation": "add", "device": {"_type": "kel.vm.device.VirtualDisk",
                                                      "key": 1, "capacityInKB": 1}}]}"""


def test_every_problem_in_one_decode_error() -> None:
    with pytest.raises(kel.json.DecodeError) as raised:
        kel.json.loads(_THREE_PROBLEMS, max_errors=0)
    error = raised.value
    assert [(line, path) for line, _, path, _ in error.errors] == [
        (2, ".name"), (3, ".files._type"), (4, ".deviceChange[0]")]
    assert error.errors[0] == (error.line, error.column, error.path, error.message)
    assert "and 2 more errors" in str(error)
    with pytest.raises(kel.json.DecodeError) as raised:
        kel.json.loads(_THREE_PROBLEMS, max_errors=2)
    assert len(raised.value.errors) == 2
    with pytest.raises(kel.json.DecodeError) as raised:
        kel.json.loads(_THREE_PROBLEMS)  # one by default
    assert len(raised.value.errors) == 1
    with pytest.raises(ValueError, match="max_errors"):
        kel.json.loads(_THREE_PROBLEMS, max_errors=-1)


def test_lenient_decode_leaves_what_does_not_fit_unset() -> None:
    with pytest.warns(kel.json.DecodeWarning) as caught:
        spec = kel.json.loads(_THREE_PROBLEMS, strict=False)
    assert spec.name is None and spec.files is None
    assert [change.operation for change in spec.deviceChange] == ["add"]
    assert [w.message.path for w in caught] == [".name", ".files._type", ".deviceChange[0]"]
    assert "left unset" in str(caught[0].message) and "left out" in str(caught[2].message)


def test_warnings_before_an_error_are_given() -> None:
    text = '{"_type": "kel.vm.VirtualHardware", "colour": 1, "numCPU": 1, "numCPU": 2}'
    with pytest.warns(kel.json.DecodeWarning, match="colour"):
        with pytest.raises(kel.json.DecodeError, match='duplicate field "numCPU"'):
            kel.json.loads(text, strict=False)


@pytest.mark.parametrize("strict", [True, False])
def test_a_repeated_type_key_is_refused(strict: bool) -> None:
    text = ('{"_type":"kel.vm.VirtualHardware","_type":"kel.vm.VirtualHardware",'
            '"numCPU":1,"memoryMB":2}')
    with pytest.raises(kel.json.DecodeError, match='duplicate key "_type"'):
        kel.json.loads(text, strict=strict)


def test_patch_error_and_all_or_nothing(spec: kel.vm.ConfigSpec) -> None:
    before = kel.json.dumps(spec)
    patch = [
        {"op": "replace", "path": "/name", "value": "changed"},
        {"op": "replace", "path": "/memoryMb", "value": 1},
    ]
    with pytest.raises(kel.PatchError) as raised:
        kel.apply_patch(spec, patch)
    error = raised.value
    assert isinstance(error, ValueError)
    assert (error.operation, error.op, error.path) == (1, "replace", "/memoryMb")
    assert "memoryMb" in str(error)
    assert kel.json.dumps(spec) == before  # the first operation undone
    with pytest.raises(kel.PatchError) as raised:
        kel.apply_patch(spec, '[\n  {"op": "test", "path": "/name",\n "value": "other"}]')
    error = raised.value
    assert (error.operation, error.op, error.path, error.line, error.column) == (
        0, "test", "/name", 2, 3)
    with pytest.raises(kel.PatchError):
        kel.apply_patch(spec, "not json")


OTHER_ERRORS: list[tuple[str, Callable[[Any], Any], Any]] = [
    ("resolve unknown field", lambda s: kel.resolve(s, ".nosuch"), kel.PathError),
    ("resolve bad path", lambda s: kel.resolve(s, "memoryMB["), kel.PathError),
    ("resolve field of str", lambda s: kel.resolve(s, ".name.first"), kel.PathError),
    ("resolve field of array", lambda s: kel.resolve(s, ".deviceChange.device"), kel.PathError),
    ("diff bad key pattern", lambda s: kel.diff(s, s, keys={".deviceChange[": "key"}),
     kel.ChangeError),
    ("diff items without key", lambda s: kel.diff(
        s, kel.vm.ConfigSpec(deviceChange=[DeviceSpec()]), keys={".deviceChange": "key"}),
     kel.ChangeError),
    ("diff bad ignore pattern", lambda s: kel.diff(s, s, ignore=[".name["]), kel.ChangeError),
    ("diff key of unknown type", lambda s: kel.diff(s, s, keys={"kel.NoSuchType": "key"}),
     kel.ChangeError),
    ("diff keys a list", lambda s: kel.diff(s, s, keys=["key"]), TypeError),
    ("diff keys a str", lambda s: kel.diff(s, s, keys="key"), TypeError),
    ("diff tolerance a str", lambda s: kel.diff(s, s, tolerance="x"), TypeError),
    ("apply_patch of an int", lambda s: kel.apply_patch(s, 5), TypeError),
    ("unknown keyword", lambda s: kel.vm.ConfigSpec(nmae="x"), TypeError),
    ("positional argument", lambda s: kel.vm.ConfigSpec("positional"), TypeError),
    ("unknown type", lambda s: kel.get_type("kel.vm.ConfigSpek"), LookupError),
    ("unknown kind", lambda s: kel.types(kind="klass"), ValueError),
    ("indent 3", lambda s: kel.json.dumps(s, indent=3), ValueError),
]


@pytest.mark.parametrize("name,call,error", OTHER_ERRORS, ids=[e[0] for e in OTHER_ERRORS])
def test_other_errors(
    spec: kel.vm.ConfigSpec, name: str, call: Callable[[Any], Any], error: Any
) -> None:
    with pytest.raises(error):
        call(spec)


def test_error_classes() -> None:
    for error in (kel.json.DecodeError, kel.json.EncodeError, kel.PatchError, kel.ChangeError,
                  kel.PathError):
        assert issubclass(error, ValueError)
    with pytest.raises(kel.PathError) as raised:
        kel.resolve(kel.vm.ConfigInfo(hardware=kel.vm.VirtualHardware()), ".hardware.devices")
    error = raised.value
    assert (error.path, error.failed_at) == (".hardware.devices", ".hardware.devices")
    assert '"devices"' in error.message and str(error).endswith("(at .hardware.devices)")


@pytest.fixture(scope="module")
def chain() -> Any:
    """A million links through VirtualDisk.FlatVer2BackingInfo.parent,
    built one link at a time (no Python recursion). Released when the
    module's tests end: without recursion, or the process dies."""
    top = None
    for _ in range(1_000_000):
        top = Backing(fileName="", parent=top)
    return top


def test_deep_graph_raises_recursion_error(
    chain: Any, live_blocks: Callable[[], int]
) -> None:
    start = live_blocks()
    with pytest.raises(RecursionError):
        copy.deepcopy(chain)  # a copy keeps every level's frame
    assert live_blocks() == start
    with pytest.raises(kel.json.EncodeError, match="1000"):
        kel.json.dumps(chain)  # the codec's own limit, by default
    # The other walks either complete with their answer or raise the same,
    # and leave nothing behind either way.
    for name, walk, answer in [
        ("==", lambda: chain == chain, True),  # noqa: PLR0124
        ("matches", lambda: chain.matches(chain), True),
        ("size", lambda: kel.size(chain) > 1_000_000, True),
        ("diff", lambda: kel.diff(chain, chain), []),
        ("dumps", lambda: len(kel.json.dumps(chain, max_depth=2_000_000)) > 1_000_000, True),
    ]:
        try:
            assert walk() == answer, name
        except RecursionError:
            pass
        except (kel.json.EncodeError, kel.ChangeError) as error:  # their own depth limits
            assert "deep" in str(error) or "depth" in str(error), (name, error)
        assert live_blocks() == start, name


_DISK = {"_type": "kel.vm.device.VirtualDeviceSpec",
         "device": {"_type": "kel.vm.device.VirtualDisk", "key": 1, "capacityInKB": 1}}

# Operations that allocate in the runtime: (name, operation on a copy of the
# ConfigSpec and its JSON text).
ALLOCATING: list[tuple[str, Callable[[Any, str], Any]]] = [
    ("decode", lambda s, t: kel.json.loads(t)),
    ("decode typed lenient", lambda s, t: kel.json.loads(t, kel.vm.ConfigSpec, strict=False)),
    ("pickle", lambda s, t: pickle.loads(pickle.dumps(s))),
    ("box", lambda s, t: kel.box("string[]", ["a", "b"])),
    ("box in any", lambda s, t: kel.pyrm.KeyAnyValue(key="k", value=kel.box("long[]", [1]))),
    ("deepcopy", lambda s, t: copy.deepcopy(s)),
    ("diff", lambda s, t: kel.diff(s, kel.json.loads(t.replace("web-01", "web-02")))),
    ("diff by key", lambda s, t: kel.diff(s, kel.vm.ConfigSpec(),
                                          keys={".deviceChange": "operation"})),
    ("make_patch", lambda s, t: kel.make_patch(s, kel.vm.ConfigSpec(name="x"))),
    ("patch", lambda s, t: kel.apply_patch(s, [{"op": "add", "path": "/deviceChange/-",
                                                "value": _DISK}])),
    ("patch new root", lambda s, t: kel.apply_patch(s, [{"op": "replace", "path": "",
                                                         "value": json.loads(t)}])),
    ("construct", lambda s, t: kel.vm.ConfigSpec(name="x", deviceChange=[
        kel.vm.device.VirtualDeviceSpec()])),
    ("append", lambda s, t: s.deviceChange.append(kel.vm.device.VirtualDeviceSpec())),
    ("plain items", lambda s, t: s.deviceChange[0].device.__setattr__("iofilter", ["a", "b"])),
    ("optional string", lambda s, t: s.__setattr__("guestId", "x" * 100)),
]


@pytest.mark.parametrize("name,operation", ALLOCATING, ids=[a[0] for a in ALLOCATING])
def test_allocation_failure_is_memory_error(
    spec: kel.vm.ConfigSpec, live_blocks: Callable[[], int],
    name: str, operation: Callable[[Any, str], Any],
) -> None:
    text = kel.json.dumps(spec)
    operation(copy.deepcopy(spec), text)  # warm: classes and caches
    failures = 0
    for point in range(10_000):  # point allocations succeed, the next fails
        gc.collect()
        start = live_blocks()
        target = copy.deepcopy(spec)
        _kel_testing.fail_allocation_after(point)
        try:
            operation(target, text)
            failed = False
        except MemoryError:
            failed = True
        finally:
            _kel_testing.fail_allocation_after(None)
        if not failed:
            break
        failures += 1
        assert target == spec, f"{name}: changed by the failure at {point}"
        del target
        gc.collect()
        assert live_blocks() == start, f"{name}: blocks left after failure at {point}"
    else:
        pytest.fail(f"{name} still failing after 10,000 allocations")
    assert failures > 0, f"{name} allocated nothing in the runtime"


def test_control_characters_of_a_document_are_shown_escaped() -> None:
    """The text of an error or warning shows a document's control characters
    escaped (a document cannot drive the terminal it is printed on); the
    attributes keep the document's text."""
    with pytest.raises(kel.json.DecodeError) as raised:
        kel.json.loads('{"_type": "kel.vm.ConfigSpec", "na\\u001b[2Jme": 1}')
    assert "\x1b" not in str(raised.value) and "\\u001b[2J" in str(raised.value)
    assert raised.value.path == ".na\x1b[2Jme"
    with pytest.warns(kel.json.DecodeWarning) as caught:
        kel.json.loads('{"_type": "kel.vm.ConfigSpec", "\\u0007": 1}', strict=False)
    assert str(caught[0].message).endswith("(at .\\u0007)") and caught[0].message.path == ".\x07"
