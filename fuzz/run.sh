#!/usr/bin/env bash
# Builds the fuzz target with clang in build-fuzz (address and undefined-
# behaviour sanitizers; libFuzzer coverage in the libraries too) and fuzzes
# for a bounded time, in seconds (default 60), on a copy of fuzz/corpus.
# Exits non-zero on any finding; the input that found it is kept in
# build-fuzz/findings/.
#
#   bash fuzz/run.sh [seconds]
#
# KEL_FUZZ_BUILD_DIR, KEL_JOBS (default 1) and KEL_FUZZ_SANITIZE (default
# address,undefined,fuzzer-no-link) change the build.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SECONDS_TO_RUN="${1:-60}"
BUILD="${KEL_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
JOBS="${KEL_JOBS:-1}"
SANITIZE="${KEL_FUZZ_SANITIZE:-address,undefined,fuzzer-no-link}"

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz/run.sh: clang++ is needed (Debian: clang libclang-rt-14-dev)" >&2
  exit 2
fi
if command -v ninja >/dev/null 2>&1; then GENERATOR=Ninja; else GENERATOR="Unix Makefiles"; fi

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G "$GENERATOR" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_COMPILER=clang++ -DKEL_SANITIZE="$SANITIZE" \
    -DKEL_BUILD_FUZZ=ON -DKEL_BUILD_TESTS=OFF -DKEL_BUILD_BENCH=OFF -DKEL_BUILD_EXAMPLES=OFF
fi
cmake --build "$BUILD" --target graph_fuzzer --parallel "$JOBS"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r "$ROOT/fuzz/corpus" "$work/corpus"
mkdir -p "$BUILD/findings"
echo "fuzzing for ${SECONDS_TO_RUN}s on $(ls "$work/corpus" | wc -l) seed inputs"
# libFuzzer exits non-zero on a crash, a sanitizer report, a leak, a timeout
# or an out-of-memory; set -e passes that on.
"$BUILD/fuzz/graph_fuzzer" -max_total_time="$SECONDS_TO_RUN" -max_len=4096 -timeout=30 \
  -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$BUILD/findings/" "$work/corpus"
echo "fuzz/run.sh: no finding"
