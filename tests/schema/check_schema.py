"""The JSON Schema that `kel schema` writes, checked by an independent
validator (Debian's python3-jsonschema, draft 2020-12):

- the catalogue's schema is a valid draft 2020-12 schema;
- the filled document of every class that the codec's round-trip test writes
  is valid against its type's definition;
- a table of documents (cases.json) is judged alike by the codec (`kel
  validate --strict`) and by the schema: those the codec reads are valid,
  those it refuses for a reason a schema can state are invalid;
- every "if" that looks at "_type" asks for an object first, so that a null
  passes none of them (instead of running every branch below it);
- `kel schema TYPE` writes a schema rooted at TYPE that holds the type's own
  definitions and refers to the catalogue's schema (a file beside it) for
  faults and for objects in anyType places, and judges the table's documents
  of TYPE as the catalogue's does; `--self-contained` holds every definition
  it reaches; what has no document form is refused.

Usage: check_schema.py KEL ROUNDTRIP_TEST CATALOGUE_SCHEMA CASES WORK_DIR
"""
import copy
import json
import multiprocessing
import os
import pathlib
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
# The catalogue's schema where a type's schema written into `work` finds it.
beside = pathlib.Path(work, "kel.schema.json").resolve().as_uri()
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


def own_validator(path):
    """A validator of a type's schema written to `path`, which finds the
    catalogue's schema beside it (kel.schema.json) as an editor would."""
    schema = json.loads(pathlib.Path(path).read_text(encoding="utf-8"))
    resolver = jsonschema.RefResolver(base_uri=pathlib.Path(path).resolve().as_uri(),
                                      referrer=schema, store={beside: catalogue})
    return Validator(schema, resolver=resolver)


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


def walk(node):
    """Every object of a schema, depth first."""
    if isinstance(node, dict):
        yield node
        for value in node.values():
            yield from walk(value)
    elif isinstance(node, list):
        for value in node:
            yield from walk(value)


def kel_schema(*args):
    return subprocess.run([kel, "schema", *args], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True)


# Every condition on "_type" holds of objects only.
conditions = [n["if"] for n in walk(catalogue) if isinstance(n.get("if"), dict)]
loose = [c for c in conditions if c.get("type") != "object"]
if not conditions or loose:
    fail("%d of %d conditions do not ask for an object first, e.g. %s" %
         (len(loose), len(conditions), json.dumps(loose[:1])[:200]))

# The schema of one type, as a user writes it beside the catalogue's.
task_path = os.path.join(work, "task.schema.json")
result = kel_schema("kel.TaskInfo", "-o", task_path)
if result.returncode != 0:
    sys.exit("kel schema kel.TaskInfo: exit %d: %s" % (result.returncode, result.stderr))
task_validator = own_validator(task_path)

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
    # kel.TaskInfo's own schema, through the catalogue's where it refers to it.
    if root == "kel.TaskInfo" and (first_error(task_validator, document) is None) != (
            expected == "valid"):
        fail("%s: kel schema kel.TaskInfo %s it" %
             (case["why"], "refuses" if expected == "valid" else "accepts"))


# One type's schema: rooted at it, holding the definitions of its own tree
# and of what its fields name, the same as the catalogue's but for the
# places that refer to the catalogue's schema: faults, and the objects of
# anyType places (its own "anyType" checks boxed plain values and arrays).
# With --self-contained, every definition it reaches, the catalogue's own.
REFERS = "kel.schema.json#/$defs/"
faults = set()  # every class a "_type" may name in a fault place
for node in walk(catalogue["$defs"]["pyrm.MethodFault"]):
    faults.update(node.get("enum") or [])
    faults.add(node.get("const"))
