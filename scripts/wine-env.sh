# Sourced by the build and test scripts: prepares Wine to run the Windows
# builds' programs, in a prefix of its own that nothing else shares.
#
#   source scripts/wine-env.sh
#   wine_run build/win32/vornelix_tests.exe --gtest_brief=1
#   echo "exit code: $?"
#
# Sets WINEDEBUG, WINEDLLOVERRIDES (no Mono or Gecko installer) and a fresh
# 64-bit WINEPREFIX under a new temporary folder, which runs 32-bit and
# 64-bit programs alike; creates the prefix once (wineboot -i, then
# wineserver -w). Sourcing it again in the same shell, or in a program
# started from it, reuses that prefix.
# On exit of the shell the prefix's wineserver is stopped and the folder
# removed; an EXIT trap that the caller had set still runs after that.

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64

# wine_run EXE [ARG...]: runs a Windows program under Wine, standard input
# closed, and returns its exit code.
wine_run() {
  wine "$@" </dev/null
}

# wine_env_cleanup: stops the prefix's wineserver, with every program still
# running in it, and removes the prefix. Safe to call more than once.
wine_env_cleanup() {
  if [ -n "${VORNELIX_WINE_ROOT:-}" ] && [ -d "$VORNELIX_WINE_ROOT" ]; then
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$VORNELIX_WINE_ROOT" || true
  fi
  VORNELIX_WINE_ROOT=
}

# The command of the EXIT trap set before this file was sourced, if any.
_wine_env_previous_exit_trap() {
  local current
  current=$(trap -p EXIT)
  [ -n "$current" ] || return 0
  eval "set -- $current"
  printf '%s' "$3"
}

_wine_env_create_prefix() {
  VORNELIX_WINE_ROOT=$(mktemp -d "${TMPDIR:-/tmp}/vornelix-wine.XXXXXX") ||
    return 1
  # Exported, so that scripts and ctest runs started from this shell use the
  # same prefix (scripts/wine-runner.sh); only this shell removes it.
  export VORNELIX_WINE_ROOT
  export WINEPREFIX="$VORNELIX_WINE_ROOT/prefix"
  local previous
  previous=$(_wine_env_previous_exit_trap)
  # shellcheck disable=SC2064 # the previous command is fixed now on purpose
  trap "wine_env_cleanup${previous:+; $previous}" EXIT
  local log="$VORNELIX_WINE_ROOT/wineboot.log"
  if command -v wineboot >/dev/null 2>&1; then
    wineboot -i >"$log" 2>&1
  else
    wine wineboot -i >"$log" 2>&1
  fi
  local status=$?
  wineserver -w
  if [ $status -ne 0 ] || [ ! -d "$WINEPREFIX/drive_c/windows/syswow64" ]; then
    echo "wine-env: creating the prefix $WINEPREFIX failed (status $status):" >&2
    tail -20 "$log" >&2
    return 1
  fi
}

if [ -z "${VORNELIX_WINE_ROOT:-}" ] || [ ! -d "${WINEPREFIX:-/nonexistent}" ]; then
  _wine_env_create_prefix
fi
