#!/usr/bin/env bash
# Builds everything and runs the whole test suite: in the release build,
# again under the address, undefined-behaviour and leak sanitizers, the
# concurrency tests under the thread sanitizer (on a small schema of every
# field kind, to keep the build short), and the fuzz targets for a bounded time.
# KEL_QUICK=1 runs the release build's suite only.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
passed=0
failed=0

# Runs ctest in DIR (extra ctest options follow) and adds up its counts.
run_suite() {
  local dir="$1" name="$2"
  shift 2
  echo "== $name"
  local log="$dir/ctest.log" status=0
  ctest --test-dir "$dir" --output-on-failure --parallel "$JOBS" "$@" 2>&1 | tee "$log" ||
    status=1
  local line
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1)
  if [ -z "$line" ]; then
    echo "$name: no test ran"
    failed=$((failed + 1))
    return
  fi
  local total fails
  fails=$(echo "$line" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/')
  total=$(echo "$line" | sed -E 's/.* out of ([0-9]+).*/\1/')
  passed=$((passed + total - fails))
  failed=$((failed + fails))
  [ "$status" = 0 ] || [ "$fails" != 0 ] || failed=$((failed + 1))
}

kel_build
run_suite "$BUILD" "release build"

if [ "${KEL_QUICK:-0}" != 1 ]; then
  # The headers were checked above; they compile alike with sanitizers. The
  # sanitizers must see every block: the runtimes use the system's malloc.
  kel_build_in "$ROOT/build-asan" -DKEL_SANITIZE=address,undefined -DKEL_BUILD_BENCH=OFF \
    -DKEL_ALLOCATOR=system
  run_suite "$ROOT/build-asan" "address, undefined-behaviour and leak sanitizers" \
    -E headers_compile_alone

  # The kel tool is built here too, but its tests (tests/cli) are not run:
  # they ask for types of the full catalogue, which the small schema does
  # not hold, and the tool runs on one thread. They run in the two stages
  # above, the second time under the address and leak sanitizers.
  # The Python package's tests need the whole catalogue too: its thread
  # tests run in the two stages above, and it is not built here.
  kel_build_in "$ROOT/build-tsan" -DKEL_SANITIZE=thread -DKEL_BUILD_BENCH=OFF -DKEL_ALLOCATOR=system \
    -DKEL_BUILD_PYTHON=OFF -DKEL_SCHEMA_DIR="$ROOT/tests/reliability/tsan_schema"
  run_suite "$ROOT/build-tsan" "thread sanitizer (small schema)" \
    -E headers_compile_alone

  echo "== fuzzing"
  if KEL_JOBS="$JOBS" bash "$ROOT/fuzz/run.sh" "${KEL_FUZZ_SECONDS:-120}"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
fi

echo "total: $passed passed, $failed failed"
[ "$failed" = 0 ]
