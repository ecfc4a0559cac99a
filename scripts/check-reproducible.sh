#!/usr/bin/env bash
# Checks that the release artefacts are reproducible: two clones of the
# tree at different paths under WORK (with the changes not yet committed
# laid over each) build byte-identical Debian packages (and so the shared
# object and the tool in them), the 64-bit DLL, the tool for Windows, the
# DLL's PDB and both zips. Names each file that differs.
#
#   scripts/check-reproducible.sh WORK
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
work=$1
rm -rf "$work" && mkdir -p "$work" && work=$(cd "$work" && pwd)
copies=("$work/a/vornelix" "$work/second-tree/at/another/depth/vornelix")

# clone DEST: the tree as it stands, at DEST.
clone() {
  local dest=$1
  git clone -q --no-checkout "$top" "$dest" &&
    git -C "$dest" checkout -q "$(git -C "$top" rev-parse HEAD)" || return 1
  # What is not committed yet, as a clean clone of it would have it.
  git -C "$top" diff HEAD --binary | git -C "$dest" apply --allow-empty - || return 1
  (cd "$top" && git ls-files -z --others --exclude-standard |
     tar -cf - --null -T -) | tar -xf - -C "$dest"
}

# build TREE: the packages and the 64-bit Windows build with its zips.
build() {
  local tree=$1 jobs=$(( $(nproc) / 2 > 1 ? $(nproc) / 2 : 1 ))
  DEB_BUILD_OPTIONS="nocheck parallel=$jobs" \
    "$tree/scripts/build-debs.sh" "$tree/build/deb" >/dev/null || return 1
  cmake --preset win64 -S "$tree" -DVORNELIX_BUILD_TESTS=OFF >/dev/null &&
    cmake --build "$tree/build/win64" -j "$jobs" >/dev/null &&
    (cd "$tree/build/win64" && cpack -G ZIP >/dev/null)
}

status=0
for tree in "${copies[@]}"; do
  clone "$tree" || { echo "cloning into $tree failed"; exit 1; }
done
pids=()
for tree in "${copies[@]}"; do
  (cd "$tree" && build "$tree") >"$tree.log" 2>&1 &
  pids+=($!)
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || { echo "the build in ${copies[$i]} failed:"; tail -30 "${copies[$i]}.log"; status=1; }
done
[ $status -eq 0 ] || exit 1

a=${copies[0]} b=${copies[1]}
files=()
for deb in "$a"/build/deb/*.deb; do files+=("build/deb/${deb##*/}"); done
[ ${#files[@]} -ge 8 ] || { echo "only ${#files[@]} packages were built"; exit 1; }
files+=("build/deb/vornelix-"*/obj-*/libvornelix.so.*.*.*
        "build/deb/vornelix-"*/obj-*/libvornelix-inspect.so.*.*.*
        "build/deb/vornelix-"*/obj-*/vornelix
        build/win64/vornelix.dll build/win64/vornelix.exe
        build/win64/vornelix-inspect.dll build/win64/vornelix-inspect.dll.pdb
        build/win64/vornelix-inspect.dll.debug
        build/win64/vornelix.dll.pdb build/win64/vornelix.exe.pdb
        build/win64/vornelix.dll.debug build/win64/vornelix.exe.debug
        build/win64/vornelix-*-win64.zip build/win64/vornelix-*-win64-debug.zip)
for file in "${files[@]}"; do
  # Patterns are expanded in the first tree.
  for path in $(cd "$a" && compgen -G "$file"); do
    if [ ! -f "$a/$path" ] || [ ! -f "$b/$path" ]; then
      echo "missing in one tree: $path"
      status=1
    elif ! cmp -s "$a/$path" "$b/$path"; then
      echo "differs between the trees: $path ($(cmp "$a/$path" "$b/$path" | head -1))"
      status=1
    fi
  done
done
exit $status
