#!/usr/bin/env bash
# The scale benchmark of streams of documents: writes a JSON Lines stream of
# at least 2 GB (bench/lines/generate.py: the events graph's events one per
# line, the virtual machine's and the host's configurations among them), then
# reads it whole, each way once, and prints the wall time, the throughput and
# the peak resident memory (/usr/bin/time -f "%e %M") of:
#   kel validate --lines, on 1 and on 2 threads
#   kel fmt --lines to /dev/null
#   kel.json.iter_lines from Python, on 1 and on 2 threads
#   kel get --lines FILE .key, and jq -c .key FILE (Debian's jq, for
#   reference: the same values, one per line), whose outputs are compared
# The target for memory is a peak below 200 MB for kel's commands, whatever
# the size of the stream. Not run by CI: minutes, and the stream's disk.
#
#   bench/lines/run.sh [BUILD]                    # BUILD: the build folder (default build)
#   KEL_LINES_SIZE=200000000 bench/lines/run.sh   # a smaller stream (bytes)
#   KEL_LINES_FILE=/data/s.jsonl bench/lines/run.sh   # where the stream goes (default $TMPDIR)
#   KEL_LINES_GRAPHS=DIR bench/lines/run.sh       # the graphs' JSON from another build
#
# A stream already there, of at least the size and newer than the generator,
# is read again rather than written anew; delete it when done.
# BUILD needs the targets kel, _kel and bench_python (whose graphs the stream
# is made of).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
size=${KEL_LINES_SIZE:-2000000000}
file=${KEL_LINES_FILE:-${TMPDIR:-/tmp}/kel-lines-bench.jsonl}
kel=$build/cli/kel
graphs=${KEL_LINES_GRAPHS:-$build/bench/python/graphs}
python=/usr/bin/python3
export PYTHONPATH=$build/python

[ -x "$kel" ] || { echo "run.sh: no $kel (build the target kel)" >&2; exit 1; }
[ -f "$graphs/events.json" ] || {
  echo "run.sh: no $graphs/events.json (build the target bench_python)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "run.sh: no /usr/bin/time (Debian's package time)" >&2; exit 1; }

if [ ! -f "$file" ] || [ "$(stat -c %s "$file")" -lt "$size" ] || [ "$here/generate.py" -nt "$file" ]; then
  echo "writing $file ($size bytes or more) ..."
  "$python" "$here/generate.py" --graphs "$graphs" --size "$size" "$file"
fi
bytes=$(stat -c %s "$file")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Warms the page cache, so that every row reads the stream from memory
# alike (when it fits).
cat "$file" >/dev/null

printf '%-34s %9s %9s %10s  %s\n' "what" "seconds" "MB/s" "peak MB" "exit"
# row NAME EXPECTED-EXIT OUTPUT COMMAND...: runs the command once, its
# standard output to OUTPUT, and prints its row.
row() {
  local name=$1 expected=$2 output=$3
  shift 3
  local status=0
  /usr/bin/time -o "$work/time" -f "%e %M" "$@" >"$output" 2>"$work/stderr" || status=$?
  local seconds kilobytes
  # The last line: /usr/bin/time writes "Command exited with non-zero
  # status N" before it when the command fails.
  read -r seconds kilobytes < <(tail -n 1 "$work/time")
  awk -v n="$name" -v s="$seconds" -v k="$kilobytes" -v b="$bytes" -v e="$status" -v x="$expected" \
    'BEGIN { printf "%-34s %9.2f %9.1f %10.1f  %d%s\n", n, s, (s > 0 ? b / s / 1e6 : 0), k / 1024, e,
             (e == x ? "" : "  (expected " x ")") }'
  if [ "$status" -ne "$expected" ]; then sed -n 1,5p "$work/stderr" >&2; fi
}

row "kel validate --lines --threads 1" 0 /dev/null "$kel" validate --lines --threads 1 "$file"
row "kel validate --lines --threads 2" 0 /dev/null "$kel" validate --lines --threads 2 "$file"
row "kel fmt --lines - > /dev/null" 0 /dev/null "$kel" fmt --lines - <"$file"
read -r -d '' iterate <<'PY' || true
import sys
import kel
count = 0
for _ in kel.json.iter_lines(sys.argv[1], threads=int(sys.argv[2])):
    count += 1
print(count)
PY
row "python iter_lines, threads=1" 0 "$work/count1" "$python" -c "$iterate" "$file" 1
row "python iter_lines, threads=2" 0 "$work/count2" "$python" -c "$iterate" "$file" 2
row "kel get --lines FILE .key" 0 "$work/kel-get" "$kel" get --lines "$file" .key
if command -v jq >/dev/null; then
  row "jq -c .key FILE" 0 "$work/jq" jq -c .key "$file"
  if cmp -s "$work/kel-get" "$work/jq"; then
    echo "kel get and jq print the same $(wc -l <"$work/jq") lines"
  else
    echo "kel get and jq differ: $(cmp "$work/kel-get" "$work/jq" 2>&1 | head -1)"
  fi
else
  echo "no jq: its row is left out (Debian's package jq)"
fi
echo "stream: $file, $bytes bytes, $(cat "$work/count1") documents (python, threads=1: $(cat "$work/count2") with 2)"
