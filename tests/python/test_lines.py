"""kel.json.iter_lines and kel.json.dump_lines: streams of documents, one
per line (or concatenated), from paths and file objects of any behaviour.

The reference for every document is kel.json.loads of its own text: a
stream gives, line for line, what loads gives (the same values, the same
error messages and paths), with the stream's line numbers. Cases that could
crash the interpreter (a read method that calls back into the stream, daemon
threads at exit, the seeded random runs over odd block boundaries) run in a
child process, so that one crash does not hide the others.
"""
from __future__ import annotations

import datetime
import gc
import io
import os
import pathlib
import random
import re
import subprocess
import sys
import textwrap
import warnings
from typing import Any, Callable, Iterator

import pytest

import _kel_testing
import kel

UTC = datetime.timezone.utc


def mixed_objects() -> list[Any]:
    """Objects of several classes and namespaces, a fault among them, with
    text beyond ASCII."""
    return [
        kel.event.VmPoweredOnEvent(key=1, chainId=1, userName="root",
                                   createdTime=datetime.datetime(2024, 5, 1, tzinfo=UTC)),
        kel.vm.ConfigSpec(name="web-01", memoryMB=4096, numCPUs=2,
                          extraConfig=[kel.option.OptionValue(key="note", value="é€𝄞")]),
        kel.vm.device.VirtualDisk(key=2000, capacityInKB=16 * 1024 * 1024),
        kel.fault.FileNotFound(file="/vmfs/a.vmdk", msg="gone"),
        kel.option.OptionValue(key="n", value=kel.box("short", 5)),
        kel.event.UserLoginSessionEvent(key=2, chainId=2, userName="KEL\\admin",
                                        createdTime=datetime.datetime(2024, 5, 1, tzinfo=UTC)),
    ]


def texts(objects: list[Any]) -> list[str]:
    return [kel.json.dumps(o) for o in objects]


class Chunks:
    """A file object whose read() gives `data` in the sizes `sizes` names
    (cycled; the last chunk is what is left), as bytes or str, or as what
    `shape` makes of each chunk; it counts its calls."""

    def __init__(self, data: bytes | str, sizes: list[int],
                 shape: Callable[[Any, int], Any] | None = None) -> None:
        self.data, self.sizes, self.shape, self.at, self.calls = data, sizes, shape, 0, 0

    def read(self, size: int = -1) -> Any:
        assert size > 0
        n = self.sizes[self.calls % len(self.sizes)]
        chunk = self.data[self.at:self.at + n]
        self.at += len(chunk)
        self.calls += 1
        return self.shape(chunk, self.calls) if self.shape is not None else chunk


def read_all(source: Any, type: Any = None, **options: Any) -> list[Any]:
    return list(kel.json.iter_lines(source, type, **options))


def os_threads() -> int:
    return len(os.listdir("/proc/self/task"))


def open_files() -> int:
    return len(os.listdir("/proc/self/fd"))


def run_child(code: str, env: dict[str, str] | None = None) -> subprocess.CompletedProcess[str]:
    return subprocess.run(
        [sys.executable, "-X", "faulthandler", "-c", textwrap.dedent(code)],
        env={**os.environ, **(env or {})}, capture_output=True, text=True, timeout=120)


def assert_child_prints(code: str, expected: str, env: dict[str, str] | None = None) -> None:
    run = run_child(code, env)
    assert run.returncode == 0, f"exit {run.returncode}\n{run.stderr[-3000:]}"
    assert run.stdout.split() == expected.split(), run.stderr[-3000:]


# ---- Round trips -------------------------------------------------------------


