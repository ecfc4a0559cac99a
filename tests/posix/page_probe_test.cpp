// Every way of asking the kernel about a page must tell readable memory from
// unreadable on its own, as a system may leave the backend only one of them.
#include "platform/posix/string_check/page_probe.h"

#include <gtest/gtest.h>

#include <string>

#include "support/guarded_page.h"

namespace vornelix {
namespace {

using platform::posixbackend::ProbeAnswer;
using testing::GuardedPages;

struct ProbeCase {
  const char* name;
  ProbeAnswer (*probe)(std::uintptr_t);
};

class PageProbeTest : public ::testing::TestWithParam<ProbeCase> {};

std::uintptr_t Address(const void* at) {
  return reinterpret_cast<std::uintptr_t>(at);
}

TEST_P(PageProbeTest, ReadableEverywhereInAPageUpToItsLastByte) {
  GuardedPages pages(1);
  ASSERT_TRUE(pages.IsValid());
  const auto probe = GetParam().probe;
  // The last bytes of a page sit in a word that ends exactly at the guard.
  for (char* at : {pages.Begin(), pages.Begin() + 1, pages.End() - 8,
                   pages.End() - 3, pages.End() - 1}) {
    EXPECT_EQ(probe(Address(at)), ProbeAnswer::kReadable) << at - pages.Begin();
  }
  static const char literal[] = "read-only data";
  EXPECT_EQ(probe(Address(literal + 5)), ProbeAnswer::kReadable);
}

TEST_P(PageProbeTest, UnreadableGuardsAndTheLowestPage) {
  const auto probe = GetParam().probe;
  for (auto guard :
       {GuardedPages::Guard::kNoAccess, GuardedPages::Guard::kReleased}) {
    GuardedPages pages(1, guard);
    ASSERT_TRUE(pages.IsValid());
    EXPECT_EQ(probe(Address(pages.End())), ProbeAnswer::kUnreadable);
    EXPECT_EQ(probe(Address(pages.End() + 7)), ProbeAnswer::kUnreadable);
  }
  // Addresses whose aligned word would be the null pointer.
  for (std::uintptr_t low :
       {std::uintptr_t{1}, std::uintptr_t{5}, std::uintptr_t{16}}) {
    EXPECT_EQ(probe(low), ProbeAnswer::kUnreadable) << low;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, PageProbeTest,
    ::testing::Values(
        ProbeCase{"SignalMask", platform::posixbackend::ProbeBySignalMask},
        ProbeCase{"Futex", platform::posixbackend::ProbeByFutex},
        ProbeCase{"Pipe", platform::posixbackend::ProbeThroughPipe},
        ProbeCase{"Chosen", platform::posixbackend::ProbeReadable}),
    [](const ::testing::TestParamInfo<ProbeCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace vornelix
