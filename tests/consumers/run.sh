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
#   run.sh msvc BUILD WORK            a C host for the MSVC ABI (clang, lld-link)
#                                     against the install tree of a Windows
#                                     BUILD, run under Wine
#   run.sh deb BUILD                  cpack -G DEB in the Linux BUILD
#   run.sh zip BUILD                  cpack -G ZIP in a Windows BUILD
#
# Paths may be relative to the current directory. The Linux hosts take the
# lock of the calling user, so run them where no other test run shares
# /dev/shm; the MSVC host wants scripts/wine-env.sh sourced first.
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
    bin/vornelix lib/pkgconfig/vornelix.pc \
    lib/cmake/vornelix/vornelixConfig.cmake \
    lib/cmake/vornelix/vornelixConfigVersion.cmake \
    share/man/man1/vornelix.1 share/bash-completion/completions/vornelix \
    share/doc/vornelix/LICENSE
  [ "$(readlink "$stage/lib/libvornelix.so.1")" = "libvornelix.so.$version" ] ||
    fail "libvornelix.so.1 does not link to libvornelix.so.$version"
  "$top/scripts/check-so.sh" "$stage/lib/libvornelix.so.$version" || fail "installed library exports"

  # Stripped, with the debug information in the build beside the binary.
  local binary debug
  for binary in "lib/libvornelix.so.$version" bin/vornelix; do
    file -L "$stage/$binary" | grep -q ', stripped' || fail "$binary is not stripped"
    debug=$(readelf --string-dump=.gnu_debuglink "$stage/$binary" 2>/dev/null |
            awk '/\[ *0\]/ {print $3}')
    [ -n "$debug" ] || { fail "$binary has no debug link"; continue; }
    readelf -S "$build/$debug" 2>/dev/null | grep -q '\.debug_info' ||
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

# The names of the DLLs that a PE file imports, lower case, sorted.
pe_imports() {
  local tool
  for tool in x86_64-w64-mingw32-objdump i686-w64-mingw32-objdump objdump; do
    command -v "$tool" >/dev/null 2>&1 || continue
    "$tool" -p "$1" 2>/dev/null | awk '/DLL Name:/ {print tolower($3)}' | sort | tr '\n' ' ' &&
      return
  done
}

check_msvc() {
  local build=$1 work
  work=$(absolute "$2")
  local stage=$work/stage
  cmake --install "$build" --prefix "$stage" >/dev/null || { fail "cmake --install failed"; return; }
  expect_files "$stage" bin/vornelix.dll bin/vornelix.exe lib/libvornelix.dll.a \
    lib/vornelix.lib lib/vornelix.def include/vornelix.h include/vornelix_version.h \
    lib/pkgconfig/vornelix.pc lib/cmake/vornelix/vornelixConfig.cmake LICENSE
  "$top/scripts/check-dll.sh" "$stage/bin/vornelix.dll" >/dev/null || fail "installed DLL: imports or exports"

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

check_deb() {
  local build=$1
  rm -f "$build"/vornelix_*.deb
  (cd "$build" && cpack -G DEB >cpack.log 2>&1) || { tail -20 "$build/cpack.log"; fail "cpack -G DEB failed"; return; }
  local architecture deb
  architecture=$(dpkg --print-architecture)
  deb="$build/vornelix_${version}_${architecture}.deb"
  [ -f "$deb" ] || { fail "no $deb"; return; }
  [ "$(dpkg-deb -f "$deb" Package)" = vornelix ] || fail "package name: $(dpkg-deb -f "$deb" Package)"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version: $(dpkg-deb -f "$deb" Version)"
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$architecture" ] || fail "architecture"
  dpkg-deb -f "$deb" Depends | grep -q 'libc6 (>= ' || fail "depends: $(dpkg-deb -f "$deb" Depends)"
  local contents
  contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
  local path
  for path in ./usr/include/vornelix.h ./usr/include/vornelix_version.h \
      "./usr/lib/libvornelix.so.$version" ./usr/lib/libvornelix.so.1 ./usr/bin/vornelix \
      ./usr/share/man/man1/vornelix.1 ./usr/lib/pkgconfig/vornelix.pc \
      ./usr/lib/cmake/vornelix/vornelixConfig.cmake \
      ./usr/share/doc/vornelix/LICENSE; do
    grep -qx -- "$path" <<<"$contents" || fail "the package lacks $path"
  done
  local pc
  pc=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/lib/pkgconfig/vornelix.pc)
  grep -qx 'prefix=/usr' <<<"$pc" || fail "the package's vornelix.pc: $(head -1 <<<"$pc")"
}

check_zip() {
  local build=$1 name
  if grep -q '^MINGW_TRIPLE:STRING=i686' "$build/CMakeCache.txt"; then name=win32; else name=win64; fi
  local zip="$build/vornelix-$version-$name.zip"
  rm -f "$zip"
  (cd "$build" && cpack -G ZIP >cpack.log 2>&1) || { tail -20 "$build/cpack.log"; fail "cpack -G ZIP failed"; return; }
  [ -f "$zip" ] || { fail "no $zip"; return; }
  local contents path
  contents=$(cmake -E tar tf "$zip")
  for path in bin/vornelix.dll bin/vornelix.exe lib/vornelix.lib lib/libvornelix.dll.a \
      lib/vornelix.def include/vornelix.h include/vornelix_version.h LICENSE; do
    grep -qx -- "vornelix-$version-$name/$path" <<<"$contents" || fail "the zip lacks $path"
  done
}

command=${1:-}
[ $# -gt 0 ] && shift
case $command in
  install) check_install "$@" ;;
  tool) check_tool "$@" ;;
  pkg-config) check_pkg_config "$@" ;;
  find-package) check_find_package "$@" ;;
  subdirectory) check_subdirectory "$@" ;;
  msvc) check_msvc "$@" ;;
  deb) check_deb "$@" ;;
  zip) check_zip "$@" ;;
  *) echo "usage: $0 install|tool|pkg-config|find-package|subdirectory|msvc|deb|zip ARGS" >&2; exit 2 ;;
esac
exit $status