@pytest.mark.parametrize("threads", [1, 2, 0])
def test_mixed_types_round_trip_through_every_kind_of_source(
        tmp_path: pathlib.Path, threads: int) -> None:
    objects = mixed_objects() + [None]
    path = tmp_path / "stream.jsonl"
    with open(path, "wb") as f:
        kel.json.dump_lines(objects, f)
    text = path.read_text(encoding="utf-8")
    assert text.splitlines() == texts(objects[:-1]) + ["null"] and text.endswith("\n")
    with open(tmp_path / "text.jsonl", "w", encoding="utf-8") as f:
        kel.json.dump_lines(objects, f)
    assert (tmp_path / "text.jsonl").read_text(encoding="utf-8") == text

    sources: dict[str, Callable[[], Any]] = {
        "str path": lambda: str(path),
        "pathlib": lambda: path,
        "binary file": lambda: open(path, "rb"),
        "text file": lambda: open(path, encoding="utf-8"),
        "unbuffered": lambda: open(path, "rb", buffering=0),
        "BytesIO": lambda: io.BytesIO(text.encode()),
        "StringIO": lambda: io.StringIO(text),
    }
    for name, make in sources.items():
        source = make()
        got = read_all(source, threads=threads)
        assert got == objects, name
        assert [type(g) for g in got] == [type(o) for o in objects], name
        if hasattr(source, "close"):
            assert not source.closed, f"{name}: a file given is left open"
            source.close()


def test_the_type_is_checked_and_named_as_loads_takes_it() -> None:
    disk, spec = kel.vm.device.VirtualDisk(key=1), kel.vm.ConfigSpec(name="a")
    stream = "\n".join(texts([disk, disk])) + "\n"
    for type_ in (kel.vm.device.VirtualDevice, "kel.vm.device.VirtualDevice", "VirtualDisk"):
        assert read_all(io.StringIO(stream), type_) == [disk, disk]
    # The root may leave out "_type" when the type is given.
    assert read_all(io.StringIO('{"name": "a"}\n'), kel.vm.ConfigSpec) == [spec]
    with pytest.raises(kel.json.DecodeError) as caught:
        read_all(io.StringIO(stream), kel.vm.ConfigSpec)
    with pytest.raises(kel.json.DecodeError) as reference:
        kel.json.loads(texts([disk])[0], kel.vm.ConfigSpec)
    assert (caught.value.line, caught.value.message, caught.value.path) == (
        1, reference.value.message, reference.value.path)
    with pytest.raises(KeyError):
        kel.json.iter_lines(io.StringIO(stream), "kel.vm.NoSuchType")


# ---- Layouts of the text ------------------------------------------------------

A, B, C = texts([kel.vm.device.VirtualDisk(key=k) for k in (1, 2, 3)])

# (name, text, documents as their texts)
LAYOUTS = [
    ("plain", f"{A}\n{B}\n{C}\n", [A, B, C]),
    ("no last newline", f"{A}\n{B}\n{C}", [A, B, C]),
    ("CRLF", f"{A}\r\n{B}\r\n{C}\r\n", [A, B, C]),
    ("CRLF, no last newline", f"{A}\r\n{B}\r\n{C}", [A, B, C]),
    ("blank lines", f"\n\n{A}\n\n \t\n{B}\n\r\n\n{C}\n\n", [A, B, C]),
    ("spaces around", f"  {A}\t\n {B} \r\n{C}", [A, B, C]),
    ("empty", "", []),
    ("blank only", "\n \n\r\n\t\n", []),
    ("one without newline", A, [A]),
    ("null", f"null\n{A}\nnull", ["null", A, "null"]),
]


def _sources(text: str, tmp_path: pathlib.Path) -> dict[str, Callable[[], Any]]:
    data = text.encode()
    path = tmp_path / "layout.jsonl"
    path.write_bytes(data)
    return {
        "path": lambda: path,
        "bytes by 1": lambda: Chunks(data, [1]),
        "bytes by 5": lambda: Chunks(data, [5]),
        "str by 3": lambda: Chunks(text, [3]),
        "whole": lambda: Chunks(data, [len(data) + 10]),
        "BytesIO": lambda: io.BytesIO(data),
    }


@pytest.mark.parametrize("name,text,documents", LAYOUTS, ids=[c[0] for c in LAYOUTS])
def test_layouts(tmp_path: pathlib.Path, name: str, text: str, documents: list[str]) -> None:
    expected = [kel.json.loads(d) for d in documents]
    for source_name, make in _sources(text, tmp_path).items():
        for threads in (1, 3):
            assert read_all(make(), threads=threads) == expected, (source_name, threads)


