"""Shared fixtures of the Python package's tests.

CTest runs these against the installed package (KEL_PYTHON_SITE names its
directory); the check below makes sure that is the copy imported, and not
one that happens to be on the path.
"""
from __future__ import annotations

import os
import subprocess
import sys
from typing import Callable, Iterator

import pytest

import _kel_testing
import kel

_site = os.environ.get("KEL_PYTHON_SITE")
if _site:
    _where = os.path.realpath(os.path.dirname(kel.__file__))
    if not _where.startswith(os.path.realpath(_site) + os.sep):
        raise RuntimeError(f"kel imported from {_where}, not from the installed {_site}")


@pytest.fixture
def live_blocks() -> Iterator[Callable[[], int]]:
    """The runtime's count of live blocks (objects, arrays, strings it
    allocated), counted from now until the test ends."""
    _kel_testing.count_blocks(True)
    try:
        yield _kel_testing.live_blocks
    finally:
        _kel_testing.count_blocks(False)


@pytest.fixture
def spec() -> kel.vm.ConfigSpec:
    """A small graph: a ConfigSpec with files, two devices in an array, a boxed
    value in extraConfig."""
    disk = kel.vm.device.VirtualDisk(key=2000, capacityInKB=16 * 1024 * 1024)
    nic = kel.vm.device.VirtualE1000(key=4000)
    return kel.vm.ConfigSpec(
        name="web-01",
        memoryMB=4096,
        numCPUs=2,
        files=kel.vm.FileInfo(vmPathName="[ds] web-01/web-01.vmx"),
        deviceChange=[
            kel.vm.device.VirtualDeviceSpec(operation="add", device=disk),
            kel.vm.device.VirtualDeviceSpec(operation="add", device=nic),
        ],
        extraConfig=[kel.option.OptionValue(key="guest.note", value="hello")],
    )


@pytest.fixture
def run_leak_checked() -> Callable[[str], None]:
    """Runs Python code in a child interpreter under the leak checker and
    fails when it exits badly or reports a lost block. Skipped only where
    the build found no leak checker runtime beside its compiler (g++ has
    one; tests/python/CMakeLists.txt says so at configure time)."""
    preload = os.environ.get("KEL_LEAK_PRELOAD")
    assert preload is not None, "CTest gives the leak checker to preload as KEL_LEAK_PRELOAD"
    if preload == "":
        pytest.skip("the compiler ships no leak checker runtime")
    here = os.path.dirname(os.path.abspath(__file__))
    env = dict(os.environ, LD_PRELOAD=preload, PYTHONMALLOC="malloc",
               ASAN_OPTIONS="detect_leaks=1",
               LSAN_OPTIONS=f"suppressions={here}/lsan.supp:print_suppressions=0")

    def run(code: str) -> None:
        done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True,
                              text=True, check=False, timeout=300)
        assert done.returncode == 0 and "LeakSanitizer" not in done.stderr, done.stderr[-3000:]

    return run
