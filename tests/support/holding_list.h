// A file-backed list that takes and gives back its lock on demand, for the
// tests that hold the lock of a data file while another process or thread
// wants it.
#pragma once

#include "file_list/file_tc_list.h"

namespace vornelix {
namespace testing {

class HoldingList : public FileTCList {
 public:
  using FileTCList::FileTCList;
  void Take() { Lock(); }
  void Give() { Unlock(); }
};

}  // namespace testing
}  // namespace vornelix
