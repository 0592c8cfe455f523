#!/usr/bin/env bash
# Counts the instructions of one call of every benchmarked operation with
# callgrind (deterministic, unlike times on a shared machine) and prints
# them as a table, library against baseline.
#
#   bench/instructions.sh                         every program
#   bench/instructions.sh --save FILE             also keep the counts as JSON
#   bench/instructions.sh --compare FILE          show the change against saved counts
#
# Uses the build of bench/run.sh (KEL_BENCH_BUILD_DIR, default build-bench).
# The runtimes' allocator is the build's; LD_LIBRARY_PATH=BUILD/runtime/system
# counts a build on mimalloc with the system's malloc instead.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${KEL_BENCH_BUILD_DIR:-$ROOT/build-bench}"
JOBS="${KEL_JOBS:-1}"
PROGRAMS=(bench_vm_config bench_host_config bench_events bench_runtime bench_deep_chain)
# KEL_BENCH_PROGRAMS="bench_events ..." counts some of them only.
[ -n "${KEL_BENCH_PROGRAMS:-}" ] && read -r -a PROGRAMS <<<"$KEL_BENCH_PROGRAMS"

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  generator="Unix Makefiles"
  command -v ninja >/dev/null 2>&1 && generator=Ninja
  cmake -S "$ROOT" -B "$BUILD" -G "$generator" -DCMAKE_BUILD_TYPE=Release -DKEL_BUILD_TESTS=OFF
fi
cmake --build "$BUILD" --parallel "$JOBS" --target "${PROGRAMS[@]}" >&2

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
for program in "${PROGRAMS[@]}"; do
  echo "counting $program ..." >&2
  # The two-thread race waits on the other thread: its count is not deterministic.
  valgrind --tool=callgrind --collect-atstart=no --dump-line=no --compress-strings=no \
    --callgrind-out-file="$out/$program.%p" -q \
    "$BUILD/bench/$program" --instructions --benchmark_filter=-first_get_race \
    --benchmark_out="$out/$program.json" --benchmark_out_format=json >/dev/null
done
python3 "$ROOT/bench/instructions.py" "$out" "$@"
