// vornelix: the command-line tool for the data file. See `vornelix --help`.
#include <exception>
#include <new>
#include <string>

#include "arguments.h"
#include "command_table.h"
#include "output.h"
#include "system_failure.h"

int main(int argc, char** argv) {
  using namespace vornelix::tool;
  int exitCode;
  Arguments args;
  try {
    std::string error;
    if (!ParseArguments(argc, argv, &args, &error)) {
      PrintError(error + " (see vornelix --help)");
      return kExitUsage;
    }
    exitCode = Dispatch(args);
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so its handler has to stand before the general one.
    PrintError("out of memory");
    return kExitFailed;
  } catch (const std::exception& error) {
    PrintError(OneLine(error.what()));
    return kExitFailed;
  }
  // Output may still sit in the stream's buffer, so a failed write can first show at this flush.
  // It then replaces the command's own exit code: results that did not arrive must not end in
  // kExitOk.
  int writeError;
  if (!FinishOutput(&writeError)) {
    std::string command = args.command.empty() ? "" : args.command + ": ";
    PrintError(command + "standard output: writing the results: " +
               ErrnoText(writeError));
    return kExitFailed;
  }
  return exitCode;
}
