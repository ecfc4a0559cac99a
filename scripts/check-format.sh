#!/usr/bin/env bash
# Checks that every C and C++ source of the project is formatted as
# .clang-format says; names the files that are not. Run by test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.c')
else
  mapfile -t files < <(find include src tools tests bench fuzz examples \
                         -name '*.cpp' -o -name '*.h' -o -name '*.c')
fi
clang-format --dry-run --Werror --style=file "${files[@]}"
