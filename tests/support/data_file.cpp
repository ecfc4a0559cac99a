/*
 * Converts between data files and vectors of 32-bit words by copying the bytes unchanged, so the
 * word values follow the byte order of the machine.
 */
#include "support/data_file.h"

#include <cstring>

#include "support/temp_dir.h"

namespace vornelix {
namespace testing {

Words FreshFileWords() {
  Words words(1312, 0);
  words[0] = 0x4B4C4559u;  // "YELK"
  words[2] = 1295;
  words[3] = 9;
  words[4] = 1291;
  words[5] = 1293;
  words[9] = 20;
  words[1295] = 0;
  words[1296] = 17;
  return words;
}

Words ReadWords(const std::string& path) {
  std::vector<unsigned char> bytes = ReadFileBytes(path);
  // The division drops a trailing partial word: a 10-byte file gives 2 words.
  Words words(bytes.size() / 4);
  std::memcpy(words.data(), bytes.data(), words.size() * 4);
  return words;
}

void WriteWords(const std::string& path, const Words& words) {
  std::vector<unsigned char> bytes(words.size() * 4);
  std::memcpy(bytes.data(), words.data(), bytes.size());
  WriteFileBytes(path, bytes);
}

std::string SlotText(const Words& words, std::uint32_t firstWord) {
  const char* bytes = reinterpret_cast<const char*>(words.data() + firstWord);
  // Only the 256-byte cap ends the scan when no zero byte comes earlier, so 64 words from
  // firstWord must then lie inside the vector.
  std::size_t length = 0;
  while (length < 256 && bytes[length] != '\0') ++length;
  return std::string(bytes, length);
}

}  // namespace testing
}  // namespace vornelix
