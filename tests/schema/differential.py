"""Three judges of a document, compared on seeded random documents: the
codec through the tool (`kel validate`), the codec through the Python
package (`kel.json.loads(text, strict=True)`) and python3-jsonschema on the
catalogue's schema that `kel schema` writes, rooted at the document's class.

From the registry (kel.types): one document of every class the codec can
make, with random values of every field kind (edges of the integer widths,
floating-point specials, text with escapes and characters beyond the BMP,
date-times, base64, enumerations, derived classes named by "_type", boxed
values and arrays in anyType places, null slots), then mutations of random
documents: unknown and missing fields, nulls, values of the wrong kind,
integers and floating-point numbers past their ranges, bad base64 and
date-times, bad enumeration values and boxes, unknown and unrelated
"_type"s. The tool and the package must agree on every document, and the
schema with them. The refusals doc/json.md lists as beyond a schema (a key
given twice, a lone surrogate escape, nesting past 1,000 levels, an
integer written 1.0 or 1e3, a date-time whose offset moves it out of
range) are made too: the codec must refuse them, whatever the schema says.

A disagreement prints the seed, the mutation and the document, written into
WORK_DIR; KEL_SCHEMA_SEED=N replays a run.

Usage: differential.py KEL CATALOGUE_SCHEMA WORK_DIR [MUTATIONS]
(the package kel on PYTHONPATH)
"""
import base64
import decimal
import json
import os
import random
import subprocess
import sys
import warnings

try:
    import jsonschema
except ImportError:
    sys.exit("python3-jsonschema is missing: run scripts/setup.sh")
import kel

kel_tool, catalogue_path, work = sys.argv[1:4]
mutation_count = int(sys.argv[4]) if len(sys.argv) > 4 else 3000
seed = int(os.environ.get("KEL_SCHEMA_SEED") or random.SystemRandom().randrange(2**32))
rng = random.Random(seed)
os.makedirs(work, exist_ok=True)
warnings.simplefilter("ignore", DeprecationWarning)

with open(catalogue_path, encoding="utf-8") as f:
    catalogue = json.load(f)
validator = jsonschema.Draft202012Validator(catalogue)

# ---- the registry --------------------------------------------------------

classes = {info.name: info for info in kel.types(kind="data") + kel.types(kind="fault")}
derived = {name: [] for name in classes}
for info in classes.values():
    if info.base is not None:
        derived[info.base.name].append(info.name)


def can_make(info):
    try:
        info.cls()
        return True
    except Exception:  # noqa: BLE001  (an abstract class)
        return False


concrete = {name for name, info in classes.items() if can_make(info)}
below = {}


def concrete_below(name):
    """The classes a "_type" may name where `name` is declared."""
    if name not in below:
        found = [name] if name in concrete else []
        for child in derived[name]:
            found += concrete_below(child)
        below[name] = found
    return below[name]


INTEGERS = {"byte": 8, "short": 16, "int": 32, "long": 64}
TEXTS = ("string", "TypeName", "PropertyPath", "MethodName", "Uri")
boxable = [n for n in catalogue["$defs"]["anyType"]["properties"]["_type"]["enum"]
           if n not in classes and not n.endswith("[]")]
box_arrays = [n for n in catalogue["$defs"]["anyType"]["properties"]["_type"]["enum"]
              if n.endswith("[]")]
enums = {info.name: info.values for info in kel.types(kind="enum")}


def plain_name(field):
    """The plain type of a value field's kind ("optional int" -> "int")."""
    return field.kind[len("optional "):] if field.kind.startswith("optional ") else field.kind


# ---- values --------------------------------------------------------------

CHARACTERS = "ab Z09_-./:\"\\\n\t\x00\x01\x7f\u00e9\u20ac\u4e2d\U0001f600"


def text():
    return "".join(rng.choice(CHARACTERS) for _ in range(rng.randrange(6)))


