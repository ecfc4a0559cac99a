#!/usr/bin/env bash
# Builds the benchmark (preset "bench": Release, Linux library) and runs it:
# vornelix through its public C API against SQLite and LMDB on the same
# workloads, with the floors of this machine. Then builds preset
# "bench-phases" (the same library with phase timing) and runs vornelix
# alone in it, for the breakdown of each operation into its phases.
#
# As root it runs in a mount namespace of its own with a fresh /dev/shm, so
# that no other program of the machine shares the lock and the journal that
# the library keeps there; when it cannot, it says so and runs without.
#
# Prints the tables and leaves build/bench/results.csv, results.png and
# results.md (Markdown for a note), and build/bench-phases/phases.md.
# --no-phases skips the breakdown; every other argument goes to both runs
# of the benchmark (for a quick look: ./bench.sh --sizes 100,1000).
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
trap 'rm -rf "$work"' EXIT
note="bench.sh: $VORNELIX_BENCH_NAMESPACE"
echo "$note"
"$out/vornelix_bench" --work "$work" --csv "$out/results.csv" \
  --markdown "$out/results.md" --note "$note" "${args[@]}"
gnuplot -e "csv='$out/results.csv'; png='$out/results.png'" bench/plot.gp
echo "wrote $out/results.csv, $out/results.png and $out/results.md"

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
