#include "machine.h"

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

}  // namespace bench
}  // namespace vornelix
