# kel describe --format json, checked against the codec: the output parses as
# JSON with the members of its kind, and the fields it calls required are
# exactly those a lenient decode of {} reports as filled with their defaults
# (the required value fields), the fields it calls optional are never among
# them. Usage: describe_json.py KEL TYPE...
import json
import re
import subprocess
import sys

kel = sys.argv[1]
failures = []
for name in sys.argv[2:]:
    text = subprocess.run([kel, "describe", "--format", "json", name], check=True,
                          capture_output=True, text=True).stdout
    d = json.loads(text)
    members = {"data": ["cppName", "base", "derived", "allDerived", "fields"],
               "fault": ["cppName", "base", "derived", "allDerived", "exception", "fields"],
               "enum": ["cppName", "native", "values"],
               "interface": ["cppName", "base", "properties", "methods", "inheritedMethods"]}
    expected = ["kind", "name"] + members[d["kind"]]
    if list(d) != expected:
        failures.append(f"{name}: members {list(d)}, expected {expected}")
    if "fields" not in d:
        continue
    required = {f["name"] for f in d["fields"] if f["required"]}
    both = {f["name"] for f in d["fields"] if f["required"] and f["optional"]}
    if both:
        failures.append(f"{name}: required and optional: {sorted(both)}")
    decode = subprocess.run([kel, "validate", "--lenient", "--type", name, "-"], input="{}",
                            capture_output=True, text=True)
    defaulted = set(re.findall(r'missing required field "(\w+)" of [\w.]+ \(keeps its default\)',
                               decode.stderr))
    if required != defaulted:
        failures.append(f"{name}: required {sorted(required)}, the codec fills {sorted(defaulted)}")
for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
