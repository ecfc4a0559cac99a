// The one list of the process.
//
// Every exported call that works on the list holds a Use for its length:
// a pass of the process's CallGate, which counts the calls under way from
// before the list is read, so that a list dropped meanwhile (a failure
// inside Add or Remove, after which the library is uninitialised, or a
// Finalize) is retired rather than destroyed while any call may still be
// inside it. A retired list is destroyed once no call is under way: by the
// drop itself when none is, otherwise by the last call to end. A call reads
// the list with one atomic load, and is counted in and out with one atomic
// add each (the same that admits an add as a reader without the lock). The
// host must not initialise or finalise while other calls are under way.
#pragma once

#include <memory>

#include "lists/call_gate.h"
#include "lists/tc_list.h"

namespace vornelix {

class ProcessList {
 public:
  // One call's use of the process's list.
  class Use {
   public:
    // `read`: the call would read without the lock (see CallGate).
    explicit Use(bool read);
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    // The list as the call found it, or null when the library is not
    // initialised; it lives at least until the Use ends.
    TCList* List() const { return list_; }
    // Drops the process's list when it is still this one, after a failure
    // inside it, so that a list installed since then stays.
    void ReleaseFailed();
    CallGate::Pass& Pass() { return pass_; }

   private:
    CallGate::Pass pass_;
    TCList* list_;
  };

  static bool IsInstalled();
  // Makes `list` the process's list.
  static void Install(std::unique_ptr<TCList> list);
  // Drops the process's list; false when there was none.
  static bool Release();
};

}  // namespace vornelix
