#!/usr/bin/env python3
"""A schema change shows up in the HTML reference of the next run.

Generates the reference of a small schema, changes the schema (a field added
to a class, a class derived from it), generates again into the same folder
and checks the pages: the new field on its class's page with its type, kind
and line, inherited on the derived class's page, in the search index; the
new class on a page of its own and among its base's derived types. Removing
the class again removes its page.

usage: schema_change.py KELGEN SCHEMA_DIR WORK_DIR
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_links  # noqa: E402

LEAF = "data Kel::Small::Leaf {\n    name: string\n    weight: double\n}\n"
ADDED_FIELD = "data Kel::Small::Leaf {\n    name: string\n    weight: double\n    height: optional int\n}\n"
ADDED_CLASS = "\ndata Kel::Small::Sprout : Kel::Small::Leaf {\n    shade: enum Kel::Small::Part::State\n}\n"


def generate(kelgen, schema, html):
    subprocess.run([kelgen, "--schema", schema, "--html", html], check=True)
    if check_links.main(["check_links.py", html]) != 0:
        raise SystemExit("the reference has broken links")


def read(html, rel):
    with open(os.path.join(html, rel), encoding="utf-8") as f:
        return f.read()


def expect(condition, message):
    if not condition:
        raise SystemExit("FAILED: " + message)


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    kelgen, source, work = argv[1:]
    shutil.rmtree(work, ignore_errors=True)
    schema = os.path.join(work, "schema")
    html = os.path.join(work, "html")
    shutil.copytree(source, schema)
    schema_file = os.path.join(schema, "Kel.Small.kel")
    with open(schema_file, encoding="utf-8") as f:
        original = f.read()
    expect(LEAF in original, "the small schema's Leaf is not as this test expects")

    generate(kelgen, schema, html)
    leaf = read(html, "t/kel.small.Leaf.html")
    expect('id="f-weight"' in leaf, "Leaf's page lists no field weight")
    expect("height" not in leaf, "Leaf's page shows height before the change")
    expect(not os.path.exists(os.path.join(html, "t/kel.small.Sprout.html")),
           "a page of Sprout before the change")

    changed = original.replace(LEAF, ADDED_FIELD) + ADDED_CLASS
    with open(schema_file, "w", encoding="utf-8") as f:
        f.write(changed)
    height_line = changed.splitlines().index("    height: optional int") + 1
    generate(kelgen, schema, html)
    leaf = read(html, "t/kel.small.Leaf.html")
    expect('<tr id="f-height"><td><code>height</code></td><td>optional int</td>'
           '<td>OptionalInt</td><td>yes</td>' in leaf,
           "Leaf's page does not show the new field height as an optional int")
    row = leaf.split('id="f-height"')[1].split("</tr>")[0]
    expect(row.endswith(f"<td>{height_line}</td>"),
           f"the new field's row does not end with its schema line {height_line}: {row}")
    expect('href="../t/kel.small.Sprout.html"' in leaf, "Leaf's page does not list Sprout as derived")
    tag = read(html, "t/kel.small.Tag.html")
    expect('href="../t/kel.small.Leaf.html#f-height"' in tag,
           "Tag's page does not show height among the fields inherited from Leaf")
    sprout = read(html, "t/kel.small.Sprout.html")
    expect('id="f-shade"' in sprout and 'href="../e/kel.small.Part.STATE.html"' in sprout,
           "Sprout's page does not show its field shade linked to its enumeration")
    expect('href="../t/kel.small.Sprout.html#f-shade"' in read(html, "e/kel.small.Part.STATE.html"),
           "the enumeration's page does not list Sprout.shade among its users")
    index = read(html, "index.js")
    expect('["kel.small.Leaf","Kel::Small::Leaf","d","t/kel.small.Leaf.html","name weight height"]'
           in index, "the search index does not give Leaf's new field")

    with open(schema_file, "w", encoding="utf-8") as f:
        f.write(original.replace(LEAF, ADDED_FIELD))
    generate(kelgen, schema, html)
    expect(not os.path.exists(os.path.join(html, "t/kel.small.Sprout.html")),
           "Sprout's page outlives its class")
    expect("Sprout" not in read(html, "t/kel.small.Leaf.html") + read(html, "index.js"),
           "Leaf's page or the index still names the removed Sprout")
    print("the reference follows the schema")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
