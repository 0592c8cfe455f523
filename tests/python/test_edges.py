"""Python code at the binding's edges: weak-reference callbacks and
finalizers that read an object while its wrapper dies, subclasses that mix
classes or borrow descriptors, daemon threads still inside the binding when
the interpreter exits, unset live arrays stored where a value is held, and
names with a NUL. A case that could crash the interpreter runs in a child
process, so that one crash does not hide the others."""
from __future__ import annotations

import os
import subprocess
import sys
import textwrap
from typing import Any, Callable

import pytest

import _kel_testing
import kel

Disk = kel.vm.device.VirtualDisk
DeviceSpec = kel.vm.device.VirtualDeviceSpec


def run_child(code: str, env: dict[str, str] | None = None) -> subprocess.CompletedProcess[str]:
    """Runs `code` in a child interpreter (this one's environment: the
    package and, in the sanitizer build, the sanitizers) and returns it."""
    return subprocess.run(
        [sys.executable, "-X", "faulthandler", "-c", textwrap.dedent(code)],
        env={**os.environ, **(env or {})},
        capture_output=True,
        text=True,
        timeout=120,
    )


def assert_child_ok(code: str, expected: str, env: dict[str, str] | None = None) -> None:
    run = run_child(code, env)
    assert run.returncode == 0, f"exit {run.returncode}\n{run.stderr[-3000:]}"
    assert run.stdout.split() == expected.split(), run.stderr[-3000:]


# ---- Teardown: a dying wrapper is never handed out again --------------------

# Each case makes `child`, held by a parent, whose wrapper dies while Python
# code (a weak reference's callback, a finalizer, a subclass's attribute
# being cleared) reads the same object through the parent. The read must
# give a new, working wrapper; later reads the same one; and every wrapper
# is gone at the end.
_TEARDOWN_PRELUDE = """
import gc, weakref, kel, _kel_testing
Disk = kel.vm.device.VirtualDisk
DeviceSpec = kel.vm.device.VirtualDeviceSpec
start = _kel_testing.wrapper_count()
seen = []
class Reader:
    def __init__(self, read): self.read = read
    def __del__(self): seen.append(self.read())
"""

_TEARDOWN_EPILOGUE = """
got = read()
assert seen and all(s is got for s in seen), (seen, got)
assert got.key == 7 and read() is got
print(type(got).__name__, got.key)
del got, seen[:]
for name in ("parent", "other", "read"):
    globals().pop(name, None)
gc.collect()
assert _kel_testing.wrapper_count() == start, (_kel_testing.wrapper_count(), start)
print("clean")
"""

_TEARDOWNS = {
    "weakref callback reads the field": """
        parent = DeviceSpec(); child = Disk(key=7); parent.device = child
        read = lambda: parent.device
        r = weakref.ref(child, lambda _: seen.append(read()))
        del child
    """,
    "weakref callback reads the array item": """
        parent = kel.vm.ConfigSpec(deviceChange=[DeviceSpec(device=Disk(key=7))])
        child = parent.deviceChange[0].device
        read = lambda: parent.deviceChange[0].device
        r = weakref.ref(child, lambda _: seen.append(read()))
        del child
    """,
    "weakref.finalize reads the field": """
        parent = DeviceSpec(); child = Disk(key=7); parent.device = child
        read = lambda: parent.device
        weakref.finalize(child, lambda: seen.append(read()))
        del child
    """,
    "kept wrapper released by a store into another parent": """
        parent = DeviceSpec(); other = DeviceSpec(); child = Disk(key=7)
        parent.device = child; other.device = child
        assert other.device is child  # kept by `other` now
        read = lambda: parent.device
        r = weakref.ref(child, lambda _: seen.append(read()))
        del child
        other.device = Disk(key=8)  # releases the kept wrapper: it dies here
    """,
    "subclass: weakref callback": """
        class MyDisk(Disk): pass
        parent = DeviceSpec(); child = MyDisk(key=7); parent.device = child
        read = lambda: parent.device
        r = weakref.ref(child, lambda _: seen.append(read()))
        del child
    """,
    "subclass: its attributes cleared": """
        class MyDisk(Disk): pass
        parent = DeviceSpec(); child = MyDisk(key=7); parent.device = child
        read = lambda: parent.device
        child.note = Reader(read)
        del child
    """,
    "fault subclass: weakref callback": """
        class Missing(kel.fault.FileNotFound): pass
        parent = kel.TaskInfo(key="t"); child = Missing(file="f"); parent.error = child
        child.key = 7
        read = lambda: parent.error
        r = weakref.ref(child, lambda _: seen.append(read()))
        del child
    """,
}


