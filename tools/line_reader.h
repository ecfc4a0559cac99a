// Reading a stream line by line in bounded memory, for import: whatever the
// input holds, at most one buffer and one line of a fixed length are kept.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace vornelix {
namespace tool {

class LineReader {
 public:
  enum class Result {
    kLine,     // *line holds the next line, without its line feed
    kTooLong,  // the next line has more than the longest length; skipped
    kEnd,      // no more lines: the end of the input, or a read error
  };

  // Reads `in`, which the caller owns and keeps open while this reads it.
  LineReader(std::FILE* in, std::size_t maxLineBytes);

  // The next line. The last line need not end in a line feed; an input
  // that ends in one has no empty line after it. A line longer than the
  // longest length is read on to its end and dropped, never held whole.
  // After a read error the line that was being read is dropped and kEnd
  // returned; Failed() then says so.
  Result Next(std::string* line);

  bool Failed() const { return failed; }
  // The errno value of the read error, once Failed().
  int ReadError() const { return readError; }

 private:
  // Refills the buffer; false at the end of the input or on an error.
  bool Fill();

  std::FILE* in;
  std::size_t maxLineBytes;
  std::vector<char> buffer;
  std::size_t begin = 0;  // the unread bytes are buffer[begin, end)
  std::size_t end = 0;
  bool failed = false;
  int readError = 0;
};

}  // namespace tool
}  // namespace vornelix
