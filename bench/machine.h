// What the run's figures depend on beyond the code: how loaded the machine
// was. (Whether the run had a /dev/shm of its own, where the library keeps
// its lock and journal, is told by bench.sh, which made it.)
#pragma once

#include <string>

namespace vornelix {
namespace bench {

// The load averages over 1, 5 and 15 minutes, as the kernel shows them.
std::string LoadAverage();
long OnlineCores();
// The processor's model, the kernel's release and the memory, for the notes.
std::string MachineText();

}  // namespace bench
}  // namespace vornelix