for args in (["Kel::Vm::VirtualHardware"], ["kel.TaskInfo"], ["kel.fault.FileNotFound"],
             ["--self-contained", "kel.TaskInfo"]):
    name = "%s%s" % ("self-contained " if len(args) > 1 else "", args[-1])
    result = kel_schema(*args)
    if result.returncode != 0:
        fail("kel schema %s: exit %d: %s" % (" ".join(args), result.returncode, result.stderr))
        continue
    own = json.loads(result.stdout)
    root = own["$ref"][len("#/$defs/"):]
    if own.get("required") != ["_type"] or root not in catalogue["$defs"]:
        fail("kel schema %s is not rooted at a type" % name)
        continue
    refs = [n["$ref"] for n in walk(own) if isinstance(n.get("$ref"), str)]
    out = [r for r in refs if r.startswith(REFERS)]
    unfound = [r for r in refs if not (r.startswith("#/$defs/") and r[8:] in own["$defs"] or
                                       r in out and r[len(REFERS):] in catalogue["$defs"])]
    if unfound:
        fail("kel schema %s refers to what neither it nor the catalogue's holds: %s" %
             (name, unfound[:3]))
    if args[0] == "--self-contained":
        if out or any(catalogue["$defs"][k] != v for k, v in own["$defs"].items()):
            fail("kel schema %s is not the catalogue's definitions" % name)
        continue
    if not out:
        fail("kel schema %s refers to nothing of the catalogue's" % name)
    strays = sorted(k for k in own["$defs"] if k in faults and root not in faults)
    if strays or len(own["$defs"]) > 200:
        fail("kel schema %s holds %d definitions, faults among them: %s" %
             (name, len(own["$defs"]), strays[:3]))
    for key, definition in own["$defs"].items():
        if key == "anyType":
            continue
        text = json.dumps(definition).replace('"%s' % REFERS, '"#/$defs/')
        if json.loads(text) != catalogue["$defs"][key]:
            fail("the definition of %s in kel schema %s differs from the catalogue's" %
                 (key, name))
    if "anyType" in own["$defs"] and "#/$defs/" in json.dumps(own["$defs"]["anyType"]).replace(
            REFERS, ""):
        fail("kel schema %s: its anyType holds objects of its own" % name)
    if root == "kel.vm.VirtualHardware":
        path = os.path.join(work, "hardware.schema.json")
        pathlib.Path(path).write_text(result.stdout, encoding="utf-8")
        hardware = own_validator(path)
        good = table["bases"]["hardware"]
        if first_error(hardware, good):
            fail("kel schema Kel::Vm::VirtualHardware refuses %s" % json.dumps(good))
        for other in (table["bases"]["task"], {"numCPU": 2, "memoryMB": 4096}):
            if not first_error(hardware, other):
                fail("kel schema Kel::Vm::VirtualHardware accepts %s" % json.dumps(other)[:80])

# --catalogue names where the catalogue's schema is.
result = kel_schema("kel.TaskInfo", "--catalogue", "file:///usr/share/doc/kel/kel.schema.json")
if result.returncode != 0 or '"file:///usr/share/doc/kel/kel.schema.json#/$defs/anyType"' \
        not in result.stdout or '"' + REFERS in result.stdout:
    fail("kel schema --catalogue: exit %d: %s" % (result.returncode, result.stderr))

# What has no document form, or no name, is refused (exit 2).
for args, wanted in ((["kel.TaskInfo.State"], "an enumeration"),
                     (["kel.vm.VirtualHardwar"], "did you mean kel.vm.VirtualHardware"),
                     (["--self-contained"], "for a type's schema"),
                     (["--catalogue", "x.json", "--self-contained", "kel.TaskInfo"],
                      "exclude each other")):
    result = kel_schema(*args)
    if result.returncode != 2 or wanted not in result.stderr:
        fail("kel schema %s: exit %d: %s" % (" ".join(args), result.returncode, result.stderr))

meta_check.join()
if meta_check.exitcode != 0:
    fail("the catalogue's schema is not a valid draft 2020-12 schema")
if failures:
    sys.exit("%d failures" % len(failures))
print("%d filled documents and %d table cases agree with the schema" %
      (count, len(table["valid"]) + len(table["invalid"])))
