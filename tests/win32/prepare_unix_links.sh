#!/usr/bin/env bash
# prepare_unix_links.sh DIR: makes DIR afresh with the Unix symbolic links
# that tests/win32/link_name_test.cpp opens under Wine, which has no call
# that makes one: for each case a directory of the case's label holding
# "vornelix.dat", a link to "target" beside it, which the test makes (a
# file, a directory, or nothing) and removes again.
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 DIR" >&2
  exit 2
fi
rm -rf "$1"
mkdir -p "$1"
for label in UnixLinkToADataFile UnixLinkToAnEmptyFile UnixLinkToNothing \
    UnixLinkToADirectory; do
  mkdir "$1/$label"
  ln -s target "$1/$label/vornelix.dat"
done
