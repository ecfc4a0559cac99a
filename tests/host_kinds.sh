#!/usr/bin/env bash
# host_kinds.sh LINUX_TESTS WINDOWS_TESTS [WINDOWS_TESTS_2]: a native Linux
# host and Windows hosts under Wine, in two prefixes of their own, on one
# data file. A host of one kind that comes while one of another kind has the
# file open is refused with ERROR_SHARING_VIOLATION (32) and touches nothing;
# hosts of one kind (one prefix) share the file. The hosts are child bodies
# of the test binaries (tests/file_list/host_kind_peer_test.cpp); the second
# prefix runs WINDOWS_TESTS_2 (the other width's build), when given.
set -uo pipefail
native=$1
windows=$2
windows_b=${3:-$2}

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64

work=$(mktemp -d "${TMPDIR:-/tmp}/vornelix-kinds.XXXXXX")
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for prefix in a b; do
    [ -d "$work/prefix-$prefix" ] && WINEPREFIX="$work/prefix-$prefix" wineserver -k 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT

status=0
fail() {
  echo "$*"
  status=1
}

for prefix in a b; do
  if ! WINEPREFIX="$work/prefix-$prefix" wineboot -i >"$work/wineboot-$prefix.log" 2>&1; then
    tail -20 "$work/wineboot-$prefix.log"
    echo "creating the Wine prefix $prefix failed"
    exit 1
  fi
  WINEPREFIX="$work/prefix-$prefix" wineserver -w
done

data=$work/data
mkdir -p "$data"
win_path() { echo "Z:${1//\//\\}"; }
# win PREFIX EXE ARGS...: runs a Windows test binary's child body in a prefix.
win() {
  local prefix=$1 exe=$2
  shift 2
  WINEPREFIX="$work/prefix-$prefix" wine "$exe" --child "$@" </dev/null
}
# await FILE: waits for a host to say that it holds the file.
await() {
  local i
  for i in $(seq 1200); do
    [ -e "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

# 1. A Linux host holds the file: Windows hosts of either prefix refuse.
"$native" --child host_kind_hold "$data" "$work/ready-linux" "$work/stop-linux" &
pids+=($!)
linux=$!
await "$work/ready-linux" || fail "the Linux host did not start"
win a "$windows" host_kind_refused "$(win_path "$data")" ||
  fail "a Windows host (prefix a) beside a Linux host was not refused with 32"
win b "$windows_b" host_kind_refused "$(win_path "$data")" ||
  fail "a Windows host (prefix b) beside a Linux host was not refused with 32"
"$native" --child host_kind_joins "$data" linux-2 ||
  fail "a second Linux host was refused"
touch "$work/stop-linux"
wait "$linux" || fail "the Linux host failed"

# 2. A Windows host of prefix a holds it: a Linux host and a host of prefix b
# refuse; another host of prefix a shares it.
WINEPREFIX="$work/prefix-a" wine "$windows" --child host_kind_hold \
  "$(win_path "$data")" "$(win_path "$work/ready-a")" "$(win_path "$work/stop-a")" \
  </dev/null &
pids+=($!)
held_a=$!
await "$work/ready-a" || fail "the Windows host of prefix a did not start"
"$native" --child host_kind_refused "$data" ||
  fail "a Linux host beside a Windows host was not refused with 32"
win b "$windows_b" host_kind_refused "$(win_path "$data")" ||
  fail "a Windows host of prefix b beside one of prefix a was not refused with 32"
win a "$windows" host_kind_joins "$(win_path "$data")" windows-a-2 ||
  fail "a second Windows host of prefix a was refused"
touch "$work/stop-a"
wait "$held_a" || fail "the Windows host of prefix a failed"

# 3. Once nobody holds it, any kind may come again.
win b "$windows_b" host_kind_joins "$(win_path "$data")" windows-b ||
  fail "a Windows host of prefix b was refused once the file was free"
"$native" --child host_kind_joins "$data" linux-3 ||
  fail "a Linux host was refused once the file was free"

exit $status
