#include "lists/memory_tc_list.h"

namespace vornelix {

namespace {

std::string GroupKey(const char* name) {
  std::string key(name);
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  }
  return key;
}

std::string CookieKey(const char* name) {
  std::string key(name);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
  }
  return key;
}

}  // namespace

bool MemoryTCList::Add(const char* group, const char* cookie) {
  LockTake take(*this);
  auto& cookies = entries[GroupKey(group)];
  return cookies.insert(CookieKey(cookie)).second;
}

void MemoryTCList::Remove(const char* group, const char* cookie) {
  LockTake take(*this);
  if (group == nullptr) {
    entries.clear();
    return;
  }
  auto found = entries.find(GroupKey(group));
  if (found == entries.end()) return;
  if (cookie == nullptr) {
    found->second.clear();
  } else {
    found->second.erase(CookieKey(cookie));
  }
}

}  // namespace vornelix
