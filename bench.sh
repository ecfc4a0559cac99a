#!/usr/bin/env bash
# Builds the benchmark (preset "bench": Release, Linux library) and runs it:
# vornelix through its public C API against SQLite and LMDB on the same
# workloads, with the floors of this machine. Prints the table and leaves
# build/bench/results.csv and build/bench/results.png. Extra arguments go to
# the benchmark (for a quick look: ./bench.sh --sizes 100,1000).
# No timing is asserted anywhere: the figures are for reading.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh

need_packages cmake make g++ libsqlite3-dev liblmdb-dev gnuplot-nox

out=build/bench
cmake --preset bench >/dev/null
if ! cmake --build --preset bench -j "$(nproc)" >/dev/null; then
  cmake --build --preset bench -j 1 2>&1 | tail -40
  exit 1
fi

# The lists live below the build folder, on the same file system as a
# host's data would; the benchmark removes each one after use.
work="$out/work"
rm -rf "$work"
trap 'rm -rf "$work"' EXIT
"$out/vornelix_bench" --work "$work" --csv "$out/results.csv" "$@"

gnuplot -e "csv='$out/results.csv'; png='$out/results.png'" bench/plot.gp
echo "wrote $out/results.csv and $out/results.png"
