// Throughput against the number of processes: the mix of the contention
// workload (re-adds, one step in ten a churn) at one N, run by 1, 2, 4, ...
// processes at once on one list.
#pragma once

#include <memory>
#include <vector>

#include "options.h"
#include "results.h"
#include "scratch.h"
#include "subject.h"

namespace vornelix {
namespace bench {

// Measures every system at each of options.processCounts into results.
void RunScaling(const Options& options,
                const std::vector<std::unique_ptr<System>>& systems,
                ScratchRoot& scratch, Results& results);

}  // namespace bench
}  // namespace vornelix
