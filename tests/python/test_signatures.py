"""Each public function of kel and kel.json is one Python definition: its
signature at run time is the one its stub gives (names, kinds, defaults),
its annotations evaluate, and the extension's function behind it takes
positional arguments only, checking them itself."""
from __future__ import annotations

import ast
import inspect
import os
import pickle
import subprocess
import sys
import types
import typing
from typing import Any

import pytest

import kel

PACKAGE = os.path.dirname(kel.__file__)

# The extension's function behind each public function (kel.json.load
# shares loads', dump dumps').
IMPLEMENTATIONS = {
    "_diff": ("kel.diff", 5),
    "_make_patch": ("kel.make_patch", 5),
    "_apply_patch": ("kel.apply_patch", 2),
    "_resolve": ("kel.resolve", 2),
    "_size": ("kel.size", 1),
    "_types": ("kel.types", 3),
    "_get_type": ("kel.get_type", 1),
    "_box": ("kel.box", 2),
    "_to_dict": ("kel.to_dict", 2),
    "_from_dict": ("kel.from_dict", 6),
    "_json_dumps": ("kel.json.dumps", 3),
    "_json_loads": ("kel.json.loads", 7),
    "_json_lines": ("kel.json.iter_lines", 10),
    "_json_dump_lines": ("kel.json.dump_lines", 4),
}


def _stub_path(module: str) -> str:
    """The stub of `module` in the installed package, or in the build tree's
    stubs beside the build-tree package."""
    relative = "json.pyi" if module == "kel.json" else "__init__.pyi"
    for folder in (PACKAGE, os.path.join(os.path.dirname(PACKAGE), "stubs", "kel")):
        if os.path.exists(os.path.join(folder, relative)):
            return os.path.join(folder, relative)
    raise AssertionError(f"no stub of {module} beside {PACKAGE}")


def _parse(path: str) -> ast.Module:
    with open(path, encoding="utf-8") as file:
        return ast.parse(file.read(), path)


def _functions(tree: ast.Module) -> dict[str, list[ast.FunctionDef]]:
    """The top-level definitions of each public function (several for an
    overloaded one)."""
    found: dict[str, list[ast.FunctionDef]] = {}
    for statement in tree.body:
        if isinstance(statement, ast.FunctionDef) and not statement.name.startswith("_"):
            found.setdefault(statement.name, []).append(statement)
    return found


def _stub_definitions(module: str) -> dict[str, list[ast.FunctionDef]]:
    """Each public function the stub of `module` declares, as the stub
    writes it, or as the module it re-exports it from does (then the
    runtime function must be that module's)."""
    tree = _parse(_stub_path(module))
    found = _functions(tree)
    for statement in tree.body:
        if not isinstance(statement, ast.ImportFrom) or statement.level != 1:
            continue
        source = os.path.join(PACKAGE, f"{statement.module}.py")
        if statement.module is None or not os.path.exists(source):
            continue  # a namespace module (kel.vm), not a file of functions
        defined = _functions(_parse(source))
        for alias in statement.names:
            if alias.name in defined:
                assert getattr(kel, alias.asname or alias.name) is getattr(
                    sys.modules[f"kel.{statement.module}"], alias.name)
                found[alias.asname or alias.name] = defined[alias.name]
    return found


def _runtime_functions(module: types.ModuleType) -> dict[str, Any]:
    public = getattr(module, "__all__", None) or [n for n in vars(module) if not n.startswith("_")]
    return {name: getattr(module, name) for name in public
            if callable(getattr(module, name)) and not isinstance(getattr(module, name), type)}


class _Unstated:
    """An overload's default `...`: whatever the function's default is."""

    def __repr__(self) -> str:
        return "..."


UNSTATED = _Unstated()


def _shown(parameters: list[tuple[str, Any, Any]]) -> str:
    return ", ".join(f"{name} {kind.name}" + ("" if default is inspect.Parameter.empty
                                               else f"={default!r}")
                     for name, kind, default in parameters)


def _parameters(function: ast.FunctionDef) -> list[tuple[str, Any, Any]]:
    """(name, kind, default) of each parameter, as inspect names them."""
    args = function.args
    positional = args.posonlyargs + args.args
    defaults: list[Any] = [inspect.Parameter.empty] * (len(positional) - len(args.defaults))
    defaults += args.defaults
    rows: list[tuple[str, Any, Any]] = []

    def value(node: Any) -> Any:
        if node is inspect.Parameter.empty or node is None:
            return inspect.Parameter.empty
        if isinstance(node, ast.Constant) and node.value is Ellipsis:
            return UNSTATED
        return ast.literal_eval(node)

    for index, arg in enumerate(positional):
        kind = (inspect.Parameter.POSITIONAL_ONLY if index < len(args.posonlyargs)
                else inspect.Parameter.POSITIONAL_OR_KEYWORD)
        rows.append((arg.arg, kind, value(defaults[index])))
    if args.vararg is not None:
        rows.append((args.vararg.arg, inspect.Parameter.VAR_POSITIONAL, inspect.Parameter.empty))
    for arg, default in zip(args.kwonlyargs, args.kw_defaults):
        rows.append((arg.arg, inspect.Parameter.KEYWORD_ONLY, value(default)))
    if args.kwarg is not None:
        rows.append((args.kwarg.arg, inspect.Parameter.VAR_KEYWORD, inspect.Parameter.empty))
    return rows


