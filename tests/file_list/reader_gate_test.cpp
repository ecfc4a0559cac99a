// The gate between readers that take no lock and the holder of the lock in
// one process: a writer that closes it waits for the readers inside, and
// readers that come while it is closed stay out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "file_list/reader_gate.h"

namespace vornelix {
namespace {

// Enter, for a check that expects to be kept out: a reader let in leaves
// again, so that a broken gate fails the test instead of stopping it.
bool KeptOut(ReaderGate& gate) {
  if (!gate.Enter()) return true;
  gate.Leave();
  return false;
}

TEST(ReaderGateTest, AWriterWaitsForTheReadersInsideAndKeepsNewOnesOut) {
  ReaderGate gate;
  ASSERT_TRUE(gate.Enter());
  ASSERT_TRUE(gate.Enter());
  std::atomic<bool> closed{false};
  std::atomic<bool> reopen{false};
  std::thread writer([&] {
    gate.Close();
    closed = true;
    while (!reopen) std::this_thread::yield();
    gate.Open();
  });
  // Whatever the pause, a writer must not be in while readers are.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(closed.load());
  gate.Leave();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(closed.load());
  gate.Leave();
  while (!closed) std::this_thread::yield();
  EXPECT_TRUE(KeptOut(gate));
  // Closed twice (a failure's detach inside an operation), open only once
  // both are open again.
  gate.Close();
  reopen = true;
  writer.join();
  EXPECT_TRUE(KeptOut(gate));
  gate.Open();
  EXPECT_TRUE(gate.Enter());
  gate.Leave();
}

}  // namespace
}  // namespace vornelix