@pytest.mark.parametrize("case", _TEARDOWNS, ids=list(_TEARDOWNS))
def test_a_read_during_teardown_makes_a_new_wrapper(case: str) -> None:
    code = _TEARDOWN_PRELUDE + textwrap.dedent(_TEARDOWNS[case]) + _TEARDOWN_EPILOGUE
    if case.startswith("fault"):
        # A fault has no `key`: give the check a field it has.
        code = code.replace("child.key = 7\n", "").replace("got.key == 7", "got.file == 'f'")
        code = code.replace("got.key)", "got.file)")
        expected = "FileNotFound f clean"
    else:
        expected = "VirtualDisk 7 clean"
    assert_child_ok(code, expected)


# ---- Classes: one C++ class per object ---------------------------------------


class Mixin:
    def describe(self) -> str:
        return f"{type(self).__name__}"


_REFUSED_BASES: dict[str, Callable[[], tuple[type, ...]]] = {
    "two data classes": lambda: (kel.vm.ConfigSpec, Disk),
    "base first": lambda: (kel.vm.device.VirtualDevice, kel.vm.ConfigSpec),
    "two faults": lambda: (kel.fault.FileNotFound, kel.fault.AlreadyExists),
    "runtime class and data class": lambda: (kel.pyrm.KeyAnyValue, kel.vm.ConfigSpec),
    "runtime LocalizableMessage": lambda: (kel.pyrm.LocalizableMessage, Disk),
    "through Python subclasses": lambda: (
        type("A", (kel.vm.ConfigSpec,), {}),
        type("B", (Mixin, Disk), {}),
    ),
}


@pytest.mark.parametrize("bases", _REFUSED_BASES.values(), ids=list(_REFUSED_BASES))
def test_unrelated_made_classes_cannot_be_mixed(bases: Callable[[], tuple[type, ...]]) -> None:
    given = bases()
    with pytest.raises(TypeError, match="cannot derive from both"):
        type("Mixed", given, {})


def test_related_classes_and_plain_mixins_may_be_mixed() -> None:
    class Both(Disk, kel.vm.device.VirtualDevice):
        pass

    class Plain(Mixin, Disk):
        pass

    class Fault(Mixin, kel.fault.FileNotFound):
        pass

    assert Both(key=3).key == 3 and Plain(key=4).describe() == "Plain"
    assert Fault(file="f").file == "f"
    assert kel.json.loads(kel.json.dumps(Plain(key=4))) == Disk(key=4)


def test_a_mix_that_skips_the_class_check_cannot_be_built() -> None:
    class Quiet:
        def __init_subclass__(cls, **kwargs: Any) -> None:  # does not pass the call on
            pass

    class Mixed(Quiet, kel.vm.ConfigSpec, Disk):  # type: ignore[misc]
        pass

    with pytest.raises(TypeError, match="cannot derive from both"):
        Mixed()
    class Own(kel.vm.ConfigSpec):
        pass

    spec = Own()
    with pytest.raises(TypeError, match="cannot derive from both"):
        spec.__class__ = Mixed
    assert type(spec) is Own


def test_class_keywords_reach_the_next_init_subclass() -> None:
    class Recorder:
        seen: dict[str, Any] = {}

        def __init_subclass__(cls, **kwargs: Any) -> None:
            Recorder.seen = kwargs

    class Kept(Disk, Recorder, flag=1):
        pass

    assert Recorder.seen == {"flag": 1} and Kept(key=1).key == 1
    with pytest.raises(TypeError):
        type("Unused", (Disk,), {}, unknown=1)


# A descriptor of another class (a made class's field, or a getset of a
# built-in type) held as an attribute of a made class's subclass: the
# standard descriptor protocol refuses it with TypeError, and so must the
# binding's own attribute paths.
_FOREIGN = {
    "another class's field, read": ("alias = kel.vm.ConfigSpec.__dict__['name']", "S().alias"),
    "another class's field, written": (
        "alias = kel.vm.ConfigSpec.__dict__['name']",
        "s = S(); s.alias = 'x' * 100; kel.json.dumps(s)",
    ),
    "another class's field, as a keyword": (
        "alias = kel.vm.ConfigSpec.__dict__['name']",
        "kel.json.dumps(S(alias='x' * 100))",
    ),
    "a function's getset": ("code = type(lambda: 0).__code__", "S().code"),
    "an exception's getset": ("notes = BaseException.__dict__['args']", "S().notes"),
}


