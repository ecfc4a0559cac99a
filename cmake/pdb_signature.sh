#!/bin/sh
# pdb_signature.sh PDB: sets the time stamp that GNU ld writes into a PDB's
# info stream (its "Signature" word, which no debugger of today matches on:
# they match the GUID and the age, which ld derives from the content) to
# the first four bytes of the GUID, so that two builds of the same sources
# give the same PDB. Reads the MSF container with od and writes one word
# with dd; nothing else of the file changes.
set -eu
pdb=$1
# u32 OFFSET: the little-endian word at OFFSET.
u32() { od -An -t u4 -j "$1" -N 4 "$pdb" | tr -d ' '; }
magic=$(head -c 24 "$pdb")
[ "$magic" = "Microsoft C/C++ MSF 7.00" ] || { echo "$pdb: not an MSF 7.00 file" >&2; exit 1; }
block_size=$(u32 32)
block_map=$(u32 52)
# The first block of the stream directory, then in it: the number of
# streams, their sizes, and the blocks of each stream in turn.
directory=$(( $(u32 $((block_map * block_size))) * block_size ))
streams=$(u32 "$directory")
[ "$streams" -ge 2 ] || { echo "$pdb: no info stream" >&2; exit 1; }
stream0_size=$(u32 $((directory + 4)))
stream0_blocks=$(( (stream0_size + block_size - 1) / block_size ))
# Stream 1 (the info stream) starts after stream 0's block list; a size of
# 0xFFFFFFFF marks a stream that holds nothing.
[ "$stream0_size" -eq 4294967295 ] && stream0_blocks=0
info_block=$(u32 $((directory + 4 + streams * 4 + stream0_blocks * 4)))
info=$((info_block * block_size))
# Version (4 bytes), Signature (4), Age (4), GUID (16).
dd if="$pdb" of="$pdb" bs=1 skip=$((info + 12)) seek=$((info + 4)) count=4 \
   conv=notrunc status=none
