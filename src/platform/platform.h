// The seam between the library and the operating system.
//
// The lists and the store call only what this header declares. Every
// operation has Win32 semantics: failures are reported through the calling
// thread's last-error value, which holds Win32 error codes on every system.
// The Win32 backend forwards to KERNEL32; the POSIX backend implements the
// same contract itself. Nothing outside src/platform/ knows which one is
// linked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/win32_errors.h"

namespace vornelix {
namespace platform {

// Opaque kernel objects. Each kind has its own type so that a file handle
// can never be closed as a mutex; the backends define the structs (or cast
// Win32 HANDLEs to them).
struct MutexObject;
struct FileObject;
struct MappingObject;
using MutexHandle = MutexObject*;
using FileHandle = FileObject*;
using MappingHandle = MappingObject*;

// INVALID_HANDLE_VALUE of CreateFileA; every other failure is a null handle.
FileHandle InvalidFileHandle();

// --- Last error -----------------------------------------------------------
std::uint32_t GetThreadLastError();
void SetThreadLastError(std::uint32_t code);

// The system's own error number behind a last-error value, where the system
// numbers its errors apart from the Win32 codes (errno on POSIX): the number
// whose failure made the thread's last error `code`, or 0 when `code` is not
// the thread's last error, was set by the library for a reason of its own,
// or the system has no numbers of its own (Windows). Read it right after the
// failure, as the last error itself.
int SystemErrorBehind(std::uint32_t code);

// The system's own text for such a number (strerror on POSIX), without a
// line break; empty for 0 and on Windows.
std::string SystemErrorText(int systemError);

// The system's text for an error code, exactly as FormatMessageA returns it
// (the trailing "\r\n" included). False when the system has no text for it.
bool FormatErrorText(std::uint32_t code, std::string* text);

// --- Argument check -------------------------------------------------------
// IsBadStringPtrA(text, maxBytes) == 0: the string may be read up to its
// terminator or up to maxBytes bytes, whichever comes first. Never faults,
// reads no byte past the terminator or past maxBytes.
//
// `memo`, when given, carries what the checks of one call have already
// learnt, so that a page shared by two strings of that call is asked about
// once. It belongs to that one call, on its caller's stack: between calls
// memory may be unmapped and must be asked about again. Windows asks
// IsBadStringPtrA every time and leaves it alone.
struct StringCheckMemo {
  std::uintptr_t readablePage = 0;  // 0: none known yet
};
bool IsReadableString(const char* text, std::size_t maxBytes,
                      StringCheckMemo* memo = nullptr);

// --- Named mutex ----------------------------------------------------------
// CreateMutexA(NULL, FALSE, name): creates or opens the one mutex of that
// name shared by every process. Null on failure, last error set.
MutexHandle OpenNamedMutex(const char* name);

enum class WaitResult { kAcquired, kAbandoned, kFailed };

// WaitForSingleObject(mutex, INFINITE). The mutex is owned by the calling
// thread and counts its takes. kAbandoned means the previous owner ended
// without releasing it; the caller holds it all the same. kFailed sets the
// last error and leaves the mutex not held.
WaitResult WaitForMutex(MutexHandle mutex);

// ReleaseMutex: drops one take of the calling thread.
bool ReleaseMutexTake(MutexHandle mutex);
bool CloseMutex(MutexHandle mutex);

enum class MutexStanding { kCurrent, kMoved, kFailed };

// For a thread that holds `mutex`: whether the lock object behind it is
// still the one that its name refers to, and if not, moves to that one.
// On POSIX a lock object can be removed while processes use it (a cleaner
// of the shared-memory directory, or the system at the end of the user's
// last session); the processes that open the name afterwards get a new
// object, and those still on the old one would no longer exclude them.
//   kCurrent: nothing changed since the last check through this handle
//     (or since it was opened).
//   kMoved: every handle of that name in this process now uses the object
//     now under the name (opened or created and set up as at first use),
//     and the calling thread holds it as many times as it held the old one,
//     which it no longer holds. Its coordination area is another one: look
//     it up again (FindCoordinationArea), and trust nothing learnt from the
//     old one. Other threads of this process that waited for the old object
//     move to the new one when they get it. A move made through another
//     handle of the name is reported once through this one too, at its
//     next check.
//   kFailed: the last error is set; the thread still holds what it held.
// Always kCurrent on Windows, where a named object lives while any handle
// to it is open, so that every opener of the name gets the same one.
MutexStanding ConfirmMutexCurrent(MutexHandle mutex);

// --- Clock ----------------------------------------------------------------
// A monotonic clock in milliseconds, cheap enough to read at every
// operation: no system call where the system offers a faster way. Its steps
// may be coarse (a few milliseconds), and it wraps around: only the
// difference of two readings means anything.
std::uint32_t CoarseMilliseconds();

// --- Files ----------------------------------------------------------------
// CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ |
// FILE_SHARE_WRITE, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL |
// FILE_FLAG_RANDOM_ACCESS, NULL). InvalidFileHandle() on failure. On success
// the last error is ERROR_ALREADY_EXISTS exactly when the file existed.
FileHandle OpenAlwaysFile(const char* path);

enum class SeekOrigin { kBegin, kEnd };
constexpr std::uint32_t kInvalidFilePointer = 0xFFFFFFFFu;

// SetFilePointer(file, distance, NULL, origin): the new position, or
// kInvalidFilePointer on failure.
std::uint32_t MoveFilePointer(FileHandle file, std::int32_t distance,
                              SeekOrigin origin);
// SetEndOfFile: the file ends at its pointer.
bool SetEndOfFileAtPointer(FileHandle file);
// GetFileSize(file, NULL): the low 32 bits of the length, 0xFFFFFFFF on
// failure.
std::uint32_t QueryFileSize(FileHandle file);
bool CloseFile(FileHandle file);

// Which file an open handle names, so that processes can tell one data
// file from another whatever path they opened it by (device and inode on
// POSIX, volume serial number and file index on Windows). False on failure.
struct FileIdentity {
  std::uint64_t device;
  std::uint64_t node;
};
bool QueryFileIdentity(FileHandle file, FileIdentity* identity);

// CreateFileMappingA(file, NULL, PAGE_READWRITE | SEC_COMMIT, 0, 0, NULL):
// the whole file. Null on failure; a file of length 0 fails with
// ERROR_FILE_INVALID.
MappingHandle CreateWholeFileMapping(FileHandle file);
bool CloseMapping(MappingHandle mapping);

// MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0): a shared, writable view
// of the whole file. Null on failure.
void* MapWholeView(MappingHandle mapping);
bool UnmapWholeView(void* view);

// Makes *mapping and *view span the whole file at its present length,
// for a file that has grown since they were made. POSIX extends the view in
// place where it can (mremap), keeping the pages already mapped; Windows
// makes a new mapping and view, then releases the old ones. On failure the
// old mapping and view stay as they were (but for a view that could not
// even be kept, which is then null) and the last error is set. The view
// may move: addresses inside the old view are void afterwards.
bool RemapWholeFile(FileHandle file, MappingHandle* mapping, void** view);

// --- Coordination area ----------------------------------------------------
// Memory that every process opening one named mutex shares with it, for the
// store to learn cheaply whether another process changed a data file. Every
// read and write of it happens while the caller holds that mutex.
struct CoordinationArea {
  // Bumped under the mutex before every change to a data file; the backend
  // bumps it too when a take finds the mutex abandoned, so that nobody
  // trusts what it knew before an operation that may have stopped half-way.
  std::uint64_t* changeCounter;
  // Room for the store's journal of recent changes: zero when the lock was
  // first set up, laid out by the store alone.
  unsigned char* journal;
  std::size_t journalBytes;
  // Further room, for a longer journal kept beside the first: zero when it
  // was added, and absent (null, 0) where the lock has none. Processes that
  // know only the first room share the lock with those that use both.
  unsigned char* journalExtension;
  std::size_t journalExtensionBytes;
};

// Where the lock behind `mutex` keeps its coordination area. False where
// none exists: on Windows, where other programs may share the data file
// and the lock without knowing any such area, and on POSIX for a lock
// object of another layout version. Valid while the handle stays open.
bool FindCoordinationArea(MutexHandle mutex, CoordinationArea* area);

// Whether `path` may name an existing file: false only when the system says
// plainly that nothing is there (no such file or directory). Creates
// nothing; every other refusal is left for a real open to report.
bool MayFileExist(const char* path);

// DeleteFileA(path): removes the file. False on failure, last error set.
bool RemoveFileAtPath(const char* path);

// --- Paths ----------------------------------------------------------------
// The separator appended between a directory and a file name.
char PathSeparator();
// Whether the last character of a non-empty path is a separator. On Windows
// the last character is found with regard to the double-byte characters of
// the ANSI code page, and both '\\' and '/' count.
bool EndsWithPathSeparator(const char* path);
// The longest path, its terminating zero included, that the system takes.
std::size_t MaxPathBytes();

// --- Owners ---------------------------------------------------------------
// A move-only owner of one kernel object, closed by its destructor.
template <typename Handle, bool (*Close)(Handle), Handle (*Invalid)()>
class ScopedHandle {
 public:
  ScopedHandle() : handle_(Invalid()) {}
  explicit ScopedHandle(Handle handle) : handle_(handle) {}
  ~ScopedHandle() { Reset(); }
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.Release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = other.Release();
    }
    return *this;
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

