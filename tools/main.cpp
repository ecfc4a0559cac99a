// vornelix: the command-line tool for the data file. See `vornelix --help`.
#include <exception>
#include <new>
#include <string>

#include "arguments.h"
#include "command_table.h"
#include "output.h"

int main(int argc, char** argv) {
  using namespace vornelix::tool;
  int exitCode;
  try {
    Arguments args;
    std::string error;
    if (!ParseArguments(argc, argv, &args, &error)) {
      PrintError(error + " (see vornelix --help)");
      return kExitUsage;
    }
    exitCode = Dispatch(args);
  } catch (const std::bad_alloc&) {
    PrintError("out of memory");
    return kExitFailed;
  } catch (const std::exception& error) {
    PrintError(OneLine(error.what()));
    return kExitFailed;
  }
  if (!FinishOutput()) {
    PrintError("the results could not be written to standard output");
    return kExitFailed;
  }
  return exitCode;
}
