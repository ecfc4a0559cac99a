// One case of the data-file fuzzer, shared by the libFuzzer target and the
// regression test that replays the inputs which once found a fault.
//
// An input is a data-file image followed by a few operation bytes and, as
// its last byte, their number (modulo 9). The image is written as
// "vornelix.dat" in a fresh directory; the library is initialised on it
// through the exported functions and runs the operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vornelix {
namespace testing {

// Runs the case. Returns an empty string when the library behaved as
// documented: initialisation gives TC_OK, or TC_E_WIN32 with last error
// 1392 (a damaged file) or 1006 (one too short to be a data file); each add
// gives TC_ADDED, TC_ALREADY_LISTED or TC_E_UNEXPECTED, each removal TC_OK
// or TC_E_UNEXPECTED. On an image that is a sound data file, or one the
// library formats afresh (empty, or one or more whole chunks without the
// magic word), nothing may fail, the answers must agree with the entries
// the image held, and the file must be sound afterwards. Otherwise returns
// what went wrong. Crashes, hangs and sanitizer reports are the caller's
// to catch.
std::string RunDataFileCase(const std::uint8_t* data, std::size_t size);

// An input made of an image and operation bytes, as RunDataFileCase splits
// it; for seed corpora. At most 8 operation bytes are used.
std::vector<std::uint8_t> MakeDataFileCase(
    const std::vector<std::uint8_t>& image,
    const std::vector<std::uint8_t>& ops);

}  // namespace testing
}  // namespace vornelix
