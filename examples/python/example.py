"""A change to a virtual machine's configuration from Python, end to end, as
the C++ example (examples/reconfigure.cpp) does it: build a specification,
compare two versions of a configuration, match a template, measure, patch,
raise and catch a fault. Given a folder, it writes the two versions there as
JSON (before.json, after.json). It ends with the change report.

Run with Debian's interpreter: PYTHONPATH=$PREFIX/lib/python3/dist-packages
/usr/bin/python3 example.py [FOLDER]
"""
import copy
import os
import sys

import kel

KEYS = {"kel.vm.device.VirtualDevice": "key"}


def new_config_info(memory_mb: int, disk_key: int) -> kel.vm.ConfigInfo:
    disk = kel.vm.device.VirtualDisk(key=disk_key, capacityInKB=16 * 1024 * 1024)
    hardware = kel.vm.VirtualHardware(numCPU=2, memoryMB=memory_mb, device=[disk])
    return kel.vm.ConfigInfo(name="web-01", guestId="otherLinux64Guest", hardware=hardware)


def main(argv: list[str]) -> int:
    failures = 0

    def check(ok: bool, what: str) -> None:
        nonlocal failures
        print(f"{what:<58} {'ok' if ok else 'FAILED'}")
        failures += 0 if ok else 1

    # 1. A specification that states only what changes.
    spec = kel.vm.ConfigSpec(name="web-01-renamed", memoryMB=8192)
    spec.deviceChange.append(
        kel.vm.device.VirtualDeviceSpec(operation="add", device=kel.vm.device.VirtualDisk()))
    check(len(spec.deviceChange) == 1, "device change appended to the live array")
    check(kel.get_type(type(spec)).name == "kel.vm.ConfigSpec", "runtime type")

    # 2. Its JSON, read back typed and equal.
    again = kel.json.loads(kel.json.dumps(spec), kel.vm.ConfigSpec)
    check(again == spec and again is not spec, "JSON round trip gives an equal object")

    # 3. Two versions of the configuration: whether a template matches, how
    #    much memory one holds, what changed.
    before = new_config_info(4096, 2000)
    after = new_config_info(8192, 2001)
    template = copy.deepcopy(before)  # a copy shares nothing
    check(before.matches(template), "the configuration matches its template")
    template.name = "db-01"
    check(not before.matches(template), "a changed field does not match")
    check(kel.size(after) > 0, "size accounting")

    if len(argv) > 1:
        for name, version in (("before.json", before), ("after.json", after)):
            with open(os.path.join(argv[1], name), "w", encoding="utf-8") as file:
                file.write(kel.json.dumps(version, indent=2) + "\n")
        check(True, "both versions written as JSON")

    changes = kel.diff(before, after, keys=KEYS)
    check(len(changes) == 3, "three changes between the versions (disks paired by key)")
    patched = kel.apply_patch(copy.deepcopy(before), kel.make_patch(before, after, keys=KEYS))
    check(patched == after, "the patch made from them turns one into the other")

    # 4. The operation fails: a fault raised and caught by its family.
    try:
        raise kel.fault.InvalidState(msg="the virtual machine is powered on")
    except kel.fault.KelFault as fault:
        print(f"caught {type(fault).__name__}: {fault.msg}")
        check(isinstance(fault, kel.fault.InvalidState), "the fault is caught by its family")

    print("example completed" if failures == 0 else "example FAILED")
    print()
    print("changes from before.json to after.json (disks paired by key):")
    for change in changes:
        if change.kind == "added":
            print(f"  added {change.path}: {change.new!r}")
        elif change.kind == "removed":
            print(f"  removed {change.path}: {change.old!r}")
        else:
            print(f"  {change.kind} {change.path}: {change.old!r} -> {change.new!r}")
    return 0 if failures == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
