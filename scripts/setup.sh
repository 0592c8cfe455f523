#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (as root).
set -euo pipefail
packages=(g++ cmake ninja-build libgtest-dev libgmock-dev libbenchmark-dev valgrind clang libclang-rt-14-dev
          pkg-config dpkg-dev file)
packages+=(libboost-dev)  # headers only, for the boost::intrusive_ptr test
packages+=(libsimdjson-dev)  # the JSON codec's parser
packages+=(libcli11-dev)  # the kel command's argument parser
packages+=(python3 chromium)  # the HTML reference's checks, and its walk in a headless browser
packages+=(libmimalloc-dev)  # the runtimes' allocator (KEL_ALLOCATOR)
packages+=(python3-jsonschema)  # an independent validator of the JSON Schema kel writes (tests/schema)
packages+=(python3-dev)  # the Python package kel: Debian's Python 3.11 headers, the module is built for /usr/bin/python3
packages+=(python3-pytest)  # the Python package's tests (tests/python)
packages+=(mypy)  # mypy --strict on the Python example, against the package's stubs
packages+=(pybind11-dev)  # the benchmark of the alternative binding layer only; the package does not use it
packages+=(jq time)  # bench/lines/run.sh only: jq a reference to compare kel get --lines with, /usr/bin/time
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
