# Shared by the scripts: the build folder and the generator to use.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${KEL_BUILD_DIR:-$ROOT/build}"
JOBS="${KEL_JOBS:-$(nproc)}"
if command -v ninja >/dev/null 2>&1; then GENERATOR=Ninja; else GENERATOR="Unix Makefiles"; fi

# Configures (once) and builds the libraries, tests and tools.
kel_build() {
  if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    cmake -S "$ROOT" -B "$BUILD" -G "$GENERATOR" -DCMAKE_BUILD_TYPE=Release "$@"
  fi
  cmake --build "$BUILD" --parallel "$JOBS"
}
