"""The extension's process-wide state is one declared structure.

Every class, imported object, interned name and table the extension keeps
for the process lives in `gState` (python/src/State.h). A global of a file
of its own, or a function's mutable static, is a second place to look for
state and a second rule for its lifetime: this check reads the sources and
names each one it finds. Constants (`kName`, `constexpr`, `const`) and
per-thread variables (`thread_local`) are not state of the process.
"""
from __future__ import annotations

import pathlib
import re

import pytest

SOURCES = pathlib.Path(__file__).resolve().parents[2] / "python" / "src"

# A line at namespace scope that starts no definition of a variable.
NOT_A_VARIABLE = re.compile(
    r"^(const|constexpr|static constexpr|static const|thread_local|using|typedef|struct|class|"
    r"enum|namespace|template|extern|PyMODINIT_FUNC|return|friend|#|\}|\{)\b"
)
VARIABLE = re.compile(
    r"^(static\s+)?[A-Za-z_][\w:<>,*& ]*?[\s*&]+([A-Za-z_]\w*)\s*(\[[^\]]*\])?\s*(=|;|\{)"
)
LOCAL_STATIC = re.compile(r"^\s+static\s+(?!constexpr\b|const\b|thread_local\b)[^()]*?([A-Za-z_]\w*)\s*(=|;|\{)")
ALLOWED = {("State.cpp", "gState")}


def _code(text: str) -> str:
    """The text without comments and with empty literals."""
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    text = re.sub(r'R"(\w*)\(.*?\)\1"', '""', text, flags=re.S)
    text = re.sub(r'"(?:[^"\\\n]|\\.)*"', '""', text)
    text = re.sub(r"'(?:[^'\\\n]|\\.)*'", "''", text)
    return re.sub(r"//[^\n]*", "", text)


def _variables(text: str) -> list[tuple[int, str]]:
    """(line, name) of each mutable variable at namespace scope, and of each
    mutable static inside a function."""
    found = []
    braces: list[bool] = []  # True for a namespace's
    for number, line in enumerate(_code(text).split("\n"), 1):
        if all(braces):
            match = None
            if not line.startswith((" ", "\t")) and not NOT_A_VARIABLE.match(line):
                match = VARIABLE.match(line)
            if match and "(" not in line.split("=")[0] and not re.match(r"k[A-Z]", match[2]):
                found.append((number, match[2]))
        elif match := LOCAL_STATIC.match(line):
            found.append((number, match[1]))
        for char in line:
            if char == "{":
                braces.append(bool(re.match(r"\s*(inline\s+)?namespace\b", line)))
            elif char == "}" and braces:
                braces.pop()
    return found


@pytest.mark.parametrize(
    "text, names",
    [
        ("PyObject* gClass = nullptr;\n", ["gClass"]),
        ("namespace A {\nnamespace {\nstd::vector<int>& gList = *new std::vector<int>();\n}\n}\n", ["gList"]),
        ("int F() {\n  static auto* table = new Table();\n  return 0;\n}\n", ["table"]),
        ("Box gBoxes[] = {\n  {1},\n};\n", ["gBoxes"]),
        ("constexpr int kLimit = 3;\nconst char* const kName = \"a\";\nPyMethodDef kFunctions[] = {};\n", []),
        ("thread_local bool tLost = false;\nint F(int a);\nstruct S {\n  int member = 0;\n};\n", []),
        ("void F() {\n  static constexpr int kSteps = 2;\n  int local = 0;\n}\n", []),
    ],
)
def test_the_reader_finds_state(text: str, names: list[str]) -> None:
    assert [name for _, name in _variables(text)] == names


def test_state_lives_in_one_structure() -> None:
    files = sorted([*SOURCES.glob("*.cpp"), *SOURCES.glob("*.h")])
    assert any(path.name == "State.h" for path in files)
    outside = [
        f"{path.name}:{line}: {name}"
        for path in files
        for line, name in _variables(path.read_text(encoding="utf-8"))
        if (path.name, name) not in ALLOWED
    ]
    assert outside == [], "state outside State.h's structure:\n" + "\n".join(outside)
