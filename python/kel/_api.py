"""The package's functions: kel.diff, kel.make_patch, kel.apply_patch,
kel.resolve, kel.size, kel.types, kel.get_type, kel.box, kel.to_dict and
kel.from_dict.

Each is written here once, with its signature, types and documentation
(the stubs re-export these definitions), and calls the extension's
positional function of the same name with a leading underscore, which
checks its arguments again and does the work.
"""
from __future__ import annotations

import builtins as _builtins
import sys as _sys
import typing as _typing
from collections import abc as _abc

import kel  # the package being made, its namespaces made (for the annotations)
import kel.pyrm

__all__ = ["apply_patch", "box", "diff", "from_dict", "get_type", "make_patch", "resolve",
           "size", "to_dict", "types"]

# The extension, which the package has imported: its functions take their
# arguments by position and answer untyped values, typed here.
_kel: _typing.Any = _sys.modules["kel._kel"]

# Key rules of diff and make_patch: {schema type name, class or path pattern: key field}.
_Keys: _typing.TypeAlias = (_abc.Mapping[str, str] | _abc.Mapping[type, str]
                           | _abc.Mapping[str | type, str])
# What from_dict reads when given a class: an object of it.
_Read = _typing.TypeVar("_Read", bound="kel.pyrm.DynamicData | kel.pyrm.MethodFault")
# The root of a patch: an object of a data class or of a fault class.
_Root = _typing.TypeVar("_Root", bound="kel.pyrm.DynamicData | kel.pyrm.MethodFault")


def diff(a: _typing.Any, b: _typing.Any, *, keys: _Keys | None = None,
         ignore: _abc.Iterable[str] = (), tolerance: float | None = None) -> list[kel.Change]:
    """The changes from `a` to `b`, as a list of kel.Change.

    Each is (kind, path, old, new), with old_path where the place in `a`
    is another, as for a moved item, in the order the C++ change report
    finds them; print(change) prints the line `kel diff` prints. kind is
    "added", "removed", "modified", "typeChanged" or "moved". Arrays are
    compared by position unless `keys` pairs their items: {schema type name
    or class: key field, or path pattern: key field}. `ignore`: path
    patterns (".hardware.**.key") not compared. `tolerance`: floating-point
    values closer than this are equal. A NaN equals a NaN here (unlike ==).
    """
    changes: list[kel.Change] = _kel._diff(a, b, keys, ignore, tolerance)
    return changes


def make_patch(a: _typing.Any, b: _typing.Any, *, keys: _Keys | None = None,
               ignore: _abc.Iterable[str] = (),
               tolerance: float | None = None) -> list[dict[str, _typing.Any]]:
    """The RFC 6902 JSON Patch turning `a` into `b`.

    A list of operations as plain JSON values (dicts, lists, str, int,
    float; a negative zero double is the float -0.0). `keys`, `ignore` and `tolerance` as for kel.diff: what they
    hide is left out of the patch (`kel diff --format patch`).
    """
    patch: list[dict[str, _typing.Any]] = _kel._make_patch(a, b, keys, ignore, tolerance)
    return patch


def apply_patch(root: _Root,
                patch: str | bytes | _abc.Sequence[_abc.Mapping[str, _typing.Any]]) -> _Root:
    """Applies a JSON Patch (text, or a list of operations) to `root` in place.

    All or nothing: kel.PatchError and nothing changed. Returns the root:
    `root` itself, or a new object when the patch replaces the root by one
    of another class.
    """
    patched: _Root = _kel._apply_patch(root, patch)
    return patched


def resolve(obj: _typing.Any, path: str) -> _typing.Any:
    """The value at a property path or a JSON Pointer.

    A property path (".hardware.device[0].key"; "." or "" for `obj`) or a
    JSON Pointer into its JSON form ("/hardware/device/0/key"), as `kel get`
    reads them: objects and arrays shared with `obj`, plain values as
    Python values; None where nothing is (an unset optional, a null, past
    the end of an array). kel.PathError when the path or pointer is
    malformed or does not fit.
    """
    return _kel._resolve(obj, path)


def size(obj: _typing.Any, /) -> int:
    """The bytes the value holds with everything it owns.

    As asked of the allocator (the object model's _GetSize, as `kel size`
    counts).
    """
    count: int = _kel._size(obj)
    return count


