// Windows threads are never cancelled where they stand, so there is
// nothing to hold off.
#include "platform/platform.h"

namespace vornelix {
namespace platform {

int HoldOffCancellation() { return 0; }

void RestoreCancellation(int) {}

}  // namespace platform
}  // namespace vornelix
