#!/usr/bin/env bash
# Checks that the exception class of every generated fault X gives its fault
# as X* through GetFault(), inline and without growing the exception: one
# translation unit asserts it for each fault the generator counts.
# usage: ref_fault_accessors.sh CXX SOURCE_DIR GENERATED_INCLUDE_DIR KELGEN SCHEMA_DIR WORK_DIR
set -euo pipefail
CXX_BIN="$1" SRC="$2" GEN="$3" KELGEN="$4" SCHEMA="$5" WORK="$6"
mkdir -p "$WORK"
expected=$("$KELGEN" --schema "$SCHEMA" --stats | sed -n 's/^fault classes: //p')
tu="$WORK/fault_accessors.cpp"
{
  echo '#include <type_traits>'
  echo '#include <utility>'
  echo '#include "kel/Kel.h"'
  echo '#define OWN(X) static_assert(std::is_same<decltype(std::declval<const X::Exception&>().GetFault()), X*>::value && noexcept(std::declval<const X::Exception&>().GetFault()) && sizeof(X::Exception) == sizeof(::Pyrm::MethodFault::Exception), #X "::Exception::GetFault() must return " #X "*");'
  grep -rh '^class KEL_API .*::Exception : public ' "$GEN/kel" |
    sed -E 's/^class KEL_API (.*)::Exception : public .*/OWN(::\1)/' | sort
} > "$tu"
found=$(grep -c '^OWN(' "$tu")
if [ "$found" != "$expected" ]; then
  echo "found $found fault exception classes in the generated headers, the generator counts $expected"
  exit 1
fi
"$CXX_BIN" -std=c++17 -I "$GEN" -I "$SRC/frame/include" -I "$SRC/runtime/pyrm/include" \
  -I "$SRC/runtime/strob/include" -fsyntax-only "$tu"
echo "all $found fault exception classes give their fault as their own type"
