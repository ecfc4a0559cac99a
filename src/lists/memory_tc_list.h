// MemoryTCList: the list kept in the memory of the calling process only.
//
// Entries live in an ordered map from a group key (the name with ASCII a-z
// raised to A-Z) to an ordered set of cookie keys (ASCII A-Z lowered to
// a-z); no other byte is folded and the locale plays no part. A group whose
// cookies were all removed keeps its key with an empty set, which no
// operation can tell from an absent group.
#pragma once

#include <map>
#include <set>
#include <string>

#include "lists/tc_list.h"

namespace vornelix {

class MemoryTCList : public TCList {
 public:
  MemoryTCList() = default;
  ~MemoryTCList() override = default;

  bool Add(const char* group, const char* cookie) override;
  void Remove(const char* group, const char* cookie) override;
  // Nothing to let go of: the map stays valid after any failure.
  void OnError(Exception&) override {}

 private:
  std::map<std::string, std::set<std::string>> entries;
};

}  // namespace vornelix
