# Shared by the scripts: build folders and the generator to use.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${KEL_BUILD_DIR:-$ROOT/build}"
JOBS="${KEL_JOBS:-$(nproc)}"
if command -v ninja >/dev/null 2>&1; then GENERATOR=Ninja; else GENERATOR="Unix Makefiles"; fi

# Configures DIR once, with the given CMake options.
kel_configure_in() {
  local dir="$1"
  shift
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S "$ROOT" -B "$dir" -G "$GENERATOR" -DCMAKE_BUILD_TYPE=Release "$@"
  fi
}

# Configures DIR once (with the given CMake options) and builds all of it.
kel_build_in() {
  kel_configure_in "$@"
  cmake --build "$1" --parallel "$JOBS"
}

# Configures and builds the libraries, tests and tools in $BUILD.
kel_build() {
  kel_build_in "$BUILD" "$@"
}
