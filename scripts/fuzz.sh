#!/usr/bin/env bash
# Runs the data-file fuzzer for a bounded time:
#
#   scripts/fuzz.sh [SECONDS]        (default 60)
#
# Builds the preset "fuzz" (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer), writes the seed corpus into build/fuzz/corpus
# (data files of several sizes and states, written by the library itself),
# replays fuzz/regressions/ and fuzzes for SECONDS. An input that makes the
# library crash, hang, trip a sanitizer or answer outside its documented
# codes is copied into fuzz/regressions/, which the test suite replays; the
# script then exits 1.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=build/fuzz

cmake --preset fuzz \
  ${VORNELIX_WARNINGS_AS_ERRORS:+-DVORNELIX_WARNINGS_AS_ERRORS=$VORNELIX_WARNINGS_AS_ERRORS} \
  >/dev/null || exit 1
if ! cmake --build --preset fuzz -j "$(nproc)" >/dev/null 2>&1; then
  cmake --build --preset fuzz -j 1 2>&1 | tail -30
  exit 1
fi
mkdir -p "$build/corpus"
rm -rf "$build/artifacts" && mkdir -p "$build/artifacts"
"$build/fuzz_seeds" "$build/corpus" >/dev/null || exit 1

"$build/data_file_fuzzer" -max_total_time="$seconds" -timeout=10 \
  -max_len=16000 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$build/artifacts/" "$build/corpus" fuzz/regressions \
  >"$build/fuzz.log" 2>&1
status=$?

found=0
for input in "$build"/artifacts/*; do
  [ -f "$input" ] || continue
  cp "$input" fuzz/regressions/
  echo "kept fuzz/regressions/$(basename "$input")"
  found=1
done
if [ $status -ne 0 ] || [ $found -ne 0 ]; then
  tail -40 "$build/fuzz.log"
  exit 1
fi
grep -E '^stat::(number_of_executed_units|new_units_added)' "$build/fuzz.log"
