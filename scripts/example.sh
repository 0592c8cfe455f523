#!/usr/bin/env bash
# Builds the libraries, installs them into build/prefix, builds the example
# against the installed package only, and runs it.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
kel_build
cmake --install "$BUILD" --prefix "$BUILD/prefix" >/dev/null
cmake -S "$ROOT/examples" -B "$BUILD/example" -G "$GENERATOR" \
  -DCMAKE_PREFIX_PATH="$BUILD/prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD/example"
"$BUILD/example/kel_example"
