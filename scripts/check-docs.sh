#!/usr/bin/env bash
# Renders the reference page of the public header with doxygen
# (docs/Doxyfile) into a scratch folder and fails on any warning: an
# undocumented function, macro or parameter, or a broken reference.
set -uo pipefail
cd "$(dirname "$0")/.."
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
log=$( { cat docs/Doxyfile; echo "OUTPUT_DIRECTORY = $out"; } | doxygen - 2>&1)
status=$?
if [ $status -ne 0 ] || [ -n "$log" ]; then
  echo "doxygen (status $status):"
  echo "$log"
  exit 1
fi
[ -s "$out/html/vornelix_8h.html" ] || { echo "no page for vornelix.h"; exit 1; }