@pytest.mark.parametrize("case", _FOREIGN, ids=list(_FOREIGN))
def test_a_foreign_descriptor_is_refused(case: str) -> None:
    attribute, use = _FOREIGN[case]
    assert_child_ok(
        f"""
        import kel
        class S(kel.vm.device.VirtualDisk):
            {attribute}
        try:
            {use}
        except TypeError as error:
            print("TypeError")
        """,
        "TypeError",
    )


def test_made_classes_are_immutable() -> None:
    """A made class's attributes and bases cannot change, as a built-in
    type's: another class's field cannot be put on it, nor another base
    under it; a Python subclass may add what it likes."""
    assert_child_ok(
        """
        import kel
        Disk, Spec = kel.vm.device.VirtualDisk, kel.vm.ConfigSpec
        changes = [
            lambda: setattr(Disk, "alias", Spec.__dict__["name"]),
            lambda: setattr(Disk, "__bases__", (Spec,)),
            lambda: setattr(Disk, "key", 1),
            lambda: delattr(Disk, "key"),
        ]
        for change in changes:
            try:
                change()
            except TypeError:
                print("TypeError")
        d = Disk(key=3)
        d.key = 4
        print(d.key, Disk.__mro__[1].__name__)
        class Mine(Disk):
            label = "mine"
        print(Mine(key=5).label)
        """,
        "TypeError TypeError TypeError TypeError 4 VirtualDevice mine",
    )


# ---- Daemon threads at exit -------------------------------------------------

_DAEMONS = {
    "json": "kel.json.dumps(big)",
    "deepcopy": "copy.deepcopy(big)",
    "equality": "big == other",
    "diff": "kel.diff(big, other)",
}


@pytest.mark.parametrize("work", _DAEMONS.values(), ids=list(_DAEMONS))
def test_daemon_threads_in_released_gil_calls_at_exit(work: str) -> None:
    """The interpreter ends daemon threads that want the GIL back while it
    finalises: the binding must let them go, not abort the process."""
    code = f"""
        import copy, threading, time, kel
        big = kel.vm.ConfigSpec(deviceChange=[
            kel.vm.device.VirtualDeviceSpec(device=kel.vm.device.VirtualDisk(key=i))
            for i in range(3000)])
        other = copy.deepcopy(big)
        started = threading.Barrier(4)
        def loop():
            started.wait()
            while True:
                {work}
        for _ in range(3):
            threading.Thread(target=loop, daemon=True).start()
        started.wait()
        time.sleep(0.05)
        print("exiting")
    """
    # What the ended threads held is left to the dying interpreter, as a
    # C extension's frames leave it: not a leak to report.
    env = {"ASAN_OPTIONS": "detect_leaks=0"}
    for _ in range(3):
        assert_child_ok(code, "exiting", env)


# ---- Unset arrays where a value is held ------------------------------------

_ANY_PLACES: dict[str, Callable[[Any], Any]] = {
    "any field": lambda unset: _stored(kel.TaskInfo(key="k"), "result", unset).result,
    "any[] item": lambda unset: _appended(kel.vm.Message(id="m").argument, unset)[0],
    "kel.box of any[]": lambda unset: kel.box("anyType[]", [unset])[0],
}


def _stored(holder: Any, name: str, value: Any) -> Any:
    setattr(holder, name, value)
    return holder


def _appended(array: Any, value: Any) -> Any:
    array.append(value)
    return array


@pytest.mark.parametrize("place", _ANY_PLACES.values(), ids=list(_ANY_PLACES))
def test_an_unset_live_array_is_held_as_an_empty_array(place: Callable[[Any], Any]) -> None:
    config = kel.vm.ConfigSpec()
    held = place(config.deviceChange)
    assert isinstance(held, kel.pyrm.Array) and len(held) == 0
    assert "kel.vm.device.VirtualDeviceSpec" in repr(held)
    # Not the member: the configuration's array stays unset, the held one is its own.
    held.append(DeviceSpec(operation="add"))
    assert len(config.deviceChange) == 0 and '"deviceChange"' not in kel.json.dumps(config)


def test_an_unset_live_array_in_an_any_field_round_trips() -> None:
    task = kel.TaskInfo(key="k", result=kel.vm.ConfigSpec().deviceChange)
    assert kel.json.loads(kel.json.dumps(task)) == task
    assert '"_type":"kel.vm.device.VirtualDeviceSpec[]"' in kel.json.dumps(task).replace(" ", "")


