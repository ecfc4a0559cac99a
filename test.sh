#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs every test: the
# native suite, the DLL checks, the same suite cross-compiled for 32-bit
# and 64-bit Windows, run under Wine in a fresh prefix, and the library as
# hosts consume it (installed, packaged, linked from outside the tree).
# Ends with one line "N passed, M failed" and exits non-zero on any failure.
set -uo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh

need_packages "${BUILD_PACKAGES[@]}" "${WINE_PACKAGES[@]}" \
  "${CONSUMER_PACKAGES[@]}" "${FORMAT_PACKAGES[@]}" "${DOC_PACKAGES[@]}" \
  "${FILESYSTEM_PACKAGES[@]}" "${BENCH_PACKAGES[@]}" locales

# Every build made here fails on a compiler warning in vornelix's own code.
export VORNELIX_WARNINGS_AS_ERRORS=ON

# A double-byte ANSI code page for the Windows path tests: Wine takes it
# from the locale.
if ! locale -a 2>/dev/null | grep -qix 'ja_JP.utf8'; then
  localedef -i ja_JP -f UTF-8 ja_JP.UTF-8 >/dev/null 2>&1 || true
fi

passed=0
failed=0
log_dir=$(mktemp -d)

finish() {
  if [ -n "${small_disk:-}" ]; then umount "$small_disk" 2>/dev/null; fi
  echo
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit $?
}

# run_gtest LABEL COMMAND...: runs a GoogleTest binary and adds its counts.
# A binary that ends without its summary counts as one failure.
run_gtest() {
  local label=$1
  shift
  local out="$log_dir/${label//[^A-Za-z0-9]/_}.log"
  echo "== $label"
  "$@" >"$out" 2>&1
  local rc=$?
  local p f
  p=$(grep -E '^\[  PASSED  \] [0-9]+ test' "$out" | awk '{print $4}' | tail -1)
  f=$(grep -E '^\[  FAILED  \] [0-9]+ test' "$out" | awk '{print $4}' | tail -1)
  p=${p:-0}
  f=${f:-0}
  if [ "$rc" -ne 0 ] && [ "$f" -eq 0 ]; then
    f=1
    echo "   ended with status $rc before its summary:"
    tail -30 "$out" | sed 's/^/   /'
  fi
  grep -E '^\[  FAILED  \] [A-Za-z]' "$out" | sort -u | sed 's/^/   /'
  echo "   $p passed, $f failed"
  passed=$((passed + p))
  failed=$((failed + f))
}

# run_check LABEL COMMAND...: one check that passes on exit status 0.
run_check() {
  local label=$1
  shift
  echo "== $label"
  if "$@" >"$log_dir/check.log" 2>&1; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    sed 's/^/   /' "$log_dir/check.log"
  fi
}

if ! build_all; then
  failed=$((failed + 1))
  finish
fi

run_gtest "native suite (Linux)" build/linux/vornelix_tests
for arch in win32 win64; do
  run_check "$arch DLL: imports and exports (the four functions, no inspection code)" \
    scripts/check-dll.sh build/$arch/vornelix.dll
  run_check "$arch inspection DLL: imports and exports" \
    scripts/check-dll.sh build/$arch/vornelix-inspect.dll src/inspect_api/vornelix-inspect.def
done
run_check "Linux library: exports and soname (the four functions, no inspection code)" \
  scripts/check-so.sh build/linux/libvornelix.so
run_check "Linux inspection library: exports and soname" \
  scripts/check-so.sh build/linux/libvornelix-inspect.so src/inspect_api/vornelix-inspect.map \
  libvornelix-inspect.so.1
run_check "sources formatted as .clang-format says" scripts/check-format.sh
run_check "public header: alone, C89 to C2x, C++98 to C++20, no warning" \
  scripts/check-header.sh
run_check "public header: doxygen page without a warning" scripts/check-docs.sh
run_check "tool: every kind of name back through a JSON parser" \
  python3 tests/tool/json_round_trip.py build/linux/vornelix

