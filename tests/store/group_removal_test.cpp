// Removing a group, or every copy of a pair, in one compaction pass leaves
// the words exactly as removing the pairs one by one (in table order, one
// shrink each) does, in work linear in the table.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "base/work_count.h"
#include "support/word_store.h"

namespace vornelix {
namespace {

using testing::RandomStore;
using testing::WordStore;

using PairList = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

class Recorder : public PairObserver {
 public:
  void OnPairRemoved(std::uint32_t group, std::uint32_t cookie) override {
    removed.emplace_back(group, cookie);
  }
  PairList removed;
};

// The pairs of `group` in table order.
PairList PairsOf(const PairTable& pairs, std::uint32_t group) {
  PairList list;
  for (std::uint32_t k = 0; k < pairs.Count(); ++k) {
    if (pairs.GroupAt(k) == group) list.emplace_back(group, pairs.CookieAt(k));
  }
  return list;
}

// One removal and one shrink per pair, as the table did before it learnt to
// compact: each Remove takes the first pair of the group that is left.
void RemoveOneByOne(WordStore& store, const PairList& list) {
  for (const auto& pair : list) {
    ASSERT_TRUE(store.Pairs().Remove(pair.first, pair.second));
  }
}

void ExpectSameWords(const WordStore& removedOnce, const WordStore& oneByOne) {
  ASSERT_EQ(removedOnce.words.size(), oneByOne.words.size());
  for (std::size_t i = 0; i < removedOnce.words.size(); ++i) {
    ASSERT_EQ(removedOnce.words[i], oneByOne.words[i]) << "word " << i;
  }
}

// With and without the count of the group's pairs that an index gives.
void ExpectSameWords(WordStore& store, std::uint32_t group) {
  WordStore oneByOne(store);
  WordStore counted(store);
  const PairList list = PairsOf(store.Pairs(), group);
  RemoveOneByOne(oneByOne, list);
  Recorder recorder;
  store.Pairs().RemoveAllWithGroup(group, &recorder);
  ExpectSameWords(store, oneByOne);
  EXPECT_EQ(recorder.removed, list);
  Recorder countedRecorder;
  counted.Pairs().RemoveAllWithGroup(group, &countedRecorder,
                                     static_cast<std::uint32_t>(list.size()));
  ExpectSameWords(counted, oneByOne);
  EXPECT_EQ(countedRecorder.removed, list);
}

TEST(GroupRemovalTest, OnePassGivesTheWordsOfOneRemovalPerPair) {
  std::mt19937 random(20261222);
  for (int round = 0; round < 300; ++round) {
    WordStore store = RandomStore(random, 5 + round % 60);
    // Groups that have pairs, one that has none, and an index no slot has.
    const std::uint32_t count = store.Pairs().Count();
    std::uint32_t group =
        count == 0 ? 0 : store.Pairs().GroupAt(random() % count);
    if (round % 17 == 0) group = store.Groups().SlotCount() + 3;
    SCOPED_TRACE(::testing::Message()
                 << "round " << round << ", group " << group);
    ExpectSameWords(store, group);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// A group with more pairs than the first pass notes the places of takes
// the slower way through the table; both ways give the same words.
TEST(GroupRemovalTest, GroupsOfAnySizeAroundTheNotedPlaces) {
  for (int groupPairs : {63, 64, 65, 130}) {
    SCOPED_TRACE(::testing::Message() << groupPairs << " pairs in the group");
    WordStore store;
    int added = 0;
    for (int i = 0; added < groupPairs; ++i) {
      const bool other = i % 3 == 1;
      store.Add(other ? "b" : "a", "c" + std::to_string(i));
      if (!other) ++added;
    }
    ExpectSameWords(store, store.Groups().Find("a"));
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Tables laid out so that each way the block can end is met: the free block
// behind the pair block adjacent or not, the last pair of the group or not,
// every pair of the group, none of them.
TEST(GroupRemovalTest, EveryWayTheBlockEnds) {
  struct Case {
    const char* label;
    std::vector<std::pair<const char*, const char*>> entries;
    const char* group;
    bool blockBehind;  // another block allocated right behind the pairs
  };
  const std::vector<Case> cases = {
      {"theGroupLast", {{"b", "1"}, {"a", "1"}, {"a", "2"}}, "a", false},
      {"theGroupFirst", {{"a", "1"}, {"a", "2"}, {"b", "1"}}, "a", false},
      {"interleaved",
       {{"a", "1"}, {"b", "1"}, {"a", "2"}, {"b", "2"}, {"a", "3"}},
       "a",
       false},
      {"everyPair", {{"a", "1"}, {"a", "2"}, {"a", "3"}}, "a", false},
      {"noPair", {{"a", "1"}, {"b", "2"}}, "c", false},
      {"notAdjacentToFreeSpace",
       {{"b", "1"}, {"a", "1"}, {"a", "2"}},
       "a",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WordStore store;
    for (const auto& entry : c.entries) store.Add(entry.first, entry.second);
    // A new cookie name grows the cookie table, which lands behind the pairs
    // when it has to move.
    if (c.blockBehind) {
      for (int i = 0; i < 8; ++i)
        store.Cookies().FindOrAdd(("z" + std::to_string(i)).c_str());
    }
    const std::uint32_t group = store.Groups().Find(c.group);
    ExpectSameWords(store, group);
  }
}

// Copies of pairs, as a kill while pairs move down leaves one twice and a
// crafted file lists one any number of times: every copy goes in one pass,
// with the words that one Remove after another leaves.
TEST(GroupRemovalTest, EveryCopyOfAPairGoesAsOneRemoveAfterAnother) {
  std::mt19937 random(20260111);
  for (int round = 0; round < 200; ++round) {
    WordStore store = RandomStore(random, 5 + round % 50);
    const std::uint32_t count = store.Pairs().Count();
    if (count == 0) continue;
    const std::uint32_t k = random() % count;
    const std::uint32_t group = store.Pairs().GroupAt(k);
    const std::uint32_t cookie = store.Pairs().CookieAt(k);
    // Copies of it and of other pairs, at the end and (moved down over a
    // removed pair) in between.
    const int copies = static_cast<int>(random() % 5);
    for (int i = 0; i < copies; ++i) {
      store.AppendPair(group, cookie);
      const std::uint32_t other = random() % store.Pairs().Count();
      store.AppendPair(store.Pairs().GroupAt(other),
                       store.Pairs().CookieAt(other));
      if (random() % 2 == 0) {
        store.Pairs().Remove(store.Pairs().GroupAt(0),
                             store.Pairs().CookieAt(0));
      }
    }
    SCOPED_TRACE(::testing::Message()
                 << "round " << round << ", copies " << copies);
    PairList listed;
    for (std::uint32_t p = 0; p < store.Pairs().Count(); ++p) {
      if (store.Pairs().GroupAt(p) == group &&
          store.Pairs().CookieAt(p) == cookie) {
        listed.emplace_back(group, cookie);
      }
    }
    WordStore oneByOne(store);
    while (oneByOne.Pairs().Remove(group, cookie)) {
    }
    WordStore counted(store);
    Recorder recorder;
    store.Pairs().RemoveEveryCopy(group, cookie, &recorder);
    ExpectSameWords(store, oneByOne);
    EXPECT_EQ(recorder.removed, listed);
    Recorder countedRecorder;
    counted.Pairs().RemoveEveryCopy(group, cookie, &countedRecorder,
                                    static_cast<std::uint32_t>(listed.size()));
    ExpectSameWords(counted, oneByOne);
    EXPECT_EQ(countedRecorder.removed, listed);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// A pair listed 300,000 times among others, and a group of as many pairs:
// each kept pair moves once and each pair is searched a bounded number of
// times, where removing the pairs one by one moves the rest of the table
// for each of them.
TEST(GroupRemovalTest, ThreeHundredThousandCopiesGoInWorkLinearInTheTable) {
  constexpr std::uint32_t kCopies = 300000;
  struct Case {
    const char* label;
    bool wholeGroup;
    bool counted;  // the caller gives the number of pairs that go
  };
  const Case cases[] = {{"pair", false, false},
                        {"pairCounted", false, true},
                        {"group", true, false},
                        {"groupCounted", true, true}};
  WordStore built;
  built.Add("g", "c");
  built.Add("other", "kept");
  const std::uint32_t g = built.Groups().Find("g");
  const std::uint32_t c = built.Cookies().Find("c");
  const std::uint32_t other = built.Groups().Find("other");
  PairList kept;
  for (std::uint32_t i = 1; i < kCopies; ++i) {
    if (i % 1000 == 0) {
      built.AppendPair(other, i);
      kept.emplace_back(other, i);
    }
    built.AppendPair(g, c);
  }
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    WordStore store(built);
    const std::uint32_t count = store.Pairs().Count();
    WorkCount work;
    workcount::Watch(&work);
    const std::uint32_t listed = test.counted ? kCopies : kNotFound;
    if (test.wholeGroup) {
      store.Pairs().RemoveAllWithGroup(g, nullptr, listed);
    } else {
      store.Pairs().RemoveEveryCopy(g, c, nullptr, listed);
    }
    workcount::Watch(nullptr);
    EXPECT_LE(work.pairsMoved, count);
    EXPECT_LE(work.pairsSearched, 2 * std::uint64_t{count});
    PairList left;
    for (std::uint32_t p = 0; p < store.Pairs().Count(); ++p) {
      left.emplace_back(store.Pairs().GroupAt(p), store.Pairs().CookieAt(p));
    }
    PairList expected{{other, built.Cookies().Find("kept")}};
    expected.insert(expected.end(), kept.begin(), kept.end());
    EXPECT_EQ(left, expected);
  }
}

}  // namespace
}  // namespace vornelix
