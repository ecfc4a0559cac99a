// The keyed hash of folded names that the process-local indexes use: names
// that compare equal hash alike, the key changes every hash, and no
// difference between names cancels out whatever the key.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "file_list/name_hash.h"

namespace vornelix {
namespace {

constexpr NameHashKey kKeys[] = {{0x0123456789ABCDEFu, 0x9E3779B97F4A7C15u},
                                 {0xF0E1D2C3B4A59687u, 0xC2B2AE3D27D4EB4Fu},
                                 {0, 0xD6E8FEB86659FD93u}};

std::uint32_t Hash(const std::string& name, const NameHashKey& key) {
  return FoldedNameHash(reinterpret_cast<const unsigned char*>(name.c_str()),
                        key);
}

// The 128-bit product folded, against products worked out elsewhere: the
// builds without a 128-bit type (32-bit Windows) compose it from 32-bit
// products, and must agree.
TEST(NameHashTest, TheFoldedProductIsTheProductsHalvesCombined) {
  struct Case {
    std::uint64_t a, b, folded;
  };
  const Case cases[] = {
      {0x0000000000000000u, 0x0000000000000000u, 0x0000000000000000u},
      {0x0000000000000001u, 0x0000000000000001u, 0x0000000000000001u},
      {0xFFFFFFFFFFFFFFFFu, 0xFFFFFFFFFFFFFFFFu, 0xFFFFFFFFFFFFFFFFu},
      {0x9E3779B97F4A7C15u, 0xBF58476D1CE4E5B9u, 0xA035E2CC637F5704u},
      {0x8000000000000000u, 0x0000000000000003u, 0x8000000000000001u},
      {0x00000000FFFFFFFFu, 0x00000000FFFFFFFFu, 0xFFFFFFFE00000001u},
      {0x123456789ABCDEF0u, 0x0FEDCBA987654321u, 0x2317228F48165BB2u},
      {0xFFFFFFFF00000000u, 0x00000000FFFFFFFFu, 0x00000001FFFFFFFEu},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FoldedProduct(c.a, c.b), c.folded)
        << std::hex << c.a << " * " << c.b;
    EXPECT_EQ(FoldedProduct(c.b, c.a), c.folded)
        << std::hex << c.b << " * " << c.a;
  }
}

// Names that the list takes for one: ASCII case ignored, and only the 255
// bytes that a slot stores.
TEST(NameHashTest, NamesThatCompareEqualHashAlike) {
  const std::string stored(255, 'q');
  const struct {
    std::string a, b;
  } cases[] = {{"example.com", "EXAMPLE.com"},
               {"MiXeD-Case_0123456789", "mixed-case_0123456789"},
               {stored, stored + "tail beyond the slot"},
               {std::string(255, 'Q'), stored}};
  for (const NameHashKey& key : kKeys) {
    for (const auto& c : cases)
      EXPECT_EQ(Hash(c.a, key), Hash(c.b, key)) << c.a;
  }
}

// Names whose 8-byte words differ in their first byte's top bit, in an even
// number of words: under a hash that mixes each word by a plain 64-bit
// multiply, the top-bit differences cancel out whatever the starting value,
// so every name of the family hashes alike and a seed does not help.
std::vector<std::string> TopBitFamily(int words) {
  std::vector<std::string> names;
  for (std::uint32_t bits = 0; bits < (1u << (words - 1)); ++bits) {
    std::string name;
    bool parity = false;
    for (int w = 0; w < words; ++w) {
      bool high = w + 1 < words ? ((bits >> w) & 1u) != 0 : parity;
      parity ^= high;
      name += static_cast<char>(high ? 0xE1 : 0x61);
      name += "xxxxxxx";
    }
    names.push_back(name);
  }
  return names;
}

std::uint32_t PlainMultiplyHash(const std::string& name, std::uint64_t start) {
  std::uint64_t hash = start;
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    word = word << 8 | static_cast<unsigned char>(name[i]);
    if (i % 8 == 7) {
      hash = (hash ^ word) * 0xFF51AFD7ED558CCDu;
      word = 0;
    }
  }
  return static_cast<std::uint32_t>(hash >> 32);
}

TEST(NameHashTest, NoDifferenceBetweenNamesCancelsOut) {
  const std::vector<std::string> family = TopBitFamily(13);
  ASSERT_EQ(family.size(), 4096u);
  // The family is what it claims to be: one hash under plain multiplies,
  // whatever the start.
  for (std::uint64_t start :
       {std::uint64_t{1}, std::uint64_t{0x9E3779B97F4A7C15u}}) {
    std::set<std::uint32_t> plain;
    for (const std::string& name : family)
      plain.insert(PlainMultiplyHash(name, start));
    EXPECT_EQ(plain.size(), 1u);
  }
  for (const NameHashKey& key : kKeys) {
    std::set<std::uint32_t> hashes;
    for (const std::string& name : family) hashes.insert(Hash(name, key));
    EXPECT_EQ(hashes.size(), family.size()) << std::hex << key.start;
  }
}

// The key is part of every hash: another key gives other hashes, so that
// names found to collide under one key (one process) tell nothing about
// another.
TEST(NameHashTest, AnotherKeyGivesOtherHashes) {
  int same = 0;
  for (int i = 0; i < 1000; ++i) {
    const std::string name = "cookie" + std::to_string(i);
    if (Hash(name, kKeys[0]) == Hash(name, kKeys[1])) ++same;
  }
  EXPECT_LE(same, 1);
}

}  // namespace
}  // namespace vornelix
