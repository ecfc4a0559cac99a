// Where the string check finds memory readable without asking the kernel:
// strings on the calling thread's stack, in the main heap and in loaded
// objects are found there, anything else is not; a check that runs on a
// stack of its own (a signal stack, a fibre's) does not take the thread's
// stack for it; a string that runs out of a region into an unreadable page
// is refused; an object's segments are no longer trusted once it is
// unloaded.
#include "platform/posix/string_check/known_regions.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <gnu/libc-version.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/posix/string_check/page_probe.h"
#include "support/child_process.h"
#include "support/guarded_page.h"
#include "vornelix.h"

namespace vornelix {
namespace {

using platform::IsReadableString;
using platform::posixbackend::KnownReadableEnd;
using testing::GuardedPages;

std::uintptr_t Address(const void* at) {
  return reinterpret_cast<std::uintptr_t>(at);
}

// What the check would find from a frame of its own, below the caller's.
__attribute__((noinline)) std::uintptr_t KnownEndFromHere(const void* text) {
  const std::uintptr_t frame = Address(__builtin_frame_address(0));
  return KnownReadableEnd(Address(text), frame, nullptr);
}

// Whether `length` bytes at `text` go unasked.
bool IsKnown(const char* text, std::size_t length) {
  return KnownEndFromHere(text) >= Address(text) + length;
}

// --- Each region -------------------------------------------------------------

const char kStaticText[] = "a static string of the test program";
char bssText[64];

struct PlaceCase {
  const char* name;
  // Runs `check` on a string placed there, with its length.
  void (*place)(void (*check)(const char* text, std::size_t length));
  bool known;
};

void CheckPlaced(const char* text, std::size_t length, bool known) {
  EXPECT_EQ(IsKnown(text, length), known) << static_cast<const void*>(text);
  EXPECT_TRUE(IsReadableString(text, 257));
  EXPECT_TRUE(IsReadableString(text, length));
}

bool expectKnown = false;
void CheckWithExpectation(const char* text, std::size_t length) {
  CheckPlaced(text, length, expectKnown);
}

void OnTheStack(void (*check)(const char*, std::size_t)) {
  char text[300];
  std::memset(text, 's', sizeof text);
  text[sizeof text - 1] = '\0';
  check(text, sizeof text);
}

void OnAnotherThreadsStack(void (*check)(const char*, std::size_t)) {
  std::thread([check] { OnTheStack(check); }).join();
}

// Frames far below the one the thread's first check may have run in: the
// main thread's stack has grown since.
__attribute__((noinline)) void DeepOnTheStack(int depth,
                                              void (*check)(const char*,
                                                            std::size_t)) {
  volatile char block[48 * 1024];
  for (std::size_t i = 0; i < sizeof block; i += 512) block[i] = 'd';
  if (depth > 0) {
    DeepOnTheStack(depth - 1, check);
  } else {
    char text[300];
    std::memset(text, 'd', sizeof text);
    text[sizeof text - 1] = '\0';
    check(text, sizeof text);
  }
  block[0] = 'e';  // keeps the frame, and the call above, where they are
}

void DeepOnTheMainStack(void (*check)(const char*, std::size_t)) {
  DeepOnTheStack(8, check);
}

void InTheProgramLiteral(void (*check)(const char*, std::size_t)) {
  check("a literal of the test program",
        sizeof "a literal of the test program");
}

void InTheProgramData(void (*check)(const char*, std::size_t)) {
  check(kStaticText, sizeof kStaticText);
}

void InTheProgramBss(void (*check)(const char*, std::size_t)) {
  std::memset(bssText, 'b', sizeof bssText - 1);
  check(bssText, sizeof bssText);
}

void InTheCLibrary(void (*check)(const char*, std::size_t)) {
  const char* version = gnu_get_libc_version();
  check(version, std::strlen(version) + 1);
}

void InAnMmapedPage(void (*check)(const char*, std::size_t)) {
  GuardedPages pages(1);
  ASSERT_TRUE(pages.IsValid());
  std::strcpy(pages.Begin(), "mapped by the test");
  check(pages.Begin(), sizeof "mapped by the test");
}

class KnownPlaceTest : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(KnownPlaceTest, FoundInItsRegionAndReadable) {
  expectKnown = GetParam().known;
  GetParam().place(CheckWithExpectation);
}

INSTANTIATE_TEST_SUITE_P(
    Places, KnownPlaceTest,
    ::testing::Values(
        PlaceCase{"MainThreadStack", OnTheStack, true},
        PlaceCase{"OtherThreadStack", OnAnotherThreadsStack, true},
        PlaceCase{"DeepMainThreadStack", DeepOnTheMainStack, true},
        PlaceCase{"ProgramLiteral", InTheProgramLiteral, true},
        PlaceCase{"ProgramData", InTheProgramData, true},
        PlaceCase{"ProgramBss", InTheProgramBss, true},
        PlaceCase{"CLibrary", InTheCLibrary, true},
        PlaceCase{"MappedPage", InAnMmapedPage, false}),
    [](const ::testing::TestParamInfo<PlaceCase>& info) {
      return std::string(info.param.name);
    });

// The break is moved by hand here, so that the heap's last page is the
// test's own and an unreadable page follows it.
class HeapEdge {
 public:
  HeapEdge() {
    page_ = GuardedPages::PageBytes();
    const std::uintptr_t now = Address(sbrk(0));
    grown_ = (page_ - now % page_) % page_ + page_;
    if (sbrk(static_cast<intptr_t>(grown_)) == reinterpret_cast<void*>(-1))
      return;
    last_ = reinterpret_cast<char*>(now + grown_ - page_);
    void* guard =
        mmap(last_ + page_, page_, PROT_NONE,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (guard == last_ + page_) guard_ = guard;
    if (guard != MAP_FAILED && guard != last_ + page_) munmap(guard, page_);
  }
  ~HeapEdge() {
    if (guard_ != nullptr) munmap(guard_, page_);
    // Given back only if nothing moved the break since.
    if (last_ != nullptr && sbrk(0) == last_ + page_)
      sbrk(-static_cast<intptr_t>(grown_));
  }
  HeapEdge(const HeapEdge&) = delete;
  HeapEdge& operator=(const HeapEdge&) = delete;

  bool IsValid() const { return guard_ != nullptr; }
  // The heap's last page, right below the break.
  char* LastPage() const { return last_; }
  std::size_t PageBytes() const { return page_; }

 private:
  std::size_t page_ = 0;
  std::size_t grown_ = 0;
  char* last_ = nullptr;
  void* guard_ = nullptr;
};

// Nothing in between allocates: a malloc could move the break. With no
// list, an export checks its arguments and returns without allocating.
TEST(KnownHeapTest, AStringRunningPastTheBreakIntoAnUnreadablePageIsRefused) {
  vornelixFinalize();
  bool known = false, upToTheBreak = false, oneOver = false, farOver = false;
  bool terminated = false, edgeValid = false;
  int unterminatedAdd = 0, terminatedAdd = 0;
  {
    HeapEdge edge;
    edgeValid = edge.IsValid();
    if (edgeValid) {
      char* last = edge.LastPage();
      std::memset(last, 'h', edge.PageBytes());
      const char* text = last + edge.PageBytes() - 10;
      known = KnownEndFromHere(text) == Address(last + edge.PageBytes());
      upToTheBreak = IsReadableString(text, 10);
      oneOver = IsReadableString(text, 11);
      farOver = IsReadableString(text, 257);
      unterminatedAdd = vornelixAddTrackingCookie("group", text);
      last[edge.PageBytes() - 1] = '\0';
      terminated = IsReadableString(text, 257);
      terminatedAdd = vornelixAddTrackingCookie("group", text);
    }
  }
  if (!edgeValid) GTEST_SKIP() << "the page after the break is taken";
  EXPECT_TRUE(known);
  EXPECT_TRUE(upToTheBreak);
  EXPECT_FALSE(oneOver);
  EXPECT_FALSE(farOver);
  EXPECT_TRUE(terminated);
  EXPECT_EQ(unterminatedAdd, TC_E_INVALID_ARG);
  EXPECT_EQ(terminatedAdd, TC_E_NOT_INITIALIZED);
}

TEST(KnownHeapTest, ASmallAllocationBelowTheBreakIsKnown) {
  char* text = static_cast<char*>(std::malloc(40));
  ASSERT_NE(text, nullptr);
  std::strcpy(text, "a name on the heap");
  const bool inBreak = Address(text) < Address(sbrk(0));
  const bool known = IsKnown(text, 19);
  const bool readable = IsReadableString(text, 257);
  std::free(text);
  // An allocator of its own (a sanitizer's) may keep small blocks in
  // mappings of its own instead.
  if (!inBreak)
    GTEST_SKIP() << "malloc does not take small blocks below the break here";
  EXPECT_TRUE(known);
  EXPECT_TRUE(readable);
}

struct StatCase {
  const char* name;
  std::string text;
  bool parsed;
  std::uintptr_t start;
};

// A line of /proc/<pid>/stat with `command` as the second field and each
// field n after it holding n, but field 47 holding `start`.
std::string StatLine(const std::string& command, const std::string& start,
                     int lastField = 52) {
  std::string line = "4242 (" + command + ")";
  for (int field = 3; field <= lastField; ++field) {
    line += " ";
    line += field == 47 ? start : std::to_string(field);
  }
  return line + "\n";
}

class BreakStartTest : public ::testing::TestWithParam<StatCase> {};

TEST_P(BreakStartTest, Field47AfterTheCommandName) {
  std::uintptr_t start = 0;
  const std::string& text = GetParam().text;
  EXPECT_EQ(
      platform::posixbackend::ParseBreakStart(text.data(), text.size(), &start),
      GetParam().parsed);
  if (GetParam().parsed) {
    EXPECT_EQ(start, GetParam().start);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BreakStartTest,
    ::testing::Values(
        StatCase{"Plain", StatLine("vornelix_tests", "94371234"), true,
                 94371234},
        StatCase{"CommandWithSpacesAndParentheses",
                 StatLine("a) (b c) 1 2 3", "1234567"), true, 1234567},
        StatCase{"LastFieldOfTheLine", StatLine("x", "77", 47), true, 77},
        StatCase{"CutShortBeforeIt", StatLine("x", "77", 46), false, 0},
        StatCase{"NotANumber", StatLine("x", "12ab"), false, 0},
        StatCase{"NoCommandName", "4242 x 1 2 3\n", false, 0},
        StatCase{"TooLargeForAnAddress",
                 StatLine("x", "999999999999999999999999"), false, 0}),
    [](const ::testing::TestParamInfo<StatCase>& info) {
      return std::string(info.param.name);
    });

TEST(BreakStartSystemTest, TheKernelsStartLiesAtOrBelowTheBreak) {
  std::ifstream file("/proc/self/stat");
  const std::string text((std::istreambuf_iterator<char>(file)),
                         std::istreambuf_iterator<char>());
  std::uintptr_t start = 0;
  ASSERT_TRUE(
      platform::posixbackend::ParseBreakStart(text.data(), text.size(), &start))
      << text;
  EXPECT_NE(start, 0u);
  EXPECT_LE(start, Address(sbrk(0)));
}

// --- Loaded objects ----------------------------------------------------------

std::string LibraryPath() {
  std::string self = testing::SelfExecutable();
  return self.substr(0, self.rfind('/') + 1) + VORNELIX_LIBRARY_FILE;
}

// An object loaded after the table was built is learnt from one of the
// next few addresses that the table does not know.
bool LearntWithinAFewChecks(const char* text) {
  for (unsigned check = 0; check < platform::posixbackend::kMissesPerObjectLook;
       ++check) {
    if (IsKnown(text, 1)) return true;
  }
  return false;
}

TEST(KnownObjectTest, AnObjectsSegmentsAreTrustedOnlyWhileItIsLoaded) {
  // The table exists before the library is loaded.
  ASSERT_TRUE(IsKnown(kStaticText, sizeof kStaticText));
  void* library = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  const char* code =
      static_cast<const char*>(dlsym(library, "vornelixFinalize"));
  ASSERT_NE(code, nullptr);
  EXPECT_TRUE(LearntWithinAFewChecks(code));
  EXPECT_TRUE(IsKnown(code, 16));
  EXPECT_TRUE(IsReadableString(code, 16));
  // Twice in one call, as the exports check their two names.
  platform::StringCheckMemo memo;
  EXPECT_TRUE(IsReadableString(code, 16, &memo));
  EXPECT_TRUE(IsReadableString(code + 1, 16, &memo));

  ASSERT_EQ(dlclose(library), 0);
  ASSERT_EQ(dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr)
      << "the library stayed loaded";
  EXPECT_FALSE(IsKnown(code, 1));
  EXPECT_EQ(IsReadableString(code, 16),
            platform::posixbackend::ProbeReadable(Address(code)) ==
                platform::posixbackend::ProbeAnswer::kReadable);
}

// --- Stacks of their own -----------------------------------------------------

// A stack in the low pages of a mapping whose last readable page holds a
// string that runs into the guard after it: above the stack's frames, below
// the thread's stack top, so a check that took the thread's stack for
// known would run into the guard.
class OwnStack {
 public:
  static constexpr std::size_t kStackPages = 32;
  OwnStack() : pages_(kStackPages + 1) {
    if (!pages_.IsValid()) return;
    std::memset(pages_.End() - GuardedPages::PageBytes(), 'o',
                GuardedPages::PageBytes());
  }
  bool IsValid() const { return pages_.IsValid(); }
  char* StackBase() const { return pages_.Begin(); }
  std::size_t StackBytes() const {
    return kStackPages * GuardedPages::PageBytes();
  }
  // 10 bytes without a terminator before the guard.
  const char* RunsIntoTheGuard() const { return pages_.End() - 10; }

 private:
  GuardedPages pages_;
};

// What a check on the own stack found; filled in there, read afterwards.
struct OwnStackFindings {
  const char* runsIntoTheGuard = nullptr;
  bool localKnown = true;
  bool localReadable = false;
  bool guardedRefused = false;
  bool guardedUpToTheGuard = false;
  bool ran = false;
};

OwnStackFindings findings;

void CheckOnTheOwnStack() {
  char local[64];
  std::memcpy(local, "on a stack of its own", sizeof "on a stack of its own");
  findings.localKnown = IsKnown(local, sizeof "on a stack of its own");
  findings.localReadable = IsReadableString(local, 257);
  findings.guardedRefused = !IsReadableString(findings.runsIntoTheGuard, 257);
  findings.guardedUpToTheGuard =
      IsReadableString(findings.runsIntoTheGuard, 10);
  findings.ran = true;
}

void ExpectFindings() {
  ASSERT_TRUE(findings.ran);
  EXPECT_FALSE(findings.localKnown);
  EXPECT_TRUE(findings.localReadable);
  EXPECT_TRUE(findings.guardedRefused);
  EXPECT_TRUE(findings.guardedUpToTheGuard);
}

// The thread's own stack must be known to the check before it runs
// elsewhere, or there is nothing to mistake.
void KnowTheThreadsStack() {
  char text[] = "on the thread's stack";
  ASSERT_TRUE(IsKnown(text, sizeof text));
}

void OnSignal(int) { CheckOnTheOwnStack(); }

TEST(OwnStackTest, ACheckOnASignalStackDoesNotTakeTheThreadsStack) {
  KnowTheThreadsStack();
  OwnStack own;
  ASSERT_TRUE(own.IsValid());
  findings = OwnStackFindings{};
  findings.runsIntoTheGuard = own.RunsIntoTheGuard();

  stack_t alternate{};
  alternate.ss_sp = own.StackBase();
  alternate.ss_size = own.StackBytes();
  stack_t previousStack{};
  ASSERT_EQ(sigaltstack(&alternate, &previousStack), 0);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  struct sigaction previousAction {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previousAction), 0);
  raise(SIGUSR1);
  sigaction(SIGUSR1, &previousAction, nullptr);
  sigaltstack(&previousStack, nullptr);
  ExpectFindings();
}

ucontext_t callerContext;
ucontext_t fibreContext;

void FibreBody() {
  CheckOnTheOwnStack();
  swapcontext(&fibreContext, &callerContext);
}

TEST(OwnStackTest, ACheckOnAFibresStackDoesNotTakeTheThreadsStack) {
  KnowTheThreadsStack();
  OwnStack own;
  ASSERT_TRUE(own.IsValid());
  findings = OwnStackFindings{};
  findings.runsIntoTheGuard = own.RunsIntoTheGuard();

  ASSERT_EQ(getcontext(&fibreContext), 0);
  fibreContext.uc_stack.ss_sp = own.StackBase();
  fibreContext.uc_stack.ss_size = own.StackBytes();
  fibreContext.uc_link = &callerContext;
  makecontext(&fibreContext, FibreBody, 0);
  ASSERT_EQ(swapcontext(&callerContext, &fibreContext), 0);
  ExpectFindings();
}

}  // namespace
}  // namespace vornelix
