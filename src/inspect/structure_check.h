// The full structural check of a data file: every rule of the layout and
// every invariant that the heap and the tables keep, over a plain span of
// words.
//
// The list itself checks only what an operation touches, at O(1) a read;
// this walks the whole file once, for the command-line tool and for tests
// that check a file after every operation. The words are outside input: the
// check never reads outside [words, words + sizeWords), never loops longer
// than the file is long, and costs O(n log n) in the number of blocks plus
// one pass over the slots and pairs. It writes nothing and takes no lock:
// the caller holds the data file's lock while the words are a live mapping.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vornelix {

enum class ProblemKind {
  kFileLength,        // not a positive multiple of kFileChunkBytes
  kMagic,             // word 0 is not the magic word: nothing else is read
  kReservedWord,      // word 1 or one of words 6 to 8 is not 0
  kRootCell,          // a root cell names no word of the heap's blocks
  kBlockOutside,      // a table block or a free block reaches past the end
  kBlockOverlap,      // two blocks share words
  kFreeLink,          // the head or a link names no place inside the heap
  kFreeListOrder,     // a link that does not ascend (the walk stops there)
  kFreeListAdjacent,  // a free block ends where the next one begins
  kFreeBlockSize,     // a free block of fewer than two words
  kLeakedWords,       // words in no table block and no free block
  kSlotContent,       // a slot not terminated or not zero-padded
  kPairIndex,         // a pair names a slot outside its table or an empty one
  kDuplicatePair,     // two pairs with the same two indices
  kDuplicateName,     // two occupied slots equal without regard to ASCII case
};

// A short stable name of the kind ("leaked-words"), the first word of the
// tool's output line.
const char* ProblemKindName(ProblemKind kind);

struct Problem {
  ProblemKind kind;
  std::string text;  // one line, no line break
};

// Words [index, index + words) that no table block and no free block holds.
struct LeakedRun {
  std::uint32_t index;
  std::uint32_t words;
};

// Pair `position` repeats pair `firstPosition`.
struct RepeatedPair {
  std::uint32_t position;
  std::uint32_t firstPosition;
  std::uint32_t groupSlot;
  std::uint32_t cookieSlot;
};

// An empty slot (first byte 0) with non-zero bytes behind its first.
struct LeftoverSlot {
  std::uint32_t root;  // layout::kGroupRoot or layout::kCookieRoot
  std::uint32_t slot;
};

// "group table", "cookie table" or "pair table" for root cell `root`.
const char* TableName(std::uint32_t root);

struct FreeBlock {
  std::uint32_t index;
  std::uint32_t sizeWords;  // as stored, whether or not it is sound
  std::uint32_t next;       // the link as stored
};

struct DataFileReport {
  std::vector<Problem> problems;
  // The free list in list order, as far as the walk went: every block whose
  // header lies inside the heap, up to the first link that leaves the heap
  // or does not ascend.
  std::vector<FreeBlock> freeBlocks;
  // The problems of the three kinds that a process killed in the middle of
  // an operation leaves, as found: one leaked run per leaked-words problem,
  // one repeat per duplicate-pair problem, and the empty slots among the
  // slot-content problems.
  std::vector<LeakedRun> leaks;
  std::vector<RepeatedPair> repeats;
  std::vector<LeftoverSlot> leftovers;

  bool IsSound() const { return problems.empty(); }
};

// Checks a file of `fileBytes` bytes whose whole words lie at `words` (there
// are fileBytes / 4 of them). The length is judged in bytes, so a file whose
// length is no multiple of a word is reported too.
DataFileReport InspectDataFile(const std::uint32_t* words,
                               std::uint64_t fileBytes);

// The problems of a file of `sizeWords` words; empty when it is sound.
std::vector<Problem> CheckDataFile(const std::uint32_t* words,
                                   std::uint32_t sizeWords);

}  // namespace vornelix
