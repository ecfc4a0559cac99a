// The test body shared by the tests whose child reads a data file through
// a read-only mount of its directory (the inspection library, the tool).
#pragma once

namespace vornelix {
namespace testing {

// Writes three entries into a fresh directory (two of one group, given in
// two cases), runs `child` (args: that directory, a report file), and
// expects it to end with 0 (its report shown otherwise) and the data file
// to be byte for byte as before. Skips the test when the child had no
// mount namespace of its own (kNoMountNamespaceExit).
void ExpectChildReadsOnAReadOnlyMount(const char* child);

}  // namespace testing
}  // namespace vornelix
