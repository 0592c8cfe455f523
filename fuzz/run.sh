#!/usr/bin/env bash
# Builds the fuzz targets with clang in build-fuzz (address and undefined-
# behaviour sanitizers; libFuzzer coverage in the libraries too) and fuzzes
# each for its share of a bounded time, in seconds (default 60, split
# evenly), on a copy of its corpus: graph_fuzzer on fuzz/corpus, json_fuzzer
# (the JSON decoder) on fuzz/json_corpus with the dictionary fuzz/json.dict,
# patch_fuzzer (patches applied to objects) on fuzz/patch_corpus.
# Exits non-zero on any finding; the input that found it is kept in
# build-fuzz/findings/.
#
# The corpora are grown by longer runs and merged back, minimized by edges
# (`TARGET -merge=1 -use_counters=0 NEW_DIR fuzz/CORPUS RUN_DIR`), then capped
# so that replaying one under the sanitizers takes a few seconds of its
# share: fuzz/corpus holds a random 900 of a 15-minute run's 6,125 inputs
# (78k of its 146k edges).
#
#   bash fuzz/run.sh [seconds]
#   KEL_FUZZ_TARGETS=json_fuzzer bash fuzz/run.sh 3600   # one target only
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
    -DCMAKE_CXX_COMPILER=clang++ -DKEL_SANITIZE="$SANITIZE" -DKEL_ALLOCATOR=system \
    -DKEL_BUILD_FUZZ=ON -DKEL_BUILD_TESTS=OFF -DKEL_BUILD_BENCH=OFF
fi
TARGETS=(${KEL_FUZZ_TARGETS:-graph_fuzzer json_fuzzer patch_fuzzer})
cmake --build "$BUILD" --target "${TARGETS[@]}" --parallel "$JOBS"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$BUILD/findings"
share=$(( SECONDS_TO_RUN / ${#TARGETS[@]} ))
[ "$share" -ge 1 ] || share=1
for target in "${TARGETS[@]}"; do
  extra=()
  case "$target" in
    graph_fuzzer) corpus=corpus; extra=(-max_len=4096) ;;
    json_fuzzer) corpus=json_corpus; extra=(-max_len=8192 -dict="$ROOT/fuzz/json.dict") ;;
    patch_fuzzer) corpus=patch_corpus; extra=(-max_len=4096 -dict="$ROOT/fuzz/json.dict") ;;
    *) echo "fuzz/run.sh: unknown target $target" >&2; exit 2 ;;
  esac
  cp -r "$ROOT/fuzz/$corpus" "$work/$target"
  echo "fuzzing $target for ${share}s on $(ls "$work/$target" | wc -l) seed inputs"
  # libFuzzer exits non-zero on a crash, a sanitizer report, a leak, a
  # timeout or an out-of-memory; set -e passes that on.
  "$BUILD/fuzz/$target" -max_total_time="$share" "${extra[@]}" -timeout=30 \
    -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$BUILD/findings/$target-" \
    "$work/$target"
done
echo "fuzz/run.sh: no finding"
