"""JSON for every value of the object model, through the C++ codec.

    text = kel.json.dumps(spec, indent=2)
    again = kel.json.loads(text)                  # typed by "_type"
    spec = kel.json.loads(text, kel.vm.ConfigSpec)  # checked to be one

    with open("spec.json", "w") as f:            # files, text or binary
        kel.json.dump(spec, f, indent=2)
    with open("spec.json", "rb") as f:
        spec = kel.json.load(f, kel.vm.ConfigSpec)

    with open("events.jsonl", "w") as f:         # JSON Lines: one document a line
        kel.json.dump_lines(events, f)
    for event in kel.json.iter_lines("events.jsonl", threads=2):
        print(event.key)

Documents name their type with "_type"; every value round-trips exactly
(a NaN reads back as the one quiet NaN). Decoding is strict by default: an
unknown field, or a required value field left out, is a DecodeError.
Lenient decoding (strict=False) skips unknown fields and keeps the default
of missing ones, each reported as a DecodeWarning. Encoding, and decoding
a text above a few kilobytes, release the GIL; a stream's documents are
read and decoded a block at a time without it.
"""

from __future__ import annotations

import builtins
import io
import os
from collections.abc import Callable, Generator, Iterable
from typing import IO, Any, TypeVar, overload

import kel.pyrm  # made by the package before this module

from ._kel import (
    _DecodeError,
    _DecodeWarning,
    _EncodeError,
    _json_dump_lines,
    _json_dumps,
    _json_lines,
    _json_loads,
)

__all__ = ["DecodeError", "DecodeWarning", "EncodeError", "dump", "dump_lines", "dumps",
           "iter_lines", "load", "loads"]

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


@overload
def iter_lines(
    source: str | os.PathLike[str] | IO[str] | IO[bytes],
    type: builtins.type[_T],
    *,
    strict: bool = ...,
    template: bool = ...,
    threads: int = ...,
    on_error: Callable[[DecodeError], object] | None = ...,
    max_depth: int = ...,
    max_bytes: int = ...,
    max_errors: int = ...,
    concatenated: bool = ...,
) -> Generator[_T, None, None]: ...


@overload
def iter_lines(
    source: str | os.PathLike[str] | IO[str] | IO[bytes],
    type: str | None = ...,
    *,
    strict: bool = ...,
    template: bool = ...,
    threads: int = ...,
    on_error: Callable[[DecodeError], object] | None = ...,
    max_depth: int = ...,
    max_bytes: int = ...,
    max_errors: int = ...,
    concatenated: bool = ...,
) -> Generator[Any, None, None]: ...


def iter_lines(
    source: str | os.PathLike[str] | IO[str] | IO[bytes],
    type: builtins.type[Any] | str | None = None,
    *,
    strict: bool = True,
    template: bool = False,
    threads: int = 1,
    on_error: Callable[[DecodeError], object] | None = None,
    max_depth: int = 1000,
    max_bytes: int = 67108864,
    max_errors: int = 1,
    concatenated: bool = False,
) -> Generator[Any, None, None]:
    """The documents of a JSON Lines stream, one value per line, in order.

        for event in kel.json.iter_lines("events.jsonl"):
            ...
        bad = []
        for event in kel.json.iter_lines(f, kel.event.Event, on_error=bad.append):
            ...                                # bad: the DecodeErrors met

    `source` is a path (str or os.PathLike, opened at once and read by
    the reader without the GIL) or a file object open for bytes or text
    (read a block at a time through its read1() when it has one, as io's
    binary files do, so that a pipe's documents come as they are written,
    else its read()). Blank lines, a CR before the newline and a last line
    without one are fine. concatenated=True reads documents separated by
    any whitespace instead: several on a line, or one over many lines
    (pretty-printed).

    Each document is read as loads reads it, with the options of loads
    (type, strict, template, max_depth, max_errors; max_bytes bounds one
    document, 64 MiB by default: a larger one is a DecodeError, and is
    skipped without being held); the line and column of its
    errors and warnings are the stream's. The document null gives None.

    A document that fails raises its DecodeError after the documents
    before it, and the stream ends there. Given on_error, a function, each
    document that fails is passed to it as its DecodeError instead, and
    the documents after it still come; what the function raises ends the
    stream and reaches the caller.

    threads=N decodes on N threads (0: one per core; at most 256), giving the
    documents in order; memory stays bounded by a few batches of documents
    per thread and a block of input. The generator's close() (a `for` loop
    left by break or an exception, the generator dropped) joins the threads
    and closes the file it opened; a file object given stays open.
    """
    reader = _json_lines(source, type, strict, template, threads, on_error, max_depth,
                         max_bytes, max_errors, concatenated)
    return _documents(reader)


def _documents(reader: Any) -> Generator[Any, None, None]:
    """What `reader` gives, closing it when the generator is closed."""
    try:
        yield from reader
    finally:
        reader.close()


def dump_lines(objects: Iterable[object], fp: IO[str] | IO[bytes], *,
               max_depth: int = 1000) -> None:
    """Writes each of `objects` to the file `fp` as compact JSON, one per
    line (None as null), as iter_lines reads them back.

    `fp` takes bytes or str as for dump; lines are written a block at a
    time. An object that cannot be written (an EncodeError, a plain value
    that is not one of the object model's) stops it: the lines of the
    objects before it are written, its own is not.
    """
    _json_dump_lines(objects, fp.write, _is_binary(fp), max_depth)
