#include "lists/tc_list.h"

#include "base/phase_timing.h"

namespace vornelix {

namespace {
// Evaluated as the argument of the base constructor, so nothing that the
// construction of the exception does can change the value first.
std::uint32_t CaptureLastError() { return platform::GetThreadLastError(); }
}  // namespace

TCList::Exception::Exception(TCList* list)
    : Win32Exception<std::string, std::runtime_error>(CaptureLastError()) {
  if (list != nullptr) list->OnError(*this);
}

TCList::TCList() : mutex_(platform::OpenNamedMutex(kLockName)) {
  if (!mutex_.IsValid()) throw Exception(nullptr);
}

TCList::TCList(platform::ScopedMutex mutex) : mutex_(std::move(mutex)) {
  if (!mutex_.IsValid()) throw Exception(nullptr);
}

TCList::~TCList() = default;

void TCList::Lock() {
  VORNELIX_PHASE(phases::kLock);
  if (platform::WaitForMutex(mutex_.Get()) == platform::WaitResult::kFailed) {
    throw Exception(this);
  }
}

void TCList::Unlock() {
  VORNELIX_PHASE(phases::kLock);
  platform::ReleaseMutexTake(mutex_.Get());
}

TCList::LockTake::LockTake(TCList& list) {
  VORNELIX_PHASE(phases::kLock);
  take_ = platform::MutexTake(list.mutex_.Get());
  if (!take_.IsHeld()) throw Exception(&list);
}

TCList::LockTake::~LockTake() {
  VORNELIX_PHASE(phases::kLock);
  take_.Release();
}

}  // namespace vornelix
