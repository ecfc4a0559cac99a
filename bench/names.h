// The entries that every system is measured on, and the operations drawn
// from them.
//
// N entries are N / 10 groups of 10 cookies, with names of 8 to 40 bytes
// that look like what a host sees: domain-like groups
// ("ads.example-tracker.com") and cookie names like "_ga_XYZ123", a fifth
// of them common names shared by many groups. Names are distinct without
// regard to ASCII case. Everything follows from the seed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "rng.h"

namespace vornelix {
namespace bench {

constexpr std::size_t kCookiesPerGroup = 10;
constexpr std::size_t kMinNameBytes = 8;
constexpr std::size_t kMaxNameBytes = 40;

// One operation's arguments. The pointers belong to an EntrySet or a
// NameStore, which outlive the operation lists that hold them.
struct NamePair {
  const char* group;
  const char* cookie;
};

class EntrySet {
 public:
  // n must be a positive multiple of kCookiesPerGroup.
  EntrySet(std::size_t n, std::uint64_t seed);

  std::size_t Size() const { return cookies.size(); }
  std::size_t GroupCount() const { return groups.size(); }
  const std::string& Group(std::size_t group) const { return groups[group]; }
  // Entry e is cookie e % 10 of group e / 10, as first added.
  const std::string& GroupOf(std::size_t entry) const {
    return groups[entry / kCookiesPerGroup];
  }
  const std::string& CookieOf(std::size_t entry) const {
    return cookies[entry];
  }
  NamePair Entry(std::size_t entry) const {
    return NamePair{GroupOf(entry).c_str(), CookieOf(entry).c_str()};
  }

 private:
  std::vector<std::string> groups;
  std::vector<std::string> cookies;
};

// Keeps the strings of generated operations; the pointers it hands out stay
// valid for its whole life (a deque never moves its elements).
class NameStore {
 public:
  const char* Keep(std::string text) {
    strings.push_back(std::move(text));
    return strings.back().c_str();
  }

 private:
  std::deque<std::string> strings;
};

// The name with each ASCII letter in upper or lower case at random.
std::string CaseVariant(const std::string& name, Rng& rng);

// A random listed entry, both names in random case variants kept in `store`.
NamePair RandomVariant(const EntrySet& entries, Rng& rng, NameStore& store);

}  // namespace bench
}  // namespace vornelix
