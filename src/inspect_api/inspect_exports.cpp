// The exported functions of the inspection library. Each checks its
// arguments first, then reads through one ReadView (a DataFileSession
// opened read-only for the call alone), copies out what it answers, lets
// the file go, and only then hands anything to the caller. Everything that
// happens inside becomes a result code: no exception leaves these functions.
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "inspect/data_file_session.h"
#include "inspect/structure_check.h"
#include "inspect_api/guarded.h"
#include "inspect_api/handles.h"
#include "inspect_api/inspect_arguments.h"
#include "inspect_api/read_view.h"
#include "lists/list_limits.h"
#include "platform/platform.h"
#include "store/file_layout.h"
#include "vornelix_inspect.h"

namespace {

using vornelix::DataFileSession;
using vornelix::inspectapi::Guarded;
using vornelix::inspectapi::ReadView;
using vornelix::inspectapi::Refusal;
using vornelix::inspectapi::Refuse;
namespace platform = vornelix::platform;

// Only a view whose Open gave true belongs here. The open's result is asked first, so an empty or
// too long file is named before the session is asked what it holds.
int StateOf(const ReadView& view) {
  switch (view.Result()) {
    case DataFileSession::OpenResult::kEmpty:
      return VORNELIX_INSPECT_FILE_EMPTY;
    case DataFileSession::OpenResult::kTooLong:
      return VORNELIX_INSPECT_FILE_TOO_LONG;
    // That leaves kOpened: the one caller returns before this when the file is missing.
    default:
      break;
  }
  if (view.Session().IsDataFile()) return VORNELIX_INSPECT_FILE_DATA;
  // Length tells apart only files that are not data files: one byte less than a chunk is SHORT,
  // exactly one chunk is already FOREIGN.
  return view.Session().FileBytes() < vornelix::kFileChunkBytes
             ? VORNELIX_INSPECT_FILE_SHORT
             : VORNELIX_INSPECT_FILE_FOREIGN;
}

// Owned copies of both names, so an entry stays valid after the view it was read from has ended.
struct Entry {
  std::string group;
  std::string cookie;
};

// The entries of a view, as stored; DamageException when a pair names a
// slot outside its table or an empty one.
std::vector<Entry> EntriesOf(const ReadView& view) {
  std::vector<Entry> entries;
  // An empty file has nothing mapped, so this must come before the pair table is touched.
  if (view.HoldsNoEntries()) return entries;
  const DataFileSession& session = view.Session();
  const vornelix::PairTable& pairs = session.Pairs();
  const std::uint32_t count = pairs.Count();
  entries.reserve(count);
  for (std::uint32_t k = 0; k < count; ++k) {
    // A bad slot throws here and the entries gathered so far are dropped with the vector, so a
    // caller gets the whole list or none of it.
    Entry entry{
        vornelix::inspectapi::StoredName(session.Groups(), pairs.GroupAt(k)),
        vornelix::inspectapi::StoredName(session.Cookies(), pairs.CookieAt(k))};
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The number of entries of a view. Every pair is checked as the walk
// checks it, so a count never tells of a file that a walk would refuse.
std::uint32_t CountEntries(const ReadView& view) {
  if (view.HoldsNoEntries()) return 0;
  const DataFileSession& session = view.Session();
  const vornelix::PairTable& pairs = session.Pairs();
  const std::uint32_t count = pairs.Count();
  for (std::uint32_t k = 0; k < count; ++k) {
    // Called only for the exception it may throw.
    vornelix::inspectapi::CheckStoredName(session.Groups(), pairs.GroupAt(k));
    vornelix::inspectapi::CheckStoredName(session.Cookies(), pairs.CookieAt(k));
  }
  return count;
}

// Looks up the slot of each name, then the pair of slots; a name without a slot settles the answer
// early. Unlike CountEntries and EntriesOf, it does not check every pair's slots.
bool IsListedIn(const ReadView& view, const char* group, const char* cookie) {
  if (view.HoldsNoEntries()) return false;
  const DataFileSession& session = view.Session();
  const std::uint32_t groupSlot = session.Groups().Find(group);
  if (groupSlot == vornelix::kNotFound) return false;
  const std::uint32_t cookieSlot = session.Cookies().Find(cookie);
  if (cookieSlot == vornelix::kNotFound) return false;
  return session.Pairs().Contains(groupSlot, cookieSlot);
}

}  // namespace

extern "C" {

VORNELIX_INSPECT_API int VORNELIX_INSPECT_CALL
vornelixInspectOpen(const char* dir, VornelixInspect** inspect) {
  const platform::CancellationShield shield;
  if (inspect == nullptr) return VORNELIX_INSPECT_E_INVALID_ARG;
  *inspect = nullptr;
  // The limit leaves out the terminator: 260 bytes and a zero pass, 261 bytes before the zero do
  // not. An empty string passes too.
  if (!vornelix::inspectapi::IsValidString(dir, vornelix::kMaxDirectoryBytes)) {
    return VORNELIX_INSPECT_E_INVALID_ARG;
  }
  // The directory is not opened here, so a missing file shows only at the first read through the
  // handle. If the allocation fails, *inspect is still null, because it is assigned only once the
  // handle is complete.
  return Guarded([&](Refusal*) {
    *inspect = new VornelixInspect{dir};
    return VORNELIX_INSPECT_OK;
  });
}

VORNELIX_INSPECT_API int VORNELIX_INSPECT_CALL
vornelixInspectClose(VornelixInspect* inspect) {
  // Null is allowed. No other call may still be using the handle, since each one reads its
  // directory string.
  delete inspect;
  return VORNELIX_INSPECT_OK;
}

VORNELIX_INSPECT_API int VORNELIX_INSPECT_CALL
vornelixInspectDescribe(VornelixInspect* inspect, VornelixInspectFile* file) {
  const platform::CancellationShield shield;
  if (inspect == nullptr || file == nullptr) {
    return VORNELIX_INSPECT_E_INVALID_ARG;
  }
  return Guarded([&](Refusal* refusal) {
    ReadView view;
    // Plain Open, not OpenForEntries or OpenForBytes: empty, too long and foreign files are
    // answers here, and only a missing file is a refusal.
    if (!view.Open(inspect->directory)) return Refuse(view, refusal);
    file->bytes = view.Session().FileBytes();
    file->state = StateOf(view);
    return VORNELIX_INSPECT_OK;
  });
}

VORNELIX_INSPECT_API int VORNELIX_INSPECT_CALL
vornelixInspectCount(VornelixInspect* inspect, unsigned long* count) {
  const platform::CancellationShield shield;
  if (inspect == nullptr || count == nullptr) {
    return VORNELIX_INSPECT_E_INVALID_ARG;
  }
  return Guarded([&](Refusal* refusal) {
    ReadView view;
    // A foreign file is refused with kErrorFileInvalid, while an empty one counts 0. If a pair is
    // damaged, CountEntries throws before *count is written.
    if (!view.OpenForEntries(inspect->directory)) {
      return Refuse(view, refusal);
    }
    *count = static_cast<unsigned long>(CountEntries(view));
    return VORNELIX_INSPECT_OK;
  });
}

VORNELIX_INSPECT_API int VORNELIX_INSPECT_CALL vornelixInspectIsListed(
    VornelixInspect* inspect, const char* group, const char* cookie) {
  const platform::CancellationShield shield;
  if (inspect == nullptr ||
      !vornelix::inspectapi::AreValidNames(group, cookie)) {
    return VORNELIX_INSPECT_E_INVALID_ARG;
  }
  return Guarded([&](Refusal* refusal) {
    ReadView view;
    if (!view.OpenForEntries(inspect->directory)) {
      return Refuse(view, refusal);
    }
    // Both answers are results, not failures, so the thread's last error is not reported for a
    // name that is missing.
    return IsListedIn(view, group, cookie) ? VORNELIX_INSPECT_LISTED
                                           : VORNELIX_INSPECT_NOT_LISTED;
  });
}

VORNELIX_INSPECT_API int VORNELIX_INSPECT_CALL
vornelixInspectWalk(VornelixInspect* inspect,
                    VornelixInspectEntryCallback callback, void* context) {
  const platform::CancellationShield shield;
  if (inspect == nullptr || callback == nullptr) {
    return VORNELIX_INSPECT_E_INVALID_ARG;
  }
  // Declared outside the lambda so that the copies outlive the view, which ends when the lambda
  // returns.
  std::vector<Entry> entries;
  const int read = Guarded([&](Refusal* refusal) {
    ReadView view;
    if (!view.OpenForEntries(inspect->directory)) {
      return Refuse(view, refusal);
    }
    entries = EntriesOf(view);
    return VORNELIX_INSPECT_OK;
  });
  // After a failed read the callback has not been called even once.
  if (read != VORNELIX_INSPECT_OK) return read;
  // The file has been let go: the callback may take as long as it likes and
  // call into either library.
  for (const Entry& entry : entries) {
    // The two pointers stay valid only until the walk returns; a callback that keeps a name must
    // copy it. Any nonzero value ends the walk.
    if (callback(context, entry.group.c_str(), entry.cookie.c_str()) != 0) {
      return VORNELIX_INSPECT_STOPPED;
    }
  }
  return VORNELIX_INSPECT_OK;
}

VORNELIX_INSPECT_API int VORNELIX_INSPECT_CALL
vornelixInspectCopy(VornelixInspect* inspect, void* buffer,
                    unsigned long bufferBytes, unsigned long* fileBytes) {
  const platform::CancellationShield shield;
  // A null buffer is accepted with a length of 0, which lets a host ask for the size alone.
  if (inspect == nullptr || fileBytes == nullptr ||
      (buffer == nullptr && bufferBytes != 0)) {
    return VORNELIX_INSPECT_E_INVALID_ARG;
  }
  return Guarded([&](Refusal* refusal) {
    ReadView view;
    if (!view.OpenForBytes(inspect->directory)) return Refuse(view, refusal);
    // OpenForBytes has refused files of 4 GiB or more, so the size also fits a 32-bit unsigned
    // long.
    const std::uint64_t bytes = view.Session().FileBytes();
    *fileBytes = static_cast<unsigned long>(bytes);
    // The size is already stored, so the host can retry. With a file of 4096 bytes and bufferBytes
    // 0, *fileBytes becomes 4096, the call is refused with kErrorMoreData, and nothing is copied.
    if (bytes > bufferBytes)
      return Refuse(vornelix::inspectapi::kErrorMoreData, refusal);
    // An empty file gets this far even with a null buffer, and memcpy may not be given a null
    // pointer, even for 0 bytes.
    if (bytes != 0) std::memcpy(buffer, view.Bytes(), bytes);
    return VORNELIX_INSPECT_OK;
  });
}

VORNELIX_INSPECT_API int VORNELIX_INSPECT_CALL vornelixInspectCheck(
    VornelixInspect* inspect, VornelixInspectFindings** findings) {
  const platform::CancellationShield shield;
  if (findings == nullptr) return VORNELIX_INSPECT_E_INVALID_ARG;
  *findings = nullptr;
  // Tested after *findings is cleared, so a failed call leaves null there, which
  // vornelixInspectFreeFindings accepts.
  if (inspect == nullptr) return VORNELIX_INSPECT_E_INVALID_ARG;
  return Guarded([&](Refusal* refusal) {
    // Kept outside the inner block, whose end closes the view: the findings are then built without
    // holding the file.
    std::vector<vornelix::Problem> problems;
    {
      ReadView view;
      if (!view.OpenForBytes(inspect->directory)) {
        return Refuse(view, refusal);
      }
      problems =
          vornelix::InspectDataFile(view.Words(), view.Session().FileBytes())
              .problems;
    }
    // Owned here until complete: if an Add throws, the partial findings are freed and *findings
    // stays null. A check that finds nothing still hands out an object, with a count of 0.
    auto found = std::make_unique<VornelixInspectFindings>();
    for (const vornelix::Problem& problem : problems) {
      found->Add(vornelix::ProblemKindName(problem.kind), problem.text);
    }
    *findings = found.release();
    return VORNELIX_INSPECT_OK;
  });
}

VORNELIX_INSPECT_API unsigned long VORNELIX_INSPECT_CALL
vornelixInspectFindingCount(const VornelixInspectFindings* findings) {
  return findings == nullptr
             ? 0
             : static_cast<unsigned long>(findings->texts.size());
}

VORNELIX_INSPECT_API const char* VORNELIX_INSPECT_CALL
vornelixInspectFindingKind(const VornelixInspectFindings* findings,
                           unsigned long index) {
  // Add appends to both vectors, so one index names the kind and text of the same finding. The
  // pointer lasts until the findings are freed.
  if (findings == nullptr || index >= findings->kinds.size()) return nullptr;
  return findings->kinds[index].c_str();
}

VORNELIX_INSPECT_API const char* VORNELIX_INSPECT_CALL
vornelixInspectFindingText(const VornelixInspectFindings* findings,
                           unsigned long index) {
  if (findings == nullptr || index >= findings->texts.size()) return nullptr;
  return findings->texts[index].c_str();
}

VORNELIX_INSPECT_API void VORNELIX_INSPECT_CALL
vornelixInspectFreeFindings(VornelixInspectFindings* findings) {
  // Ends every kind and text pointer handed out from these findings; null is allowed.
  delete findings;
}

VORNELIX_INSPECT_API void VORNELIX_INSPECT_CALL
vornelixInspectLastError(unsigned long* code, int* systemError) {
  // Read once, before anything else can change it, so both outputs describe the same failure. The
  // value belongs to the calling thread, so ask on the thread whose call failed, before it makes
  // another.
  const std::uint32_t last = platform::GetThreadLastError();
  if (code != nullptr) *code = last;
  if (systemError != nullptr) *systemError = platform::SystemErrorBehind(last);
}

}  // extern "C"
