"""Replays the shell sessions of Markdown pages: a ```text block whose first
line starts with "$ " is a session, each "$ " line a command and the lines up
to the next one its output (standard output and error, in order). Commands
run one by one through bash in a scratch folder holding the example's two
documents, `kel` being the installed tool; `cd build/example/out` goes there.
A session with a command other than kel, cd and echo (with pipes to grep or
head) is left alone, as are the blocks of other languages. Exits 1 when an
output differs, or when no page has a session.

Usage: doc_transcripts.py KEL_BIN_DIR EXAMPLE_OUT ROOT PAGE.md...
(pages relative to ROOT; EXAMPLE_OUT holds before.json and after.json)
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^ *```")
TEXT_FENCE = re.compile(r"^ *```text *$")
# What a session may run: the tool, a folder change, echo, and filters.
ALLOWED = re.compile(r"^(kel|cd|echo)\b")
FILTERS = re.compile(r"^(kel|grep|head|echo \$\?)\b")


def sessions(text: str) -> list[tuple[int, list[str]]]:
    """The sessions of `text`: (line of their first line, lines)."""
    found = []
    lines = text.split("\n")
    index = 0
    while index < len(lines):
        line = lines[index]
        index += 1
        if not FENCE.match(line):
            continue
        start = index
        while index < len(lines) and not FENCE.match(lines[index]):
            index += 1
        body = lines[start:index]
        index += 1  # the closing fence
        if TEXT_FENCE.match(line) and body and body[0].startswith("$ "):
            found.append((start + 1, body))
    return found


def runnable(command: str) -> bool:
    for part in re.split(r"&&|;|\|", command):
        part = part.strip()
        if part and not (ALLOWED.match(part) or FILTERS.match(part)):
            return False
    return True


def replay(body: list[str], bin_dir: str, example_out: str) -> list[str]:
    """Runs one session in a scratch copy of the example's documents; the
    differences found, as messages."""
    problems = []
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "out")
        shutil.copytree(example_out, out)
        cwd = scratch
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))
        env.pop("LD_LIBRARY_PATH", None)
        index = 0
        while index < len(body):
            command = body[index][2:]
            index += 1
            expected = []
            while index < len(body) and not body[index].startswith("$ "):
                expected.append(body[index])
                index += 1
            if command.startswith("cd "):
                cwd = out if command[3:].strip() == "build/example/out" else \
                    os.path.join(cwd, command[3:].strip())
                continue
            done = subprocess.run(["bash", "-c", command], cwd=cwd, env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  text=True, check=False)
            got = done.stdout.rstrip("\n").split("\n") if done.stdout.strip() else []
            if got != expected:
                problems.append(f"$ {command}\n  expected:\n    " + "\n    ".join(expected)
                                + "\n  got:\n    " + "\n    ".join(got))
    return problems


def main(bin_dir: str, example_out: str, root: str, pages: list[str]) -> int:
    replayed = failures = 0
    for page in pages:
        with open(os.path.join(root, page), encoding="utf-8") as file:
            found = sessions(file.read())
        for line, body in found:
            commands = [text[2:] for text in body if text.startswith("$ ")]
            if not all(runnable(command) for command in commands):
                print(f"{page} session at line {line}: not replayed (other commands)")
                continue
            replayed += 1
            problems = replay(body, bin_dir, example_out)
            if problems:
                failures += 1
                print(f"{page} session at line {line}: differs")
                for problem in problems:
                    print(problem)
            else:
                print(f"{page} session at line {line}: ok ({len(commands)} commands)")
    if replayed == 0:
        print(f"no shell session in {' '.join(pages)}")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]))
