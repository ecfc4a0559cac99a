// Images of data files for the tests: the words of a fresh file, and reading
// and writing a data file as words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vornelix {
namespace testing {

using Words = std::vector<std::uint32_t>;

// The 1312 words of a freshly formatted data file.
Words FreshFileWords();

Words ReadWords(const std::string& path);
void WriteWords(const std::string& path, const Words& words);

// The bytes of a name slot that starts at word `firstWord` of `words`, up to
// the first zero byte (at most 256).
std::string SlotText(const Words& words, std::uint32_t firstWord);

}  // namespace testing
}  // namespace vornelix
