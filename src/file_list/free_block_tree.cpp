#include "file_list/free_block_tree.h"

#include <algorithm>

#include "base/work_count.h"
#include "store/file_layout.h"

namespace vornelix {

namespace {

// The most units (an even number, as every request is) that a free block of
// `size` words can give: all of them, or all but a free block's header.
// A block of an odd size can never give all: an even request that left one
// word would leave no room for the header of what remains. So an even
// request of n units fits the block exactly when n <= Serves(size).
std::uint32_t Serves(std::uint32_t size) {
  if (size % 2 == 0) return size;
  return size < 1 + layout::kFreeHeaderWords
             ? 0
             : size - 1 - layout::kFreeHeaderWords;
}

// Reports the nodes that a call looked at when it ends.
class Visits {
 public:
  explicit Visits(std::uint64_t& count) : count(count) { count = 0; }
  ~Visits() { workcount::FreeIndexNodes(count); }
  Visits(const Visits&) = delete;
  Visits& operator=(const Visits&) = delete;

 private:
  std::uint64_t& count;
};

}  // namespace

void FreeBlockTree::Clear() {
  nodes_.clear();
  root_ = kNil;
  released_ = kNil;
  count_ = 0;
}

void FreeBlockTree::Append(Block block) {
  nodes_.push_back(Node{block.index, block.size, kNil, kNil, 0, 1});
  ++count_;
}

void FreeBlockTree::Seal() {
  root_ = Build(0, static_cast<std::uint32_t>(nodes_.size()));
}

// The appended nodes [first, end), in ascending order, as a tree of the
// least height: the middle one is the root.
std::uint32_t FreeBlockTree::Build(std::uint32_t first, std::uint32_t end) {
  if (first == end) return kNil;
  const std::uint32_t middle = first + (end - first) / 2;
  nodes_[middle].left = Build(first, middle);
  nodes_[middle].right = Build(middle + 1, end);
  Update(middle);
  return middle;
}

bool FreeBlockTree::LowestFit(std::uint64_t units, Block* found) const {
  Visits visits(visited_);
  // An odd request is asked as the even one above it; the heap never asks
  // one, and checks every answer.
  const std::uint64_t even = units + (units & 1u);
  const auto serves = [&](std::uint32_t node) {
    return node != kNil && nodes_[node].serves >= even;
  };
  if (!serves(root_)) return false;
  // Every node reached has a fitting block in its subtree: the lowest is
  // on the left when the left subtree has one, else the node itself, else
  // on the right.
  std::uint32_t node = root_;
  for (;;) {
    ++visited_;
    const Node& at = nodes_[node];
    if (serves(at.left)) {
      node = at.left;
    } else if (Serves(at.size) >= even) {
      *found = BlockOf(node);
      return true;
    } else {
      node = at.right;
    }
  }
}

bool FreeBlockTree::Below(std::uint32_t index, Block* found) const {
  Visits visits(visited_);
  bool any = false;
  for (std::uint32_t node = root_; node != kNil;) {
    ++visited_;
    if (nodes_[node].index < index) {
      *found = BlockOf(node);
      any = true;
      node = nodes_[node].right;
    } else {
      node = nodes_[node].left;
    }
  }
  return any;
}

bool FreeBlockTree::AtOrAbove(std::uint32_t index, Block* found) const {
  Visits visits(visited_);
  bool any = false;
  for (std::uint32_t node = root_; node != kNil;) {
    ++visited_;
    if (nodes_[node].index >= index) {
      *found = BlockOf(node);
      any = true;
      node = nodes_[node].left;
    } else {
      node = nodes_[node].right;
    }
  }
  return any;
}

bool FreeBlockTree::Last(Block* found) const {
  Visits visits(visited_);
  if (root_ == kNil) return false;
  std::uint32_t node = root_;
  for (; nodes_[node].right != kNil; node = nodes_[node].right) ++visited_;
  ++visited_;
  *found = BlockOf(node);
  return true;
}

void FreeBlockTree::Insert(Block block) {
  Visits visits(visited_);
  const std::uint32_t fresh = Acquire(block);
  root_ = InsertAt(root_, fresh);
  ++count_;
}

void FreeBlockTree::Erase(std::uint32_t index) {
  Visits visits(visited_);
  root_ = EraseAt(root_, index);
}

void FreeBlockTree::Resize(Block block) {
  Visits visits(visited_);
  ResizeAt(root_, block);
}

std::uint32_t FreeBlockTree::Acquire(Block block) {
  const Node fresh{block.index, block.size, kNil, kNil, 0, 1};
  std::uint32_t node = released_;
  if (node != kNil) {
    released_ = nodes_[node].left;
    nodes_[node] = fresh;
  } else {
    node = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back(fresh);
  }
  Update(node);
  return node;
}

void FreeBlockTree::Release(std::uint32_t node) {
  nodes_[node].left = released_;
  released_ = node;
  --count_;
}

void FreeBlockTree::Update(std::uint32_t node) {
  Node& at = nodes_[node];
  std::uint32_t serves = Serves(at.size);
  int height = 0;
  for (const std::uint32_t child : {at.left, at.right}) {
    if (child == kNil) continue;
    serves = std::max(serves, nodes_[child].serves);
    height = std::max<int>(height, nodes_[child].height);
  }
  at.serves = serves;
  at.height = static_cast<std::uint8_t>(height + 1);
}

std::uint32_t FreeBlockTree::RotateLeft(std::uint32_t node) {
  const std::uint32_t up = nodes_[node].right;
  nodes_[node].right = nodes_[up].left;
  nodes_[up].left = node;
  Update(node);
  Update(up);
  return up;
}

std::uint32_t FreeBlockTree::RotateRight(std::uint32_t node) {
  const std::uint32_t up = nodes_[node].left;
  nodes_[node].left = nodes_[up].right;
  nodes_[up].right = node;
  Update(node);
  Update(up);
  return up;
}

// Restores the balance of `node`, whose subtrees differ in height by at
// most two and are balanced themselves; returns the subtree's new root.
std::uint32_t FreeBlockTree::Balance(std::uint32_t node) {
  Update(node);
  const std::uint32_t left = nodes_[node].left;
  const std::uint32_t right = nodes_[node].right;
  const int lean = Height(left) - Height(right);
  if (lean > 1) {
    if (Height(nodes_[left].left) < Height(nodes_[left].right)) {
      nodes_[node].left = RotateLeft(left);
    }
    return RotateRight(node);
  }
  if (lean < -1) {
    if (Height(nodes_[right].right) < Height(nodes_[right].left)) {
      nodes_[node].right = RotateRight(right);
    }
    return RotateLeft(node);
  }
  return node;
}

std::uint32_t FreeBlockTree::InsertAt(std::uint32_t node, std::uint32_t fresh) {
  if (node == kNil) return fresh;
  ++visited_;
  if (nodes_[fresh].index < nodes_[node].index) {
    const std::uint32_t left = InsertAt(nodes_[node].left, fresh);
    nodes_[node].left = left;
  } else {
    const std::uint32_t right = InsertAt(nodes_[node].right, fresh);
    nodes_[node].right = right;
  }
  return Balance(node);
}

std::uint32_t FreeBlockTree::EraseAt(std::uint32_t node, std::uint32_t index) {
  if (node == kNil) return kNil;
  ++visited_;
  if (index < nodes_[node].index) {
    const std::uint32_t left = EraseAt(nodes_[node].left, index);
    nodes_[node].left = left;
    return Balance(node);
  }
  if (index > nodes_[node].index) {
    const std::uint32_t right = EraseAt(nodes_[node].right, index);
    nodes_[node].right = right;
    return Balance(node);
  }
  const std::uint32_t left = nodes_[node].left;
  const std::uint32_t right = nodes_[node].right;
  Release(node);
  if (left == kNil) return right;
  if (right == kNil) return left;
  // The lowest block of the right subtree takes the node's place.
  std::uint32_t lowest = kNil;
  const std::uint32_t rest = DetachLowest(right, &lowest);
  nodes_[lowest].left = left;
  nodes_[lowest].right = rest;
  return Balance(lowest);
}

std::uint32_t FreeBlockTree::DetachLowest(std::uint32_t node,
                                          std::uint32_t* lowest) {
  ++visited_;
  if (nodes_[node].left == kNil) {
    *lowest = node;
    return nodes_[node].right;
  }
  const std::uint32_t left = DetachLowest(nodes_[node].left, lowest);
  nodes_[node].left = left;
  return Balance(node);
}

bool FreeBlockTree::ResizeAt(std::uint32_t node, Block block) {
  if (node == kNil) return false;
  ++visited_;
  Node& at = nodes_[node];
  bool found = true;
  if (block.index < at.index) {
    found = ResizeAt(at.left, block);
  } else if (block.index > at.index) {
    found = ResizeAt(at.right, block);
  } else {
    at.size = block.size;
  }
  if (found) Update(node);
  return found;
}

}  // namespace vornelix
