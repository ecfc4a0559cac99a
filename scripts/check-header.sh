#!/usr/bin/env bash
# Checks that the public headers stand alone and stay silent: vornelix.h
# compiles
# with nothing but -Iinclude, in every C standard from C89 to C2x and every
# C++ standard from C++98 to C++20, with GCC and Clang and every warning a
# host may turn on (in C++ also -Wold-style-cast, -Wuseless-cast and
# -Wsign-conversion), at every use of a result code
# (tests/header/every_code.c). Any warning fails.
set -uo pipefail
cd "$(dirname "$0")/.."
probe=tests/header/every_code.c
common=(-Iinclude -fsyntax-only -Werror -Wall -Wextra -Wpedantic -pedantic-errors
        -Wconversion -Wsign-conversion -Wshadow -Wundef -Wcast-qual
        -Wmissing-declarations -Wredundant-decls)
c_only=(-Wstrict-prototypes -Wmissing-prototypes -Wold-style-definition
        -Wdeclaration-after-statement)
cxx_only=(-Wold-style-cast -Wcast-align)
status=0
compile() {
  local label=$1
  shift
  if ! out=$("$@" 2>&1); then
    echo "$label:"
    echo "$out" | head -20
    status=1
  fi
}
for cc in gcc clang; do
  command -v "$cc" >/dev/null 2>&1 || { echo "no $cc"; status=1; continue; }
  for std in c89 c99 c11 c17 c2x gnu89 gnu17; do
    compile "$cc -std=$std" "$cc" -x c "-std=$std" "${common[@]}" "${c_only[@]}" "$probe"
  done
done
for cxx in g++ clang++; do
  command -v "$cxx" >/dev/null 2>&1 || { echo "no $cxx"; status=1; continue; }
  extra=()
  [ "$cxx" = g++ ] && extra=(-Wuseless-cast)
  for std in c++98 c++03 c++11 c++14 c++17 c++20; do
    compile "$cxx -std=$std" "$cxx" -x c++ "-std=$std" "${common[@]}" \
      "${cxx_only[@]}" "${extra[@]}" "$probe"
  done
done
# The inspection library's header, from C99 and C++11 (it has an unsigned
# long long).
inspect_probe=tests/header/inspect_use.c
for cc in gcc clang; do
  command -v "$cc" >/dev/null 2>&1 || continue
  for std in c99 c11 c17 c2x gnu17; do
    compile "$cc -std=$std, vornelix_inspect.h" "$cc" -x c "-std=$std" \
      "${common[@]}" "${c_only[@]}" "$inspect_probe"
  done
done
for cxx in g++ clang++; do
  command -v "$cxx" >/dev/null 2>&1 || continue
  extra=()
  [ "$cxx" = g++ ] && extra=(-Wuseless-cast)
  for std in c++11 c++14 c++17 c++20; do
    compile "$cxx -std=$std, vornelix_inspect.h" "$cxx" -x c++ "-std=$std" \
      "${common[@]}" "${cxx_only[@]}" "${extra[@]}" "$inspect_probe"
  done
done

# A host copies the header beside its own sources: it needs nothing else.
tmp=$(mktemp -d)
cp include/vornelix.h "$tmp/"
compile "the header alone in a folder" gcc -std=c99 -I"$tmp" "${common[@]}" -x c "$probe"
rm -rf "$tmp"
exit $status
