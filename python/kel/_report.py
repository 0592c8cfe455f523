"""kel.Change: one change of a report, as kel.diff gives it."""
import sys as _sys
import typing as _typing


class _Fields(_typing.NamedTuple):
    kind: str
    path: str
    old: _typing.Any
    new: _typing.Any


class Change(_Fields):
    """One change of kel.diff, a named tuple (kind, path, old, new).

    kind is "added", "removed", "modified", "typeChanged" or "moved"; path
    the place (".hardware.memoryMB"; "" for the compared value itself) in
    `b`, or in `a` for a removed value; old and new the values (None where
    absent; objects and arrays shared with the compared graphs).

    old_path is the same place in `a` where it differs from path: the old
    place of a moved item (and of the changes inside it) of an array
    compared by key; None otherwise.

    str(change) is the line `kel diff` prints for it:

        >>> for change in kel.diff(before, after):
        ...     print(change)
        modified .hardware.memoryMB: 4096 -> 8192
        moved .hardware.device[0] from .hardware.device[1]
    """

    __module__ = "kel"  # where users (and pickle) find it

    # Set in the instance's __dict__ when not None (pickled with it).
    old_path: _typing.Optional[str] = None
    # The schema name of the type the place declares, where the values' own
    # types would not print them as the report does.
    _declared: _typing.Optional[str] = None

    def __new__(
        cls,
        kind: str,
        path: str,
        old: _typing.Any,
        new: _typing.Any,
        old_path: _typing.Optional[str] = None,
        _declared: _typing.Optional[str] = None,
    ) -> "Change":
        self = _Fields.__new__(cls, kind, path, old, new)
        if old_path is not None:
            self.__dict__["old_path"] = old_path
        if _declared is not None:
            self.__dict__["_declared"] = _declared
        return self

    def _replace(self, **changes: _typing.Any) -> "Change":
        old_path = changes.pop("old_path", self.old_path)
        made = _Fields._replace(self, **changes)
        return type(self)(*made, old_path=old_path, _declared=self._declared)

    def __repr__(self) -> str:
        text = _Fields.__repr__(self)
        if self.old_path is None:
            return text
        return f"{text[:-1]}, old_path={self.old_path!r})"

    def __str__(self) -> str:
        # The extension, which imports this module while it is made.
        line: str = _sys.modules["kel._kel"]._change_line(self)
        return line
