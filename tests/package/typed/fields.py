"""What a typed script does with the package, accepted as it is by
`mypy --strict` on the installed stubs, and run as it is against the
package: array fields assigned any iterable of their items and read as the
live array, apply_patch's root of the type it was given, the classes of the
types derived from one, a stream's documents of the class asked for. A
line whose comment is `N:` and a text must have a note holding that text
(check_types.py)."""
import copy
import io
from typing import TYPE_CHECKING, reveal_type

import kel
from kel.option import OptionValue
from kel.vm.device import VirtualDeviceSpec, VirtualDisk

spec = kel.vm.ConfigSpec(name="web-01")
spec.extraConfig = [OptionValue(key="a", value="1")]  # a list
if TYPE_CHECKING:
    reveal_type(spec.extraConfig)  # N: Revealed type is "kel.pyrm.Array[kel.option.OptionValue]"
spec.extraConfig.append(OptionValue(key="b", value="2"))
key: str = spec.extraConfig[1].key
disks = [VirtualDisk(key=2000), VirtualDisk(key=2001)]
spec.deviceChange = (VirtualDeviceSpec(operation="add", device=d) for d in disks)  # a generator
assert [change.device for change in spec.deviceChange] == disks
spec.npivNodeWorldWideName = (1, 2)  # a tuple of plain values
other = kel.vm.ConfigSpec(extraConfig=spec.extraConfig)
other.extraConfig = spec.extraConfig  # another object's live array: shared
assert other.extraConfig == spec.extraConfig and key == "b"
other.extraConfig = None  # unset: reads as empty
assert len(other.extraConfig) == 0 and len(kel.vm.ConfigSpec(extraConfig=None).extraConfig) == 0
spec.memoryMB = 4096
spec.memoryMB = None

# apply_patch gives back the type it was given.
before = kel.vm.ConfigInfo(name="web-01", hardware=kel.vm.VirtualHardware(memoryMB=4096))
after = copy.deepcopy(before)
after.name = "web-02"
root = kel.apply_patch(copy.deepcopy(before), kel.make_patch(before, after))
if TYPE_CHECKING:
    reveal_type(root)  # N: Revealed type is "kel.vm.ConfigInfo"
name: str = root.name
assert name == "web-02" and root.hardware is not None and root.hardware.memoryMB == 4096

# The classes of every type derived from one, made as they are asked for.
classes = [info.cls for info in kel.get_type(kel.vm.device.VirtualDevice).all_derived]
assert kel.vm.device.VirtualDisk in classes and kel.vm.device.VirtualDevice not in classes

# A stream's documents are of the class asked for.
stream = io.StringIO()
kel.json.dump_lines([before, after], stream)
stream.seek(0)
documents = kel.json.iter_lines(stream, kel.vm.ConfigInfo, on_error=print)
if TYPE_CHECKING:
    reveal_type(documents)  # N: Revealed type is "typing.Generator[kel.vm.ConfigInfo, None, None]"
assert [document.name for document in documents] == ["web-01", "web-02"]
