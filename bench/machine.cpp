/*
 * Gathers facts about the host from /proc, uname and sysconf and turns them into short text for
 * the notes. A /proc file or uname call that fails gives a placeholder text instead of an error.
 */
#include "machine.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace vornelix {
namespace bench {

std::string LoadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  if (!(file >> one >> five >> fifteen)) return "unknown";
  return one + " " + five + " " + fifteen;
}

long OnlineCores() { return sysconf(_SC_NPROCESSORS_ONLN); }

std::string MachineText() {
  std::string model = "an unknown processor";
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("model name", 0) == 0) {
      const std::size_t colon = line.find(':');
      // The value starts two characters past the colon, behind one blank. The length test keeps
      // substr from throwing on a line that ends at the colon.
      if (colon != std::string::npos && colon + 2 <= line.size()) {
        model = line.substr(colon + 2);
      }
      break;
    }
  }
  utsname system{};
  const std::string kernel =
      uname(&system) == 0 ? std::string(system.sysname) + " " + system.release
                          : "an unknown kernel";
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageBytes = sysconf(_SC_PAGESIZE);
  // sysconf returns -1 on failure, which gives 0 here; 15.6 GiB prints as 16, since 0.5 is added
  // before the cut below.
  const double gib = pages > 0 && pageBytes > 0
                         ? static_cast<double>(pages) * pageBytes / (1 << 30)
                         : 0;
  return "machine: " + model + ", " + kernel + ", " +
         std::to_string(static_cast<long>(gib + 0.5)) + " GiB of memory";
}

}  // namespace bench
}  // namespace vornelix
