// Vornelix through its four exported functions, exactly as a host calls
// them. The library keeps one list per process, so at most one Subject of
// this kind exists at a time in a process.
#include <stdexcept>
#include <string>

#include "subject.h"
#include "vornelix.h"

namespace vornelix {
namespace bench {

namespace {

[[noreturn]] void Fail(const char* call, int code) {
  throw std::runtime_error(std::string("vornelix: ") + call + " returned " +
                           std::to_string(static_cast<unsigned>(code)));
}

class VornelixSubject : public Subject {
 public:
  explicit VornelixSubject(const std::string& dir) {
    int code = vornelixInitialize(dir.c_str());
    if (code != TC_OK) Fail("vornelixInitialize", code);
  }
  ~VornelixSubject() override { vornelixFinalize(); }
  VornelixSubject(const VornelixSubject&) = delete;
  VornelixSubject& operator=(const VornelixSubject&) = delete;

  bool Add(const char* group, const char* cookie) override {
    int code = vornelixAddTrackingCookie(group, cookie);
    if (code == TC_ADDED) return true;
    if (code == TC_ALREADY_LISTED) return false;
    Fail("vornelixAddTrackingCookie", code);
  }
  void RemoveOne(const char* group, const char* cookie) override {
    Remove(group, cookie);
  }
  void RemoveGroup(const char* group) override { Remove(group, nullptr); }
  void RemoveAll() override { Remove(nullptr, nullptr); }

 private:
  static void Remove(const char* group, const char* cookie) {
    int code = vornelixRemoveTrackingCookie(group, cookie);
    if (code != TC_OK) Fail("vornelixRemoveTrackingCookie", code);
  }
};

class VornelixSystem : public System {
 public:
  const char* Name() const override { return "vornelix"; }
  std::unique_ptr<Subject> Open(const std::string& dir) const override {
    return std::make_unique<VornelixSubject>(dir);
  }
  std::vector<std::string> StateFiles() const override {
    return {"vornelix.dat"};
  }
};

}  // namespace

std::unique_ptr<System> MakeVornelixSystem() {
  return std::make_unique<VornelixSystem>();
}

}  // namespace bench
}  // namespace vornelix
