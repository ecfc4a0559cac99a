// The commands of the tool. Each takes its checked arguments (the operand
// count is within the command's range, options are ones it accepts) and
// returns the exit code; none raises.
#pragma once

#include "arguments.h"

namespace vornelix {
namespace tool {

int RunList(const Arguments& args);
int RunExport(const Arguments& args);
int RunStat(const Arguments& args);
int RunCheck(const Arguments& args);
// check, or with --repair the repair of what a killed process left.
int RunCheckOrRepair(const Arguments& args);
int RunRepair(const Arguments& args);
int RunDump(const Arguments& args);
int RunImport(const Arguments& args);
int RunAdd(const Arguments& args);
int RunRemove(const Arguments& args);
int RunCopy(const Arguments& args);

}  // namespace tool
}  // namespace vornelix
