// FileImage: a data file's format over a span of words that it does not
// own: the heap and its three tables, bound to the words as one object.
//
// It knows what a data file holds and how a new one is written, never where
// the words come from: the owner of the mapped file (DataFile), the repair
// and the tests over words in memory bind it to theirs. Nothing here touches
// the operating system. The accessors read every root and count from the
// words at each access, so a structure that does not fit the heap raises
// DamageException there; the words are outside input.
//
// The accessors point at one another (each table at the heap), so an image
// stays where it was made: bind it again instead of copying it.
#pragma once

#include <cstdint>

#include "store/free_block_index.h"
#include "store/mem_alloc.h"
#include "store/name_table.h"
#include "store/pair_table.h"

namespace vornelix {

// What the first bytes of a file say about it, before anything is written.
enum class FileContent {
  // The magic word, in a file of at least one chunk.
  kDataFile,
  // What a list leaves before its file is formatted: nothing at all, zeros
  // up to the end of the first chunk (or of a shorter file), or a formatting
  // that was cut short (the formatting marker in a file of a chunk or more).
  kUnformatted,
  // Anything else: another program's file, which is never written.
  kForeign,
};

// Judges a file of `length` bytes by its first min(length, kFileChunkBytes)
// bytes, which lie at `bytes` (null when the file is empty).
FileContent JudgeContent(const unsigned char* bytes, std::uint64_t length);

class FileImage {
 public:
  // Bound to no words: the accessors must not be used before Bind.
  FileImage();
  FileImage(const FileImage&) = delete;
  FileImage& operator=(const FileImage&) = delete;

  // Points the accessors at `words` (null: none), the heap spanning its
  // first `heapWords` words, which the caller has. Allocates nothing.
  void Bind(std::uint32_t* words, std::uint32_t heapWords);
  // Every heap bound from now on asks `index` (not owned; null: none) in
  // place of walking its free list, and keeps it in step.
  void UseHeapIndex(FreeBlockIndex* index) { heapIndex = index; }

  std::uint32_t* Words() const { return heap.base(); }
  std::uint32_t SizeWords() const { return heap.sizeWords(); }
  MemAlloc& Heap() { return heap; }
  NameTable& Groups() { return groups; }
  NameTable& Cookies() { return cookies; }
  PairTable& Pairs() { return pairs; }
  const MemAlloc& Heap() const { return heap; }
  const NameTable& Groups() const { return groups; }
  const NameTable& Cookies() const { return cookies; }
  const PairTable& Pairs() const { return pairs; }

  // Writes the layout of a new data file over the first chunk of the words,
  // which are writable and at least one chunk long, with the heap spanning
  // all that is bound. Word 0 holds the formatting marker until the three
  // tables exist and the magic word is written last, so that a process
  // killed anywhere in between leaves a file that the next attach formats
  // again.
  void Format();
  // Reads the roots and counts of the three tables, so that a damaged file
  // raises DamageException before anything relies on them.
  void CheckTables() const;
  // The same for the pair table alone, for an add whose names were found
  // without reading their tables.
  void CheckPairTable() const;

  // Words at the end of the heap that no table and no free block holds: a
  // process was killed after it lengthened the file and before the heap
  // took the new words in. 0 for every file that nobody killed so.
  std::uint32_t UnusedTailWords() const;
  // Hands those words to the heap as growth does, merging them with a free
  // block that ends where they begin.
  void ReclaimTail();
  // Hands words [from, SizeWords()), which belong to nothing, to the heap as
  // growth over a heap that ended at `from` would.
  void GiveTailToHeap(std::uint32_t from);

 private:
  std::uint64_t UsedEnd() const;

  FreeBlockIndex* heapIndex = nullptr;
  MemAlloc heap;
  NameTable groups;
  NameTable cookies;
  PairTable pairs;
};

}  // namespace vornelix
