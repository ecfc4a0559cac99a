/*
 * Files each pair either beside its cookie slot, in soleGroup and solePosition, or in the hash
 * table. Insert makes that choice, and the other calls follow it through KeptBeside, so a pair is
 * looked for in one place alone. A slot marked kInTable sends its lookups to the table even after
 * its pairs are gone. A rebuild starts with Clear, which also drops the covered slots, so
 * CoverCookies has to run again before pairs can be kept beside them.
 */
#include "file_list/pair_index.h"

#include "base/work_count.h"
#include "store/file_layout.h"

namespace vornelix {

void PairIndex::Clear(std::uint32_t expectedInTable) {
  shared.Reset(expectedInTable);
  // Covered again by the rebuild, which knows how many cookie slots there
  // are now.
  soleGroup.clear();
  solePosition.clear();
  uncoveredInTable = false;
}

void PairIndex::CoverCookies(std::uint32_t count) {
  if (count <= soleGroup.size()) return;
  // Once a pair of an uncovered cookie is in the table, new slots must start as kInTable: kNoPair
  // would hide that pair.
  soleGroup.resize(count, uncoveredInTable ? kInTable : kNoPair);
  solePosition.resize(count, kNotFound);
}

std::size_t PairIndex::Find(std::uint64_t key) const {
  // Locate needs at least one bucket; a table never filled has none.
  if (shared.IsEmpty()) return kAbsent;
  std::uint64_t visited = 0;
  const std::size_t at = shared.Locate(key, &visited);
  workcount::SlotsVisited(visited);
  return Policy::IsFree(shared.At(at)) ? kAbsent : at;
}

void PairIndex::InsertShared(std::uint32_t group, std::uint32_t cookie,
                             std::uint32_t position) {
  const std::uint64_t key = Key(group, cookie);
  const std::size_t at = Find(key);
  if (at != kAbsent) {
    // The position noted first stays; the new one is dropped.
    ++shared.At(at).copies;
    return;
  }
  shared.Insert(Bucket{key, position, 1});
}

void PairIndex::Insert(std::uint32_t group, std::uint32_t cookie,
                       std::uint32_t position) {
  if (cookie >= soleGroup.size()) {
    uncoveredInTable = true;
    InsertShared(group, cookie, position);
    return;
  }
  std::uint32_t& sole = soleGroup[cookie];
  // Group indices from kInTable up would read as markers, so they go to the table.
  if (sole == kNoPair && group < kInTable) {
    sole = group;
    solePosition[cookie] = position;
    return;
  }
  if (sole != kInTable && sole != kNoPair) {
    // A second pair of the cookie, or a second copy: both go to the table.
    InsertShared(sole, cookie, solePosition[cookie]);
  }
  // Set only now, as the move above still reads the old group through this reference. With (5, 9)
  // kept at position 2, Insert(5, 9, 7) leaves one bucket with 2 copies at position 2.
  sole = kInTable;
  InsertShared(group, cookie, position);
}

void PairIndex::Remember(std::uint32_t group, std::uint32_t cookie,
                         std::uint32_t position) {
  if (KeptBeside(cookie) && SoleIs(group, cookie)) {
    solePosition[cookie] = position;
    return;
  }
  if (KeptBeside(cookie)) {
    Insert(group, cookie, position);
    return;
  }
  const std::size_t at = Find(Key(group, cookie));
  if (at == kAbsent) {
    Insert(group, cookie, position);
  } else {
    shared.At(at).position = position;
  }
}

void PairIndex::Erase(std::uint32_t group, std::uint32_t cookie) {
  if (KeptBeside(cookie)) {
    if (SoleIs(group, cookie)) soleGroup[cookie] = kNoPair;
    return;
  }
  const std::size_t at = Find(Key(group, cookie));
  if (at == kAbsent) return;
  Bucket& bucket = shared.At(at);
  if (--bucket.copies > 0) {
    // Either copy may be the one that went, so the old position can't be kept.
    bucket.position = kNotFound;
  } else {
    shared.Remove(at);
  }
}

bool PairIndex::Contains(std::uint32_t group, std::uint32_t cookie) const {
  if (KeptBeside(cookie)) return SoleIs(group, cookie);
  return Find(Key(group, cookie)) != kAbsent;
}

std::uint32_t PairIndex::Copies(std::uint32_t group,
                                std::uint32_t cookie) const {
  if (KeptBeside(cookie)) return SoleIs(group, cookie) ? 1 : 0;
  const std::size_t at = Find(Key(group, cookie));
  return at == kAbsent ? 0 : shared.At(at).copies;
}

std::uint32_t PairIndex::Position(std::uint32_t group,
                                  std::uint32_t cookie) const {
  if (KeptBeside(cookie)) {
    return SoleIs(group, cookie) ? solePosition[cookie] : kNotFound;
  }
  const std::size_t at = Find(Key(group, cookie));
  return at == kAbsent ? kNotFound : shared.At(at).position;
}

std::size_t PairIndex::AllocatedBytes() const {
  return shared.AllocatedBytes() +
         (soleGroup.capacity() + solePosition.capacity()) *
             sizeof(std::uint32_t);
}

}  // namespace vornelix
