"""Writes the type stubs (.pyi) of the package kel, for editors and type
checkers, by walking the type registry through the built module: one stub per
namespace module (kel/vm/__init__.pyi, kel/vm/device/__init__.pyi, ...), with
every class, its bases, its own fields as annotated attributes (in the
binding's own annotations, FieldInfo.annotation), a keyword-only __init__ and
its nested classes; enumeration classes with their members as the module has
them. The package's own classes and the runtime's (kel/__init__.pyi,
kel/json.pyi, kel/pyrm/__init__.pyi) come from the texts below; the package's
functions from their one definition in Python: kel/__init__.pyi re-exports
kel/_api.py's (a checker reads that module itself), kel/json.pyi copies
kel/json.py's signatures.

Usage: PYTHONPATH=<build>/python make_stubs.py OUT_DIR
(writes OUT_DIR/kel/..., replacing what an earlier run wrote there).
"""
from __future__ import annotations

import ast
import builtins
import enum
import importlib
import keyword
import os
import re
import shutil
import sys
import typing
from dataclasses import dataclass, field

import kel

MOREF = "pyrm.MoRef"

# Every stub imports these standard modules under names no field can hide;
# names in annotations are rewritten to them.
STANDARD = {"builtins": "_builtins", "typing": "_typing", "collections.abc": "_abc",
            "datetime": "_datetime", "enum": "_enum"}

# Dotted names in an annotation, and bare names (typing's or builtins).
DOTTED = re.compile(r"(?<![\w.])([A-Za-z_]\w*(?:\.[A-Za-z_]\w*)+)")
BARE = re.compile(r"(?<![\w.])([A-Za-z_]\w*)(?![\w.])")
STRINGS = re.compile(r"""("(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*')""")
# An array field's annotation (the live array it reads as).
ARRAY = re.compile(r"kel\.pyrm\.Array\[(.*)\]( \| None)?")

# The protocol every data class and every fault class has; written into the
# two roots (kel.pyrm.DynamicData, kel.pyrm.MethodFault).
PROTOCOL = """\
__hash__: _typing.ClassVar[None]  # type: ignore[assignment]
__match_args__: _typing.ClassVar[tuple[str, ...]]
def __eq__(self, other: object) -> bool: ...
def __copy__(self) -> _typing.Self: ...
def __deepcopy__(self, memo: dict[int, _typing.Any], /) -> _typing.Self: ...
def matches(self, template: kel.pyrm.DynamicData | kel.pyrm.MethodFault | str, *,
            stated_only: bool = ...) -> bool: ...
"""

# kel.pyrm.MoRef: a reference to a managed object (its type and identifier),
# which the registry describes without fields.
MOREF_BODY = """\
type: str
value: str
def __init__(self, *, type: str = ..., value: str = ...) -> None: ...
def __eq__(self, other: object) -> bool: ...
__hash__: _typing.ClassVar[None]  # type: ignore[assignment]
def __copy__(self) -> _typing.Self: ...
def __deepcopy__(self, memo: dict[int, _typing.Any], /) -> _typing.Self: ...
"""

INIT_DOC = '"""The object model of the Kel management API, from Python."""'
INIT_BODY = '''\
class Change(_typing.NamedTuple):
    kind: str
    path: str
    old: _typing.Any
    new: _typing.Any
    @property
    def old_path(self) -> str | None: ...

class PatchError(ValueError):
    operation: int | None
    op: str | None
    path: str | None
    message: str
    line: int | None
    column: int | None

class ChangeError(ValueError):
    path: str | None
    message: str

class PathError(ValueError):
    path: str
    failed_at: str
    message: str
'''

# kel.json's classes, which the extension makes; its functions are copied
# from json.py.
JSON_CLASSES = '''\
class DecodeError(ValueError):
    line: int
    column: int
    path: str
    message: str
    errors: list[tuple[int, int, str, str]]

class DecodeWarning(UserWarning):
    line: int
    column: int
    path: str
    message: str

class EncodeError(ValueError):
    path: str
'''

