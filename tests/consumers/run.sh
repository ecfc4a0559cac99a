#!/usr/bin/env bash
# The library as its users consume it, checked from outside the build: each
# command builds and runs a small host from the sources beside this script
# against what the build installs or packages, and prints what is wrong
# (exit status non-zero) or nothing much.
#
#   run.sh install BUILD STAGE        cmake --install BUILD into STAGE; the tree
#   run.sh tool STAGE                 the installed tool: --version, man page,
#                                     completion
#   run.sh pkg-config STAGE WORK      a C host built with pkg-config
#   run.sh find-package STAGE WORK    a C host built with find_package
#   run.sh subdirectory WORK          a C host that adds vornelix as a sub-project
#   run.sh fetch-content WORK         a C host that takes vornelix with
#                                     FetchContent, pinned to the commit
#   run.sh msvc BUILD WORK            a C host for the MSVC ABI (clang, lld-link)
#                                     against the install tree of a Windows
#                                     BUILD, run under Wine
#   run.sh debs OUT                   the Debian packages, built into OUT:
#                                     lintian, installed, used, purged (root)
#   run.sh zip BUILD                  cpack -G ZIP in a Windows BUILD: the zip
#                                     and its debug companion
#
# Paths may be relative to the current directory. Each host works on a data
# directory of its own, so its lock is its own; the MSVC host wants
# scripts/wine-env.sh sourced first.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
version=$(sed -n 's/^project(vornelix VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")

status=0
fail() {
  echo "$*"
  status=1
}

# absolute DIR: makes DIR anew, empty, and prints its absolute path.
absolute() {
  rm -rf "$1" && mkdir -p "$1" && (cd "$1" && pwd)
}

# expect_files ROOT PATH...: each PATH exists below ROOT.
expect_files() {
  local root=$1 path
  shift
  for path in "$@"; do
    [ -e "$root/$path" ] || [ -L "$root/$path" ] || fail "missing: $path"
  done
}

# run_host DIR PROGRAM: runs a built host on a fresh data directory.
run_host() {
  local data=$1/data
  rm -rf "$data" && mkdir -p "$data"
  "$2" "$data" || fail "$2 failed"
}

check_install() {
  local build=$1 stage
  stage=$(absolute "$2")
  cmake --install "$build" --prefix "$stage" >/dev/null || { fail "cmake --install failed"; return; }
  expect_files "$stage" include/vornelix.h include/vornelix_version.h \
    "lib/libvornelix.so.$version" lib/libvornelix.so.1 lib/libvornelix.so \
    include/vornelix_inspect.h "lib/libvornelix-inspect.so.$version" \
    lib/libvornelix-inspect.so.1 lib/libvornelix-inspect.so \
    lib/pkgconfig/vornelix-inspect.pc \
    lib/cmake/vornelix-inspect/vornelix-inspectConfig.cmake \
    bin/vornelix lib/pkgconfig/vornelix.pc \
    lib/cmake/vornelix/vornelixConfig.cmake \
    lib/cmake/vornelix/vornelixConfigVersion.cmake \
    share/man/man1/vornelix.1 share/bash-completion/completions/vornelix \
    share/doc/vornelix/LICENSE
  [ "$(readlink "$stage/lib/libvornelix.so.1")" = "libvornelix.so.$version" ] ||
    fail "libvornelix.so.1 does not link to libvornelix.so.$version"
  "$top/scripts/check-so.sh" "$stage/lib/libvornelix.so.$version" || fail "installed library exports"
  "$top/scripts/check-so.sh" "$stage/lib/libvornelix-inspect.so.$version" \
    "$top/src/inspect_api/vornelix-inspect.map" libvornelix-inspect.so.1 ||
    fail "installed inspection library exports"

  # Stripped, with the debug information in the build beside the binary.
  local binary debug
  for binary in "lib/libvornelix.so.$version" "lib/libvornelix-inspect.so.$version" bin/vornelix; do
    file -L "$stage/$binary" | grep ', stripped' >/dev/null || fail "$binary is not stripped"
    debug=$(readelf --string-dump=.gnu_debuglink "$stage/$binary" 2>/dev/null |
            awk '/\[ *0\]/ {print $3}')
    [ -n "$debug" ] || { fail "$binary has no debug link"; continue; }
    readelf -S "$build/$debug" 2>/dev/null | grep '\.debug_info' >/dev/null ||
      fail "$binary: $build/$debug holds no debug information"
  done

  # The installed pkg-config file names the prefix it was installed under.
  grep -qx "prefix=$stage" "$stage/lib/pkgconfig/vornelix.pc" ||
    fail "vornelix.pc names another prefix: $(head -1 "$stage/lib/pkgconfig/vornelix.pc")"
  [ "$(awk '/#define VORNELIX_VERSION_STRING/ {print $3}' "$stage/include/vornelix.h")" = "\"$version\"" ] ||
    fail "vornelix.h does not say $version"
}

check_tool() {
  local stage=$1 option out
  for option in --version -V; do
    out=$("$stage/bin/vornelix" "$option" 2>&1) || fail "vornelix $option failed: $out"
    [ "$out" = "vornelix $version" ] || fail "vornelix $option printed '$out'"
  done
  grep -q '^\.TH VORNELIX 1 ' "$stage/share/man/man1/vornelix.1" ||
    fail "vornelix.1 is no manual page of section 1"
  if command -v man >/dev/null 2>&1; then
    MANPATH="$stage/share/man" man -w vornelix >/dev/null 2>&1 || fail "man does not find vornelix"
  fi
  # shellcheck disable=SC1091
  bash -c "source '$stage/share/bash-completion/completions/vornelix' && complete -p vornelix" \
    >/dev/null 2>&1 || fail "the completion does not load in bash"
  # The stripped tool works on a data file.
  local data
  data=$(mktemp -d)
  out=$("$stage/bin/vornelix" add "$data" example.com sid 2>&1)
  [ "$out" = TC_ADDED ] || fail "vornelix add printed '$out'"
  rm -rf "$data"
}

check_pkg_config() {
  local stage=$1 work
  work=$(absolute "$2")
  export PKG_CONFIG_PATH="$stage/lib/pkgconfig"
  [ "$(pkg-config --modversion vornelix)" = "$version" ] || fail "pkg-config --modversion vornelix"
  pkg-config --atleast-version=1.2 vornelix || fail "pkg-config --atleast-version=1.2 vornelix"
  local libdir
  libdir=$(pkg-config --variable=libdir vornelix)
  # shellcheck disable=SC2046 # the flags are words
  cc -std=c99 -Wall -Wextra -Werror -o "$work/host" "$here/host.c" \
    $(pkg-config --cflags --libs vornelix) -Wl,-rpath,"$libdir" ||
    { fail "the pkg-config host does not build"; return; }
  run_host "$work" "$work/host"
  [ "$(pkg-config --modversion vornelix-inspect)" = "$version" ] ||
    fail "pkg-config --modversion vornelix-inspect"
  # shellcheck disable=SC2046 # the flags are words
  cc -std=c99 -Wall -Wextra -Werror -o "$work/inspect_host" "$here/inspect_host.c" \
    $(pkg-config --cflags --libs vornelix vornelix-inspect) -Wl,-rpath,"$libdir" ||
    { fail "the pkg-config host of the inspection library does not build"; return; }
  run_host "$work" "$work/inspect_host"
}

check_find_package() {
  local stage=$1 work
  work=$(absolute "$2")
  if ! cmake -S "$here/find_package" -B "$work" -DCMAKE_PREFIX_PATH="$stage" \
       -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >"$work.log" 2>&1 ||
     ! cmake --build "$work" >>"$work.log" 2>&1; then
    tail -20 "$work.log"
    fail "the find_package host does not build"
    return
  fi
  run_host "$work" "$work/host"
  run_host "$work" "$work/inspect_host"
}

check_subdirectory() {
  local work
  work=$(absolute "$1")
  if ! cmake -S "$here/subdirectory" -B "$work" -DVORNELIX_SOURCE_DIR="$top" \
       >"$work.log" 2>&1 ||
     ! cmake --build "$work" -j "$(nproc)" >>"$work.log" 2>&1; then
    tail -20 "$work.log"
    fail "the add_subdirectory host does not build"
    return
  fi
  run_host "$work" "$work/subdirectory_host"
}

# objdump ARGS for a PE file: the mingw-w64 one, which reads both widths.
pe_objdump() {
  local tool
  for tool in x86_64-w64-mingw32-objdump i686-w64-mingw32-objdump objdump; do
    command -v "$tool" >/dev/null 2>&1 || continue
    "$tool" "$@" 2>/dev/null
    return
  done
}

# A host that takes vornelix with FetchContent from this repository, pinned
# to the commit that is checked out.
check_fetch_content() {
  local work
  work=$(absolute "$1")
  local commit
  commit=$(git -C "$top" rev-parse HEAD) || { fail "no git commit to pin"; return; }
  if ! cmake -S "$here/fetch_content" -B "$work" -DVORNELIX_REPOSITORY="file://$top" \
       -DVORNELIX_COMMIT="$commit" >"$work.log" 2>&1 ||
     ! cmake --build "$work" -j "$(nproc)" >>"$work.log" 2>&1; then
    tail -20 "$work.log"
    fail "the FetchContent host does not build"
    return
  fi
  [ "$(git -C "$work/_deps/vornelix-src" rev-parse HEAD)" = "$commit" ] ||
    fail "FetchContent took another commit than $commit"
  run_host "$work" "$work/fetch_content_host"
}

# The names of the DLLs that a PE file imports, lower case, sorted.
pe_imports() {
  pe_objdump -p "$1" | awk '/DLL Name:/ {print tolower($3)}' | sort | tr '\n' ' '
}

check_msvc() {
  local build=$1 work
  work=$(absolute "$2")
  local stage=$work/stage
  cmake --install "$build" --prefix "$stage" >/dev/null || { fail "cmake --install failed"; return; }
  expect_files "$stage" bin/vornelix-inspect.dll lib/libvornelix-inspect.dll.a \
    lib/vornelix-inspect.lib lib/vornelix-inspect.def include/vornelix_inspect.h \
    lib/pkgconfig/vornelix-inspect.pc \
    lib/cmake/vornelix-inspect/vornelix-inspectConfig.cmake
  expect_files "$stage" bin/vornelix.dll bin/vornelix.exe lib/libvornelix.dll.a \
    lib/vornelix.lib lib/vornelix.def include/vornelix.h include/vornelix_version.h \
    lib/pkgconfig/vornelix.pc lib/cmake/vornelix/vornelixConfig.cmake LICENSE
  "$top/scripts/check-dll.sh" "$stage/bin/vornelix.dll" >/dev/null || fail "installed DLL: imports or exports"
  "$top/scripts/check-dll.sh" "$stage/bin/vornelix-inspect.dll" \
    "$top/src/inspect_api/vornelix-inspect.def" >/dev/null ||
    fail "installed inspection DLL: imports or exports"

  local target machine
  if grep -q '^MINGW_TRIPLE:STRING=i686' "$build/CMakeCache.txt"; then
    target=i686-pc-windows-msvc machine=i386
    # 32-bit __stdcall names carry the bytes of their arguments; the names
    # imported from the DLL do not (-k).
    cp "$here/msvc/kernel32.def" "$work/kernel32.def"
    llvm-dlltool -m "$machine" -k -d "$work/kernel32.def" -l "$work/kernel32.lib" ||
      { fail "llvm-dlltool for KERNEL32"; return; }
  else
    target=x86_64-pc-windows-msvc machine=i386:x86-64
    sed 's/@[0-9]*$//' "$here/msvc/kernel32.def" >"$work/kernel32.def"
    llvm-dlltool -m "$machine" -d "$work/kernel32.def" -l "$work/kernel32.lib" ||
      { fail "llvm-dlltool for KERNEL32"; return; }
  fi
  clang --target="$target" -O1 -Wall -Wextra -Werror -I"$stage/include" \
    -c "$here/msvc/host.c" -o "$work/host.obj" || { fail "the MSVC host does not compile"; return; }
  lld-link /nologo /entry:HostMain /subsystem:console /nodefaultlib \
    /out:"$stage/bin/msvc_host.exe" "$work/host.obj" "$stage/lib/vornelix.lib" \
    "$work/kernel32.lib" || { fail "the MSVC host does not link"; return; }
  local imports
  imports=$(pe_imports "$stage/bin/msvc_host.exe")
  [ "$imports" = "kernel32.dll vornelix.dll " ] || fail "the MSVC host imports: $imports"

  mkdir -p "$work/data"
  local data="Z:${work//\//\\}\\data"
  VORNELIX_HOST_DIR=$data "$top/scripts/wine-runner.sh" "$stage/bin/msvc_host.exe" ||
    fail "the MSVC host failed under Wine"
}

# The Debian packages, built by dpkg-buildpackage from debian/ into OUT
# (scripts/build-debs.sh), then checked as a packager and a user would meet
# them: lintian --pedantic, the hardening, the symbols file, then installed,
# used by a host built against libvornelix-dev, and purged, leaving no file.
deb_packages=(libvornelix1 libvornelix-dev libvornelix-inspect1
              libvornelix-inspect-dev vornelix-tools libvornelix1-dbgsym
              libvornelix-inspect1-dbgsym vornelix-tools-dbgsym)

check_debs() {
  local out
  out=$(absolute "$1")
  [ "$(id -u)" -eq 0 ] || { fail "installing the packages needs root"; return; }
  local changes
  changes=$(DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" "$top/scripts/build-debs.sh" "$out") ||
    { fail "dpkg-buildpackage failed"; return; }
  local arch multiarch package
  arch=$(dpkg --print-architecture)
  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
  for package in "${deb_packages[@]}"; do
    [ -f "$out/${package}_${version}_$arch.deb" ] || fail "no ${package}_${version}_$arch.deb"
  done
  [ $status -eq 0 ] || return
  deb() { echo "$out/${1}_${version}_$arch.deb"; }

  # What each package holds.
  local -A holds=(
    [libvornelix1]="./usr/lib/$multiarch/libvornelix.so.$version ./usr/lib/$multiarch/libvornelix.so.1 ./usr/share/doc/libvornelix1/copyright"
    [libvornelix-dev]="./usr/include/vornelix.h ./usr/lib/$multiarch/libvornelix.so ./usr/lib/$multiarch/pkgconfig/vornelix.pc ./usr/lib/$multiarch/cmake/vornelix/vornelixConfig.cmake ./usr/share/doc/libvornelix-dev/examples/host.c"
    [libvornelix-inspect1]="./usr/lib/$multiarch/libvornelix-inspect.so.$version ./usr/lib/$multiarch/libvornelix-inspect.so.1 ./usr/share/doc/libvornelix-inspect1/copyright"
    [libvornelix-inspect-dev]="./usr/include/vornelix_inspect.h ./usr/lib/$multiarch/libvornelix-inspect.so ./usr/lib/$multiarch/pkgconfig/vornelix-inspect.pc ./usr/lib/$multiarch/cmake/vornelix-inspect/vornelix-inspectConfig.cmake"
    [vornelix-tools]="./usr/bin/vornelix ./usr/share/man/man1/vornelix.1.gz ./usr/share/bash-completion/completions/vornelix"
  )
  local contents path
  for package in "${!holds[@]}"; do
    contents=$(dpkg-deb -c "$(deb "$package")" | awk '{print $6}')
    for path in ${holds[$package]}; do
      grep -qx -- "$path" <<<"$contents" || fail "$package lacks $path"
    done
  done
  dpkg-deb -I "$(deb libvornelix1)" symbols | grep '^ vornelixInitialize@VORNELIX_1 ' >/dev/null ||
    fail "libvornelix1 has no symbols file naming the exports"
  dpkg-deb -I "$(deb libvornelix-inspect1)" symbols | grep '^ vornelixInspectWalk@VORNELIX_INSPECT_1 ' >/dev/null ||
    fail "libvornelix-inspect1 has no symbols file naming the exports"
  dpkg-deb -f "$(deb vornelix-tools)" Depends | grep -E '(^|, )libvornelix-inspect1( |,|$)' >/dev/null ||
    fail "vornelix-tools does not depend on libvornelix-inspect1: $(dpkg-deb -f "$(deb vornelix-tools)" Depends)"
  dpkg-deb -I "$(deb libvornelix1)" triggers 2>/dev/null | grep -x 'activate-noawait ldconfig' >/dev/null ||
    fail "libvornelix1 does not trigger ldconfig"
  (cd "$out" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not check"
  [ "$(dpkg-deb -f "$(deb libvornelix-dev)" Depends)" = "libvornelix1 (= $version)" ] ||
    fail "libvornelix-dev depends on: $(dpkg-deb -f "$(deb libvornelix-dev)" Depends)"

  # lintian, pedantic: no error and no warning, and none of the hardening
  # tags that it gives as information.
  local tags lintian_status
  lintian --pedantic --display-info --fail-on error,warning "$changes" >"$out/lintian.log" 2>&1
  lintian_status=$?
  tags=$(grep -v '^running with root privileges' "$out/lintian.log")
  if [ "$lintian_status" -ne 0 ] || grep -E '^[EW]: |hardening-' >/dev/null <<<"$tags"; then
    fail "lintian (status $lintian_status):"
    echo "$tags"
  fi

  # Hardening from dpkg-buildflags, as the binaries show it.
  local unpacked=$out/unpacked binary
  rm -rf "$unpacked"
  dpkg-deb -x "$(deb libvornelix1)" "$unpacked"
  dpkg-deb -x "$(deb vornelix-tools)" "$unpacked"
  dpkg-deb -x "$(deb libvornelix-inspect1)" "$unpacked"
  for binary in "usr/lib/$multiarch/libvornelix.so.$version" \
                "usr/lib/$multiarch/libvornelix-inspect.so.$version" usr/bin/vornelix; do
    readelf -d "$unpacked/$binary" | grep 'FLAGS.*BIND_NOW' >/dev/null || fail "$binary: no bind now"
    readelf -lW "$unpacked/$binary" | grep GNU_RELRO >/dev/null || fail "$binary: no RELRO"
    nm -D "$unpacked/$binary" | grep ' U __stack_chk_fail' >/dev/null || fail "$binary: no stack protector"
    nm -D "$unpacked/$binary" | grep -E ' U __[a-z]+_chk' >/dev/null || fail "$binary: not fortified"
  done
  readelf -h "$unpacked/usr/bin/vornelix" | grep 'Type:.*DYN' >/dev/null || fail "the tool is no PIE"

  install_and_purge "$out"
}

# The packages' files, as dpkg-deb lists them (folders left out).
package_files() {
  local file
  for package in "${deb_packages[@]}"; do
    dpkg-deb -c "$(deb "$package")" | awk '$1 !~ /^d/ {print substr($6, 2)}'
  done
}

install_and_purge() {
  local out=$1 files file
  mapfile -t files < <(package_files)
  for file in "${files[@]}"; do
    [ ! -e "$file" ] && [ ! -L "$file" ] || { fail "$file exists before the install"; return; }
  done
  local debs=()
  for package in "${deb_packages[@]}"; do debs+=("$(deb "$package")"); done
  if ! dpkg -i "${debs[@]}" >"$out/dpkg.log" 2>&1; then
    cat "$out/dpkg.log"
    fail "dpkg -i failed"
  else
    use_installed "$out"
  fi
  dpkg --purge "${deb_packages[@]}" >>"$out/dpkg.log" 2>&1 || { cat "$out/dpkg.log"; fail "dpkg --purge failed"; }
  for file in "${files[@]}"; do
    [ ! -e "$file" ] && [ ! -L "$file" ] || fail "left after the purge: $file"
  done
  for package in "${deb_packages[@]}"; do
    [ ! -e "/usr/share/doc/$package" ] || fail "left after the purge: /usr/share/doc/$package"
    local state
    state=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null)
    case $state in "" | *not-installed) ;; *) fail "$package is left as: $state" ;; esac
  done
  ! ldconfig -p | grep libvornelix >/dev/null || fail "ldconfig still knows libvornelix"
}

