#include "file_list/pair_index.h"

#include "base/work_count.h"
#include "store/file_layout.h"

namespace vornelix {

void PairIndex::Clear(std::uint32_t expectedPairs) {
  table.Reset(expectedPairs);
}

std::size_t PairIndex::Find(std::uint64_t key) const {
  if (table.IsEmpty()) return kAbsent;
  std::uint64_t visited = 0;
  const std::size_t at = table.Locate(key, &visited);
  workcount::SlotsVisited(visited);
  return Policy::IsFree(table.At(at)) ? kAbsent : at;
}

void PairIndex::Insert(std::uint32_t group, std::uint32_t cookie,
                       std::uint32_t position) {
  const std::uint64_t key = Key(group, cookie);
  const std::size_t at = Find(key);
  if (at != kAbsent) {
    ++table.At(at).copies;
    return;
  }
  table.Insert(Bucket{key, position, 1});
}

void PairIndex::Remember(std::uint32_t group, std::uint32_t cookie,
                         std::uint32_t position) {
  const std::size_t at = Find(Key(group, cookie));
  if (at == kAbsent) {
    Insert(group, cookie, position);
  } else {
    table.At(at).position = position;
  }
}

void PairIndex::Erase(std::uint32_t group, std::uint32_t cookie) {
  const std::size_t at = Find(Key(group, cookie));
  if (at == kAbsent) return;
  Bucket& bucket = table.At(at);
  if (--bucket.copies > 0) {
    bucket.position = kNotFound;
  } else {
    table.Remove(at);
  }
}

bool PairIndex::Contains(std::uint32_t group, std::uint32_t cookie) const {
  return Find(Key(group, cookie)) != kAbsent;
}

std::uint32_t PairIndex::Copies(std::uint32_t group,
                                std::uint32_t cookie) const {
  return Field(Key(group, cookie), &Bucket::copies, 0);
}

std::uint32_t PairIndex::Position(std::uint32_t group,
                                  std::uint32_t cookie) const {
  return Field(Key(group, cookie), &Bucket::position, kNotFound);
}

}  // namespace vornelix