PYRM_DOC = '''"""The runtime's own types: the roots of the data and fault classes, the live
array, the registry's descriptions."""'''
PYRM_BODY = '''\
_T = _typing.TypeVar("_T")

class Array(_abc.MutableSequence[_T]):
    """A live, typed sequence over an array of an object."""
    @_typing.overload
    def __getitem__(self, index: int) -> _T: ...
    @_typing.overload
    def __getitem__(self, index: slice) -> list[_T]: ...
    @_typing.overload
    def __setitem__(self, index: int, value: _T) -> None: ...
    @_typing.overload
    def __setitem__(self, index: slice, value: _abc.Iterable[_T]) -> None: ...
    def __delitem__(self, index: int | slice) -> None: ...
    def __len__(self) -> int: ...
    def insert(self, index: int, value: _T) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    __hash__: _typing.ClassVar[None]  # type: ignore[assignment]

# An array field, for checkers only (the module's fields are its own
# descriptors): read, the live array; assigned, any iterable of the items,
# or None to unset it.
class _ArrayField(_typing.Generic[_T]):
    @_typing.overload
    def __get__(self, obj: None, owner: _typing.Any, /) -> _typing.Self: ...
    @_typing.overload
    def __get__(self, obj: object, owner: _typing.Any, /) -> Array[_T]: ...
    def __set__(self, obj: object, value: _abc.Iterable[_T] | None, /) -> None: ...

class FieldInfo:
    @property
    def name(self) -> str: ...
    @property
    def attr(self) -> str: ...
    @property
    def kind(self) -> str: ...
    @property
    def type(self) -> str | None: ...
    @property
    def optional(self) -> bool: ...
    @property
    def required(self) -> bool: ...
    @property
    def annotation(self) -> str: ...

class TypeInfo:
    @property
    def name(self) -> str: ...
    @property
    def kind(self) -> str: ...
    @property
    def module(self) -> str: ...
    @property
    def qualname(self) -> str: ...
    @property
    def cls(self) -> _builtins.type: ...
    @property
    def base(self) -> TypeInfo | None: ...
    @property
    def derived(self) -> tuple[TypeInfo, ...]: ...
    @property
    def all_derived(self) -> tuple[TypeInfo, ...]: ...
    @property
    def fields(self) -> tuple[FieldInfo, ...]: ...
    @property
    def all_fields(self) -> tuple[FieldInfo, ...]: ...
    @property
    def values(self) -> tuple[str, ...]: ...
    @property
    def native(self) -> bool: ...
    @property
    def methods(self) -> tuple[str, ...]: ...
'''


def indented(text: str, indent: str) -> list[str]:
    return [indent + line if line else line for line in text.rstrip("\n").split("\n")]


def signature(indent: str, params: list[str]) -> list[str]:
    """`def __init__(...) -> None: ...`, on one line when it is short, else
    one parameter per line."""
    line = f"{indent}def __init__({', '.join(params)}) -> None: ..."
    if len(line) <= 99:
        return [line]
    return ([f"{indent}def __init__("] + [f"{indent}    {p}," for p in params]
            + [f"{indent}) -> None: ..."])


@dataclass
class Node:
    """A class of a module's stub, with the classes nested in it."""
    name: str
    path: str  # the Python name in its module ("VirtualDevice.ConnectInfo")
    info: typing.Any = None  # kel.pyrm.TypeInfo; None for a name between
    children: dict[str, Node] = field(default_factory=dict)


@dataclass
class Module:
    name: str
    classes: dict[str, Node] = field(default_factory=dict)
    imports: set[str] = field(default_factory=set)  # kel's modules it names


