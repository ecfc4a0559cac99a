// A process that starts while a list exists: how long its open and its first
// read take, how much anonymous memory it gains, and how long it keeps
// another process that writes from getting on.
//
// Every attach runs in a fresh process: the benchmark's own executable,
// started again with --attach-child, so that nothing of the parent (its
// heap, its mappings, its library state) is in the figures.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "options.h"
#include "results.h"
#include "scratch.h"
#include "subject.h"

namespace vornelix {
namespace bench {

// The body of a process started with --attach-child: opens the list of
// `system` in `dir`, adds the listed entry (group, cookie) as its first
// read, and prints one line of figures on standard output. Returns the
// process's exit status.
int AttachChildMain(const System& system, const std::string& dir,
                    const char* group, const char* cookie);

// Measures attach and the writer beside it (as the options ask) for the
// library and the anchors of options.attachSystems, into results.
void RunAttachParts(const Options& options,
                    const std::vector<std::unique_ptr<System>>& systems,
                    ScratchRoot& scratch, Results& results);

}  // namespace bench
}  // namespace vornelix