  Handle Get() const { return handle_; }
  bool IsValid() const { return handle_ != Invalid(); }
  Handle Release() {
    Handle handle = handle_;
    handle_ = Invalid();
    return handle;
  }
  void Reset() {
    if (IsValid()) Close(Release());
  }

 private:
  Handle handle_;
};

namespace internal {
inline MutexHandle NullMutex() { return nullptr; }
inline MappingHandle NullMapping() { return nullptr; }
}  // namespace internal

using ScopedMutex = ScopedHandle<MutexHandle, CloseMutex, internal::NullMutex>;
using ScopedFile = ScopedHandle<FileHandle, CloseFile, InvalidFileHandle>;
using ScopedMapping =
    ScopedHandle<MappingHandle, CloseMapping, internal::NullMapping>;

// A mapped view, unmapped by its destructor.
class ScopedView {
 public:
  ScopedView() = default;
  explicit ScopedView(void* view) : view_(view) {}
  ~ScopedView() { Reset(); }
  ScopedView(ScopedView&& other) noexcept : view_(other.Release()) {}
  ScopedView& operator=(ScopedView&& other) noexcept {
    if (this != &other) {
      Reset();
      view_ = other.Release();
    }
    return *this;
  }
  ScopedView(const ScopedView&) = delete;
  ScopedView& operator=(const ScopedView&) = delete;

  void* Get() const { return view_; }
  bool IsValid() const { return view_ != nullptr; }
  void* Release() { return std::exchange(view_, nullptr); }
  void Reset() {
    if (view_ != nullptr) UnmapWholeView(Release());
  }

 private:
  void* view_ = nullptr;
};

}  // namespace platform
}  // namespace vornelix