# A host built against the installed -dev package, the installed tool and
# the debug symbols of the installed library.
use_installed() {
  local work=$1/host multiarch
  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
  rm -rf "$work" && mkdir -p "$work"
  ldconfig -p | grep "libvornelix.so.1 " >/dev/null || fail "ldconfig does not know libvornelix.so.1"
  # shellcheck disable=SC2046 # the flags are words
  if env -u PKG_CONFIG_PATH cc -std=c99 -Wall -Wextra -Werror -o "$work/pkg-config-host" \
       "$here/host.c" $(env -u PKG_CONFIG_PATH pkg-config --cflags --libs vornelix); then
    run_host "$work" "$work/pkg-config-host"
  else
    fail "a host does not build with pkg-config against libvornelix-dev"
  fi
  # shellcheck disable=SC2046 # the flags are words
  if env -u PKG_CONFIG_PATH cc -std=c99 -Wall -Wextra -Werror -o "$work/pkg-config-inspect-host" \
       "$here/inspect_host.c" \
       $(env -u PKG_CONFIG_PATH pkg-config --cflags --libs vornelix vornelix-inspect); then
    run_host "$work" "$work/pkg-config-inspect-host"
  else
    fail "a host does not build with pkg-config against libvornelix-inspect-dev"
  fi
  if cmake -S "$here/find_package" -B "$work/cmake" -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" \
       >"$work/cmake.log" 2>&1 && cmake --build "$work/cmake" >>"$work/cmake.log" 2>&1; then
    run_host "$work" "$work/cmake/host"
    run_host "$work" "$work/cmake/inspect_host"
  else
    tail -20 "$work/cmake.log"
    fail "a host does not build with find_package against libvornelix-dev"
  fi
  [ "$(/usr/bin/vornelix --version)" = "vornelix $version" ] || fail "the installed tool's version"
  man -w vornelix >/dev/null 2>&1 || fail "man does not find vornelix"
  local build_id
  build_id=$(readelf -n "/usr/lib/$multiarch/libvornelix.so.$version" |
             awk '/Build ID/ {print $3}')
  [ -f "/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug" ] ||
    fail "libvornelix1-dbgsym has no debug file for build id $build_id"
}

