#!/usr/bin/env bash
# Builds what the package installs (the libraries, the kel tool, the Python
# package and the reference; not the tests or the benchmarks, which
# scripts/test.sh adds to the same build), installs it into build/prefix,
# builds the example against the installed package only, and runs it; then
# shows the installed tool on the example's data: one type of the catalogue,
# and what changed between the two versions of the configuration it wrote.
# Last, the Python version of the example runs on the installed package kel
# (Debian's interpreter) and ends with its change report.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
kel_configure_in "$BUILD"
cmake --build "$BUILD" --parallel "$JOBS" --target kel_installed
cmake --install "$BUILD" --prefix "$BUILD/prefix" >/dev/null
cmake -S "$ROOT/examples" -B "$BUILD/example" -G "$GENERATOR" \
  -DCMAKE_PREFIX_PATH="$BUILD/prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD/example"
out="$BUILD/example/out"
mkdir -p "$out"
"$BUILD/example/kel_example" "$out"

kel="$BUILD/prefix/bin/kel"
echo
echo "\$ kel describe kel.vm.device.VirtualDisk"
"$kel" describe kel.vm.device.VirtualDisk
echo
echo "\$ kel diff before.json after.json --key kel.vm.device.VirtualDevice=key"
status=0
(cd "$out" && "$kel" diff before.json after.json --key kel.vm.device.VirtualDevice=key) || status=$?
echo "(exit $status: the versions differ)"
[ "$status" = 1 ]  # 0 would mean equal, 2 an error: either is a failure here

site="$BUILD/prefix/lib/python3/dist-packages"
mkdir -p "$out/python"
echo
echo "\$ PYTHONPATH=$site /usr/bin/python3 examples/python/example.py"
PYTHONPATH="$site" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 "$ROOT/examples/python/example.py" \
  "$out/python"
