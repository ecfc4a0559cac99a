#!/usr/bin/env bash
# check-dll.sh DLL [DEF]: checks that a built DLL imports from KERNEL32.dll
# and msvcrt.dll only (the C++ runtime, libgcc and winpthreads linked in)
# and exports exactly the functions that DEF names (src/api/vornelix.def,
# the four functions of vornelix.dll, when none is given), by their
# undecorated names and with no further export by ordinal. The core DLL must
# also carry none of the inspection library's code (the check, the repair,
# the tool's session). Prints what is wrong and exits non-zero.
set -uo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 DLL [DEF]" >&2
  exit 2
fi
dll=$1
def=${2:-$(dirname "$0")/../src/api/vornelix.def}
if [ ! -f "$dll" ]; then
  echo "$dll: no such file"
  exit 1
fi

# The host's objdump reads PE files when it was built for all targets;
# otherwise one of mingw-w64's does.
dump=
for tool in objdump x86_64-w64-mingw32-objdump i686-w64-mingw32-objdump; do
  command -v "$tool" >/dev/null 2>&1 || continue
  if dump=$("$tool" -p "$dll" 2>/dev/null) && grep -q 'The Import Tables' <<<"$dump"; then
    break
  fi
  dump=
done
if [ -z "$dump" ]; then
  echo "$dll: no objdump here can read it as a PE file"
  exit 1
fi

status=0

imports=$(awk '/DLL Name:/ {print tolower($3)}' <<<"$dump" | sort -u | tr '\n' ' ')
expected_imports="kernel32.dll msvcrt.dll "
if [ "$imports" != "$expected_imports" ]; then
  echo "imports are: $imports"
  echo "expected:    $expected_imports"
  status=1
fi

# The names listed after "[Ordinal/Name Pointer] Table" up to the next blank
# line; binutils before 2.36 print the other heading.
exports=$(awk '
  /^\[(Ordinal\/Name Pointer|Name Pointer\/Ordinal)\] Table/ { names = 1; next }
  names && /^[[:space:]]*$/ { names = 0 }
  names { print $NF }' <<<"$dump" | sort | tr '\n' ' ')
expected_exports=$(awk 'names && NF {print $1} /^EXPORTS/ {names = 1}' "$def" | sort | tr '\n' ' ')
expected_count=$(wc -w <<<"$expected_exports")
if [ "$exports" != "$expected_exports" ]; then
  echo "exports by name are: $exports"
  echo "expected:            $expected_exports"
  status=1
fi

address_count=$(awk '/^[[:space:]]*Export Address Table[[:space:]]+[0-9a-fA-F]+$/ {print $NF; exit}' <<<"$dump")
if [ -z "$address_count" ] || [ $((16#$address_count)) -ne "$expected_count" ]; then
  echo "export address table has ${address_count:-no} entries, expected $expected_count"
  status=1
fi

# The core carries no code of the inspection library, not even as local
# symbols (the symbol table is in the built DLL and in its debug file).
if [ "$(basename "$def")" = vornelix.def ]; then
  for tool in nm x86_64-w64-mingw32-nm; do
    command -v "$tool" >/dev/null 2>&1 || continue
    inspection=$("$tool" -C "$dll" 2>/dev/null |
                 grep -E 'CheckDataFile|InspectDataFile|RepairDataFile|PlanRepair|DataFileSession' | head -3)
    if [ -n "$inspection" ]; then
      echo "the core DLL carries inspection code:"
      echo "$inspection"
      status=1
    fi
    break
  done
fi

if [ $status -eq 0 ]; then
  echo "$dll: imports $imports; exports $exports"
fi
exit $status