def test_a_document_spanning_many_blocks(tmp_path: pathlib.Path) -> None:
    """A line longer than the reader's block (1 MiB) between short ones,
    from a path and from a file object giving small and odd chunks."""
    big = kel.vm.ConfigSpec(name="big", extraConfig=[
        kel.option.OptionValue(key=f"key-{i:06}", value="x" * 20) for i in range(40000)])
    objects = [kel.vm.device.VirtualDisk(key=1), big, kel.vm.device.VirtualDisk(key=2)]
    data = "".join(t + "\n" for t in texts(objects)).encode()
    assert len(data) > 1.5 * (1 << 20)
    path = tmp_path / "big.jsonl"
    path.write_bytes(data)
    assert read_all(path) == objects
    assert read_all(path, threads=2) == objects
    assert read_all(Chunks(data, [7, 65536, 1, 300000])) == objects
    # Not within max_bytes: an error naming its line; the next still comes.
    errors: list[kel.json.DecodeError] = []
    assert read_all(path, max_bytes=1 << 20, on_error=errors.append) == [objects[0], objects[2]]
    assert [e.line for e in errors] == [2] and "larger than" in str(errors[0])


def test_concatenated_documents() -> None:
    objects = mixed_objects()
    pretty = [kel.json.dumps(o, indent=2) for o in objects]
    text = pretty[0] + "\n\n" + pretty[1] + " " + texts(objects)[2] + texts(objects)[3] + "\n" + \
        "\n".join(pretty[4:])
    for sizes in ([1], [4096], [3, 17]):
        for threads in (1, 2):
            got = read_all(Chunks(text.encode(), sizes), concatenated=True, threads=threads)
            assert got == objects, (sizes, threads)
    # Not JSON Lines: the first line of a pretty-printed document is no document.
    with pytest.raises(kel.json.DecodeError) as caught:
        read_all(io.StringIO(pretty[0]))
    assert caught.value.line == 1


# ---- Errors --------------------------------------------------------------------

BAD = {
    "malformed": '{"_type": "kel.vm.device.VirtualDisk", "key": ',
    "unknown field": '{"_type": "kel.vm.device.VirtualDisk", "keey": 1}',
    "unknown type": '{"_type": "kel.vm.device.VirtualDisc"}',
    "not an object": "[1, 2]",
}

# (name, lines; None stands for the bad document)
PLACES = [
    ("first line", [None, A, B]),
    ("last line", [A, B, None]),
    ("middle", [A, None, B]),
    ("only", [None]),
]


def _expected_error(bad: str) -> kel.json.DecodeError:
    with pytest.raises(kel.json.DecodeError) as caught:
        kel.json.loads(bad)
    return caught.value


def _on_line(message: str, line: int) -> str:
    """A message of loads about a document on line 1 as a stream's says it
    for that document on line `line` ("opened at 1:1" -> "opened at 5:1")."""
    return re.sub(r"\b1:(\d+)\b", lambda m: f"{line}:{m.group(1)}", message)


@pytest.mark.parametrize("bad_name", list(BAD))
@pytest.mark.parametrize("place,lines", PLACES, ids=[p[0] for p in PLACES])
@pytest.mark.parametrize("newline", ["\n", "\r\n", ""])
def test_errors_raise_and_skip(bad_name: str, place: str, lines: list[str | None],
                               newline: str) -> None:
    bad = BAD[bad_name]
    reference = _expected_error(bad)
    text_lines = [bad if line is None else line for line in lines]
    # A blank line first, so that the document's line is not its index.
    text = "\n" + "\n".join(text_lines) + newline
    bad_line = 2 + lines.index(None)
    before = [kel.json.loads(line) for line in lines[:lines.index(None)]]
    after = [kel.json.loads(line) for line in lines[lines.index(None) + 1:]]
    for threads in (1, 2):
        # Raise: the documents before it, then its error; then the end.
        documents = kel.json.iter_lines(io.StringIO(text), threads=threads)
        got = []
        with pytest.raises(kel.json.DecodeError) as caught:
            for document in documents:
                got.append(document)
        assert got == before
        error = caught.value
        message = _on_line(reference.message, bad_line)
        assert (error.line, error.column, error.message, error.path) == (
            bad_line, reference.column, message, reference.path), threads
        assert str(error).startswith(f"{bad_line}:{reference.column}: ")
        assert error.errors == [(bad_line, reference.column, reference.path, message)]
        assert list(documents) == []
        # Skip: every document, the bad one reported in its place.
        events: list[Any] = []
        got = read_all(io.StringIO(text), threads=threads,
                       on_error=lambda e: events.append(("error", e)))
        assert got == before + after
        assert [type(e[1]) for e in events] == [kel.json.DecodeError]
        assert (events[0][1].line, events[0][1].message) == (bad_line, message)


