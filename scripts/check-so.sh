#!/usr/bin/env bash
# check-so.sh LIB [MAP SONAME]: checks that a Linux shared library has its
# soname and exports exactly the functions of its version script (the core:
# src/api/vornelix.map, soname libvornelix.so.1, when none is given). The
# core must also carry none of the inspection library's code (the check,
# the repair, the tool's session), not even as local symbols.
set -euo pipefail
lib=$1
map=${2:-$(dirname "$0")/../src/api/vornelix.map}
expected_soname=${3:-libvornelix.so.1}
soname=$(objdump -p "$lib" | awk '/SONAME/ {print $2}')
if [ "$soname" != "$expected_soname" ]; then
  echo "soname is '$soname', expected $expected_soname"
  exit 1
fi
version_node=$(awk 'NR == 1 {print $1}' "$map")
exports=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRW]$/ {print $3}' | sed 's/@.*//' |
          grep -v "^$version_node\$" | sort | tr '\n' ' ')
expected=$(awk '/global:/ {names = 1; next} /local:/ {names = 0} names {sub(";", "", $1); print $1}' "$map" |
           sort | tr '\n' ' ')
if [ "$exports" != "$expected" ]; then
  echo "exports are: $exports"
  echo "expected:    $expected"
  exit 1
fi
if [ "$expected_soname" = libvornelix.so.1 ]; then
  # A stripped library has no symbol table of its own; its debug file has.
  symbols=$lib
  [ -f "$lib.debug" ] && symbols="$lib.debug"
  inspection=$(nm -C "$symbols" 2>/dev/null |
               grep -E 'CheckDataFile|InspectDataFile|RepairDataFile|PlanRepair|DataFileSession' | head -3 || true)
  if [ -n "$inspection" ]; then
    echo "the core library carries inspection code:"
    echo "$inspection"
    exit 1
  fi
fi
