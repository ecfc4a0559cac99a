#!/usr/bin/env bash
# wine-runner.sh EXE [ARG...]: runs one Windows program of the build under
# Wine and passes on its exit code. It is the emulator through which ctest
# lists and runs the tests of the Windows builds (ctest --preset win32).
#
# In a shell that has sourced scripts/wine-env.sh, the programs share its
# prefix, which is quick:
#   source scripts/wine-env.sh && ctest --preset win64 -j 8
# Otherwise each run makes a private prefix of its own and removes it
# afterwards, which works but takes a few seconds a test.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=wine-env.sh
source "$here/wine-env.sh" || exit 1
wine_run "$@"
