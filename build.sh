#!/usr/bin/env bash
# Builds the Linux library, both Windows DLLs, the tool and the example host,
# then runs the example host against the Linux library (and against the
# 32-bit DLL under Wine, when Wine is installed).
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh

need_packages "${BUILD_PACKAGES[@]}"
build_all
echo "built: build/linux/libvornelix.so build/win32/vornelix.dll build/win64/vornelix.dll"

demo_dir=$(mktemp -d)
trap 'rm -rf "$demo_dir"' EXIT
echo
echo "== example host, Linux library, data file in $demo_dir"
build/linux/host "$demo_dir"

if command -v wine >/dev/null 2>&1; then
  source scripts/wine-env.sh
  echo
  echo "== example host, 32-bit DLL under Wine, data file in $demo_dir"
  wine_run build/win32/host.exe "Z:${demo_dir//\//\\}"
fi
