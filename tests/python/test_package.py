"""The package as installed: Python files for what is written in Python,
and nothing of the tests'."""
from __future__ import annotations

import os

import _kel_testing
import kel


def test_the_boxed_classes_are_the_package_s_python() -> None:
    """The boxed values' classes are written in a Python file of the package
    (kel/_boxed.py), which the extension takes them from, and are shown
    where users name them."""
    from kel import _boxed

    for name in ("Boxed", "BoxedInt", "BoxedFloat", "BoxedStr", "BoxedBytes", "BoxedDateTime"):
        cls = getattr(kel, name)
        assert getattr(_boxed, name) is cls
        assert cls.__module__ == "kel"
    assert os.path.dirname(_boxed.__file__) == os.path.dirname(kel.__file__)
    assert type(kel.box("short", 5)) is kel.BoxedInt


def test_the_installed_package_holds_no_test_hook() -> None:
    """The hooks live in _kel_testing, built beside the tests: the installed
    module offers none, and the installed tree holds no test module."""
    hooks = {
        "_throw",
        "_fail_allocation_after",
        "_count_blocks",
        "_live_blocks",
        "_wrapper_count",
        "_store_enum_number",
    }
    assert not hooks & set(dir(kel._kel))
    site = os.path.realpath(
        os.environ.get("KEL_PYTHON_SITE") or os.path.dirname(os.path.dirname(kel.__file__))
    )
    found = [
        os.path.join(folder, name)
        for folder, _, names in os.walk(site)
        for name in names
        if "testing" in name
    ]
    assert not found
    assert not os.path.realpath(_kel_testing.__file__).startswith(site + os.sep)
