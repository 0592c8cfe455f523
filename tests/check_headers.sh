#!/usr/bin/env bash
# Compiles every public header in a translation unit of its own, warnings as
# errors. Generated headers all begin with kel/frame/Decl.h, which is
# precompiled once so that the check stays fast; runtime headers are
# compiled as they are.
# usage: check_headers.sh CXX SOURCE_DIR GENERATED_INCLUDE_DIR WORK_DIR
set -euo pipefail
export CXX_BIN="$1" SRC="$2" GEN="$3" WORK="$4"
mkdir -p "$WORK"
export FLAGS="-std=c++20 -Wall -Wextra -Werror -I $GEN -I $SRC/frame/include \
-I $SRC/runtime/pyrm/include -I $SRC/runtime/strob/include"
# shellcheck disable=SC2086
"$CXX_BIN" ${FLAGS/-Werror/} -x c++-header "$SRC/frame/include/kel/frame/Decl.h" \
  -o "$WORK/Decl.h.gch" 2>/dev/null

# Compiles the headers given as arguments; $PRELUDE is added to each command.
compile_each() {
  for h in "$@"; do
    # shellcheck disable=SC2086
    if ! echo "#include <$h>" | "$CXX_BIN" $FLAGS $PRELUDE -fsyntax-only -x c++ - \
        2>"$WORK/err.$BASHPID"; then
      echo "FAILED: $h"
      cat "$WORK/err.$BASHPID"
      exit 1
    fi
  done
  rm -f "$WORK/err.$BASHPID"
}
export -f compile_each

status=0
runtime=$( (cd "$SRC/runtime/strob/include" && ls strob/*.h; cd "$SRC/runtime/pyrm/include" && ls pyrm/*.h) )
# shellcheck disable=SC2086
PRELUDE="" compile_each $runtime kel/frame/Decl.h || status=1
count=$(cd "$GEN" && find kel -name '*.h' | wc -l)
(cd "$GEN" && find kel -name '*.h' | sort) |
  PRELUDE="-include $WORK/Decl.h" xargs -P "$(nproc)" -n 50 bash -c 'compile_each "$@"' _ || status=1
if [ $status = 0 ]; then
  echo "all $count generated headers and the runtime headers compile alone"
fi
exit $status