class Writer:
    def __init__(self, infos: list[typing.Any]) -> None:
        self.modules: dict[str, Module] = {}
        # The native enumerations, whose fields take a member or its string.
        self.enums = {info.name: info for info in infos if info.kind == "enum" and info.native}
        for name in ("kel", "kel.pyrm"):
            self.module(name)
        for info in infos:
            parts = info.qualname.split(".")
            holder = self.module(info.module).classes
            for end, part in enumerate(parts, 1):
                node = holder.setdefault(part, Node(part, ".".join(parts[:end])))
                holder = node.children
            node.info = info

    def module(self, name: str) -> Module:
        if name not in self.modules:
            self.modules[name] = Module(name)
            parent = name.rpartition(".")[0]
            if parent:
                self.module(parent)
        return self.modules[name]

    # ---- annotations ----------------------------------------------------

    def qualify(self, annotation: str, module: Module, scope: set[str]) -> str:
        """`annotation` with every name it uses reachable from the stub:
        kel's modules imported, standard modules under their private names,
        a builtin hidden by a name of the class body (`scope`) through
        builtins. Strings (inside Literal[...]) are left as they are."""
        def dotted(match: re.Match[str]) -> str:
            name = match.group(1)
            if name.startswith("kel."):
                return self.reference(name, module, scope)
            for standard, alias in STANDARD.items():
                if name.startswith(standard + "."):
                    return alias + name[len(standard):]
            return name

        def bare(match: re.Match[str]) -> str:
            name = match.group(1)
            if name == "None" or keyword.iskeyword(name):
                return name
            if hasattr(builtins, name):
                return f"_builtins.{name}" if name in scope else name
            if hasattr(typing, name):
                return f"_typing.{name}"
            return name

        pieces = STRINGS.split(annotation)
        for index in range(0, len(pieces), 2):
            pieces[index] = BARE.sub(bare, DOTTED.sub(dotted, pieces[index]))
        return "".join(pieces)

    def reference(self, name: str, module: Module, scope: set[str]) -> str:
        """A class kel.… as the stub of `module` names it: by its name in the
        module when it is one of the module's own and the class body
        (`scope`) does not hide it (a checker follows those through a cycle
        of imports, where it may not follow kel.host.X.Y while it reads
        kel.host), else in full, its module imported."""
        prefix = module.name + "."
        if name.startswith(prefix):
            first = name[len(prefix):].split(".")[0]
            if first in module.classes and first not in scope:
                return name[len(prefix):]
        module.imports.add(self.module_of(name))
        return name

    def module_of(self, dotted: str) -> str:
        """The longest prefix of a name kel.… that is a module."""
        parts = dotted.split(".")
        for end in range(len(parts), 0, -1):
            name = ".".join(parts[:end])
            if name in self.modules:
                return name
        return "kel"

    def attribute(self, f: typing.Any, module: Module, scope: set[str]) -> str:
        """The type of field `f` as its class declares it: the annotation,
        except that an array field is the descriptor kel.pyrm._ArrayField of
        its items, which reads as the live array (kel.pyrm.Array) and takes
        any iterable of the items, as the module's field does."""
        annotation = f.annotation.strip()
        match = ARRAY.fullmatch(annotation)
        if match:
            annotation = f"kel.pyrm._ArrayField[{match.group(1)}]"
        return self.qualify(annotation, module, scope)

    def parameter(self, f: typing.Any, module: Module, scope: set[str]) -> str:
        """The type the keyword of field `f` takes in __init__: an array
        field takes any iterable of its items or None, as its attribute
        does, a native enumeration's member its value string too."""
        annotation = f.annotation.strip()
        match = ARRAY.fullmatch(annotation)
        if match:
            annotation = f"collections.abc.Iterable[{match.group(1)}] | None"
        declared = self.enums.get(f.type or "")
        if declared is not None:
            name = f"{declared.module}.{declared.qualname}"
            values = ", ".join(repr(value) for value in declared.values)
            annotation = re.sub(re.escape(name) + r"(?![\w.])",
                                f"{name} | typing.Literal[{values}]", annotation)
        return self.qualify(annotation, module, scope)

    # ---- classes --------------------------------------------------------

    def write_class(self, node: Node, module: Module, indent: str, out: list[str]) -> None:
        info = node.info
        cls = info.cls if info is not None else None
        if isinstance(cls, type) and issubclass(cls, enum.Enum):
            self.write_enum(node, cls, indent, out)
            return
        bases = self.bases(info, module, set(node.children)) if info is not None else []
        out.append(f"{indent}class {node.name}({', '.join(bases)}):" if bases
                   else f"{indent}class {node.name}:")
        inner = indent + "    "
        start = len(out)
        # Nested classes first: a checker resolving the class's own fields
        # (kel.host.SystemResourceSpec.ResourceSettings) within an import
        # cycle of modules finds them only when they come before.
        for child in self.ordered(node.children, f"{module.name}.{node.path}"):
            self.write_class(child, module, inner, out)
        if info is not None and info.name == MOREF:
            out.extend(indented(MOREF_BODY, inner))
        elif info is not None and info.kind in ("data", "fault"):
            scope = set(node.children) | {f.attr for f in info.fields}
            for f in info.fields:
                out.append(f"{inner}{f.attr}: {self.attribute(f, module, scope)}")
            # Every field of the class and its bases, once (the last wins).
            params = {f.attr: f"{f.attr}: {self.parameter(f, module, scope)} = ..."
                      for f in info.all_fields}
            me = "_self" if "self" in params else "self"  # a field may be named self
            out.extend(signature(inner, [me, "*"] + list(params.values()) if params else [me]))
            if self.is_root(info):
                module.imports.add("kel.pyrm")
                out.extend(indented(PROTOCOL, inner))
        else:
            self.write_constants(cls, inner, out)
        if len(out) == start:
            out.append(f"{inner}...")

    def ordered(self, classes: dict[str, Node], prefix: str) -> list[Node]:
        """`classes` (one module's or one class's nested ones, named under
        `prefix`) by name, except that a class comes after the ones it
        names (as base or in a field): a checker reading a cycle of modules
        may not resolve a name that comes later. Within a cycle of names,
        by name."""
        names = sorted(classes)
        uses: dict[str, set[str]] = {}
        for name in names:
            used = set()
            for reference in self.references(classes[name]):
                if reference.startswith(prefix + "."):
                    first = reference[len(prefix) + 1:].split(".")[0]
                    if first in classes and first != name:
                        used.add(first)
            uses[name] = used
        order: list[Node] = []
        state: dict[str, int] = {}  # 1: being placed, 2: placed

        def place(name: str) -> None:
            if state.get(name):
                return
            state[name] = 1
            for used in sorted(uses[name]):
                place(used)
            state[name] = 2
            order.append(classes[name])

        for name in names:
            place(name)
        return order

    def references(self, node: Node) -> set[str]:
        """The kel.… names a class and the classes nested in it use."""
        found: set[str] = set()
        info = node.info
        if info is not None:
            if info.base is not None:
                found.add(f"{info.base.module}.{info.base.qualname}")
            if info.kind in ("data", "fault"):
                for f in info.fields:
                    found.update(DOTTED.findall(f.annotation))
        for child in node.children.values():
            found |= self.references(child)
        return found

    @staticmethod
    def is_root(info: typing.Any) -> bool:
        """The root of the data classes, or of the fault classes (whose base
        in the registry is a data class)."""
        return info.base is None or (info.kind == "fault" and info.base.kind != "fault")

    def bases(self, info: typing.Any, module: Module, scope: set[str]) -> list[str]:
        base = info.base
        if info.kind == "fault" and (base is None or base.kind != "fault"):
            return ["_builtins.Exception"]
        if base is None:
            return []
        return [self.reference(f"{base.module}.{base.qualname}", module, scope)]

    @staticmethod
    def write_enum(node: Node, cls: type[enum.Enum], indent: str, out: list[str]) -> None:
        base = "_enum.StrEnum" if issubclass(cls, enum.StrEnum) else "_enum.Enum"
        out.append(f"{indent}class {node.name}({base}):")
        for member in cls:
            # A member may take the name of a str method (`replace`).
            hides = "  # type: ignore[assignment]" if hasattr(str, member.name) else ""
            out.append(f"{indent}    {member.name} = {member.value!r}{hides}")
        if not len(cls):
            out.append(f"{indent}    ...")

    @staticmethod
    def write_constants(cls: typing.Any, indent: str, out: list[str]) -> None:
        """The public constants of a class without fields (an interface's
        method names, a string enumeration's values), as the module has
        them."""
        if not isinstance(cls, type):
            return
        for name, value in sorted(vars(cls).items()):
            if name.startswith("_") or not isinstance(value, (str, int, float, bool, tuple)):
                continue
            if isinstance(value, tuple):
                if not all(isinstance(item, str) for item in value):
                    continue
                spelt = "tuple[str, ...]"
            else:
                spelt = type(value).__name__
            out.append(f"{indent}{name}: _typing.ClassVar[{spelt}]")

    # ---- modules --------------------------------------------------------

    def submodules(self, name: str) -> list[str]:
        prefix = name + "."
        return sorted(m[len(prefix):] for m in self.modules
                      if m.startswith(prefix) and "." not in m[len(prefix):])

    def render(self, module: Module) -> str:
        body: list[str] = []
        for node in self.ordered(module.classes, module.name):
            self.write_class(node, module, "", body)
            body.append("")
        if module.name == "kel":
            doc, head = INIT_DOC, [INIT_BODY] + self.boxed_classes()
            module.imports.add("kel.pyrm")
        elif module.name == "kel.pyrm":
            doc, head = PYRM_DOC, [PYRM_BODY]
        else:
            doc, head = f'"""The classes of the namespace {module.name}."""', []
        lines = [doc, ""]
        lines += [f"import {standard} as {alias}" for standard, alias in STANDARD.items()]
        lines += [f"import {name}" for name in sorted(module.imports)]
        # The namespaces below this one, as `import kel` makes them at run time.
        if module.name == "kel":
            lines.append("from . import json as json")
            # The package's functions, as kel/_api.py defines them.
            lines += [f"from ._api import {name} as {name}" for name in kel._api.__all__]
        lines += [f"from . import {child} as {child}" for child in self.submodules(module.name)]
        lines.append("")
        return "\n".join(lines + head + body).rstrip("\n") + "\n"

    @staticmethod
    def boxed_classes() -> list[str]:
        """kel.Boxed with its annotated attributes, and its subclasses
        (kel.BoxedInt(int, Boxed) ...), as the module has them."""
        boxed = kel.Boxed
        lines = ["", "class Boxed:"]
        for name, annotation in boxed.__annotations__.items():
            spelt = annotation.__name__ if isinstance(annotation, type) else str(annotation)
            lines.append(f"    {name}: {spelt}")
        lines.append("")
        for name in sorted(dir(kel)):
            cls = getattr(kel, name)
            if isinstance(cls, type) and cls is not boxed and issubclass(cls, boxed):
                bases = ", ".join("Boxed" if b is boxed else b.__name__
                                  if b.__module__ == "builtins" else
                                  f"{STANDARD[b.__module__]}.{b.__qualname__}"
                                  for b in cls.__bases__)
                lines.append(f"class {name}({bases}): ...")
        return lines

    def write(self, out_dir: str) -> None:
        shutil.rmtree(os.path.join(out_dir, "kel"), ignore_errors=True)
        for name, module in sorted(self.modules.items()):
            text = self.render(module)
            path = os.path.join(out_dir, *name.split("."), "__init__.pyi")
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as file:
                file.write(text)
        with open(os.path.join(out_dir, "kel", "json.pyi"), "w", encoding="utf-8") as file:
            file.write(source_stub(kel.json.__file__, JSON_CLASSES))


