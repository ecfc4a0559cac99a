// The one list of the process.
//
// The list is held in shared ownership: every exported call takes its own
// reference for the length of the call. A failure inside Add or Remove drops
// the process's reference at once (the library is uninitialised from then
// on), while a call already under way on that list keeps the object alive
// until it returns; the list is destroyed when the last reference goes. The
// host must not initialise or finalise while other calls are under way.
#pragma once

#include <memory>

#include "lists/tc_list.h"

namespace vornelix {

class ProcessList {
 public:
  // The current list, or null when the library is not initialised.
  static std::shared_ptr<TCList> Current();
  // Makes `list` the process's list.
  static void Install(std::shared_ptr<TCList> list);
  // Drops the process's reference; false when there was none.
  static bool Release();
  // Drops the process's reference when it still names `failed`, so that a
  // list installed since then stays.
  static void ReleaseFailed(const std::shared_ptr<TCList>& failed);
};

}  // namespace vornelix
