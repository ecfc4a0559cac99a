// The version that `vornelix --version` prints. The build passes the
// project's version in; this is the one place that reads it.
#pragma once

namespace vornelix {
namespace tool {

inline const char* ToolVersion() { return VORNELIX_TOOL_VERSION; }

}  // namespace tool
}  // namespace vornelix