def date_time():
    year = rng.randrange(2, 9999)
    month = rng.randrange(1, 13)
    days = [31, 29 if year % 4 == 0 and (year % 100 != 0 or year % 400 == 0) else 28,
            31, 30, 31, 30, 31, 31, 30, 31, 30, 31][month - 1]
    fraction = rng.choice(["", ".5", ".123456", ".123456789"])
    zone = rng.choice(["Z", "z", "+00:00", "-05:30", "+23:59"])
    t = rng.choice("Tt")
    return "%04d-%02d-%02d%s%02d:%02d:%02d%s%s" % (
        year, month, rng.randrange(1, days + 1), t, rng.randrange(24), rng.randrange(60),
        rng.randrange(60), fraction, zone)


def plain(name):
    """A value of a primitive type or an enumeration, as a document has it."""
    if name == "bool":
        return rng.random() < 0.5
    if name in INTEGERS:
        bits = INTEGERS[name]
        low, high = -2 ** (bits - 1), 2 ** (bits - 1) - 1
        return rng.choice([low, high, 0, -1, rng.randrange(low, high + 1)])
    if name == "float":
        return rng.choice([0, -0.0, 1.5, 3.4028234e38, -1e-45, "NaN", "Infinity", "-Infinity",
                           round(rng.uniform(-1e6, 1e6), 3)])
    if name == "double":
        return rng.choice([0, 5e-324, -1.7976931348623157e308, 1e-400, "NaN", "-Infinity",
                           rng.uniform(-1e300, 1e300)])
    if name in TEXTS:
        return text()
    if name == "dateTime":
        return date_time()
    if name == "binary":
        return base64.b64encode(rng.randbytes(rng.randrange(7))).decode()
    if name in enums:
        return rng.choice(enums[name])
    raise AssertionError("no value for " + name)


def reference():
    return {"type": rng.choice(["VirtualMachine", "Folder"]), "value": text()}


def any_value(depth):
    roll = rng.random()
    if roll < 0.1:
        return None
    if roll < 0.55:
        name = rng.choice(boxable)
        return {"_type": name, "_value": plain(name)}
    if roll < 0.8 or depth > 2:
        name = rng.choice(box_arrays)
        item = name[:-2]
        return {"_type": name, "_value": [item_value(item, depth + 1)
                                          for _ in range(rng.randrange(3))]}
    name = rng.choice(sorted(concrete))
    value = obj(name, name, depth + 1)
    value["_type"] = name
    return value


def item_value(name, depth):
    if name == "anyType":
        return any_value(depth)
    if name == "pyrm.MoRef":
        return reference()
    if name in classes:
        return None if rng.random() < 0.1 or depth > 3 else data(name, depth)
    return plain(name)


def data(declared, depth):
    """An object where `declared` is declared: it or a derived class."""
    choices = concrete_below(declared)
    if not choices:
        return None
    return obj(rng.choice(choices), declared, depth)


def obj(name, declared, depth):
    if name == "pyrm.MoRef":
        return reference()
    value = {}
    if name != declared or rng.random() < 0.3:
        value["_type"] = name
    for field in classes[name].all_fields:
        kind = field.kind
        if field.required:
            value[field.name] = plain(field.type or plain_name(field))
        elif kind.startswith("optional "):
            roll = rng.random()
            if roll < 0.5:
                value[field.name] = plain(field.type or plain_name(field))
            elif roll < 0.6:
                value[field.name] = None
        elif rng.random() < (0.6 if depth < 2 else 0.15 if depth < 4 else 0):
            if kind == "data":
                value[field.name] = data(field.type, depth + 1)
            elif kind == "moRef":
                value[field.name] = reference()
            elif kind == "any":
                value[field.name] = any_value(depth + 1)
            elif kind.endswith("[]"):
                item = field.type[:-2]
                value[field.name] = [item_value(item, depth + 1)
                                     for _ in range(rng.randrange(1, 3))]
    return value


# ---- mutations -----------------------------------------------------------

