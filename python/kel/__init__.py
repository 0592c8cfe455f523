"""The object model of the Kel management API, from Python.

Every type of the catalogue is a class of its namespace's module
(kel.vm.ConfigSpec, kel.vm.device.VirtualDisk, kel.fault.FileFault), made
from the type registry on first use; the runtime's own types live in
kel.pyrm. Importing kel makes the namespace modules only, no class.
"""
import sys as _sys
import types as _types
import typing as _typing

from . import _kel
from ._kel import *  # noqa: F401,F403  (the extension's public names: classes)


def _namespace_getattr(module: str) -> _typing.Callable[[str], _typing.Any]:
    def __getattr__(name: str) -> _typing.Any:
        if name.startswith("__"):
            raise AttributeError(f"module '{module}' has no attribute '{name}'")
        cls = _kel._lookup(module, name)
        # Later reads find the class in the module's dict.
        setattr(_sys.modules[module], name, cls)
        return cls

    return __getattr__


def _namespace_dir(module: str) -> _typing.Callable[[], _typing.List[str]]:
    def __dir__() -> _typing.List[str]:
        own = [name for name in vars(_sys.modules[module]) if not name.startswith("_")]
        return sorted(set(own) | set(_kel._module_dir(module)))

    return __dir__


def _make_namespaces() -> None:
    for name in _kel._module_names():  # sorted: parents first
        module = _sys.modules.get(name)
        if module is None:
            module = _types.ModuleType(name, f"The types of the namespace {name}.")
            _sys.modules[name] = module
        # The package itself offers the "kel" namespace's types the same way.
        setattr(module, "__getattr__", _namespace_getattr(name))
        setattr(module, "__dir__", _namespace_dir(name))
        if name != __name__:
            parent, _, last = name.rpartition(".")
            setattr(_sys.modules[parent], last, module)


_make_namespaces()
# The runtime's own Python types: the live sequence and the registry's answers.
for _name, _cls in (("Array", _kel._Array), ("TypeInfo", _kel._TypeInfo), ("FieldInfo", _kel._FieldInfo)):
    setattr(_sys.modules[__name__ + ".pyrm"], _name, _cls)


def _kel_getattr(name: str) -> _typing.Any:
    # Pickles of boxed values and arrays made when the extension's box was
    # public name it kel._kel.box.
    if name == "box":
        return _kel._box
    raise AttributeError(f"module 'kel._kel' has no attribute '{name}'")


setattr(_kel, "__getattr__", _kel_getattr)

# The package's functions (kel.diff, kel.types, ...), after the namespaces
# their annotations name.
from ._api import *  # noqa: E402,F401,F403
from . import json  # noqa: E402  (kel.json, after the namespaces it may name)
