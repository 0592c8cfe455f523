"""Values of every field kind, made from the registry's field descriptions.

The catalogue-wide tests fill every field of every class through these: a
value a field of its kind accepts (`sample`), and one it must refuse with
TypeError (`wrong`), both from `FieldInfo.kind` and `FieldInfo.type` alone.
"""
from __future__ import annotations

import datetime
from typing import Any

import kel

_OFFSET = datetime.timezone(datetime.timedelta(hours=5, minutes=45))

# One value per plain element kind, as the schema spells it.
PLAIN: dict[str, Any] = {
    "bool": True,
    "byte": -7,
    "short": -300,
    "int": 70000,
    "long": 2**40 + 3,
    "float": 1.5,
    "double": -2.25,
    "string": "text é ✓",
    "dateTime": datetime.datetime(2020, 2, 29, 3, 4, 5, 600000, tzinfo=_OFFSET),
    "binary": b"\x00bin\xff",
    "TypeName": "kel.vm.ConfigSpec",
    "PropertyPath": "config.hardware",
    "MethodName": "kel.Folder.createFolder",
    "Uri": "https://example.test/sdk",
}

# A value of another Python type for each plain element kind.
PLAIN_WRONG: dict[str, Any] = {
    "bool": "yes",
    "byte": "7",
    "short": "7",
    "int": 7.5,
    "long": "7",
    "float": "1.5",
    "double": b"1",
    "string": 5,
    "dateTime": "2020-02-29T03:04:05Z",
    "binary": "bytes",
    "TypeName": 5,
    "PropertyPath": 5,
    "MethodName": 5,
    "Uri": 5,
}


# A value of the right Python type that the kind cannot hold, and the
# exception that refuses it.
OUT_OF_RANGE: dict[str, tuple[Any, type[Exception]]] = {
    "byte": (2**7, OverflowError),
    "short": (-(2**15) - 1, OverflowError),
    "int": (2**31, OverflowError),
    "long": (-(2**63) - 1, OverflowError),
    "float": (1e39, OverflowError),
    "enum": ("no such value", ValueError),
    "dateTime": (datetime.datetime(2020, 1, 1), ValueError),  # naive
    "string": ("\ud800", ValueError),  # a lone surrogate
}


def element_kind(field: Any) -> str:
    """The kind of one value of the field: "long", "enum", "data", "moRef",
    "any", or an enumeration's or plain type's schema name for primitive[]."""
    kind = field.kind.removeprefix("optional ")
    if kind.endswith("[]"):
        kind = kind[:-2]
        if kind == "primitive":
            kind = item_type(field)
            if kind not in PLAIN:
                return "enum"
    return kind


def item_type(field: Any) -> str:
    """The declared type of one value, without the array brackets."""
    name: str = field.type
    return name[:-2] if name.endswith("[]") else name


def moref(value: str = "group-d1") -> Any:
    return kel.pyrm.MoRef(type="kel.Folder", value=value)


def one(field: Any) -> Any:
    """One value of one element of the field."""
    kind = element_kind(field)
    if kind in PLAIN:
        return PLAIN[kind]
    if kind == "enum":
        return list(kel.get_type(item_type(field)).cls)[-1]
    if kind == "data":
        return kel.get_type(item_type(field)).cls()
    if kind == "moRef":
        return moref()
    if kind == "any":
        return 7
    raise AssertionError(f"no sample for {field.name}: {field.kind} {field.type}")


def sample(field: Any) -> Any:
    """A value the field accepts: one element, or a list of two."""
    if field.kind.endswith("[]"):
        if element_kind(field) == "any":
            return [7, "seven"]
        return [one(field), one(field)]
    return one(field)


def out_of_range(field: Any) -> tuple[Any, type[Exception]] | None:
    """A value of the right type the field cannot hold, with the exception
    that refuses it; None for kinds that hold every value of their type."""
    found = OUT_OF_RANGE.get(element_kind(field))
    if found is None or not field.kind.endswith("[]"):
        return found
    return [found[0]], found[1]


def wrong(field: Any) -> Any:
    """A value of another Python type, refused with TypeError."""
    kind = element_kind(field)
    bad: Any = PLAIN_WRONG.get(kind, 5)
    if kind == "any":
        bad = object()
    if field.kind.endswith("[]"):
        return [bad]
    return bad
