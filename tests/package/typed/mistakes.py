"""Mistakes `mypy --strict` must find with the installed stubs: a line
whose comment is `E:` and a text must have an error holding that text
(check_types.py).
Checked only, never run."""
import kel
from kel.option import OptionValue
from kel.vm.device import VirtualDisk

spec = kel.vm.ConfigSpec()
spec.extraConfg = [OptionValue()]  # E: "ConfigSpec" has no attribute "extraConfg"
spec.memoryMb = 1  # E: "ConfigSpec" has no attribute "memoryMb"
spec.memoryMB = "1"  # E: Incompatible types in assignment (expression has type "str"
spec.extraConfig = [1]  # E: List item 0 has incompatible type "int"; expected "OptionValue"
spec.extraConfig = OptionValue()  # E: Incompatible types in assignment (expression has type "OptionValue"
spec.deviceChange = (d for d in [VirtualDisk()])  # E: Generator has incompatible item type "VirtualDisk"
spec.npivNodeWorldWideName = ["1"]  # E: List item 0 has incompatible type "str"; expected "int"
kel.vm.ConfigSpec(extraConfig=[OptionValue(), 2])  # E: List item 1 has incompatible type "int"
items: list[OptionValue] = spec.extraConfig  # E: expression has type "Array[OptionValue]"
root = kel.apply_patch(spec, [])
root.hardware  # E: "ConfigSpec" has no attribute "hardware"
kel.apply_patch(1, "[]")  # E: Value of type variable "_Root" of "apply_patch" cannot be "int"
kel.json.iter_lines("a.jsonl", threads="2")  # E: No overload variant of "iter_lines" matches
kel.json.dump_lines([spec], "out.jsonl")  # E: Argument 2 to "dump_lines" has incompatible type "str"