# ---- Names with a NUL -------------------------------------------------------

_NUL_NAMES: dict[str, Callable[[], Any]] = {
    "enumeration value in an array": lambda: kel.TaskFilterSpec(state=["queued\0junk"]),
    "enumeration value appended": lambda: kel.TaskFilterSpec().state.append("queued\0"),
    "type name": lambda: kel.get_type("kel.vm.ConfigSpec\0junk"),
    "type of loads": lambda: kel.json.loads('{"name":"x"}', "kel.vm.ConfigSpec\0junk"),
    "ignore pattern": lambda: kel.diff(Disk(), Disk(key=1), ignore="**\0.key"),
    "ignore patterns": lambda: kel.diff(Disk(), Disk(key=1), ignore=["**\0.key"]),
    "key field": lambda: kel.diff(
        kel.vm.ConfigSpec(), kel.vm.ConfigSpec(), keys={"kel.vm.device.VirtualDevice": "key\0x"}
    ),
    "key rule type": lambda: kel.diff(
        kel.vm.ConfigSpec(), kel.vm.ConfigSpec(), keys={"kel.vm.device.VirtualDevice\0": "key"}
    ),
    "key rule path": lambda: kel.diff(
        kel.vm.ConfigSpec(), kel.vm.ConfigSpec(), keys={".deviceChange\0": "key"}
    ),
    "box type of a boxed value": lambda: kel.TaskInfo(
        key="k", result=type("B", (kel.Boxed, int), {"box_type": "long\0x"})(1)
    ),
}


@pytest.mark.parametrize("use", _NUL_NAMES.values(), ids=list(_NUL_NAMES))
def test_a_name_with_a_nul_is_refused(use: Callable[[], Any]) -> None:
    with pytest.raises(ValueError, match="NUL|box_type"):
        use()


def test_a_module_attribute_with_a_nul_is_not_found() -> None:
    with pytest.raises(AttributeError):
        getattr(kel.vm, "ConfigSpec\0junk")
    assert kel.vm.ConfigSpec is getattr(kel.vm, "ConfigSpec")


# ---- Found by the random-operation test ---------------------------------------

_STATED_ONLY: dict[str, Callable[[], tuple[Any, Any, str]]] = {
    # (object, template object, the template's document): a non-optional
    # reference, `any` or array the template leaves null or empty matches
    # anything, as the document that leaves it out does.
    "non-optional reference left null": lambda: (
        kel.event.AlarmScriptCompleteEvent(alarm=kel.event.AlarmEventArgument()),
        kel.event.AlarmScriptCompleteEvent(),
        '{"_type":"kel.event.AlarmScriptCompleteEvent"}',
    ),
    "non-optional any left null": lambda: (
        kel.pyrm.KeyAnyValue(key="k", value=5),
        kel.pyrm.KeyAnyValue(key="k"),
        '{"_type":"pyrm.KeyAnyValue","key":"k"}',
    ),
    "string that is not UTF-8": lambda: (
        kel.AboutInfo(name="a\udcffb"),
        kel.AboutInfo(name="a\udcffb"),
        "",
    ),
}


@pytest.mark.parametrize("case", _STATED_ONLY.values(), ids=list(_STATED_ONLY))
def test_stated_only_template_object_agrees_with_its_document(
    case: Callable[[], tuple[Any, Any, str]]
) -> None:
    obj, template, document = case()
    assert obj.matches(template, stated_only=True)
    if document:
        assert obj.matches(document, stated_only=True)


def test_threads_making_their_first_patch_at_once_keep_one_json_module() -> None:
    """The first patch imports json's functions, and the import lets other
    threads run: the functions are kept once, not once per thread."""
    code = """
        import sys, threading, kel
        sys.setswitchinterval(1e-6)
        def first_patches(n):
            barrier = threading.Barrier(n)
            def work():
                barrier.wait()
                kel.make_patch(kel.vm.ConfigSpec(), kel.vm.ConfigSpec(name="x"))
            threads = [threading.Thread(target=work) for _ in range(n)]
            for t in threads: t.start()
            for t in threads: t.join()
        first_patches(8)
        import json
        print(sys.getrefcount(json.loads))
    """
    one = run_child(code.replace("first_patches(8)", "first_patches(1)"))
    many = run_child(code)
    assert one.returncode == 0 and many.returncode == 0, many.stderr[-2000:]
    assert many.stdout == one.stdout