def is_overload(function: ast.FunctionDef) -> bool:
    return any(isinstance(d, (ast.Name, ast.Attribute))
               and (d.id if isinstance(d, ast.Name) else d.attr) == "overload"
               for d in function.decorator_list)


def source_stub(path: str, classes: str) -> str:
    """The stub of a module of the package written in Python (kel/json.py):
    its docstring, imports, __all__ and type variables, `classes` (the ones
    the extension makes for it), then its public functions as the source
    defines them, bodies left out (an overloaded one by its overloads)."""
    with open(path, encoding="utf-8") as file:
        tree = ast.parse(file.read(), path)
    overloaded = {f.name for f in tree.body if isinstance(f, ast.FunctionDef) and is_overload(f)}
    head: list[str] = []
    if ast.get_docstring(tree) is not None:
        head += [ast.unparse(ast.Module(body=tree.body[:1], type_ignores=[])), ""]
    names: list[str] = []
    functions: list[str] = []
    for statement in tree.body:
        if isinstance(statement, ast.Import) or (
                isinstance(statement, ast.ImportFrom) and statement.level == 0
                and statement.module != "__future__"):
            head.append(ast.unparse(statement))
        elif (isinstance(statement, ast.Assign) and len(statement.targets) == 1
              and isinstance(statement.targets[0], ast.Name)
              and (statement.targets[0].id == "__all__"
                   or isinstance(statement.value, ast.Call)
                   and ast.unparse(statement.value.func).split(".")[-1] == "TypeVar")):
            names.append(ast.unparse(statement))
        elif isinstance(statement, ast.FunctionDef) and not statement.name.startswith("_"):
            if statement.name in overloaded and not is_overload(statement):
                continue  # the implementation, which a stub leaves out
            docstring = ast.get_docstring(statement, clean=False)
            body: ast.stmt = ast.Expr(ast.Constant(docstring if docstring is not None else ...))
            statement.body = [body]
            functions += [ast.unparse(statement), ""]
    return "\n".join(head + [""] + names + ["", classes] + functions).rstrip("\n") + "\n"


