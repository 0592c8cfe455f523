#!/usr/bin/env bash
# Builds the benchmarks if needed, runs them and prints the library against
# the hand-written baseline: time per operation (the minimum over the
# repetitions), the ratio library/baseline, and heap blocks per operation;
# then, for a build whose runtimes use mimalloc, every benchmark on it and on
# the system's malloc side by side (bench/alloc_report.py).
#
#   bench/run.sh                  every benchmark, 5 repetitions
#   bench/run.sh --quick          one short repetition each
#   bench/run.sh --benchmark_filter=vm_config   (any Google Benchmark flag)
#
# Where the build folder has the Python package kel, the Python benchmark
# (bench/python/bench_python.py, on Debian's /usr/bin/python3) runs last and
# prints its two tables: kel beside dicts and slots dataclasses, and the cost
# of an attribute access by binding.
#
# KEL_BENCH_BUILD_DIR (default build-bench), KEL_JOBS (default 1) and
# KEL_BENCH_REPETITIONS (default 5) adjust the build and the run.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${KEL_BENCH_BUILD_DIR:-$ROOT/build-bench}"
JOBS="${KEL_JOBS:-1}"
REPETITIONS="${KEL_BENCH_REPETITIONS:-5}"
PROGRAMS=(bench_vm_config bench_host_config bench_events bench_runtime bench_deep_chain bench_json
  bench_change bench_patch bench_tool)

flags=()
python_flags=()
for arg in "$@"; do
  if [ "$arg" = "--quick" ]; then
    REPETITIONS=1
    python_flags+=(--quick)
    flags+=(--benchmark_min_time=0.05)
  else
    flags+=("$arg")
  fi
done

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  generator="Unix Makefiles"
  command -v ninja >/dev/null 2>&1 && generator=Ninja
  cmake -S "$ROOT" -B "$BUILD" -G "$generator" -DCMAKE_BUILD_TYPE=Release -DKEL_BUILD_TESTS=OFF
fi
# A build on mimalloc also has a copy of the core runtime on the system's
# malloc (runtime/system/): every program runs on both, one after the other.
SYSTEM_RUNTIME="$BUILD/runtime/system"
targets=("${PROGRAMS[@]}")
grep -q '^KEL_ALLOCATOR_RUNTIME:INTERNAL=mimalloc$' "$BUILD/CMakeCache.txt" &&
  targets+=(strob_system)
# The Python benchmark's target exists where the package is built.
with_python=0
if grep -qE '(^|[ /])bench_python(:|$)' <<<"$(cmake --build "$BUILD" --target help)"; then
  with_python=1
  targets+=(bench_python)
fi
cmake --build "$BUILD" --parallel "$JOBS" --target "${targets[@]}"

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
mkdir -p "$out/system"
for program in "${PROGRAMS[@]}"; do
  echo "running $program ..." >&2
  "$BUILD/bench/$program" --benchmark_repetitions="$REPETITIONS" \
    --benchmark_report_aggregates_only=true --benchmark_out="$out/$program.json" \
    --benchmark_out_format=json ${flags[@]+"${flags[@]}"} >/dev/null
  if [ -d "$SYSTEM_RUNTIME" ]; then
    echo "running $program on the system allocator ..." >&2
    LD_LIBRARY_PATH="$SYSTEM_RUNTIME${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
      "$BUILD/bench/$program" --benchmark_repetitions="$REPETITIONS" \
      --benchmark_report_aggregates_only=true --benchmark_out="$out/system/$program.json" \
      --benchmark_out_format=json ${flags[@]+"${flags[@]}"} >/dev/null
  fi
done
results=()
for program in "${PROGRAMS[@]}"; do results+=("$out/$program.json"); done
python3 "$ROOT/bench/report.py" "${results[@]}"
python3 "$ROOT/bench/json_report.py" "${results[@]}"
python3 "$ROOT/bench/change_report.py" "${results[@]}"
python3 "$ROOT/bench/patch_report.py" "${results[@]}"
python3 "$ROOT/bench/tool_report.py" "${results[@]}"
if [ -d "$SYSTEM_RUNTIME" ]; then
  echo
  python3 "$ROOT/bench/alloc_report.py" "$out" "$out/system"
fi
if [ "$with_python" = 1 ]; then
  echo "running the Python benchmark ..." >&2
  echo
  PYTHONPATH="$BUILD/python" /usr/bin/python3 "$ROOT/bench/python/bench_python.py" \
    --data "$BUILD/bench/python" --repeat "$REPETITIONS" ${python_flags[@]+"${python_flags[@]}"}
fi
