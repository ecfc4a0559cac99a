#include "lists/memory_tc_list.h"

#include "base/ascii_case.h"

namespace vornelix {

namespace {

// The name with every byte mapped by `fold`.
template <unsigned char (*Fold)(unsigned char)>
std::string Key(const char* name) {
  std::string key(name);
  for (char& c : key)
    c = static_cast<char>(Fold(static_cast<unsigned char>(c)));
  return key;
}

// Groups are keyed in upper case, cookies in lower case.
std::string GroupKey(const char* name) { return Key<AsciiUpper>(name); }
std::string CookieKey(const char* name) { return Key<AsciiLower>(name); }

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
