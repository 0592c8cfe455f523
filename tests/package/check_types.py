"""Runs mypy once (the arguments given: options, packages and scripts) and
holds its diagnostics to the marks of the scripts it checks: a line whose
comment is `E:` and a text must have an error whose message holds the
text, one whose comment is `N:` and a text a note holding it (reveal_type's);
an error or a revealed type on any other line of any file fails the check.

Usage: python3 check_types.py MYPY_ARGUMENTS...
"""
import re
import subprocess
import sys

MARK = re.compile(r"#\s*([EN]):\s*(.+?)\s*$")
DIAGNOSTIC = re.compile(r"^(.+?):(\d+): (error|note): (.*)$")


def marks(paths: list[str]) -> dict[tuple[str, int], tuple[str, str]]:
    found = {}
    for path in paths:
        with open(path, encoding="utf-8") as file:
            for number, line in enumerate(file, 1):
                match = MARK.search(line)
                if match:
                    kind = "error" if match.group(1) == "E" else "note"
                    found[(path, number)] = (kind, match.group(2))
    return found


def main(arguments: list[str]) -> int:
    scripts = [a for a in arguments if a.endswith(".py")]
    expected = marks(scripts)
    run = subprocess.run([sys.executable, "-m", "mypy", "--show-absolute-path", *arguments],
                         capture_output=True, text=True, check=False)
    print(run.stdout, end="")
    print(run.stderr, end="", file=sys.stderr)
    if run.returncode not in (0, 1):
        print(f"check_types.py: mypy failed (exit {run.returncode})", file=sys.stderr)
        return 1
    seen: dict[tuple[str, int], list[tuple[str, str]]] = {}
    problems = []
    for line in run.stdout.splitlines():
        match = DIAGNOSTIC.match(line)
        if not match:
            continue
        where = (match.group(1), int(match.group(2)))
        kind, message = match.group(3), match.group(4)
        seen.setdefault(where, []).append((kind, message))
        if kind == "note" and not message.startswith("Revealed type"):
            continue  # a note explaining an error
        wanted = expected.get(where)
        if wanted is None or wanted[0] != kind:
            problems.append(f"unexpected: {line}")
    for (path, number), (kind, text) in sorted(expected.items()):
        if not any(k == kind and text in m for k, m in seen.get((path, number), [])):
            problems.append(f"{path}:{number}: no {kind} holding: {text}")
    for problem in problems:
        print(f"check_types.py: {problem}", file=sys.stderr)
    if problems:
        return 1
    print(f"check_types.py: {len(expected)} marked diagnostics as expected, nothing else")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
