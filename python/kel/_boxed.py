"""The boxed values of `any` fields (kel.Boxed and its subclasses).

The extension kel._kel imports this module while it initialises and
offers its classes as its own (kel.Boxed, kel.BoxedInt, ...); their values
are made by the extension, and by kel.box.
"""
import datetime as _datetime
from typing import TYPE_CHECKING, Any, Callable


class Boxed:
    """A value of an `any` field that remembers the type it is boxed as.

    Reading an `any` field gives the natural Python value, an instance of a
    subclass of this class and of the value's own type (kel.BoxedInt is an
    int) whose box_type names the box ("short", "long", "TypeName", ...).
    Writing it back keeps that box; arithmetic and other operations give
    plain values. kel.box(box_type, value) makes one; a subclass made
    directly (kel.BoxedInt(5)) has its natural box ("long").
    """

    __slots__ = ()
    box_type: str

    if TYPE_CHECKING:

        def _plain(self) -> Any:  # each subclass's: the value as its plain type
            ...

    def __repr__(self) -> str:
        return f"kel.box({self.box_type!r}, {self._plain()!r})"

    def __reduce__(self) -> tuple[Callable[[str, Any], Any], tuple[str, Any]]:
        from . import box  # the package is loaded by now: it made these values

        return (box, (self.box_type, self._plain()))


class BoxedInt(int, Boxed):
    """An int boxed as byte, short, int or long."""

    box_type = "long"  # made directly: the natural box

    __repr__ = Boxed.__repr__
    __reduce__ = Boxed.__reduce__
    __str__ = int.__repr__

    def _plain(self) -> int:
        return int(self)


class BoxedFloat(float, Boxed):
    """A float boxed as float or double."""

    box_type = "double"  # made directly: the natural box

    __repr__ = Boxed.__repr__
    __reduce__ = Boxed.__reduce__
    __str__ = float.__repr__

    def _plain(self) -> float:
        return float(self)


class BoxedStr(str, Boxed):
    """A str boxed as string, TypeName, PropertyPath, MethodName or Uri."""

    box_type = "string"  # made directly: the natural box

    __repr__ = Boxed.__repr__
    __reduce__ = Boxed.__reduce__

    def _plain(self) -> str:
        return str.__str__(self)


class BoxedBytes(bytes, Boxed):
    """bytes boxed as binary."""

    box_type = "binary"  # made directly: the natural box

    __repr__ = Boxed.__repr__
    __reduce__ = Boxed.__reduce__
    __str__ = bytes.__repr__

    def _plain(self) -> bytes:
        return bytes(self)


class BoxedDateTime(_datetime.datetime, Boxed):
    """An aware datetime boxed as dateTime."""

    box_type = "dateTime"  # made directly: the natural box

    __repr__ = Boxed.__repr__
    __reduce__ = Boxed.__reduce__
    __reduce_ex__ = Boxed.__reduce_ex__

    def _plain(self) -> _datetime.datetime:
        return _datetime.datetime(self.year, self.month, self.day, self.hour, self.minute,
                                  self.second, self.microsecond, self.tzinfo, fold=self.fold)


# Shown and documented where users name them.
for _cls in (Boxed, BoxedInt, BoxedFloat, BoxedStr, BoxedBytes, BoxedDateTime):
    _cls.__module__ = "kel"
del _cls
