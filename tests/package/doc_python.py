"""Runs every ```python block of Markdown pages, page by page and in order,
each in a fresh namespace of one interpreter, so that the examples the
documentation shows keep working. A block states its results with assert; a
traceback points at the page's own lines, and each block's report names its
page. A page without a ```python block is fine; exits 1 when a block fails or
no page has one.

Usage: doc_python.py ROOT PAGE.md... (pages relative to ROOT)
"""
import os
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


def run_page(root: str, page: str) -> tuple[int, int]:
    """Runs the blocks of one page: (blocks run, blocks failed)."""
    path = os.path.join(root, page)
    with open(path, encoding="utf-8") as file:
        try:
            found = blocks(file.read())
        except SystemExit as e:
            raise SystemExit(f"{page}: {e}") from None
    failures = 0
    for number, (line, source) in enumerate(found, 1):
        # Blank lines first, so that the code object's lines are the page's.
        code = compile("\n" * (line - 1) + source, path, "exec")
        try:
            exec(code, {"__name__": "__doc_block__"})
            print(f"{page} python block {number}, line {line}: ok")
        except Exception:
            print(f"{page} python block {number}, line {line}: failed")
            traceback.print_exc(file=sys.stdout)
            failures += 1
    return len(found), failures


def main(root: str, pages: list[str]) -> int:
    total = failures = 0
    for page in pages:
        run, failed = run_page(root, page)
        total += run
        failures += failed
    if total == 0:
        print(f"no ```python block in {' '.join(pages)}")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2:]))
