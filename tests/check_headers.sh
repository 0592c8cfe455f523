#!/usr/bin/env bash
# Compiles every public header in a translation unit of its own, warnings as
# errors (-Wall -Wextra -Wshadow), at C++17, the standard the package
# requires of its users. Generated headers all begin with kel/frame/Decl.h,
# which is precompiled once so that the check stays fast; the hand-written
# headers are compiled as they are. At C++20, the standard the library is
# built at, the hand-written headers are compiled alone again, and the
# generated ones together through kel/Kel.h: whether a header is
# self-contained does not depend on the standard, its warnings may.
# usage: check_headers.sh CXX SOURCE_DIR GENERATED_INCLUDE_DIR WORK_DIR
set -euo pipefail
export CXX_BIN="$1" SRC="$2" GEN="$3" WORK="$4"
mkdir -p "$WORK"
INCLUDES="-I $GEN -I $SRC/frame/include -I $SRC/src/include -I $SRC/runtime/pyrm/include \
-I $SRC/runtime/strob/include"
# The companion libraries (codec, change reports) have include roots of their own.
COMPANIONS="codec change"
for c in $COMPANIONS; do
  if [ -d "$SRC/$c/include" ]; then INCLUDES="$INCLUDES -I $SRC/$c/include"; fi
done
WARNINGS="-Wall -Wextra -Wshadow -Werror"

# Compiles the headers given as arguments; $FLAGS and $PRELUDE are added to
# each command.
compile_each() {
  for h in "$@"; do
    # shellcheck disable=SC2086
    if ! echo "#include <$h>" | "$CXX_BIN" $FLAGS $PRELUDE -fsyntax-only -x c++ - \
        2>"$WORK/err.$BASHPID"; then
      echo "FAILED ($STD): $h"
      cat "$WORK/err.$BASHPID"
      exit 1
    fi
  done
  rm -f "$WORK/err.$BASHPID"
}
export -f compile_each

status=0
handwritten=$( (cd "$SRC/runtime/strob/include" && ls strob/*.h
                cd "$SRC/runtime/pyrm/include" && ls pyrm/*.h
                cd "$SRC/src/include" && find kel -name '*.h'
                for c in $COMPANIONS; do
                  if [ -d "$SRC/$c/include" ]; then (cd "$SRC/$c/include" && find kel -name '*.h'); fi
                done) | sort)
handwritten="$handwritten kel/frame/Decl.h"
count=$(cd "$GEN" && find kel -name '*.h' | wc -l)

for STD in c++17 c++20; do
  export STD FLAGS="-std=$STD $WARNINGS $INCLUDES"
  # shellcheck disable=SC2086
  PRELUDE="" compile_each $handwritten || status=1
done

export STD=c++17 FLAGS="-std=c++17 $WARNINGS $INCLUDES"
# shellcheck disable=SC2086
"$CXX_BIN" ${FLAGS/-Werror/} -x c++-header "$SRC/frame/include/kel/frame/Decl.h" \
  -o "$WORK/Decl.h.gch" 2>/dev/null
(cd "$GEN" && find kel -name '*.h' | sort) |
  PRELUDE="-include $WORK/Decl.h" xargs -P "$(nproc)" -n 50 bash -c 'compile_each "$@"' _ ||
  status=1

export STD=c++20 FLAGS="-std=c++20 $WARNINGS $INCLUDES"
PRELUDE="" compile_each kel/Kel.h || status=1

if [ $status = 0 ]; then
  echo "all $count generated headers (C++17, and together at C++20) and the hand-written" \
    "headers (C++17 and C++20) compile alone"
fi
exit $status
