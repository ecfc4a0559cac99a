// The command line: a command, its operands and the options.
#pragma once

#include <string>
#include <vector>

namespace vornelix {
namespace tool {

struct Arguments {
  std::string command;  // empty when none was given
  std::vector<std::string> operands;
  bool json = false;
  bool help = false;
  bool repair = false;   // check --repair
  bool all = false;      // remove --all
  bool compact = false;  // copy --compact
  bool version = false;
};

// The first argument that is not an option is the command. The options
// --json, --repair, --all, --compact, --help (or -h) and --version (or -V)
// may stand anywhere;
// "--" makes every later argument an operand, so that a name may begin with
// "--". A lone "-" is an operand. False, with *error set, for an unknown
// option.
bool ParseArguments(int argc, char** argv, Arguments* out, std::string* error);

}  // namespace tool
}  // namespace vornelix