def test_on_error_is_called_in_order_and_its_exception_ends_the_stream() -> None:
    lines = [A, BAD["unknown field"], B, BAD["malformed"], C, BAD["unknown type"]]
    order: list[Any] = []
    for document in kel.json.iter_lines(io.StringIO("\n".join(lines)), on_error=order.append):
        order.append(document)
    assert [o.line if isinstance(o, kel.json.DecodeError) else o.key for o in order] == [
        1, 2, 2, 4, 3, 6]

    class Enough(Exception):
        pass

    def stop(error: kel.json.DecodeError) -> None:
        raise Enough(error.line)

    got = []
    documents = kel.json.iter_lines(io.StringIO("\n".join(lines)), on_error=stop)
    with pytest.raises(Enough) as caught:
        for document in documents:
            got.append(document.key)
    assert got == [1] and caught.value.args == (2,)
    assert list(documents) == []


def test_max_errors_per_document() -> None:
    line = '{"_type": "kel.vm.device.VirtualDisk", "a": 1, "b": 2}'
    with pytest.raises(kel.json.DecodeError) as caught:
        read_all(io.StringIO(f"{A}\n{line}\n"), max_errors=0)
    with pytest.raises(kel.json.DecodeError) as reference:
        kel.json.loads(line, max_errors=0)
    assert len(reference.value.errors) >= 2
    assert caught.value.errors == [(2, *e[1:]) for e in reference.value.errors]
    assert {".a", ".b"} <= {e[2] for e in caught.value.errors}


def test_lenient_warnings_carry_the_stream_s_lines_and_the_caller_s_frame() -> None:
    line = '{"_type": "kel.vm.device.VirtualDisk", "key": 5, "capacityInKB": 0, "extra": 1}'
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        got = read_all(io.StringIO(f"{A}\n\n{line}\n"), strict=False)
    assert got == [kel.json.loads(A), kel.vm.device.VirtualDisk(key=5)]
    assert [(w.category, w.message.line, w.message.path) for w in caught] == [  # type: ignore
        (kel.json.DecodeWarning, 3, ".extra")]
    assert caught[0].filename == __file__
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(kel.json.DecodeWarning):
            read_all(io.StringIO(f"{A}\n{line}\n"), strict=False)


def test_a_template_stream() -> None:
    line = '{"_type": "kel.vm.device.VirtualDisk", "capacityInKB": 5}'
    with pytest.raises(kel.json.DecodeError):
        read_all(io.StringIO(line))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        assert read_all(io.StringIO(line), template=True)[0].capacityInKB == 5


# ---- Arguments -----------------------------------------------------------------

ARGUMENT_ERRORS: list[tuple[str, Callable[[], Any], type, str]] = [
    ("bytes", lambda: kel.json.iter_lines(b"{}"), TypeError, "io.BytesIO"),
    ("int", lambda: kel.json.iter_lines(5), TypeError, "path"),  # type: ignore[arg-type]
    ("threads", lambda: kel.json.iter_lines(io.StringIO(), threads=-1), ValueError, "threads"),
    ("many threads", lambda: kel.json.iter_lines(io.StringIO(), threads=10**6), ValueError,
     "threads"),
    ("max_bytes", lambda: kel.json.iter_lines(io.StringIO(), max_bytes=0), ValueError,
     "max_bytes"),
    ("max_depth", lambda: kel.json.iter_lines(io.StringIO(), max_depth=0), ValueError,
     "max_depth"),
    ("on_error", lambda: kel.json.iter_lines(io.StringIO(), on_error=5),  # type: ignore
     TypeError, "on_error"),
    ("missing", lambda: kel.json.iter_lines("/no/such/file.jsonl"), FileNotFoundError,
     "/no/such/file.jsonl"),
    ("directory", lambda: kel.json.iter_lines("/"), IsADirectoryError, "'/'"),
    ("NUL", lambda: kel.json.iter_lines("a\0b"), ValueError, "null"),
]


@pytest.mark.parametrize("name,call,error,text", ARGUMENT_ERRORS,
                         ids=[c[0] for c in ARGUMENT_ERRORS])