source scripts/wine-env.sh
windows_path() { echo "Z:${1//\//\\}"; }
# Unix symbolic links under the data file's name, which no call under Wine
# makes, prepared afresh for each suite.
unix_links=$log_dir/unix-links
tests/win32/prepare_unix_links.sh "$unix_links"
# A small file system for the Windows tests of a full disk, mounted in the
# namespace where the Wine programs and their server run; as root only (the
# tests are skipped otherwise).
small_disk=
if [ "$(id -u)" -eq 0 ] && mkdir "$log_dir/small-disk" &&
    mount -t tmpfs -o size=1m tmpfs "$log_dir/small-disk" 2>/dev/null; then
  small_disk=$log_dir/small-disk
  export VORNELIX_SMALL_DISK
  VORNELIX_SMALL_DISK=$(windows_path "$small_disk")
fi
VORNELIX_PEER_TESTS=$(windows_path "$PWD/build/win64/vornelix_tests.exe") \
  VORNELIX_UNIX_LINKS=$(windows_path "$unix_links") \
  run_gtest "32-bit suite under Wine" wine_run build/win32/vornelix_tests.exe
tests/win32/prepare_unix_links.sh "$unix_links"
VORNELIX_PEER_TESTS=$(windows_path "$PWD/build/win32/vornelix_tests.exe") \
  VORNELIX_UNIX_LINKS=$(windows_path "$unix_links") \
  run_gtest "64-bit suite under Wine" wine_run build/win64/vornelix_tests.exe
run_check "hosts of two kinds refuse each other (Linux, two Wine prefixes)" \
  tests/host_kinds.sh build/linux/vornelix_tests build/win64/vornelix_tests.exe \
  build/win32/vornelix_tests.exe
if locale -a 2>/dev/null | grep -qix 'ja_JP.utf8'; then
  LC_ALL=ja_JP.UTF-8 run_gtest "32-bit path tests under Wine, code page 932" \
    wine_run build/win32/vornelix_tests.exe --gtest_filter='ShiftJisSystemTest.*'
fi

# The library as hosts consume it, from sources outside the build: the
# install tree and the tool in it, C hosts built with pkg-config, with
# find_package and with vornelix as a sub-project, the packages, and a host
# built for the MSVC ABI against each DLL's vornelix.lib, under Wine.
consumers=tests/consumers/run.sh
work=$log_dir/consumers
run_check "install tree (cmake --install build/linux)" \
  $consumers install build/linux "$work/stage"
run_check "installed tool: --version, manual page, completion" \
  $consumers tool "$work/stage"
run_check "host built with pkg-config" \
  $consumers pkg-config "$work/stage" "$work/pkg-config"
run_check "host built with find_package(vornelix 1.2)" \
  $consumers find-package "$work/stage" "$work/find-package"
run_check "host with vornelix as a sub-project (add_subdirectory)" \
  $consumers subdirectory "$work/subdirectory"
run_check "host with vornelix pinned to a commit (FetchContent)" \
  $consumers fetch-content "$work/fetch-content"
run_check "Debian packages: dpkg-buildpackage, lintian --pedantic, installed, a host against libvornelix-dev, purged" \
  $consumers debs "$work/debs"
run_check "reproducible: two clones at different paths give the same .debs, .so, tool, DLL, PDB, zips" \
  scripts/check-reproducible.sh "$work/reproducible"
for arch in win32 win64; do
  run_check "$arch: host built for the MSVC ABI, under Wine" \
    $consumers msvc build/$arch "$work/msvc-$arch"
  run_check "$arch: zip and its debug zip (debug link, PDB)" $consumers zip build/$arch
done

# The benchmark is built, never run: its figures are for ./bench.sh.
run_check "benchmark builds (presets bench and bench-phases; not run)" \
  build_all bench bench-phases

# Reliability: the crash simulation in the build with numbered crash points,
# the whole suite under AddressSanitizer and UBSan (leaks reported, but for
# the intended one that tests/lsan.supp names), and the data-file fuzzer
# for a bounded time.
if build_all crash sanitize; then
  run_gtest "crash simulation (crash points)" build/crash/vornelix_tests \
    --gtest_filter='*Crash*'
  LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp \
    run_gtest "sanitized suite (ASan, UBSan)" build/sanitize/vornelix_tests
else
  failed=$((failed + 1))
fi
run_check "data-file fuzzer, 60 s (scripts/fuzz.sh)" scripts/fuzz.sh 60

finish
