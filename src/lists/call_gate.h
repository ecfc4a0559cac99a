// CallGate: the calls of this process that are under way on its lists, and
// the gate between the threads that read a list's process-local state (its
// indexes, its view of the file, what it knows of the journal) without the
// list's lock and the holders of the lock, who change that state.
//
// One word of the process counts the calls under way, the readers among
// them and the writers. A call is counted in and out with one atomic add
// each; the same add admits it as a reader unless a writer is in, and a
// reader never waits: one that finds a writer in, or that must take the
// lock after all, stops reading (one more add) before it waits for anything.
// A writer closes the gate while it holds a list's lock, before it changes
// anything, and waits for the readers inside to leave, which they do after
// a bounded read of memory; it opens the gate again before it lets the lock
// go. The count of calls lets the process's list outlive the calls inside
// it (api/process_list.h).
//
// Process-local; any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace vornelix {

class CallGate {
 public:
  // One call, counted from its construction to its end. `read`: the call
  // asks to read without the lock; Reading() tells whether it was admitted.
  class Pass {
   public:
    explicit Pass(bool read);
    // Counts the call out (see Leave).
    ~Pass() { Leave(); }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

    bool Reading() const { return reading_; }
    // Before anything that may wait: the call reads no more.
    void StopReading();
    // Counts the call out, once; true when it was the last call under way.
    bool Leave();

   private:
    bool counted_ = true;
    bool reading_ = false;
  };

  // Whether any call is under way (a sequentially consistent read).
  static bool AnyCallUnderWay();

  // For a holder of a list's lock: readers that come later stay out, and
  // those inside have left when it returns. Closed gates count: the gate
  // opens once every Close has its Open.
  static void Close();
  static void Open();
};

// The gate closed for a scope: made right after the lock is taken, so that
// it ends before the take does. A list that no thread ever reads without
// its lock (`close` false) leaves the gate open.
class ClosedGate {
 public:
  explicit ClosedGate(bool close = true) : closed_(close) {
    if (closed_) CallGate::Close();
  }
  ~ClosedGate() {
    if (closed_) CallGate::Open();
  }
  ClosedGate(const ClosedGate&) = delete;
  ClosedGate& operator=(const ClosedGate&) = delete;

 private:
  bool closed_;
};

}  // namespace vornelix
