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

BUILD_PACKAGES=(cmake make g++ libgtest-dev googletest
                g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686
                binutils-mingw-w64-x86-64 clang libclang-rt-14-dev)
WINE_PACKAGES=(wine wine32:i386 wine64)

# build_all [PRESET...]: configures and builds the presets (all three by
# default).
build_all() {
  local presets=("$@")
  [ ${#presets[@]} -eq 0 ] && presets=(linux win32 win64)
  local preset log
  log=$(mktemp)
  for preset in "${presets[@]}"; do
    echo "building $preset"
    if ! { cmake --preset "$preset" && \
           cmake --build --preset "$preset" -j "$(nproc)"; } >"$log" 2>&1; then
      grep -E "error|Error" "$log" | head -40
      tail -20 "$log"
      rm -f "$log"
      return 1
    fi
  done
  rm -f "$log"
}
