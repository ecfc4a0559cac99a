// The process's gate between readers that take no lock and the holders of
// a list's lock: a writer that closes it waits for the readers inside,
// readers that come while it is closed stay out, and calls are counted in
// and out whether they read or not.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "lists/call_gate.h"

namespace vornelix {
namespace {

// A pass that asks to read, for a check that expects it kept out.
bool KeptOut() {
  CallGate::Pass pass(true);
  return !pass.Reading();
}

TEST(CallGateTest, AWriterWaitsForTheReadersInsideAndKeepsNewOnesOut) {
  ASSERT_FALSE(CallGate::AnyCallUnderWay());
  auto first = std::make_unique<CallGate::Pass>(true);
  auto second = std::make_unique<CallGate::Pass>(true);
  ASSERT_TRUE(first->Reading());
  ASSERT_TRUE(second->Reading());
  std::atomic<bool> closed{false};
  std::atomic<bool> reopen{false};
  std::thread writer([&] {
    CallGate::Close();
    closed = true;
    while (!reopen) std::this_thread::yield();
    CallGate::Open();
  });
  // Whatever the pause, a writer must not be in while readers are.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(closed.load());
  first->StopReading();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(closed.load());
  // Still a call under way, reading no more.
  EXPECT_TRUE(CallGate::AnyCallUnderWay());
  second.reset();
  while (!closed) std::this_thread::yield();
  EXPECT_TRUE(KeptOut());
  // Closed twice (a failure's detach inside an operation): open only once
  // both are open again.
  CallGate::Close();
  reopen = true;
  writer.join();
  EXPECT_TRUE(KeptOut());
  CallGate::Open();
  EXPECT_FALSE(KeptOut());
  first.reset();
  EXPECT_FALSE(CallGate::AnyCallUnderWay());
}

// Leave tells the last call under way.
TEST(CallGateTest, TheLastCallToLeaveIsTold) {
  CallGate::Pass a(false);
  CallGate::Pass b(true);
  EXPECT_FALSE(a.Leave());
  EXPECT_TRUE(b.Leave());
  EXPECT_FALSE(b.Leave());
  EXPECT_FALSE(CallGate::AnyCallUnderWay());
}

}  // namespace
}  // namespace vornelix