def places(document, declared):
    """(object, its class, the class declared where it is) for the root and
    every object a data field or data array below it holds."""
    found = []

    def visit(node, declared_name):
        if not isinstance(node, dict) or "_value" in node or declared_name == "pyrm.MoRef":
            return
        name = node.get("_type", declared_name)
        if name not in classes:
            return
        found.append((node, name, declared_name))
        for field in classes[name].all_fields:
            value = node.get(field.name)
            if field.kind == "data":
                visit(value, field.type)
            elif field.kind == "data[]" and isinstance(value, list):
                for item in value:
                    visit(item, field.type[:-2])

    visit(document, document["_type"])
    return found


RAW = "\x00raw%d\x00"  # a string replaced by raw text once the document is written


def fields_of(name, test):
    return [f for f in classes[name].all_fields if test(f)]


# The mutations, and for those that change a field of some kind, which.
BEYOND = ("duplicate key", "lone surrogate", "deep nesting", "integer as a decimal",
          "date-time out of range")
MUTATIONS = {
    "unknown field": None, "missing field": None, "unknown _type": None,
    "unrelated _type": None, "duplicate key": None,
    "null": lambda f: True,
    "wrong kind": lambda f: True,
    "integer edge": lambda f: plain_name(f) in INTEGERS or f.type in ("int[]", "long[]"),
    "floating-point edge": lambda f: plain_name(f) in ("float", "double"),
    "bad base64": lambda f: plain_name(f) == "binary",
    "bad date-time": lambda f: plain_name(f) == "dateTime",
    "bad enumeration": lambda f: f.type in enums,
    "bad box": lambda f: f.kind == "any",
    "lone surrogate": lambda f: plain_name(f) in TEXTS,
    "deep nesting": lambda f: f.kind == "any",
    "integer as a decimal": lambda f: plain_name(f) in INTEGERS,
    "date-time out of range": lambda f: plain_name(f) == "dateTime",
}


