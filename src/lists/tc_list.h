// TCList: the abstract tracking-cookie list and its named lock.
//
// Entry contract of every implementation: an entry is a pair (group, cookie)
// of NUL-terminated byte strings, equal when they differ at most in the case
// of ASCII letters. Add lists an absent entry and says whether it did;
// Remove(nullptr, any) removes everything, Remove(group, nullptr) a whole
// group, Remove(group, cookie) one entry. Arguments are checked by the
// exported functions; lists keep no pointer to them. Both operations hold the
// one named lock, shared by every list of every process, for their whole run.
#pragma once

#include <stdexcept>
#include <string>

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
  virtual void Remove(const char* group, const char* cookie) = 0;
  virtual void OnError(Exception& exception) = 0;

  TCList(const TCList&) = delete;
  TCList& operator=(const TCList&) = delete;

 protected:
  // Opens the named mutex; raises TCList::Exception (no OnError) when the
  // system refuses.
  TCList();

  // Takes the lock once more for the calling thread; an abandoned lock is
  // taken like a free one. A failed wait raises TCList::Exception for this
  // list, which then does not hold the lock.
  void Lock();
  // Drops one take of the calling thread; the result is not examined.
  void Unlock();

  // Holds one take of the lock for a scope, so that every way out of an
  // operation, an exception included, releases it.
  class LockTake {
   public:
    explicit LockTake(TCList& list) : list_(list) { list_.Lock(); }
    ~LockTake() { list_.Unlock(); }
    LockTake(const LockTake&) = delete;
    LockTake& operator=(const LockTake&) = delete;

   private:
    TCList& list_;
  };

 private:
  platform::ScopedMutex mutex_;
};

}  // namespace vornelix
