#!/usr/bin/env bash
# Builds the Linux library, both Windows DLLs (with their import libraries
# for mingw-w64 and MSVC), the tool and the example host; makes the Debian
# package and the two zips; then runs the example host against the Linux
# library (and against the 32-bit DLL under Wine, when Wine is installed).
# As root it first installs the Debian packages the build needs (apt-get);
# otherwise it names those that are missing and stops.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh

need_packages "${BUILD_PACKAGES[@]}"
build_all
echo "built: build/linux/libvornelix.so build/win32/vornelix.dll build/win64/vornelix.dll"
make_packages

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
