/*
 * Strips the data file's name off an operand by comparing text, and asks the file system only when
 * the name matched as a whole last component.
 */
#include "data_directory.h"

#include <filesystem>
#include <system_error>

#include "file_list/data_file.h"
#include "platform/platform.h"

namespace vornelix {
namespace tool {

std::string DataDirectory(const std::string& operand) {
  const std::string name = DataFile::kFileName;
  if (operand.size() < name.size() ||
      operand.compare(operand.size() - name.size(), name.size(), name) != 0) {
    return operand;
  }
  const std::string holder = operand.substr(0, operand.size() - name.size());
  // "xvornelix.dat" is another name; only a whole last component counts.
  if (!holder.empty() && !platform::EndsWithPathSeparator(holder.c_str())) {
    return operand;
  }
  std::error_code error;
  // A failed look, as at a missing path, counts as no directory.
  if (std::filesystem::is_directory(operand, error)) return operand;
  return holder;
}

}  // namespace tool
}  // namespace vornelix
