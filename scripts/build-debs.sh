#!/usr/bin/env bash
# Builds the Debian packages with dpkg-buildpackage from debian/, in a copy
# of the tree under OUT (so that the packages, which dpkg-buildpackage
# writes beside the source folder, land in OUT and nothing is written into
# the tree itself), with their SHA-256 sums in OUT/SHA256SUMS. Prints the
# path of the .changes file.
#
#   scripts/build-debs.sh OUT [dpkg-buildpackage options...]
#
# The copy holds the files git tracks (and those not yet committed), as a
# clean clone would. DEB_BUILD_OPTIONS passes through: test.sh sets nocheck,
# since it runs the suite itself.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=$1
shift
version=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
mkdir -p "$out"
out=$(cd "$out" && pwd)
src=$out/vornelix-$version
rm -rf "$src"
mkdir -p "$src"
(cd "$top" && git ls-files -z --cached --others --exclude-standard |
   xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
   tar -cf - --null --no-recursion -T -) | tar -xf - -C "$src"
(cd "$src" && dpkg-buildpackage -us -uc --no-sign "$@" >"$out/build.log" 2>&1) || {
  tail -40 "$out/build.log" >&2
  exit 1
}
# The sums that a download is checked against: sha256sum -c SHA256SUMS.
(cd "$out" && sha256sum -- *.deb >SHA256SUMS)
arch=$(dpkg --print-architecture)
ls "$out"/vornelix_"${version}"_"$arch".changes 2>/dev/null ||
  ls "$out"/vornelix_"${version}"_*.changes
