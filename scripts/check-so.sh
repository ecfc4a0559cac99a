#!/usr/bin/env bash
# Checks that the Linux library has a soname and exports exactly the four
# functions.
set -euo pipefail
lib=$1
soname=$(objdump -p "$lib" | awk '/SONAME/ {print $2}')
if [ "$soname" != "libvornelix.so.1" ]; then
  echo "soname is '$soname', expected libvornelix.so.1"
  exit 1
fi
exports=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRW]$/ {print $3}' | sed 's/@.*//' |
          grep -v '^VORNELIX_1$' | sort | tr '\n' ' ')
expected="vornelixAddTrackingCookie vornelixFinalize vornelixInitialize vornelixRemoveTrackingCookie "
if [ "$exports" != "$expected" ]; then
  echo "exports are: $exports"
  echo "expected:    $expected"
  exit 1
fi
