// The string check and the main thread's stack, in a process started under
// a stack limit of its own: unlimited (`ulimit -s unlimited`, where the C
// library's bounds of the stack reach down to the heap) and the usual
// 8 MiB. Memory mapped below the stack's mapping after the first check, a
// signal stack or a fibre's stack placed there, is not the thread's stack:
// a string on it that runs into an unreadable page is refused, not read
// into the fault. Strings on the stack itself are still known without a
// probe, in frames far below the first check too, and one at the very top
// of the stack that runs out of it is refused.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/string_check/known_regions.h"
#include "support/child_process.h"

namespace vornelix {
namespace {

using platform::IsReadableString;
using testing::ChildProcess;

constexpr int kCannotPlace = 75;

std::uintptr_t Address(const void* at) {
  return reinterpret_cast<std::uintptr_t>(at);
}

__attribute__((noinline)) bool IsKnown(const char* text, std::size_t length) {
  const std::uintptr_t frame = Address(__builtin_frame_address(0));
  return platform::posixbackend::KnownReadableEnd(
             Address(text), frame, nullptr) >= Address(text) + length;
}

// Pages placed just below the main thread's stack mapping, the last of them
// unreadable: a stack for a signal handler or a fibre in the low pages, a
// string without its terminator in the page before the guard.
class PagesBelowTheStack {
 public:
  static constexpr std::size_t kPages = 16;
  PagesBelowTheStack(std::uintptr_t stackStart, std::size_t distance)
      : page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
    const std::size_t page = page_;
    bytes_ = (kPages + 1) * page;
    void* wanted = reinterpret_cast<void*>(stackStart - distance - bytes_);
    void* got = mmap(wanted, bytes_, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (got == MAP_FAILED) return;
    if (got != wanted || mprotect(static_cast<char*>(got) + kPages * page, page,
                                  PROT_NONE) != 0) {
      munmap(got, bytes_);
      return;
    }
    base_ = static_cast<char*>(got);
    std::memset(base_ + (kPages - 1) * page, 's', page);
    runsIntoTheGuard_ = base_ + kPages * page - 10;
  }
  ~PagesBelowTheStack() {
    if (base_ != nullptr) munmap(base_, bytes_);
  }
  bool IsValid() const { return base_ != nullptr; }
  char* StackBase() const { return base_; }
  std::size_t StackBytes() const { return (kPages - 1) * page_; }
  const char* RunsIntoTheGuard() const { return runsIntoTheGuard_; }

