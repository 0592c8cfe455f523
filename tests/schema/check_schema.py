"""The JSON Schema that `kel schema` writes, checked by an independent
validator (Debian's python3-jsonschema, draft 2020-12):

- the catalogue's schema is a valid draft 2020-12 schema;
- the filled document of every class that the codec's round-trip test writes
  is valid against its type's definition;
- a table of documents (cases.json) is judged alike by the codec (`kel
  validate --strict`) and by the schema: those the codec reads are valid,
  those it refuses for a reason a schema can state are invalid;
- `kel schema TYPE` writes a closed schema (every "$ref" found) rooted at
  TYPE, and refuses what has no document form.

Usage: check_schema.py KEL ROUNDTRIP_TEST CATALOGUE_SCHEMA CASES WORK_DIR
"""
import copy
import json
import multiprocessing
import os
import subprocess
import sys

try:
    import jsonschema
except ImportError:
    sys.exit("python3-jsonschema is missing: run scripts/setup.sh")

kel, roundtrip, catalogue_path, cases_path, work = sys.argv[1:6]
os.makedirs(work, exist_ok=True)
failures = []


def fail(message):
    failures.append(message)
    if len(failures) <= 30:
        print("FAIL:", message)


with open(catalogue_path, encoding="utf-8") as f:
    catalogue = json.load(f)
Validator = jsonschema.Draft202012Validator
# The schema against the draft's meta-schema: a few seconds, in a process of
# its own while the documents are checked.
meta_check = multiprocessing.Process(target=Validator.check_schema, args=(catalogue,))
meta_check.start()
validator = Validator(catalogue)


def typed(name):
    """A validator of documents of `name`, rooted as `kel schema name` is."""
    return validator.evolve(
        schema={"$ref": "#/$defs/" + name, "type": "object", "required": ["_type"]})


def first_error(v, document):
    error = next(v.iter_errors(document), None)
    if error is None:
        return None
    return "%s at %s" % (error.message[:200], "/".join(str(p) for p in error.absolute_path))


# Every class of the catalogue, filled as the round-trip test fills it.
documents_path = os.path.join(work, "documents.jsonl")
env = dict(os.environ, KEL_JSON_DOCUMENTS=documents_path)
run = subprocess.run([roundtrip, "--gtest_filter=JsonRoundTrip.EveryClassOfTheCatalogue"],
                     env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
if run.returncode != 0:
    sys.exit("the round-trip test failed:\n" + run.stdout[-3000:])
count = 0
with open(documents_path, encoding="utf-8") as f:
    for line in f:
        document = json.loads(line)
        count += 1
        error = first_error(typed(document["_type"]), document)
        if error:
            fail("filled %s: %s" % (document["_type"], error))
if count != 2830:
    fail("the round-trip test wrote %d documents, not 2830" % count)

# The table: each case is a document (or a base with fields set or dropped)
# that the codec and the schema must judge alike.
with open(cases_path, encoding="utf-8") as f:
    table = json.load(f)


def build(case):
    if "document" in case:
        return case["document"]
    document = copy.deepcopy(table["bases"][case["base"]])
    for key in case.get("drop", []):
        del document[key]
    document.update(case.get("set", {}))
    return document


# The codec's verdicts, from one strict `kel validate` over every case's
# file: a file it refuses is named at the start of an error line.
cases = []
for expected in ("valid", "invalid"):
    for index, case in enumerate(table[expected]):
        path = os.path.join(work, "%s-%02d.json" % (expected, index))
        document = build(case)
        with open(path, "w", encoding="utf-8") as f:
            json.dump(document, f)
        cases.append((expected, case, document, path))
result = subprocess.run([kel, "validate", "--strict"] + [c[3] for c in cases],
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
if result.returncode not in (0, 1):
    sys.exit("kel validate: exit %d: %s" % (result.returncode, result.stderr))
refused = {}
for line in result.stderr.splitlines():
    for _, _, _, path in cases:
        if line.startswith(path + ":") and ": error: " in line:
            refused.setdefault(path, line[len(path):])

for expected, case, document, path in cases:
    accepted = path not in refused
    if accepted != (expected == "valid"):
        fail("%s: the codec %s it%s" %
             (case["why"], "reads" if accepted else "refuses", refused.get(path, "")))
    root = case.get("type") or document.get("_type")
    error = first_error(typed(root), document)
    if expected == "valid" and error:
        fail("%s: the schema refuses it: %s" % (case["why"], error))
    if expected == "invalid" and not error:
        fail("%s: the schema accepts it" % case["why"])
    # The catalogue's own root reads every document the codec reads.
    if expected == "valid" and first_error(validator, document):
        fail("%s: the catalogue's root refuses it: %s" %
             (case["why"], first_error(validator, document)))


def kel_schema(*args):
    return subprocess.run([kel, "schema", *args], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True)


# One type's schema: rooted at it, holding every definition it refers to,
# and the same definitions as the catalogue's.
result = kel_schema("Kel::Vm::VirtualHardware")
if result.returncode != 0:
    fail("kel schema Kel::Vm::VirtualHardware: exit %d: %s" % (result.returncode, result.stderr))
else:
    own = json.loads(result.stdout)
    if own.get("$ref") != "#/$defs/kel.vm.VirtualHardware" or own.get("required") != ["_type"]:
        fail("kel schema Kel::Vm::VirtualHardware is not rooted at the type")
    references = set()

    def collect(node):
        if isinstance(node, dict):
            if isinstance(node.get("$ref"), str):
                references.add(node["$ref"])
            for value in node.values():
                collect(value)
        elif isinstance(node, list):
            for value in node:
                collect(value)

    collect(own)
    missing = [r for r in references if r[len("#/$defs/"):] not in own["$defs"]]
    if missing:
        fail("kel schema Kel::Vm::VirtualHardware refers to missing definitions: %s" %
             missing[:5])
    for name, definition in own["$defs"].items():
        if catalogue["$defs"].get(name) != definition:
            fail("the definition of %s differs from the catalogue's" % name)
    hardware = Validator(own)
    good = table["bases"]["hardware"]
    if first_error(hardware, good):
        fail("kel schema Kel::Vm::VirtualHardware refuses %s" % json.dumps(good))
    for other in (table["bases"]["task"], {"numCPU": 2, "memoryMB": 4096}):
        if not first_error(hardware, other):
            fail("kel schema Kel::Vm::VirtualHardware accepts %s" % json.dumps(other)[:80])

# What has no document form, or no name, is refused (exit 2).
for args, wanted in ((["kel.TaskInfo.State"], "an enumeration"),
                     (["kel.vm.VirtualHardwar"], "did you mean kel.vm.VirtualHardware")):
    result = kel_schema(*args)
    if result.returncode != 2 or wanted not in result.stderr:
        fail("kel schema %s: exit %d: %s" % (args[0], result.returncode, result.stderr))

meta_check.join()
if meta_check.exitcode != 0:
    fail("the catalogue's schema is not a valid draft 2020-12 schema")
if failures:
    sys.exit("%d failures" % len(failures))
print("%d filled documents and %d table cases agree with the schema" %
      (count, len(table["valid"]) + len(table["invalid"])))
