# Sourced by build.sh and test.sh: installs the Debian packages that a step
# needs, when they are missing. As root it uses apt-get; otherwise it names
# what to install and stops.

# need_packages PACKAGE... : installs the packages that are not installed.
need_packages() {
  local missing=()
  local package
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null |
        grep -q "install ok installed"; then
      missing+=("$package")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]}" >&2
    echo "install them as root: apt-get install ${missing[*]}" >&2
    exit 1
  fi
  local needs_i386=0
  for package in "${missing[@]}"; do
    case "$package" in *:i386) needs_i386=1 ;; esac
  done
  if [ $needs_i386 -eq 1 ] &&
      ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  echo "installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" \
    >/dev/null
}

# llvm: llvm-dlltool, which writes the MSVC import libraries; python3:
# the zips written again in a fixed form (cmake/reproducible_zip.py);
# dpkg-dev and debhelper: the Debian packages (dpkg-buildpackage, debian/).
BUILD_PACKAGES=(cmake make g++ libgtest-dev googletest
                g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686
                binutils-mingw-w64-x86-64 clang libclang-rt-14-dev llvm
                dpkg-dev debhelper file python3)
# What the consumer tests use beyond the build: pkg-config, lld-link for
# the host built for the MSVC ABI, lintian for the Debian packages, gdb for
# the debug files of the zips, man-db for the installed manual page.
CONSUMER_PACKAGES=(pkgconf lld lintian gdb man-db)
# What the check of the sources' format uses.
FORMAT_PACKAGES=(clang-format)
# What the tests of full disks and files with holes mount: ext2 on a loop
# device (mkfs.ext2, mount -o loop).
FILESYSTEM_PACKAGES=(e2fsprogs mount)
# The reference page of the public header.
DOC_PACKAGES=(doxygen)
WINE_PACKAGES=(wine wine32:i386 wine64)
# The benchmark's anchors (./bench.sh): SQLite, LMDB and Boost.Interprocess
# (header-only), and gnuplot for its plot.
BENCH_PACKAGES=(cmake make g++ libsqlite3-dev liblmdb-dev libboost-dev
                gnuplot-nox util-linux mount)

# build_all [PRESET...]: configures and builds the presets (all three by
# default). With VORNELIX_WARNINGS_AS_ERRORS=ON in the environment, a
# compiler warning in vornelix's own code fails the build.
build_all() {
  local presets=("$@")
  [ ${#presets[@]} -eq 0 ] && presets=(linux win32 win64)
  local preset log
  log=$(mktemp)
  for preset in "${presets[@]}"; do
    echo "building $preset"
    if ! { cmake --preset "$preset" \
             ${VORNELIX_WARNINGS_AS_ERRORS:+-DVORNELIX_WARNINGS_AS_ERRORS=$VORNELIX_WARNINGS_AS_ERRORS} && \
           cmake --build --preset "$preset" -j "$(nproc)"; } >"$log" 2>&1; then
      grep -E "error|Error" "$log" | head -40
      tail -20 "$log"
      rm -f "$log"
      return 1
    fi
  done
  rm -f "$log"
}

# make_packages: the Debian packages in build/deb (dpkg-buildpackage from
# debian/, without running the suite again) and the zips in each Windows
# build folder (cpack), after build_all.
make_packages() {
  local dir log
  log=$(mktemp)
  if ! DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" scripts/build-debs.sh build/deb >"$log" 2>&1; then
    tail -20 "$log"
    rm -f "$log"
    return 1
  fi
  echo "packaged: $(cd build/deb && ls ./*.deb | tr '\n' ' ')"
  for dir in build/win32 build/win64; do
    if ! (cd "$dir" && cpack -G ZIP) >"$log" 2>&1; then
      tail -20 "$log"
      rm -f "$log"
      return 1
    fi
    grep -o "package: .* generated" "$log" | sed 's/^package: /packaged: /; s/ generated$//'
  done
  rm -f "$log"
}
