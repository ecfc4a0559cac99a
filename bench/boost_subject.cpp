// Boost.Interprocess as a cookie list: a managed mapped file that every
// process maps whole, holding a red-black tree set of keys (the ASCII-folded
// group, a zero byte and the folded cookie, as LMDB's keys are) and the
// process-shared mutex that every operation holds, found by name in the
// file. A group is the key range that starts with its prefix. Nothing is
// synced; the file has a fixed size with holes, as LMDB's map does, since a
// managed file grows only while no process has it open.
#include <boost/interprocess/allocators/allocator.hpp>
#include <boost/interprocess/containers/set.hpp>
#include <boost/interprocess/containers/string.hpp>
#include <boost/interprocess/managed_mapped_file.hpp>
#include <boost/interprocess/sync/interprocess_mutex.hpp>
#include <boost/interprocess/sync/scoped_lock.hpp>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

#include "subject.h"

namespace vornelix {
namespace bench {

namespace {

namespace bip = boost::interprocess;

constexpr const char kFileName[] = "cookies.bip";
// Room for far more than 100,000 entries and their churn; the pages beyond
// what the tree uses stay holes.
constexpr std::size_t kFileBytes = std::size_t{1} << 30;

using Segment = bip::managed_mapped_file;
using CharAllocator = bip::allocator<char, Segment::segment_manager>;
using Key = bip::basic_string<char, std::char_traits<char>, CharAllocator>;

// Orders keys as bytes; transparent, so that a look-up takes the caller's
// folded bytes without building a key in the file.
struct KeyLess {
  using is_transparent = void;
  static std::string_view View(const Key& key) {
    return std::string_view(key.data(), key.size());
  }
  static std::string_view View(std::string_view key) { return key; }
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const {
    return View(a) < View(b);
  }
};

using KeyAllocator = bip::allocator<Key, Segment::segment_manager>;
using KeySet = bip::set<Key, KeyLess, KeyAllocator>;
using Guard = bip::scoped_lock<bip::interprocess_mutex>;

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error("boost.interprocess: " + what);
}

class BoostSubject : public Subject {
 public:
  explicit BoostSubject(const std::string& dir) try
      : segment(bip::open_or_create, (dir + "/" + kFileName).c_str(),
                kFileBytes) {
    // find_or_construct runs under the segment's own lock, so processes that
    // open one file at once find one set and one mutex.
    mutex = segment.find_or_construct<bip::interprocess_mutex>("lock")();
    keys = segment.find_or_construct<KeySet>("keys")(
        KeyLess(), segment.get_segment_manager());
  } catch (const std::exception& error) {
    Fail(std::string("open ") + dir + ": " + error.what());
  }

  bool Add(const char* group, const char* cookie) override {
    const std::string_view key = Folded(group, cookie);
    Guard guard(*mutex);
    auto at = keys->lower_bound(key);
    if (at != keys->end() && KeyLess::View(*at) == key) return false;
    try {
      keys->insert(at, Key(key.data(), key.size(), keys->get_allocator()));
    } catch (const bip::bad_alloc&) {
      Fail("the file is full");
    }
    return true;
  }

  void RemoveOne(const char* group, const char* cookie) override {
    const std::string_view key = Folded(group, cookie);
    Guard guard(*mutex);
    auto at = keys->find(key);
    if (at != keys->end()) keys->erase(at);
  }

  void RemoveGroup(const char* group) override {
    const std::string_view prefix = Folded(group, "");
    Guard guard(*mutex);
    auto at = keys->lower_bound(prefix);
    while (at != keys->end() &&
           KeyLess::View(*at).substr(0, prefix.size()) == prefix) {
      at = keys->erase(at);
    }
  }

  void RemoveAll() override {
    Guard guard(*mutex);
    keys->clear();
  }

 private:
  // group, a zero byte and cookie, ASCII-folded; valid until the next call.
  std::string_view Folded(const char* group, const char* cookie) {
    folded.clear();
    AppendFolded(group);
    folded.push_back('\0');
    AppendFolded(cookie);
    return folded;
  }

  void AppendFolded(const char* name) {
    for (; *name; ++name) {
      const char c = *name;
      folded.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a')
                                              : c);
    }
  }

  Segment segment;
  bip::interprocess_mutex* mutex = nullptr;
  KeySet* keys = nullptr;
  std::string folded;
};

class BoostSystem : public System {
 public:
  const char* Name() const override { return "boost"; }
  std::unique_ptr<Subject> Open(const std::string& dir) const override {
    return std::make_unique<BoostSubject>(dir);
  }
  std::vector<std::string> StateFiles() const override { return {kFileName}; }
};

}  // namespace

std::unique_ptr<System> MakeBoostSystem() {
  return std::make_unique<BoostSystem>();
}

}  // namespace bench
}  // namespace vornelix
