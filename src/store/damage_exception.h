// Raised by the store when a structure read from the data file does not fit
// the heap (an index, count or size outside it, a free list that does not
// ascend). The data file is outside input: the store checks every value it
// reads before it uses it, and raises this instead of reading or writing
// outside the view. Nothing has been written when it is raised.
#pragma once

#include <exception>

namespace vornelix {

class DamageException : public std::exception {
 public:
  const char* what() const noexcept override {
    return "the data file is damaged";
  }
};

}  // namespace vornelix