check_zip() {
  local build name
  build=$(cd "$1" && pwd)
  if grep -q '^MINGW_TRIPLE:STRING=i686' "$build/CMakeCache.txt"; then name=win32; else name=win64; fi
  local base="vornelix-$version-$name"
  rm -f "$build/$base".zip "$build/$base"-debug.zip "$build/$base"*.sha256
  (cd "$build" && cpack -G ZIP >cpack.log 2>&1) || { tail -20 "$build/cpack.log"; fail "cpack -G ZIP failed"; return; }
  local zip
  for zip in "$base.zip" "$base-debug.zip"; do
    [ -f "$build/$zip" ] || { fail "no $zip"; return; }
    (cd "$build" && sha256sum --quiet -c "$zip.sha256") || fail "$zip.sha256 does not check"
  done
  local contents path
  contents=$(cmake -E tar tf "$build/$base.zip")
  for path in bin/vornelix.dll bin/vornelix.exe lib/vornelix.lib lib/libvornelix.dll.a \
      lib/vornelix.def include/vornelix.h include/vornelix_version.h LICENSE \
      bin/vornelix-inspect.dll lib/vornelix-inspect.lib lib/libvornelix-inspect.dll.a \
      lib/vornelix-inspect.def include/vornelix_inspect.h; do
    grep -qx -- "$base/$path" <<<"$contents" || fail "the zip lacks $path"
  done
  grep -q '\.debug$\|\.pdb$' <<<"$contents" && fail "the zip holds debug files"
  contents=$(cmake -E tar tf "$build/$base-debug.zip")
  for path in bin/vornelix.dll.debug bin/vornelix.exe.debug bin/vornelix.dll.pdb bin/vornelix.exe.pdb \
      bin/vornelix-inspect.dll.debug bin/vornelix-inspect.dll.pdb; do
    grep -qx -- "$base/$path" <<<"$contents" || fail "the debug zip lacks $path"
  done

  # Both unpacked in one place, as a user does: the stripped DLL leads gdb
  # to its debug file by the debug link, and its CodeView record names the
  # PDB beside it, whose GUID it carries.
  local unpacked
  unpacked=$(absolute "$build/unpacked")
  (cd "$unpacked" && cmake -E tar xf "$build/$base.zip" && cmake -E tar xf "$build/$base-debug.zip") ||
    { fail "the zips do not unpack"; return; }
  local dll=$unpacked/$base/bin/vornelix.dll
  pe_objdump -h "$dll" | grep '\.debug_info' >/dev/null && fail "the zip's DLL is not stripped"
  # The first line of the export may be one inlined from a header of src/.
  gdb -nx -batch -ex 'info line vornelixInitialize' "$dll" 2>&1 |
    grep 'Line [0-9]* of "\./src/[^"]*"' >/dev/null ||
    fail "gdb finds no lines for the zip's DLL through its debug link"
  local record guid
  record=$(pe_objdump -p "$dll" | grep -o 'RSDS signature [0-9a-f]* age 1 pdb vornelix.dll.pdb')
  [ -n "$record" ] || { fail "the DLL names no vornelix.dll.pdb"; return; }
  guid=$(llvm-pdbutil dump -summary "$unpacked/$base/bin/vornelix.dll.pdb" |
         awk '/GUID:/ {print $2}' | tr -d '{}-' | tr 'A-F' 'a-f')
  local sig=${record#RSDS signature }
  sig=${sig%% *}
  [ "$sig" = "$guid" ] || fail "the DLL's PDB record ($sig) does not match the PDB ($guid)"
  llvm-pdbutil dump -publics "$unpacked/$base/bin/vornelix.dll.pdb" | grep 'vornelixInitialize' >/dev/null ||
    fail "the PDB does not name vornelixInitialize"
}

command=${1:-}
[ $# -gt 0 ] && shift
case $command in
  install) check_install "$@" ;;
  tool) check_tool "$@" ;;
  pkg-config) check_pkg_config "$@" ;;
  find-package) check_find_package "$@" ;;
  subdirectory) check_subdirectory "$@" ;;
  fetch-content) check_fetch_content "$@" ;;
  msvc) check_msvc "$@" ;;
  debs) check_debs "$@" ;;
  zip) check_zip "$@" ;;
  *) echo "usage: $0 install|tool|pkg-config|find-package|subdirectory|fetch-content|msvc|debs|zip ARGS" >&2; exit 2 ;;
esac
exit $status
