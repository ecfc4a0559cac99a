// The walk of the string check, driven with a known region of the test's
// choosing over real pages that end at a guard: only the part of a string
// inside the region goes unasked, every page outside it is asked about
// once, and a string that runs out of the region into the guard is refused.
#include "platform/posix/string_check/string_scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/posix/string_check/page_probe.h"
#include "support/guarded_page.h"

namespace vornelix {
namespace {

using platform::posixbackend::ProbeAnswer;
using testing::GuardedPages;

constexpr std::size_t kPages = 3;

// Offsets count from the first of the three readable pages; a page is
// written P, so "P - 10" is 10 bytes before the second page.
struct ScanCase {
  const char* name;
  double regionBeginPages;
  double regionEndPages;
  long regionEndExtra;  // bytes added to the region's end
  double textPages;
  long textExtra;
  long terminatorAfter;  // -1: no terminator before the guard
  std::size_t maxBytes;
  bool readable;
  int probes;
};

class StringScanTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(StringScanTest, ProbesOnlyOutsideTheKnownRegion) {
  const ScanCase& c = GetParam();
  GuardedPages pages(kPages);
  ASSERT_TRUE(pages.IsValid());
  const std::uintptr_t page = GuardedPages::PageBytes();
  const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(pages.Begin());
  std::memset(pages.Begin(), 'a', kPages * page);
  const std::uintptr_t text =
      base + static_cast<std::uintptr_t>(c.textPages * page) + c.textExtra;
  if (c.terminatorAfter >= 0) {
    reinterpret_cast<char*>(text)[c.terminatorAfter] = '\0';
  }
  const std::uintptr_t regionBegin =
      base + static_cast<std::uintptr_t>(c.regionBeginPages * page);
  const std::uintptr_t regionEnd =
      base + static_cast<std::uintptr_t>(c.regionEndPages * page) +
      c.regionEndExtra;

  int probes = 0;
  const bool readable = platform::posixbackend::ScanString(
      text, c.maxBytes, page,
      [&](std::uintptr_t address) {
        return address >= regionBegin && address < regionEnd ? regionEnd : 0;
      },
      [&](std::uintptr_t address) {
        ++probes;
        return platform::posixbackend::ProbeReadable(address) ==
               ProbeAnswer::kReadable;
      });
  EXPECT_EQ(readable, c.readable);
  EXPECT_EQ(probes, c.probes);
}

// The guard begins at 3 P.
INSTANTIATE_TEST_SUITE_P(
    Cases, StringScanTest,
    ::testing::Values(ScanCase{"TerminatedInsideTheRegion", 0, 3, 0, 1, -50, 20,
                               257, true, 0},
                      ScanCase{"RunsOutOfTheRegionIntoTheGuard", 0, 3, 0, 3,
                               -30, -1, 257, false, 1},
                      ScanCase{"UpToTheGuardWithTheLimitAtItsLength", 0, 3, 0,
                               3, -30, -1, 30, true, 0},
                      ScanCase{"OneByteOverTheLimitReachesTheGuard", 0, 3, 0, 3,
                               -30, -1, 31, false, 1},
                      ScanCase{"TheLimitEndsTheScanInsideTheRegion", 0, 3, 0, 0,
                               0, -1, 100, true, 0},
                      ScanCase{"RegionEndsInsideAPageTheRestIsProbed", 0, 1,
                               100, 1, 50, 100, 257, true, 1},
                      ScanCase{"RegionEndsAtAPageEndTheNextIsProbed", 0, 1, 0,
                               1, -10, 20, 257, true, 1},
                      ScanCase{"StartsOutsideAndRunsIntoTheRegion", 1, 3, 0, 1,
                               -10, 30, 257, true, 1},
                      ScanCase{"ThroughTheRegionOnIntoTheGuard", 1, 2, 0, 1,
                               -10, -1, 100000, false, 3},
                      ScanCase{"NoRegionAtAllAsBefore", 0, 0, 0, 2, -10, -1,
                               100000, false, 3}),
    [](const ::testing::TestParamInfo<ScanCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace vornelix
