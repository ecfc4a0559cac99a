/*
 * Splits a stream into lines through one 64 KiB buffer. Next searches the unread bytes for a line
 * feed and appends them piece by piece, so a line may span several buffers; it calls Fill only
 * once begin has reached end, as a refill overwrites the buffer.
 */
#include "line_reader.h"

#include <cerrno>
#include <cstring>

namespace vornelix {
namespace tool {

namespace {
constexpr std::size_t kBufferBytes = 64 * 1024;
}  // namespace

LineReader::LineReader(std::FILE* in, std::size_t maxLineBytes)
    : in(in), maxLineBytes(maxLineBytes), buffer(kBufferBytes) {}

bool LineReader::Fill() {
  begin = 0;
  errno = 0;
  end = std::fread(buffer.data(), 1, buffer.size(), in);
  if (end == 0 && std::ferror(in)) {
    failed = true;
    readError = errno;
  }
  return end > 0;
}

LineReader::Result LineReader::Next(std::string* line) {
  line->clear();
  bool started = false;
  bool tooLong = false;
  for (;;) {
    if (begin == end && !Fill()) {
      // Without started, an input that ends in a line feed would yield an extra empty line.
      if (failed || !started) return Result::kEnd;
      return tooLong ? Result::kTooLong : Result::kLine;
    }
    started = true;
    const char* from = buffer.data() + begin;
    const void* lineFeed = std::memchr(from, '\n', end - begin);
    std::size_t take = lineFeed != nullptr
                           ? static_cast<std::size_t>(
                                 static_cast<const char*>(lineFeed) - from)
                           : end - begin;
    // With a limit of 5, "abc" held and 3 more bytes make 6 and drop the line; exactly 5 still
    // fit.
    if (!tooLong && line->size() + take > maxLineBytes) {
      // The rest of this line is read past, not kept.
      tooLong = true;
      line->clear();
    }
    if (!tooLong) line->append(from, take);
    begin += take;
    if (lineFeed != nullptr) {
      ++begin;
      return tooLong ? Result::kTooLong : Result::kLine;
    }
  }
}

}  // namespace tool
}  // namespace vornelix