def types(pattern: str = "*",
          kind: _typing.Literal["data", "fault", "interface", "enum"] | None = None, *,
          ignore_case: bool = False) -> list[kel.pyrm.TypeInfo]:
    """The types whose schema or C++ name matches the glob `pattern`.

    A schema name ("kel.vm.*Spec") or C++ name ("Kel::Vm::*"), sorted by
    schema name, as kel.pyrm.TypeInfo: * any run of characters, dots and
    colons included, ? one character, [a-z] one of a set ([!a-z] one
    outside it), \\ makes the next character plain. `kind` keeps one kind:
    "data", "fault", "interface" or "enum"; `ignore_case` matches letters
    of either case. As `kel types PATTERN`.
    """
    found: list[kel.pyrm.TypeInfo] = _kel._types(pattern, kind, ignore_case)
    return found


def get_type(name_or_class: str | type, /) -> kel.pyrm.TypeInfo:
    """The kel.pyrm.TypeInfo of a type, by name or class.

    Named by its schema name ("kel.vm.ConfigSpec"), its C++ name
    ("Kel::Vm::ConfigSpec"), a short name only one type has ("VirtualDisk"),
    any of them ignoring case when only one type fits, or a class of the
    package. KeyError otherwise: a short name several types have lists them
    all, an unknown one names the closest types.
    """
    info: kel.pyrm.TypeInfo = _kel._get_type(name_or_class)
    return info


def box(type_name: str, value: _typing.Any) -> kel.Boxed | kel.pyrm.Array[_typing.Any]:
    """`value` boxed as `type_name` ("short", "TypeName", ...).

    Checked as a field of that type would check it, in the form an `any`
    field reads it back (kel.BoxedInt, ...). An array type ("int[]",
    "kel.vm.device.VirtualDevice[]") makes a new array of the items of an
    iterable, a live sequence that an `any` field can hold.
    """
    boxed: kel.Boxed | kel.pyrm.Array[_typing.Any] = _kel._box(type_name, value)
    return boxed


def to_dict(obj: _typing.Any, *, max_depth: int = 1000) -> _typing.Any:
    """`obj` as the plain Python values of its JSON.

    What json.loads(kel.json.dumps(obj)) gives, made without the text.
    Objects are dicts with the same keys ("_type" where the JSON has it,
    then the fields set, by their schema names), arrays lists, integers
    ints, a double a float (a float field the float its shortest text reads
    as: 0.1), NaN and the infinities the strings "NaN", "Infinity",
    "-Infinity", date-times and binary their JSON strings, enumeration
    values their names; None for None. A graph nested deeper than
    `max_depth`, or a string that is not valid UTF-8, is a
    kel.json.EncodeError.
    """
    return _kel._to_dict(obj, max_depth)


@_typing.overload
def from_dict(data: _typing.Any, type: _builtins.type[_Read], *, strict: bool = ...,
              template: bool = ..., max_depth: int = ..., max_errors: int = ...) -> _Read: ...


@_typing.overload
def from_dict(data: _typing.Any, type: str | None = ..., *, strict: bool = ...,
              template: bool = ..., max_depth: int = ..., max_errors: int = ...) -> _typing.Any: ...


def from_dict(data: _typing.Any, type: _builtins.type[_typing.Any] | str | None = None, *,
              strict: bool = True, template: bool = False, max_depth: int = 1000,
              max_errors: int = 1) -> _typing.Any:
    """A new value read from the plain Python values of its JSON (the inverse of to_dict).

    What kel.json.loads(json.dumps(data), type, ...) gives, read by the
    codec's own rules without the text, with the same DecodeError (its
    errors' messages and paths) and DecodeWarnings, whose line and column
    are None (a tree has none). `data` is a dict with str keys, a list, str,
    int, float, bool or None, nested; subclasses of these are read as their
    base types (no method of theirs is called); anything else, a NaN or
    infinite float (write the string "NaN", "Infinity" or "-Infinity"), a
    key that is not a str or a str with a lone surrogate is a DecodeError at
    its path. Nesting deeper than `max_depth` (a list that holds itself
    included) is a DecodeError. The options are those of kel.json.loads.
    """
    return _kel._from_dict(data, type, strict, template, max_depth, max_errors)


# Found where users find them: in help(kel), and by pickle as kel.<name>.
for _name in __all__:
    globals()[_name].__module__ = __package__
