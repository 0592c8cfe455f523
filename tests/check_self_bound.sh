#!/usr/bin/env bash
# Checks that libquonImpl binds its references to its own definitions when
# it is linked (src/dynamic.list): the loader then looks up by name only
# what other libraries define and the descriptors' process-wide cache cells
# (Pyrm::GetTypeHelper's statics), never the library's own virtual tables,
# VTTs, type_info objects or functions, thousands of lookups per load.
# usage: check_self_bound.sh LIBRARY
set -euo pipefail
LIB="$1"
defined=$(readelf --dyn-syms -W "$LIB" |
  awk 'NF >= 8 && $7 != "UND" && $5 != "LOCAL" { name = $8; sub(/@.*/, "", name); print name }' |
  sort -u)
# Every relocation that names a symbol: "OFFSET INFO TYPE VALUE NAME + ADDEND".
referenced=$(readelf -rW "$LIB" |
  awk '$1 ~ /^[0-9a-f]+$/ && NF >= 5 { name = $5; sub(/@.*/, "", name); print name }' | sort -u)
[ -n "$defined" ] && [ -n "$referenced" ] || { echo "no symbols read from $LIB"; exit 1; }
own=$(comm -12 <(echo "$defined") <(echo "$referenced") | grep -v '^_ZZN4Pyrm13GetTypeHelper' || true)
if [ -n "$own" ]; then
  echo "$(echo "$own" | wc -l) symbols of the library are looked up by name when it loads, e.g.:"
  echo "$own" | head -20
  exit 1
fi
echo "$(echo "$referenced" | wc -l) symbols looked up, none of them the library's own but the cells"
