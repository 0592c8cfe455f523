"""Shared fixtures of the Python package's tests.

CTest runs these against the installed package (KEL_PYTHON_SITE names its
directory); the check below makes sure that is the copy imported, and not
one that happens to be on the path.
"""
from __future__ import annotations

import os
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
