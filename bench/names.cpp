/*
 * Makes up the group and cookie names of a test list and the differently cased spellings used to
 * look them up. Every choice is drawn from an Rng handed along by reference, so adding, dropping
 * or reordering a draw can change all names after it. EntrySet fills its lists group by group and
 * compares names by their folded form, so that CaseVariant can change the case of a name without
 * turning it into another entry.
 */
#include "names.h"

#include <stdexcept>
#include <unordered_set>

namespace vornelix {
namespace bench {

namespace {

constexpr const char* kSubdomains[] = {
    "ads",   "track",   "pixel", "cdn",    "stats",     "metrics", "tag",
    "sync",  "collect", "px",    "beacon", "analytics", "events",  "rtb",
    "match", "id",      "cm",    "t",      "www",       "static"};
constexpr const char* kTopLevels[] = {"com", "net", "io",   "org", "co.uk",
                                      "de",  "fr",  "info", "biz", "tv"};
constexpr const char* kCookiePrefixes[] = {
    "_ga_",   "_gid_",       "_fbp.",    "IDE_",
    "uid_",   "_pk_id.",     "__utma.",  "sess_",
    "trk_",   "_hjSession_", "AMCV_",    "_gcl_au.",
    "ANID_",  "_uetsid_",    "visitor_", "OptanonConsent_",
    "_clck_", "NID_",        "MUID_",    "cto_bundle_"};
constexpr const char kConsonants[] = "bcdfghjklmnprstvwxz";
constexpr const char kVowels[] = "aeiou";
constexpr const char kSuffixChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t kSharedCookieNames = 50;
constexpr std::uint32_t kSharedCookiePercent = 20;

// Takes the length from the array's type, so a table above can grow without a count to update; a
// plain pointer doesn't compile here.
template <typename T, std::size_t n>
constexpr std::uint32_t CountOf(T (&)[n]) {
  return static_cast<std::uint32_t>(n);
}

char Pick(const char* letters, std::uint32_t count, Rng& rng) {
  return letters[rng.Below(count)];
}

// A pronounceable word of 4 to 10 letters, such as "kalumo".
std::string Word(Rng& rng) {
  std::string word;
  std::uint32_t syllables = rng.Between(2, 5);
  for (std::uint32_t i = 0; i < syllables; ++i) {
    // sizeof counts the string's closing zero byte; the minus 1 keeps it from being drawn as a
    // letter.
    word += Pick(kConsonants, sizeof kConsonants - 1, rng);
    word += Pick(kVowels, sizeof kVowels - 1, rng);
  }
  return word;
}

std::string GroupName(Rng& rng) {
  for (;;) {
    std::string name;
    if (rng.Percent(80)) {
      name += kSubdomains[rng.Below(CountOf(kSubdomains))];
      name += '.';
    }
    name += Word(rng);
    if (rng.Percent(50)) name += '-' + Word(rng);
    name += '.';
    name += kTopLevels[rng.Below(CountOf(kTopLevels))];
    // A name outside the limits is thrown away whole and drawn anew, not cut or padded, so the
    // number of draws per name varies.
    if (name.size() >= kMinNameBytes && name.size() <= kMaxNameBytes) {
      return name;
    }
  }
}

// A prefix and an upper-case suffix, 8 to 32 bytes in all: "_ga_XYZ123".
std::string CookieName(Rng& rng) {
  std::string name = kCookiePrefixes[rng.Below(CountOf(kCookiePrefixes))];
  // A long prefix still gets at least two suffix characters: "OptanonConsent_" has 15 bytes, so
  // its names have 17 to 32.
  std::size_t low =
      name.size() < kMinNameBytes ? kMinNameBytes : name.size() + 2;
  std::size_t length = rng.Between(static_cast<std::uint32_t>(low), 32);
  while (name.size() < length) {
    name += Pick(kSuffixChars, sizeof kSuffixChars - 1, rng);
  }
  return name;
}

std::string Folded(const std::string& name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

}  // namespace

EntrySet::EntrySet(std::size_t n, std::uint64_t seed) {
  if (n == 0 || n % kCookiesPerGroup != 0) {
    throw std::invalid_argument("N must be a positive multiple of 10");
  }
  Rng rng(seed);
  std::vector<std::string> shared;
  // Duplicates in this pool do no harm, because usedCookies below is what keeps a group's cookies
  // distinct.
  for (std::size_t i = 0; i < kSharedCookieNames; ++i) {
    shared.push_back(CookieName(rng));
  }
  std::unordered_set<std::string> usedGroups;
  groups.reserve(n / kCookiesPerGroup);
  cookies.reserve(n);
  while (groups.size() < n / kCookiesPerGroup) {
    std::string group = GroupName(rng);
    if (!usedGroups.insert(Folded(group)).second) continue;
    groups.push_back(group);
    // New for each group: a cookie name may recur in other groups, as the shared ones are meant
    // to, but not within one.
    std::unordered_set<std::string> usedCookies;
    // Counts distinct names, not draws, so each group adds exactly kCookiesPerGroup cookies, next
    // to each other and in the order of groups. A repeated draw is simply tried again.
    while (usedCookies.size() < kCookiesPerGroup) {
      std::string cookie = rng.Percent(kSharedCookiePercent)
                               ? shared[rng.Below(kSharedCookieNames)]
                               : CookieName(rng);
      if (usedCookies.insert(Folded(cookie)).second) cookies.push_back(cookie);
    }
  }
}

// Flips each ASCII letter with an even chance and leaves digits and punctuation alone, so length
// and folded form stay the same. The result can equal the name it was given.
std::string CaseVariant(const std::string& name, Rng& rng) {
  std::string variant(name);
  for (char& c : variant) {
    bool upper = c >= 'A' && c <= 'Z';
    bool lower = c >= 'a' && c <= 'z';
    if ((upper || lower) && rng.Percent(50)) {
      c = static_cast<char>(upper ? c - 'A' + 'a' : c - 'a' + 'A');
    }
  }
  return variant;
}

NamePair RandomVariant(const EntrySet& entries, Rng& rng, NameStore& store) {
  std::size_t entry = rng.Below(static_cast<std::uint32_t>(entries.Size()));
  // Braces evaluate their items from left to right, so the group's draws come before the cookie's.
  // As arguments of an ordinary call their order would be open, and one seed could give different
  // variants under different compilers.
  return NamePair{store.Keep(CaseVariant(entries.GroupOf(entry), rng)),
                  store.Keep(CaseVariant(entries.CookieOf(entry), rng))};
}

}  // namespace bench
}  // namespace vornelix
