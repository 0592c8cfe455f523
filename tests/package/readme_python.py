"""Runs every ```python block of a Markdown file, in order, each in a fresh
namespace of one interpreter, so that the examples a README shows keep
working. A block states its results with assert; a traceback points at the
README's own lines. Exits 1 when a block fails or there is none.

Usage: readme_python.py README.md
"""
import re
import sys
import traceback

FENCE = re.compile(r"^ *```")
CLOSING_FENCE = re.compile(r"^ *``` *$")
PYTHON_FENCE = re.compile(r"^ *```python *$")


def blocks(text: str) -> list[tuple[int, str]]:
    """The ```python blocks of `text`: (line of their first line, source)."""
    found: list[tuple[int, str]] = []
    lines = text.split("\n")
    index = 0
    while index < len(lines):
        line = lines[index]
        index += 1
        if not FENCE.match(line):
            continue
        start = index
        while index < len(lines) and not CLOSING_FENCE.match(lines[index]):
            index += 1
        if index == len(lines):
            raise SystemExit(f"line {start}: a fenced block is not closed")
        if PYTHON_FENCE.match(line):
            indent = len(line) - len(line.lstrip(" "))
            body = [text_line[indent:] if text_line[:indent].isspace() else text_line
                    for text_line in lines[start:index]]
            found.append((start + 1, "\n".join(body) + "\n"))
        index += 1  # the closing fence
    return found


def main(path: str) -> int:
    with open(path, encoding="utf-8") as file:
        found = blocks(file.read())
    if not found:
        print(f"{path}: no ```python block")
        return 1
    failures = 0
    for number, (line, source) in enumerate(found, 1):
        # Blank lines first, so that the code object's lines are the README's.
        code = compile("\n" * (line - 1) + source, path, "exec")
        try:
            exec(code, {"__name__": "__readme__"})
            print(f"README python block {number}, line {line}: ok")
        except Exception:
            print(f"README python block {number}, line {line}: failed")
            traceback.print_exc(file=sys.stdout)
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
