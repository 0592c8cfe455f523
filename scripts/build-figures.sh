#!/usr/bin/env bash
# Measures a clean build of the libraries (no compiler cache): wall and CPU
# time with 2 jobs, peak memory of one compiler job, lines of generated code,
# size of the stripped libquonImpl.so, its exported dynamic symbols, and the
# time to compile a translation unit that includes only kel/Kel.h, and one
# that includes one class's header (each the median of five compiles).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
OUT="${1:-$ROOT/build-figures}"
JOBS=2
rm -rf "$OUT"
mkdir -p "$OUT"
LOG="$OUT/jobs.log"
cat > "$OUT/launcher.sh" <<LAUNCH
#!/usr/bin/env bash
exec /usr/bin/time -a -o "$LOG" -f "%M %e" "\$@"
LAUNCH
chmod +x "$OUT/launcher.sh"
cmake -S "$ROOT" -B "$OUT/build" -G "$GENERATOR" -DCMAKE_BUILD_TYPE=Release \
  -DKEL_BUILD_TESTS=OFF -DKEL_BUILD_BENCH=OFF -DCMAKE_CXX_COMPILER_LAUNCHER="$OUT/launcher.sh" \
  >/dev/null
/usr/bin/time -o "$OUT/total.txt" -f "%e %U %S" \
  cmake --build "$OUT/build" --parallel "$JOBS" --target quonImpl >/dev/null
read -r wall user sys < "$OUT/total.txt"
peak_kb=$(sort -n "$LOG" | tail -1 | cut -d' ' -f1)
gen="$OUT/build/src/gen"
lines=$(find "$gen" -name '*.cpp' -o -name '*.h' | xargs cat | wc -l)
lib=$(readlink -f "$OUT/build/src/libquonImpl.so")
strip -o "$OUT/libquonImpl.stripped.so" "$lib"
size=$(stat -c %s "$OUT/libquonImpl.stripped.so")
symbols=$(nm -D --defined-only "$lib" | wc -l)
includes=(-I "$gen/include" -I "$ROOT/frame/include" -I "$ROOT/runtime/pyrm/include"
          -I "$ROOT/runtime/strob/include")
# Median of five compiles of a TU that includes the given headers: a single
# compile of a fraction of a second varies by a tenth on a shared machine.
tu_time() {  # header...
  : > "$OUT/tu.cpp"
  for header in "$@"; do echo "#include <$header>" >> "$OUT/tu.cpp"; done
  for _ in 1 2 3 4 5; do
    /usr/bin/time -f "%e" c++ -std=c++20 -O2 "${includes[@]}" -c "$OUT/tu.cpp" -o "$OUT/tu.o" 2>&1 |
      tail -1
  done | sort -n | sed -n 3p
}
printf '%-52s %s\n' \
  "clean build of the libraries, wall (2 jobs)" "${wall} s" \
  "clean build of the libraries, CPU (user + sys)" "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }') s" \
  "peak memory of one compiler job" "$((peak_kb / 1024)) MiB" \
  "generated code (lines)" "$lines" \
  "stripped libquonImpl.so" "$((size / 1024)) KiB" \
  "exported dynamic symbols of libquonImpl.so" "$symbols" \
  "TU including only kel/Kel.h" "$(tu_time kel/Kel.h) s" \
  "TU including one class header (kel/vm/ConfigSpec.h)" "$(tu_time kel/vm/ConfigSpec.h) s" \
  "  for scale: TU including only <string> and <vector>" "$(tu_time string vector) s"