 private:
  const std::size_t page_;
  char* base_ = nullptr;
  std::size_t bytes_ = 0;
  const char* runsIntoTheGuard_ = nullptr;
};

struct Findings {
  const char* runsIntoTheGuard = nullptr;
  bool ran = false;
  bool localReadable = false;
  bool guardedRefused = false;
};
Findings findings;

void CheckBelowTheStack() {
  char local[] = "on a stack below the main thread's";
  findings.localReadable = IsReadableString(local, 257);
  findings.guardedRefused = !IsReadableString(findings.runsIntoTheGuard, 257);
  findings.ran = true;
}

void OnSignal(int) { CheckBelowTheStack(); }

bool CheckOnASignalStack(const PagesBelowTheStack& pages) {
  findings = Findings{};
  findings.runsIntoTheGuard = pages.RunsIntoTheGuard();
  stack_t alternate{};
  alternate.ss_sp = pages.StackBase();
  alternate.ss_size = pages.StackBytes();
  stack_t previousStack{};
  if (sigaltstack(&alternate, &previousStack) != 0) return false;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  struct sigaction previousAction {};
  sigaction(SIGUSR1, &action, &previousAction);
  raise(SIGUSR1);
  sigaction(SIGUSR1, &previousAction, nullptr);
  sigaltstack(&previousStack, nullptr);
  return findings.ran && findings.localReadable && findings.guardedRefused;
}

ucontext_t callerContext;
ucontext_t fibreContext;

void FibreBody() {
  CheckBelowTheStack();
  swapcontext(&fibreContext, &callerContext);
}

bool CheckOnAFibre(const PagesBelowTheStack& pages) {
  findings = Findings{};
  findings.runsIntoTheGuard = pages.RunsIntoTheGuard();
  if (getcontext(&fibreContext) != 0) return false;
  fibreContext.uc_stack.ss_sp = pages.StackBase();
  fibreContext.uc_stack.ss_size = pages.StackBytes();
  fibreContext.uc_link = &callerContext;
  makecontext(&fibreContext, FibreBody, 0);
  if (swapcontext(&callerContext, &fibreContext) != 0) return false;
  return findings.ran && findings.localReadable && findings.guardedRefused;
}

// Far below the frame of the first check: the stack has grown since.
__attribute__((noinline)) bool KnownDeepDown(int depth) {
  volatile char block[48 * 1024];
  for (std::size_t i = 0; i < sizeof block; i += 512) block[i] = 'd';
  bool known;
  if (depth > 0) {
    known = KnownDeepDown(depth - 1);
  } else {
    char text[300];
    std::memset(text, 'd', sizeof text);
    text[sizeof text - 1] = '\0';
    known = IsKnown(text, sizeof text) && IsReadableString(text, 257);
  }
  block[0] = 'e';  // keeps the frame, and the call above, where they are
  return known;
}

// args: distance in bytes below the stack's mapping for the pages.
VORNELIX_CHILD(main_stack_checks) {
  char text[] = "on the main thread's stack";
  // The first check, which learns the stack's bounds.
  if (!IsReadableString(text, 257) || !IsKnown(text, sizeof text)) return 2;
  std::uintptr_t from = 0;
  std::uintptr_t to = 0;
  if (!platform::posixbackend::FindMapping(Address(text), &from, &to)) return 3;
  if (!KnownDeepDown(8)) return 4;

  const std::size_t distance = std::strtoull(args.at(0).c_str(), nullptr, 10);
  PagesBelowTheStack pages(from, distance);
  if (!pages.IsValid()) {
    std::fprintf(stderr, "no pages could be placed below the stack: %s\n",
                 std::strerror(errno));
    return kCannotPlace;
  }
  if (!CheckOnASignalStack(pages)) return 5;
  if (!CheckOnAFibre(pages)) return 6;

  // The stack's last bytes, the end of the environment, without their
  // terminators: the string runs out of the mapping, unless the system
  // mapped something readable right above it.
  std::uintptr_t aboveFrom = 0;
  std::uintptr_t aboveTo = 0;
  if (platform::posixbackend::FindMapping(to, &aboveFrom, &aboveTo)) return 0;
  char* top = reinterpret_cast<char*>(to) - 16;
  std::memset(top, 't', 16);
  if (IsReadableString(top, 257)) return 7;
  if (!IsReadableString(top, 16)) return 8;
  return 0;
}

// args: stack limit ("unlimited" or bytes), then the body's args. The
// limit shapes the address space at exec, so the body runs in a fresh
// image of this binary.
VORNELIX_CHILD(main_stack_enter) {
  rlimit limit{RLIM_INFINITY, RLIM_INFINITY};
  if (args.at(0) != "unlimited") {
    limit.rlim_cur = std::strtoull(args.at(0).c_str(), nullptr, 10);
    limit.rlim_max = limit.rlim_cur;
  }
  if (setrlimit(RLIMIT_STACK, &limit) != 0) return 70;
  std::vector<std::string> words = {testing::SelfExecutable(), "--child",
                                    "main_stack_checks"};
  words.insert(words.end(), args.begin() + 1, args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  return 71;
}

struct StackLimitCase {
  const char* label;
  const char* limit;
  // How far below the stack's mapping the pages lie: inside the range that
  // the C library gives for the stack under that limit.
  std::size_t distance;
};

class MainStackTest : public ::testing::TestWithParam<StackLimitCase> {};

TEST_P(MainStackTest, MemoryBelowTheStackIsNotTakenForIt) {
  const StackLimitCase& c = GetParam();
  ChildProcess child = ChildProcess::Start(
      "main_stack_enter", {c.limit, std::to_string(c.distance)});
  ASSERT_TRUE(child.IsStarted());
  const int code = child.Wait();
  if (code == kCannotPlace) {
    GTEST_SKIP() << "this system placed no pages where asked";
  }
  // -1: the check faulted (SIGSEGV).
  EXPECT_EQ(code, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, MainStackTest,
    ::testing::Values(StackLimitCase{"Unlimited", "unlimited", 64u << 20},
                      StackLimitCase{"EightMiB", "8388608", 2u << 20}),
    [](const ::testing::TestParamInfo<StackLimitCase>& info) {
      return std::string(info.param.label);
    });

}  // namespace
}  // namespace vornelix
