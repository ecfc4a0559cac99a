// List operations as data, for the tests that run them in child processes
// and judge the outcome against a model of the entry set.
#pragma once

#include <string>
#include <vector>

#include "lists/tc_list.h"
#include "support/file_snapshot.h"

namespace vornelix {
namespace testing {
namespace reliability {

enum class OpKind { kAdd, kRemoveOne, kRemoveGroup, kRemoveAll };

struct Op {
  OpKind kind;
  std::string group;
  std::string cookie;
};

inline Op AddOp(std::string group, std::string cookie) {
  return Op{OpKind::kAdd, std::move(group), std::move(cookie)};
}
inline Op RemoveOp(std::string group, std::string cookie) {
  return Op{OpKind::kRemoveOne, std::move(group), std::move(cookie)};
}
inline Op RemoveGroupOp(std::string group) {
  return Op{OpKind::kRemoveGroup, std::move(group), std::string()};
}
inline Op RemoveAllOp() { return Op{OpKind::kRemoveAll, {}, {}}; }

// Runs the operation; the result of Add, true for every removal.
inline bool RunOp(TCList& list, const Op& op) {
  switch (op.kind) {
    case OpKind::kAdd:
      return list.Add(op.group.c_str(), op.cookie.c_str());
    case OpKind::kRemoveOne:
      list.Remove(op.group.c_str(), op.cookie.c_str());
      return true;
    case OpKind::kRemoveGroup:
      list.Remove(op.group.c_str(), nullptr);
      return true;
    case OpKind::kRemoveAll:
      list.Remove(nullptr, nullptr);
      return true;
  }
  return true;
}

// The entry set after the operation, with names folded by `fold` (Folded
// for a list that keeps names whole, FoldedAsStored for the file-backed
// list). Returns what Add should answer: whether the entry was new.
template <typename Fold>
bool ApplyOp(const Op& op, EntrySet* model, Fold fold) {
  const Entry entry{fold(op.group), fold(op.cookie)};
  switch (op.kind) {
    case OpKind::kAdd:
      return model->insert(entry).second;
    case OpKind::kRemoveOne:
      model->erase(entry);
      return true;
    case OpKind::kRemoveGroup:
      for (auto it = model->begin(); it != model->end();) {
        it = it->first == entry.first ? model->erase(it) : std::next(it);
      }
      return true;
    case OpKind::kRemoveAll:
      model->clear();
      return true;
  }
  return true;
}

inline bool ApplyToFileModel(const Op& op, EntrySet* model) {
  return ApplyOp(op, model, FoldedAsStored);
}

inline const char* OpKindName(OpKind kind) {
  switch (kind) {
    case OpKind::kAdd:
      return "add";
    case OpKind::kRemoveOne:
      return "remove one";
    case OpKind::kRemoveGroup:
      return "remove group";
    case OpKind::kRemoveAll:
      return "remove all";
  }
  return "?";
}

}  // namespace reliability
}  // namespace testing
}  // namespace vornelix
