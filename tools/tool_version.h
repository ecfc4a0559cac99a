// The version that `vornelix --version` prints: the library's own, from the
// public header, so that the tool and the library it is built on never
// disagree.
#pragma once

#include "vornelix.h"

namespace vornelix {
namespace tool {

inline const char* ToolVersion() { return VORNELIX_VERSION_STRING; }

}  // namespace tool
}  // namespace vornelix
