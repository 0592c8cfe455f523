#!/usr/bin/env python3
"""The catch example on every fault's page of the HTML reference compiles:
one translation unit holds them all, each in a function of its own, against
the generated headers. Their number is the generator's count of faults.

usage: catch_examples.py CXX KELGEN SCHEMA_DIR SITE_DIR WORK_DIR INCLUDE_DIR...
"""
import html
import os
import re
import subprocess
import sys

EXAMPLE = re.compile(r'<h2 id="exception">.*?<pre><code>(.*?)</code></pre>', re.S)


def main(argv):
    if len(argv) < 7:
        print(__doc__, file=sys.stderr)
        return 2
    cxx, kelgen, schema, site, work = argv[1:6]
    includes = argv[6:]
    stats = subprocess.run([kelgen, "--schema", schema, "--stats"], check=True,
                           capture_output=True, text=True).stdout
    expected = int(re.search(r"^fault classes: (\d+)", stats, re.M).group(1))
    headers, bodies = [], []
    pages = os.path.join(site, "t")
    for name in sorted(os.listdir(pages)):
        with open(os.path.join(pages, name), encoding="utf-8") as f:
            text = f.read()
        if '<span class="kind">fault</span>' not in text:
            continue
        match = EXAMPLE.search(text)
        if not match:
            print(f"{name}: a fault's page without a catch example")
            return 1
        lines = html.unescape(match.group(1)).splitlines()
        if not lines[0].startswith("#include <"):
            print(f"{name}: the example does not start with its #include: {lines[0]}")
            return 1
        headers.append(lines[0])
        bodies.append(f"// {name}\nvoid Example{len(bodies)}() {{\n" + "\n".join(lines[1:]) + "\n}\n")
    if len(bodies) != expected:
        print(f"{len(bodies)} fault pages with a catch example; the generator counts {expected}")
        return 1
    os.makedirs(work, exist_ok=True)
    unit = os.path.join(work, "catch_examples.cpp")
    with open(unit, "w", encoding="utf-8") as f:
        f.write("\n".join(sorted(set(headers))) + "\n\n" + "\n".join(bodies))
    command = [cxx, "-std=c++17", "-fsyntax-only", unit] + [f"-I{d}" for d in includes]
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        print(result.stdout + result.stderr[:4000])
        return 1
    print(f"the catch examples of all {len(bodies)} faults compile")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