def _is_overload(function: ast.FunctionDef) -> bool:
    return any(ast.unparse(d).split(".")[-1] == "overload" for d in function.decorator_list)


@pytest.mark.parametrize("module", [kel, kel.json], ids=["kel", "kel.json"])
def test_runtime_signature_is_the_stubs(module: types.ModuleType) -> None:
    stubs = _stub_definitions(module.__name__)
    runtime = _runtime_functions(module)
    assert sorted(stubs) == sorted(runtime)
    problems = []
    for name, function in sorted(runtime.items()):
        if not inspect.isfunction(function):
            problems.append(f"{name}: {function!r} is not a Python function")
            continue
        actual = [(p.name, p.kind, p.default)
                  for p in inspect.signature(function).parameters.values()]
        definitions = [d for d in stubs[name] if not _is_overload(d)] or stubs[name]
        for definition in definitions:
            declared = _parameters(definition)
            if _is_overload(definition):
                # An overload may narrow a default away; what it states holds.
                same = len(declared) == len(actual) and all(
                    (n, k) == (m, j) and (d is inspect.Parameter.empty
                                          or d is UNSTATED and e is not inspect.Parameter.empty
                                          or d == e)
                    for (n, k, d), (m, j, e) in zip(declared, actual))
            else:
                same = declared == actual
            if not same:
                problems.append(f"{name}: the stub says ({_shown(declared)}), "
                                f"the function ({_shown(actual)})")
        try:
            typing.get_type_hints(function)
        except Exception as error:  # an annotation naming what is not there
            problems.append(f"{name}: its annotations do not evaluate: {error!r}")
    assert not problems, "\n".join(problems)


@pytest.mark.parametrize("private", sorted(IMPLEMENTATIONS))
def test_the_extension_takes_positional_arguments_only(private: str) -> None:
    public, count = IMPLEMENTATIONS[private]
    implementation = getattr(kel._kel, private)
    assert isinstance(implementation, types.BuiltinFunctionType)
    assert implementation.__doc__.startswith(f"Implementation of {public}")
    assert implementation.__text_signature__ is None
    with pytest.raises(TypeError, match="keyword"):
        implementation(*[None] * count, x=1)
    with pytest.raises(TypeError):
        implementation(*[None] * (count + 1))


def test_the_extension_has_no_public_function() -> None:
    public = [name for name, value in vars(kel._kel).items()
              if not name.startswith("_") and isinstance(value, types.BuiltinFunctionType)]
    assert public == []


# Called with any number of arguments of any kind, in a child: an error or
# an answer, never a crash.
_ANY_ARGUMENTS = r"""
import sys
import kel
for name in sys.argv[1:]:
    function = getattr(kel._kel, name)
    for filler in (None, 0, -1, 2**70, "", "\0", b"x", 1.5, [], {}, object(), kel.vm.ConfigSpec()):
        for count in range(9):
            try:
                function(*[filler] * count)
            except Exception:
                pass
print("done")
"""


def test_the_extension_checks_its_arguments() -> None:
    run = subprocess.run([sys.executable, "-c", _ANY_ARGUMENTS, *sorted(IMPLEMENTATIONS)],
                         capture_output=True, text=True, timeout=60)
    assert (run.returncode, run.stdout) == (0, "done\n"), run.stderr[-2000:]


def test_pickles_naming_the_public_box_of_the_extension_load() -> None:
    """Boxed values and arrays pickled when the extension's box was public."""
    made = pickle.loads(b"ckel._kel\nbox\n(Vshort\nI5\ntR.")
    assert (type(made), made.box_type, made) == (kel.BoxedInt, "short", 5)
    items = pickle.loads(b"ckel._kel\nbox\n(Vlong[]\n(lI1\naI2\natR.")
    assert isinstance(items, kel.pyrm.Array) and list(items) == [1, 2]
    assert pickle.loads(pickle.dumps(made)) == made
    assert list(pickle.loads(pickle.dumps(items))) == [1, 2]
    with pytest.raises(AttributeError):
        kel._kel.no_such_name
