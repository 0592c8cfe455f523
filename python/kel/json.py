"""JSON for every value of the object model, through the C++ codec.

    text = kel.json.dumps(spec, indent=2)
    again = kel.json.loads(text)                  # typed by "_type"
    spec = kel.json.loads(text, kel.vm.ConfigSpec)  # checked to be one

    with open("spec.json", "w") as f:            # files, text or binary
        kel.json.dump(spec, f, indent=2)
    with open("spec.json", "rb") as f:
        spec = kel.json.load(f, kel.vm.ConfigSpec)

Documents name their type with "_type"; every value round-trips exactly
(a NaN reads back as the one quiet NaN). Decoding is strict by default: an
unknown field, or a required value field left out, is a DecodeError.
Lenient decoding (strict=False) skips unknown fields and keeps the default
of missing ones, each reported as a DecodeWarning. Encoding, and decoding
a text above a few kilobytes, release the GIL.
"""

from __future__ import annotations

import builtins
import io
from typing import IO, Any, TypeVar, overload

import kel.pyrm  # made by the package before this module

from ._kel import _DecodeError, _DecodeWarning, _EncodeError, _json_dumps, _json_loads

__all__ = ["DecodeError", "DecodeWarning", "EncodeError", "dump", "dumps", "load", "loads"]

DecodeError = _DecodeError
EncodeError = _EncodeError
DecodeWarning = _DecodeWarning

# The class a document is read as: a data class or a fault class.
_T = TypeVar("_T", bound="kel.pyrm.DynamicData | kel.pyrm.MethodFault")


def dumps(obj: object, indent: int | None = None, *, max_depth: int = 1000) -> str:
    """`obj` as JSON text: compact, or with indent=2 a line per field and item.

    A graph nested deeper than `max_depth`, or a string that is not valid
    UTF-8, is an EncodeError.
    """
    text: str = _json_dumps(obj, indent, max_depth)
    return text


@overload
def loads(
    text: str | bytes,
    type: builtins.type[_T],
    *,
    strict: bool = ...,
    template: bool = ...,
    max_depth: int = ...,
    max_bytes: int = ...,
    max_errors: int = ...,
) -> _T: ...


@overload
def loads(
    text: str | bytes,
    type: str | None = ...,
    *,
    strict: bool = ...,
    template: bool = ...,
    max_depth: int = ...,
    max_bytes: int = ...,
    max_errors: int = ...,
) -> Any: ...


def loads(
    text: str | bytes,
    type: builtins.type[Any] | str | None = None,
    *,
    strict: bool = True,
    template: bool = False,
    max_depth: int = 1000,
    max_bytes: int = 0,
    max_errors: int = 1,
) -> Any:
    """A new value read from `text` (None for the document null).

    `type` (a class or a schema name) is the type the root must have (or
    derive from); the root may then leave out "_type". strict=False skips
    unknown fields and keeps the default of required fields left out, with
    a DecodeWarning for each. template=True reads a template, which may
    leave out required fields (a warning names each); it also leaves a value
    that does not fit its place (a wrong kind, an unknown "_type") unset,
    with a warning. Nesting deeper than `max_depth`, or a text longer than
    `max_bytes` (0: no limit), is a DecodeError. max_errors=N (0: no limit)
    goes on past a value that fails and reports up to N errors in one
    DecodeError, whose `errors` lists each as (line, column, path, message);
    malformed JSON still stops at once. The warnings found before an error
    are given before it is raised.
    """
    return _json_loads(text, type, strict, template, max_depth, max_bytes, max_errors)


def dump(obj: object, fp: IO[str] | IO[bytes], indent: int | None = None, *,
         max_depth: int = 1000) -> None:
    """Writes dumps(obj, indent, max_depth=max_depth) to the file `fp`.

    A binary file (io.RawIOBase, io.BufferedIOBase, or one whose mode
    has "b") is given the UTF-8 bytes, any other file-like object the
    str. Nothing is written when the value cannot be encoded.
    """
    text: str = _json_dumps(obj, indent, max_depth)
    if _is_binary(fp):
        fp.write(text.encode("utf-8"))  # type: ignore[arg-type]
    else:
        fp.write(text)  # type: ignore[arg-type]


def _is_binary(fp: object) -> bool:
    """Whether `fp` takes bytes: a binary stream of io, or a file-like
    object opened with a mode that says so ("wb")."""
    if isinstance(fp, (io.RawIOBase, io.BufferedIOBase)):
        return True
    mode = getattr(fp, "mode", None)
    return not isinstance(fp, io.TextIOBase) and isinstance(mode, str) and "b" in mode


@overload
def load(
    fp: IO[str] | IO[bytes],
    type: builtins.type[_T],
    *,
    strict: bool = ...,
    template: bool = ...,
    max_depth: int = ...,
    max_bytes: int = ...,
    max_errors: int = ...,
) -> _T: ...


@overload
def load(
    fp: IO[str] | IO[bytes],
    type: str | None = ...,
    *,
    strict: bool = ...,
    template: bool = ...,
    max_depth: int = ...,
    max_bytes: int = ...,
    max_errors: int = ...,
) -> Any: ...


def load(
    fp: IO[str] | IO[bytes],
    type: builtins.type[Any] | str | None = None,
    *,
    strict: bool = True,
    template: bool = False,
    max_depth: int = 1000,
    max_bytes: int = 0,
    max_errors: int = 1,
) -> Any:
    """loads(fp.read(), ...): a new value read from the file `fp`, text or
    binary, with the options of loads. max_bytes limits what is read: a
    longer file is a DecodeError, found by reading one byte past it.
    """
    text = fp.read() if max_bytes == 0 else fp.read(max_bytes + 1)
    return _json_loads(text, type, strict, template, max_depth, max_bytes, max_errors)