def stub_names(path: str) -> set[str]:
    """The names a stub defines at its top level."""
    with open(path, encoding="utf-8") as file:
        tree = ast.parse(file.read(), path)
    names: set[str] = set()
    for statement in tree.body:
        if isinstance(statement, (ast.ClassDef, ast.FunctionDef)):
            names.add(statement.name)
        elif isinstance(statement, ast.AnnAssign) and isinstance(statement.target, ast.Name):
            names.add(statement.target.id)
        elif isinstance(statement, ast.Assign):
            names.update(t.id for t in statement.targets if isinstance(t, ast.Name))
        elif isinstance(statement, ast.ImportFrom):
            names.update(alias.asname for alias in statement.names if alias.asname)
    return names


def mismatches(out_dir: str, modules: list[str]) -> tuple[list[str], list[str]]:
    """Where the stubs and the modules disagree on the public names: names
    of a module without a stub (a function added to the package and not to
    the texts above: a checker would refuse code that runs), and stubs of
    names a module does not have."""
    missing: list[str] = []
    extra: list[str] = []
    for name in modules + ["kel.json"]:
        module = importlib.import_module(name)
        public = getattr(module, "__all__", None)
        runtime = {n for n in (public if public is not None else dir(module))
                   if not n.startswith("_")}
        stub = os.path.join(out_dir, *name.split("."))
        stub = stub + ".pyi" if name == "kel.json" else os.path.join(stub, "__init__.pyi")
        defined = {n for n in stub_names(stub) if not n.startswith("_")}
        missing += [f"{name}.{n}: not in {stub}" for n in sorted(runtime - defined)]
        extra += [f"{name}.{n}: in {stub}, not in the module" for n in sorted(defined - runtime)]
    return missing, extra


def main(out_dir: str) -> int:
    infos = [info for info in kel.types() if info.kind in ("data", "fault", "enum", "interface")]
    writer = Writer(infos)
    writer.write(out_dir)
    missing, extra = mismatches(out_dir, sorted(writer.modules))
    for line in missing:
        print(f"make_stubs.py: error: {line}", file=sys.stderr)
    for line in extra:
        print(f"make_stubs.py: warning: {line}", file=sys.stderr)
    if missing:
        return 1
    print(f"stubs of {len(infos)} types in {len(writer.modules)} modules: {out_dir}/kel")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