def test_arguments_are_checked_when_called(name: str, call: Callable[[], Any], error: type,
                                          text: str) -> None:
    """Refused at the call, not at the first document."""
    files = open_files()
    with pytest.raises(error, match=None) as caught:
        call()
    assert text in str(caught.value)
    assert open_files() == files


# ---- File objects of every behaviour -------------------------------------------

DATA = "".join(t + "\n" for t in texts(mixed_objects()))


def _fail_after_first(chunk: bytes, call: int) -> bytes:
    if call > 1:
        raise OSError("disk on fire")
    return chunk


def _odd_reads() -> dict[str, tuple[Callable[[], Any], type | None]]:
    data = DATA.encode()
    return {
        "str": (lambda: Chunks(DATA, [11]), None),
        "bytes and str by turns": (
            lambda: Chunks(data, [13], lambda c, n: c.decode("latin-1") if n % 2 and c.isascii()
                           else c), None),
        "bytearray": (lambda: Chunks(data, [17], lambda c, n: bytearray(c)), None),
        "memoryview": (lambda: Chunks(data, [19], lambda c, n: memoryview(c)), None),
        "UTF-8 split inside a character": (lambda: Chunks(data, [1, 2]), None),
        "more than asked": (lambda: Chunks(data, [10 << 20]), None),
        "None": (lambda: Chunks(data, [50], lambda c, n: c if n < 3 else None), TypeError),
        "an int": (lambda: Chunks(data, [50], lambda c, n: len(c)), TypeError),
        "a lone surrogate": (lambda: Chunks(DATA, [50], lambda c, n: c + "\udc80"),
                             UnicodeEncodeError),
        "raises": (lambda: Chunks(data, [len(data) // 2], _fail_after_first), OSError),
    }


@pytest.mark.parametrize("name", list(_odd_reads()))
@pytest.mark.parametrize("threads", [1, 2])
def test_file_objects_whose_read_is_odd(name: str, threads: int,
                                        live_blocks: Callable[[], int]) -> None:
    make, error = _odd_reads()[name]
    gc.collect()  # what earlier tests left in cycles
    start, wrappers = live_blocks(), _kel_testing.wrapper_count()
    objects = mixed_objects()
    got, raised = _consume(kel.json.iter_lines(make(), threads=threads))
    assert raised is error
    # All of them, or those of the chunks read before the error, in order.
    assert got == objects if error is None else got == objects[:len(got)]
    del got, objects
    gc.collect()
    assert (live_blocks(), _kel_testing.wrapper_count()) == (start, wrappers)


def _consume(documents: Any) -> tuple[list[Any], type | None]:
    """The documents, and the class of the exception that ended them (None
    at their end); after an exception the generator has ended. (Caught
    here, not by pytest.raises, whose report would keep this frame's
    locals.)"""
    got: list[Any] = []
    try:
        for document in documents:
            got.append(document)
    except Exception as error:
        assert list(documents) == []
        return got, type(error)
    return got, None


def test_read1_is_preferred_so_that_a_pipe_s_documents_come_as_written() -> None:
    """A document is given once its line is read, not once a block is full."""
    read_fd, write_fd = os.pipe()
    with open(read_fd, "rb") as reader, open(write_fd, "wb", buffering=0) as writer:
        documents = kel.json.iter_lines(reader)
        for key in (1, 2):
            writer.write(texts([kel.vm.device.VirtualDisk(key=key)])[0].encode() + b"\n")
            assert next(documents).key == key   # would wait for 1 MiB with read()
        writer.close()
        assert list(documents) == []


# ---- Threads, closing early, leaks ---------------------------------------------


@pytest.mark.parametrize("threads", [2, 5, 16, 0])
def test_more_threads_than_documents(threads: int) -> None:
    for count in (0, 1, 3):
        objects = mixed_objects()[:count]
        text = "".join(t + "\n" for t in texts(objects))
        assert read_all(io.StringIO(text), threads=threads) == objects


def _many(tmp_path: pathlib.Path, count: int = 20000) -> pathlib.Path:
    path = tmp_path / "many.jsonl"
    one = texts([kel.vm.device.VirtualDisk(key=7, capacityInKB=1)])[0]
    path.write_text((one + "\n") * count, encoding="utf-8")
    return path


def _break(documents: Any) -> None:
    for _ in documents:
        break


def _close(documents: Any) -> None:
    next(documents)
    documents.close()


def _raise_in_loop(documents: Any) -> None:
    try:
        for _ in documents:
            raise LookupError("consumer failed")
    except LookupError:
        pass


def _to_the_end(documents: Any) -> None:
    for _ in documents:
        pass


CLOSINGS: dict[str, Callable[[Any], None]] = {
    "break": _break,
    "close": _close,
    "never started": lambda documents: None,
    "exception in the loop": _raise_in_loop,
    "to the end": _to_the_end,
}


@pytest.mark.parametrize("threads", [1, 2, 0])
@pytest.mark.parametrize("how", list(CLOSINGS))
def test_closing_early_joins_the_threads_and_leaks_nothing(
        tmp_path: pathlib.Path, live_blocks: Callable[[], int], threads: int, how: str) -> None:
    path = _many(tmp_path)
    for source in (lambda: path, lambda: open(path, "rb")):
        given = source()
        gc.collect()
        start = (live_blocks(), _kel_testing.wrapper_count(), os_threads(), open_files())
        documents = kel.json.iter_lines(given, threads=threads)
        CLOSINGS[how](documents)
        del documents
        assert (live_blocks(), _kel_testing.wrapper_count(), os_threads(), open_files()) == start
        if not isinstance(given, pathlib.Path):
            given.close()


def test_a_closed_stream_ends(tmp_path: pathlib.Path) -> None:
    documents = kel.json.iter_lines(_many(tmp_path), threads=2)
    assert next(documents).key == 7
    documents.close()
    documents.close()
    assert list(documents) == []


def test_decoding_lets_the_gil_go_once_per_block(tmp_path: pathlib.Path) -> None:
    path = _many(tmp_path, 40000)  # about 2.5 MB
    before = _kel_testing.gil_releases()
    count = sum(1 for _ in kel.json.iter_lines(path))
    releases = _kel_testing.gil_releases() - before
    assert count == 40000
    # A block of 1 MiB, or 1024 documents, per release: not one per document.
    assert count // 1024 <= releases <= count // 1024 + 10, releases


# ---- Calls back into the stream (in a child: a fault here could crash) ----------


def test_a_read_method_that_calls_back_into_the_stream() -> None:
    code = f"""
        import io, kel
        line = {A!r} + "\\n"
        class Again:
            def __init__(self, action): self.action, self.calls = action, 0
            def read(self, size):
                self.calls += 1
                if self.calls == 2:
                    try:
                        self.action()
                    except ValueError as e:
                        print("refused", type(e).__name__)
                return line.encode() if self.calls < 4 else b""
        # Through the generator, then the reader itself (kel._kel's).
        for make in ("kel.json.iter_lines(f)",
                     "kel._kel._json_lines(f, None, True, False, 1, None, 1000, 1 << 20, 1, False)"):
            for action in ("next", "close"):
                f = Again(None)
                documents = eval(make)
                f.action = getattr(documents, "__next__" if action == "next" else "close")
                print(len(list(documents)))
        print("done")
    """
    assert_child_prints(code, "refused ValueError 3 " * 4 + "done")


def test_a_daemon_thread_reading_a_stream_at_exit(tmp_path: pathlib.Path) -> None:
    path = _many(tmp_path)
    code = f"""
        import threading, time, kel
        started = threading.Barrier(3)
        def loop():
            started.wait()
            while True:
                for _ in kel.json.iter_lines({str(path)!r}, threads=2):
                    pass
        for _ in range(2):
            threading.Thread(target=loop, daemon=True).start()
        started.wait()
        time.sleep(0.1)
        print("exiting")
    """
    for _ in range(3):
        assert_child_prints(code, "exiting", {"ASAN_OPTIONS": "detect_leaks=0"})


_AT_EXIT = r"""
import io, kel
lines = [kel.json.dumps(kel.vm.device.VirtualDisk(key=k)) for k in range(3000)]
text = "\n".join(lines[:1500] + ['{"_type": "kel.vm.device.VirtualDisk", "keey": 1}'] + lines[1500:])
for threads in (1, 2):
    errors = []
    assert len(list(kel.json.iter_lines(io.StringIO(text), threads=threads,
                                        on_error=errors.append))) == 3000 and errors
    documents = kel.json.iter_lines(io.BytesIO(text.encode()), threads=threads)
    next(documents)
    del documents                                   # closed early, threads busy
    try:
        list(kel.json.iter_lines(io.StringIO(text), threads=threads))
    except kel.json.DecodeError:
        pass
    class Failing:
        def read(self, size):
            raise OSError("no")
    try:
        list(kel.json.iter_lines(Failing(), threads=threads))
    except OSError:
        pass
out = io.StringIO()
try:
    kel.json.dump_lines([kel.vm.device.VirtualDisk(key=1), 5], out)
except TypeError:
    pass
never_closed = kel.json.iter_lines(io.StringIO(text), threads=2)
next(never_closed)                                  # left to the interpreter's exit
"""


def test_nothing_left_at_exit(run_leak_checked: Callable[[str], None]) -> None:
    """A child interpreter under the leak checker reads streams every way
    (to the end, with errors skipped and raised, closed early, a read
    failing, a reader left open) and exits: nothing the reader held is
    lost."""
    run_leak_checked(_AT_EXIT)


# ---- Odd block boundaries, seeded (in a child) -----------------------------------

# Lines the random streams are made of: valid documents of several classes,
# documents that fail, blank lines.
_RANDOM = r"""
import io, json, os, random, re, sys, warnings
import kel
warnings.simplefilter("ignore")

GOOD = [kel.json.dumps(o) for o in (
    kel.vm.device.VirtualDisk(key=1),
    kel.vm.ConfigSpec(name="é€𝄞", memoryMB=1, extraConfig=[
        kel.option.OptionValue(key=str(i), value="v" * i) for i in range(40)]),
    kel.fault.FileNotFound(file="/f", msg="m"),
    kel.option.OptionValue(key="k", value=kel.box("int", 3)),
)] + ["null"]
BAD = ['{"_type": "kel.vm.device.VirtualDisk", "keey": 1}', '{"_type": ', '[1]', '"text"',
       '{"_type": "kel.vm.device.VirtualDisc"}', '{} {}']
BLANK = ["", " ", "\t", "\r"]


class Chunks:
    def __init__(self, data, rng, as_text):
        self.data, self.rng, self.as_text, self.at = data, rng, as_text, 0

    def read(self, size):
        n = self.rng.choice((1, 2, 3, 7, 64, 1000, 5000, size))
        chunk = self.data[self.at:self.at + n]
        self.at += len(chunk)
        return chunk


def expected(lines, skip):
    # loads of each non-blank line: the reference.
    out = []
    for number, line in enumerate(lines, 1):
        if not line.strip(" \t\r"):
            continue
        try:
            out.append(("value", kel.json.dumps(kel.json.loads(line.rstrip("\r")))))
        except kel.json.DecodeError as e:
            # Places in a message are the stream's.
            message = re.sub(r"\b1:(\d+)\b", lambda m: f"{number}:{m.group(1)}", e.message)
            out.append(("error", number, message, e.path))
            if not skip:
                break
    return out


def run(seed):
    rng = random.Random(seed)
    lines = [rng.choice(GOOD + BAD + BLANK) if rng.random() < 0.9 else rng.choice(BLANK)
             for _ in range(rng.randrange(0, 60))]
    newline = rng.choice(("\n", "\r\n"))
    text = newline.join(lines) + rng.choice((newline, ""))
    skip = rng.random() < 0.5
    threads = rng.choice((1, 2, 3))
    as_text = rng.random() < 0.3
    source = Chunks(text if as_text else text.encode(), rng, as_text)
    got = []
    def report(e):
        got.append(("error", e.line, e.message, e.path))
    try:
        for value in kel.json.iter_lines(source, threads=threads,
                                         on_error=report if skip else None):
            got.append(("value", kel.json.dumps(value)))
    except kel.json.DecodeError as e:
        assert not skip
        got.append(("error", e.line, e.message, e.path))
    want = expected(text.replace("\r\n", "\n").split("\n") if newline == "\r\n" else
                    text.split("\n"), skip)
    if got != want:
        print(f"seed {seed}: text {text!r} threads {threads} skip {skip}")
        print(f"  got  {got}")
        print(f"  want {want}")
        return False
    return True


import time
first, count, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
deadline = time.monotonic() + seconds
failed, done = [], 0
for seed in range(first, first + count):
    if done >= 30 and time.monotonic() > deadline:
        break  # a slow build (the sanitizers'): the first seeds only
    if not run(seed):
        failed.append(seed)
    done += 1
print("ran", done, "failed", len(failed))
"""


def test_seeded_random_streams_over_odd_block_boundaries() -> None:
    """Random streams of good, bad and blank lines, random line ends, read
    through random chunk sizes on 1 to 3 threads, in both modes: each gives
    what loads gives line by line. A failing seed is printed with its
    stream (rerun one by its number). 300 seeds, or as many as 20 seconds
    allow (at least 30) where the build is slow."""
    seeds = int(os.environ.get("KEL_LINES_SEEDS", "300"))
    run = subprocess.run([sys.executable, "-X", "faulthandler", "-c", _RANDOM, "0", str(seeds),
                          "20"], capture_output=True, text=True, timeout=600)
    assert run.returncode == 0, f"exit {run.returncode}\n{run.stdout[-3000:]}{run.stderr[-3000:]}"
    assert re.search(r"ran \d+ failed 0\n$", run.stdout), run.stdout[-5000:]


# ---- dump_lines ------------------------------------------------------------------


def test_dump_lines_writes_blocks_of_whole_lines() -> None:
    objects = [kel.vm.device.VirtualDisk(key=i, capacityInKB=i) for i in range(30000)]
    writes: list[bytes] = []

    class Sink:
        mode = "wb"

        def write(self, chunk: bytes) -> int:
            writes.append(chunk)
            return len(chunk)

    kel.json.dump_lines(iter(objects), Sink())  # type: ignore[arg-type]
    assert len(writes) >= 2 and all(w.endswith(b"\n") for w in writes)
    assert b"".join(writes).decode().splitlines() == texts(objects)
    assert read_all(io.BytesIO(b"".join(writes))) == objects


DUMP_FAILURES: list[tuple[str, list[Any], dict[str, Any], type, str]] = [
    ("a plain value", [kel.vm.device.VirtualDisk(key=1), 5], {}, TypeError, "item 1 of objects"),
    ("too deep", [kel.vm.device.VirtualDisk(key=1), kel.vm.ConfigSpec(
        files=kel.vm.FileInfo(vmPathName="x"))], {"max_depth": 1}, kel.json.EncodeError, ""),
]


@pytest.mark.parametrize("name,objects,options,error,text", DUMP_FAILURES,
                         ids=[c[0] for c in DUMP_FAILURES])
def test_dump_lines_stops_at_an_object_it_cannot_write(
        name: str, objects: list[Any], options: dict[str, Any], error: type, text: str) -> None:
    for out in (io.StringIO(), io.BytesIO()):
        with pytest.raises(error) as caught:
            kel.json.dump_lines(objects + [kel.vm.device.VirtualDisk(key=9)], out, **options)
        assert text in str(caught.value)
        written = out.getvalue()
        assert (written.decode() if isinstance(written, bytes) else written) == texts(
            objects[:1])[0] + "\n"


def test_dump_lines_passes_on_what_iteration_and_write_raise() -> None:
    def objects() -> Iterator[Any]:
        yield kel.vm.device.VirtualDisk(key=1)
        raise LookupError("no more")

    out = io.StringIO()
    with pytest.raises(LookupError):
        kel.json.dump_lines(objects(), out)
    assert out.getvalue() == A + "\n"

    class Broken:
        def write(self, text: str) -> int:
            raise OSError("full")

    with pytest.raises(OSError, match="full") as caught:
        kel.json.dump_lines(objects(), Broken())  # type: ignore[arg-type]
    # The write failed while the lines before the first error were written.
    assert isinstance(caught.value.__context__, LookupError)
    with pytest.raises(TypeError):
        kel.json.dump_lines(5, io.StringIO())  # type: ignore[arg-type]


def test_dump_lines_leaks_nothing(live_blocks: Callable[[], int]) -> None:
    objects = mixed_objects()
    gc.collect()
    start = live_blocks()
    for _ in range(3):
        out = io.BytesIO()
        kel.json.dump_lines(objects, out)
        with pytest.raises(TypeError):
            kel.json.dump_lines(objects + ["text"], out)
    assert live_blocks() == start


if __name__ == "__main__":
    raise SystemExit(pytest.main([__file__, "-q"]))
