/*
 * Sorts argv in one pass from left to right into flags, a command and operands, checking only that
 * each option is known, not whether the command exists or takes it.
 */
#include "arguments.h"

namespace vornelix {
namespace tool {

namespace {

bool IsOption(const std::string& argument) {
  return argument.size() > 1 && argument[0] == '-';
}

}  // namespace

bool ParseArguments(int argc, char** argv, Arguments* out, std::string* error) {
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    // Once "--" has been seen this test is off, so in `add -- DIR -g c` the "-g" is kept as an
    // operand.
    if (!optionsEnded && IsOption(argument)) {
      if (argument == "--") {
        optionsEnded = true;
      } else if (argument == "--json") {
        out->json = true;
      } else if (argument == "--repair") {
        out->repair = true;
      } else if (argument == "--all") {
        out->all = true;
      } else if (argument == "--compact") {
        out->compact = true;
      } else if (argument == "--help" || argument == "-h") {
        out->help = true;
      } else if (argument == "--version" || argument == "-V") {
        out->version = true;
      } else {
        *error = "unknown option " + argument;
        // Flags and operands gathered before the unknown option stay in *out.
        return false;
      }
    } else if (out->command.empty()) {
      out->command = argument;
    } else {
      out->operands.push_back(argument);
    }
  }
  return true;
}

}  // namespace tool
}  // namespace vornelix
