#include "file_list/scanned_tables.h"

namespace vornelix {

void ScannedTables::CheckHeapBeforeWrite() {
  if (heapIndex == nullptr) {
    image.Heap().CheckFreeList();
  } else {
    heapIndex->CheckBeforeWrite(image.Heap());
  }
}

bool ScannedTables::Add(const char* group, const char* cookie) {
  std::uint32_t groupSlot = image.Groups().Find(group);
  std::uint32_t cookieSlot = image.Cookies().Find(cookie);
  if (groupSlot != kNotFound && cookieSlot != kNotFound &&
      image.Pairs().Contains(groupSlot, cookieSlot)) {
    return false;
  }
  // This add writes: every structure it may touch is checked first, so that
  // a damaged file is reported before anything of it has changed.
  image.CheckPairTable();
  CheckHeapBeforeWrite();
  follower.BeforeUntoldWrite();
  groupSlot = image.Groups().FindOrAdd(group);
  cookieSlot = image.Cookies().FindOrAdd(cookie);
  return image.Pairs().Add(groupSlot, cookieSlot);
}

void ScannedTables::Remove(const char* group, const char* cookie) {
  // Removing shrinks blocks, which walks the free list: it is checked before
  // the first write, like the tables that every form reads first.
  image.CheckTables();
  CheckHeapBeforeWrite();
  follower.BeforeUntoldWrite();
  if (group == nullptr) {
    image.Pairs().Clear();
    image.Cookies().Clear();
    image.Groups().Clear();
    return;
  }
  const std::uint32_t groupSlot = image.Groups().Find(group);
  if (cookie == nullptr) {
    image.Pairs().RemoveAllWithGroup(groupSlot);
    image.Groups().ClearSlot(groupSlot);
    return;
  }
  const std::uint32_t cookieSlot = image.Cookies().Find(cookie);
  // Every copy of the pair, as a kill may leave one twice, in one pass.
  image.Pairs().RemoveEveryCopy(groupSlot, cookieSlot);
  if (!image.Pairs().ContainsCookie(cookieSlot)) {
    image.Cookies().ClearSlot(cookieSlot);
  }
  if (!image.Pairs().ContainsGroup(groupSlot)) {
    image.Groups().ClearSlot(groupSlot);
  }
}

}  // namespace vornelix
