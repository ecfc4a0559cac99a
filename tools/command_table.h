// The table of commands, their help, and the dispatch from the command
// line to a command.
#pragma once

#include "arguments.h"

namespace vornelix {
namespace tool {

// Runs what the arguments ask for, the help included; returns the exit
// code.
int Dispatch(const Arguments& args);

// The program's help: every command, the exit codes, the formats.
void PrintProgramHelp();

}  // namespace tool
}  // namespace vornelix
