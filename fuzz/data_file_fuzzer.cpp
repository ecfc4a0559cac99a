// libFuzzer target: an arbitrary image as the data file, the library
// initialised on it and a few operations run. The library must neither
// crash nor hang nor trip a sanitizer, and must answer with the documented
// codes (see RunDataFileCase); any other answer aborts, so that libFuzzer
// keeps the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string fault = vornelix::testing::RunDataFileCase(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "data file fuzzer: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