def mutate(document, what):
    """(what, text, beyond): mutation `what` of `document`, as JSON text, at
    a random object with a field it changes; `beyond` when doc/json.md lists
    it among the refusals beyond a schema. None when it changes nothing."""
    test = MUTATIONS[what]
    found = [p for p in places(document, document["_type"])
             if test is None or fields_of(p[1], test)]
    if not found:
        return None
    node, name, _ = rng.choice(found)
    unchanged = json.dumps(document)
    raws = []

    def raw(text_):
        raws.append(text_)
        return RAW % (len(raws) - 1)

    def typed(test):
        found = fields_of(name, test)
        return rng.choice(found) if found else None

    beyond = what in BEYOND
    field = None
    if what == "unknown field":
        node["zz" + text()] = plain("int")
    elif what == "missing field":
        if node:
            del node[rng.choice(sorted(node))]
    elif what == "null":
        field = typed(lambda f: True)
        if field:
            node[field.name] = None
    elif what == "wrong kind":
        field = typed(lambda f: True)
        if field:
            node[field.name] = rng.choice([True, 7, 2.5, "7", [], {}, [1], {"_type": "int"}])
    elif what == "integer edge":
        field = typed(lambda f: plain_name(f) in INTEGERS or f.type in ("int[]", "long[]"))
        if field:
            bits = INTEGERS.get(plain_name(field), 64 if field.type == "long[]" else 32)
            edge = rng.choice([2 ** (bits - 1), -2 ** (bits - 1) - 1, 2 ** (bits - 1) - 1,
                               -2 ** (bits - 1), 2 ** 64])
            node[field.name] = [edge] if field.kind.endswith("[]") else edge
    elif what == "floating-point edge":
        field = typed(lambda f: plain_name(f) in ("float", "double"))
        if field:
            node[field.name] = raw(rng.choice(
                ["1e39", "-3.4028236e38", "3.4028235e38", "1e-46", "-7.006492321624085e-46",
                 "1e-45", "1e309", "-1e309", "1.7976931348623159e308", "1e-400", "-0",
                 str(2 ** 1024 - 2 ** 970), str(2 ** 1024 - 2 ** 970 - 1)]))
            if rng.random() < 0.3:
                node[field.name] = rng.choice(["nan", "inf", "+Infinity", "NaN"])
    elif what == "bad base64":
        field = typed(lambda f: plain_name(f) == "binary")
        if field:
            node[field.name] = rng.choice(["AB==", "A===", "AAE", "-_-_", "AAEC\n", "A=AA", "===="])
    elif what == "bad date-time":
        field = typed(lambda f: plain_name(f) == "dateTime")
        if field:
            node[field.name] = rng.choice(
                ["2023-02-29T00:00:00Z", "1900-02-29T00:00:00Z", "2024-04-31T00:00:00Z",
                 "0000-01-01T00:00:00Z", "2024-05-01T24:00:00Z", "2024-06-30T23:59:60Z",
                 "2024-05-01T12:00:00", "2024-05-01T12:00:00+24:00", "2024-05-01 12:00:00Z",
                 "2024-05-01T12:00:00.Z", "2024-05-01T12:00:00Z\n", "2024-13-01T00:00:00Z"])
    elif what == "bad enumeration":
        field = typed(lambda f: f.type in enums)
        if field:
            node[field.name] = rng.choice(["paused", enums[field.type][0].upper() + "x", ""])
    elif what == "bad box":
        field = typed(lambda f: f.kind == "any")
        if field:
            node[field.name] = rng.choice(
                [{"_type": "int", "_value": "1"}, {"_type": "int"}, {"_value": 1},
                 {"_type": "int", "_value": 1, "unit": "s"}, {"_type": "int[]", "_value": None},
                 {"_type": "string[]", "_value": [None]}, {"_type": "kel.Folder"},
                 {"_type": "dateTime", "_value": "2024-05-01T12:00Z"},
                 {"_type": "double", "_value": raw(rng.choice(["1e309", "-1e309"]))},
                 {"_type": "float", "_value": raw("1e39")},
                 {"_type": "long", "_value": 2 ** 63}, {"_type": "byte[]", "_value": [128]}])
    elif what == "unknown _type":
        node["_type"] = "kel.NoSuch" + name.rsplit(".", 1)[-1]
    elif what == "unrelated _type":
        if node is not document:
            node["_type"] = rng.choice(sorted(concrete))
    elif what == "duplicate key":
        keys = list(node)
        if keys:
            key = rng.choice(keys)
            value = node.pop(key)  # written twice: "key": value, "key": value
            node[raw(json.dumps(key) + ": " + json.dumps(value) + ", " + json.dumps(key))] = value
    elif what == "lone surrogate":
        field = typed(lambda f: plain_name(f) in TEXTS)
        if field:
            node[field.name] = text() + rng.choice(["\ud800", "\udfff"]) + text()
    elif what == "deep nesting":
        field = typed(lambda f: f.kind == "any")
        if field:
            # 1,001 levels of objects and arrays below the place, written as
            # text (Python's json nests only about as deep).
            node[field.name] = raw('{"_type": "anyType[]", "_value": [' * 500 +
                                   '{"_type": "int[]", "_value": [1]}' + "]}" * 500)
    elif what == "integer as a decimal":
        field = typed(lambda f: plain_name(f) in INTEGERS)
        if field:
            node[field.name] = raw(rng.choice(["1.0", "1e3", "-0.0e1"]))
    elif what == "date-time out of range":
        field = typed(lambda f: plain_name(f) == "dateTime")
        if field:
            node[field.name] = rng.choice(["0001-01-01T00:30:00+01:00",
                                           "9999-12-31T23:30:00-01:00"])
    out = json.dumps(document)
    if out == unchanged:
        return None
    for index, text_ in enumerate(raws):
        out = out.replace(json.dumps(RAW % index), text_)
    where = "%s%s" % (name, "." + field.name if field else "")
    return "%s at %s" % (what, where), out, beyond


