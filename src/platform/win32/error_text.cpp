// The system's text for an error code, from FormatMessageA with a buffer
// that the system allocates and this file frees.
#include <new>

#include "platform/platform.h"
#include "platform/win32/win32_handle.h"

namespace vornelix {
namespace platform {

namespace {

// FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER.
constexpr DWORD kFromSystemAllocating = 0x1100;

// Owns a buffer that FormatMessageA allocated with LocalAlloc.
class LocalBuffer {
 public:
  LocalBuffer() = default;
  ~LocalBuffer() {
    if (buffer_ != nullptr) ::LocalFree(buffer_);
  }
  LocalBuffer(const LocalBuffer&) = delete;
  LocalBuffer& operator=(const LocalBuffer&) = delete;

  // Where FormatMessageA stores the address of the buffer it allocates.
  LPSTR AsOutput() { return reinterpret_cast<LPSTR>(&buffer_); }
  const char* Get() const { return buffer_; }

 private:
  char* buffer_ = nullptr;
};

}  // namespace

bool FormatErrorText(std::uint32_t code, std::string* text) {
  if (text == nullptr) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  LocalBuffer buffer;
  DWORD length = ::FormatMessageA(kFromSystemAllocating, nullptr, code, 0,
                                  buffer.AsOutput(), 0, nullptr);
  if (length == 0 || buffer.Get() == nullptr) return false;
  try {
    text->assign(buffer.Get(), length);
  } catch (const std::bad_alloc&) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  return true;
}

}  // namespace platform
}  // namespace vornelix
