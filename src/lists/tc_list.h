// TCList: the abstract tracking-cookie list and its lock.
//
// Entry contract of every implementation: an entry is a pair (group, cookie)
// of NUL-terminated byte strings, equal when they differ at most in the case
// of ASCII letters. Add lists an absent entry and says whether it did;
// Remove(nullptr, any) removes everything, Remove(group, nullptr) a whole
// group, Remove(group, cookie) one entry. Arguments are checked by the
// exported functions; lists keep no pointer to them. Both operations hold the
// list's lock for their whole run: for a file-backed list the lock of its
// data file, which every process that opens the file shares (on Windows the
// named mutex of every list); for a memory list the named mutex.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "lists/call_gate.h"
#include "lists/list_limits.h"
#include "lists/win32_exception.h"
#include "platform/platform.h"

namespace vornelix {

class TCList {
 public:
  // A failed system call. Its construction reads the thread's last-error
  // value before anything else, then tells the failing list through OnError
  // (while the failing operation still holds the lock). `list` is null only
  // when the TCList constructor itself fails.
  class Exception : public Win32Exception<std::string, std::runtime_error> {
   public:
    explicit Exception(TCList* list);
  };

  virtual ~TCList();
  virtual bool Add(const char* group, const char* cookie) = 0;
  // Add, for an exported call that holds `pass`, a pass of the process's
  // CallGate: a list that can answer an add of a listed entry without its
  // lock reads while the pass reads, and stops it reading before it takes
  // the lock; the others stop it at once.
  virtual bool AddInCall(const char* group, const char* cookie,
                         CallGate::Pass& pass) {
    pass.StopReading();
    return Add(group, cookie);
  }
  virtual void Remove(const char* group, const char* cookie) = 0;
  virtual void OnError(Exception& exception) = 0;

  TCList(const TCList&) = delete;
  TCList& operator=(const TCList&) = delete;

 protected:
  // Opens the named mutex of memory lists; raises TCList::Exception (no
  // OnError) when the system refuses.
  TCList();
  // A list whose lock comes in its constructor (AdoptLock): the lock of a
  // data file, which is opened together with the file.
  struct LockComesLater {};
  explicit TCList(LockComesLater) {}
  // A list on the lock `mutex` (a named mutex of a name of its own, say);
  // raises TCList::Exception (no OnError) when it is not valid.
  explicit TCList(platform::ScopedMutex mutex);

  // Takes over the lock; only in the constructor of a list made with
  // LockComesLater, before anything takes it.
  void AdoptLock(platform::ScopedMutex mutex) { mutex_ = std::move(mutex); }
  // The lock, for what else the list keeps with it (the journal of a data
  // file); owned by this object.
  platform::MutexHandle LockHandle() const { return mutex_.Get(); }

  // Takes the lock once more for the calling thread; an abandoned lock is
  // taken like a free one. A failed wait raises TCList::Exception for this
  // list, which then does not hold the lock.
  void Lock();
  // Drops one take of the calling thread; the result is not examined.
  void Unlock();

  // Holds one take of the lock for a scope, so that every way out of an
  // operation, an exception included, releases it. A failed wait raises
  // TCList::Exception for the list.
  class LockTake {
   public:
    explicit LockTake(TCList& list);
    ~LockTake();
    LockTake(const LockTake&) = delete;
    LockTake& operator=(const LockTake&) = delete;

   private:
    platform::MutexTake take_;
  };

 private:
  platform::ScopedMutex mutex_;
};

}  // namespace vornelix