# ---- the judges ----------------------------------------------------------

def tool_verdicts(paths):
    """Whether `kel validate` reads each file, in batches of files."""
    refused = set()
    for start in range(0, len(paths), 400):
        batch = paths[start:start + 400]
        run = subprocess.run([kel_tool, "validate", *batch], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
        if run.returncode not in (0, 1):
            sys.exit("kel validate: exit %d: %s" % (run.returncode, run.stderr[-2000:]))
        named = set(batch)
        for line in run.stderr.splitlines():
            head = line.split(":", 1)[0]
            if head in named and ": error: " in line:
                refused.add(head)
    return {path: path not in refused for path in paths}


def package_verdict(text_):
    try:
        kel.json.loads(text_, strict=True)
        return True
    except kel.json.DecodeError:
        return False


def schema_verdict(text_, root):
    # Numbers read exactly: read as doubles, a float field's 1e-400 would be
    # 0, which the schema admits, and not the number the codec refuses.
    document = json.loads(text_, parse_float=decimal.Decimal)
    rooted = validator.evolve(
        schema={"$ref": "#/$defs/" + root, "type": "object", "required": ["_type"]})
    return next(rooted.iter_errors(document), None) is None


# ---- the run -------------------------------------------------------------

print("seed %d (KEL_SCHEMA_SEED=%d replays it)" % (seed, seed))
cases = []  # (what, text, root, beyond)
made = {}
for name in sorted(concrete):
    document = obj(name, name, 0)
    document["_type"] = name
    made[name] = document
    cases.append(("a filled %s" % name, json.dumps(document), name, False))
# The roots of each mutation: classes with a field it changes, at the root
# or below it.
roots = {}
for what, test in MUTATIONS.items():
    roots[what] = sorted(name for name in made if name != "pyrm.MoRef" and (
        test is None or any(fields_of(p[1], test) for p in places(made[name], name))))
while len(cases) < len(made) + mutation_count:
    what = rng.choice(sorted(MUTATIONS))
    root = rng.choice(roots[what])
    mutation = mutate(json.loads(json.dumps(made[root])), what)
    if mutation is not None:
        cases.append((mutation[0], mutation[1], root, mutation[2]))

paths = []
for index, (_, text_, _, _) in enumerate(cases):
    path = os.path.join(work, "%05d.json" % index)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text_)
    paths.append(path)
tool = tool_verdicts(paths)

failures = 0
counts = {"read": 0, "refused": 0, "beyond": 0}
for index, (what, text_, root, beyond) in enumerate(cases):
    verdicts = {"kel validate": tool[paths[index]], "kel.json.loads": package_verdict(text_)}
    if beyond:
        counts["beyond"] += 1
        wrong = [judge for judge, read in verdicts.items() if read]
    else:
        verdicts["the schema"] = schema_verdict(text_, root)
        counts["read" if verdicts["the schema"] else "refused"] += 1
        wrong = [] if len(set(verdicts.values())) == 1 else list(verdicts)
    if wrong:
        failures += 1
        if failures <= 10:
            print("FAIL (seed %d): %s: %s; %s" % (
                seed, what, ", ".join("%s %s" % (judge, "reads it" if read else "refuses it")
                                      for judge, read in verdicts.items()),
                "the codec must refuse it (beyond a schema)" if beyond else "they disagree"))
            print("  %s: %s" % (paths[index], text_[:300]))
if failures:
    sys.exit("%d of %d documents judged apart (seed %d: KEL_SCHEMA_SEED=%d replays it)" %
             (failures, len(cases), seed, seed))
print("%d documents (%d classes filled, %d mutations): %d read and %d refused by all three "
      "judges, %d refusals beyond a schema made by the codec" %
      (len(cases), len(made), mutation_count, counts["read"], counts["refused"],
       counts["beyond"]))
