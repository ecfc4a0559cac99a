// The directory operand of a command, which may also name the data file
// itself.
#pragma once

#include <string>

namespace vornelix {
namespace tool {

// The directory that `operand` names: the operand itself, or, when its last
// component is the data file's name (vornelix.dat) and it is no directory,
// the directory that holds it (an empty string for the current one, as the
// library takes it). So `vornelix list /srv/x/vornelix.dat` works as
// `vornelix list /srv/x` does.
std::string DataDirectory(const std::string& operand);

}  // namespace tool
}  // namespace vornelix
