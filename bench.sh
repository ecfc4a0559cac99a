#!/usr/bin/env bash
# Builds the benchmark (preset "bench": Release, Linux library) and runs it:
# vornelix through its public C API against SQLite, LMDB, LMDB with
# MDB_WRITEMAP and Boost.Interprocess on the same workloads, with the floors
# of this machine; then a fresh process's attach to existing lists of 1e3
# to 1e6 entries beside LMDB's (its time, its anonymous memory, and how long
# a writer beside it waits), the throughput at 1 to 16 processes, the
# ratios side by side and the targets. Then builds preset "bench-phases"
# (the same library with phase timing) and runs vornelix alone in it, for
# the breakdown of each operation into its phases and the lock's share of
# each process's time at each process count.
#
# As root it runs in a mount namespace of its own with a fresh /dev/shm, so
# that no other program of the machine shares the lock and the journal that
# the library keeps there; when it cannot, it says so and runs without.
#
# Prints the tables and leaves build/bench/results.csv, results.png and
# results.md (Markdown for a note), and build/bench-phases/phases.md.
# --no-phases skips the breakdown; every other argument goes to both runs
# of the benchmark: --quick for a look in a minute or two, --sizes 100,1000,
# --parts workloads,attach,hold,scaling, --baseline OLD/results.csv to set
# the figures beside an earlier run's (vornelix_bench prints them all).
# No timing is asserted anywhere: the figures are for reading.
set -euo pipefail
self=$(readlink -f "$0")
cd "$(dirname "$self")"
source scripts/packages.sh

if [ -z "${VORNELIX_BENCH_NAMESPACE:-}" ]; then
  need_packages "${BENCH_PACKAGES[@]}"
  reason=""
  if [ "$(id -u)" -ne 0 ]; then
    reason="not run as root"
  elif ! unshare -m --propagation private \
      sh -c 'mount -t tmpfs -o size=1m tmpfs /dev/shm' 2>/dev/null; then
    reason="unshare -m or the mount of a tmpfs on /dev/shm was refused"
  fi
  if [ -z "$reason" ]; then
    export VORNELIX_BENCH_NAMESPACE="private mount namespace, its own /dev/shm"
    exec unshare -m --propagation private sh -c \
      'mount -t tmpfs -o size=256m,mode=1777 tmpfs /dev/shm && exec "$0" "$@"' \
      "$self" "$@"
  fi
  echo "bench.sh: cannot run in a private mount namespace ($reason);" \
    "running with the shared /dev/shm, where other programs may share the" \
    "lock and journal and disturb the figures" >&2
  export VORNELIX_BENCH_NAMESPACE="shared /dev/shm: $reason"
fi

phases=1
args=()
for arg in "$@"; do
  if [ "$arg" = --no-phases ]; then phases=0; else args+=("$arg"); fi
done

# build PRESET: configures and builds it quietly; shows the errors if any.
build() {
  cmake --preset "$1" >/dev/null
  if ! cmake --build --preset "$1" -j "$(nproc)" >/dev/null; then
    cmake --build --preset "$1" -j 1 2>&1 | tail -40
    exit 1
  fi
}

out=build/bench
phase_out=build/bench-phases
build bench
[ $phases -eq 1 ] && build bench-phases

# The lists live below the build folder, on the same file system as a
# host's data would; the benchmark removes each one after use.
work="$out/work"
rm -rf "$work"
trap 'rm -rf "$work" "$work.stamp"' EXIT
# A run without the workloads writes no CSV: the plot is drawn only from
# one that this run wrote. (An earlier results.csv may be this run's
# --baseline; the benchmark reads it before it writes the new one.)
stamp="$work.stamp"
touch "$stamp"
note="bench.sh: $VORNELIX_BENCH_NAMESPACE"
echo "$note"
"$out/vornelix_bench" --work "$work" --csv "$out/results.csv" \
  --markdown "$out/results.md" --note "$note" "${args[@]}"
if [ "$out/results.csv" -nt "$stamp" ]; then
  gnuplot -e "csv='$out/results.csv'; png='$out/results.png'" bench/plot.gp
  echo "wrote $out/results.csv, $out/results.png and $out/results.md"
else
  echo "wrote $out/results.md"
fi

if [ $phases -eq 1 ]; then
  echo
  echo "vornelix alone, built with phase timing:"
  "$phase_out/vornelix_bench" --work "$work" --markdown "$phase_out/phases.md" \
    --note "$note" "${args[@]}" --systems vornelix --only-phases
  echo "wrote $phase_out/phases.md"
fi

echo
echo "Markdown for a note ($out/results.md):"
echo
cat "$out/results.md"
if [ $phases -eq 1 ]; then
  echo
  cat "$phase_out/phases.md"
fi
