#include "base/work_count.h"

namespace vornelix {
namespace workcount {

std::atomic<WorkCount*> watched{nullptr};

}  // namespace workcount
}  // namespace vornelix
