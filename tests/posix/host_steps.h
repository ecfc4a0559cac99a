// What the multi-process tests of the lock share: processes that say where
// they are through files, hosts whose every answer is checked, and the
// verdict on what they left in the data file.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "support/file_snapshot.h"
#include "support/temp_dir.h"
#include "vornelix.h"

namespace vornelix {
namespace testing {

// Files in one directory through which the processes of a test say where
// they are.
class Signals {
 public:
  explicit Signals(std::string dir) : dir_(std::move(dir)) {}
  void Raise(const std::string& name) const { WriteFileBytes(Path(name), {}); }
  bool Await(const std::string& name) const { return WaitForFile(Path(name)); }
  bool IsRaised(const std::string& name) const {
    return FileExists(Path(name));
  }

 private:
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
};

inline std::string Numbered(const std::string& stem, int i) {
  return stem + std::to_string(i);
}

// Runs the operations of a host through the exports and tells when an
// answer is not the one expected.
class Host {
 public:
  explicit Host(const char* who) : who_(who) {}
  void Add(const std::string& group, const std::string& cookie, int want) {
    Check("add", group, cookie,
          vornelixAddTrackingCookie(group.c_str(), cookie.c_str()), want);
  }
  void Remove(const std::string& group, const std::string& cookie) {
    Check("remove", group, cookie,
          vornelixRemoveTrackingCookie(group.c_str(), cookie.c_str()), TC_OK);
  }
  bool IsRight() const { return !wrong_; }
  int ExitCode() const { return wrong_ ? 1 : 0; }

 private:
  void Check(const char* what, const std::string& group,
             const std::string& cookie, int got, int want) {
    if (got == want) return;
    std::fprintf(stderr, "%s: %s %s/%s gave %d, expected %d (last error %u)\n",
                 who_, what, group.c_str(), cookie.c_str(), got, want,
                 platform::GetThreadLastError());
    wrong_ = true;
  }
  const char* who_;
  bool wrong_ = false;
};

// vornelixInitialize(dir) refused with ERROR_SHARING_VIOLATION, and the
// data file's bytes as they were.
inline bool IsRefusedAsShared(const std::string& dir) {
  const std::string file = dir + "/vornelix.dat";
  const std::vector<unsigned char> before = ReadFileBytes(file);
  const int result = vornelixInitialize(dir.c_str());
  const std::uint32_t error = platform::GetThreadLastError();
  if (result == TC_OK) vornelixFinalize();
  if (result != TC_E_WIN32 || error != win32::kErrorSharingViolation) {
    std::fprintf(stderr, "initialising gave %d, last error %u\n", result,
                 error);
    return false;
  }
  return ReadFileBytes(file) == before;
}

// What the hosts left: a sound file that lists exactly `expected`, each pair
// once. Prints what is wrong.
inline bool ListsExactly(const std::string& dir,
                         const reliability::EntrySet& expected) {
  const reliability::FileImage image = reliability::ReadFileImage(dir);
  if (!image.IsDataFile()) {
    std::fprintf(stderr, "no data file left\n");
    return false;
  }
  bool right = true;
  for (const Problem& problem : reliability::ProblemsOf(image.words)) {
    std::fprintf(stderr, "%s: %s\n", ProblemKindName(problem.kind),
                 problem.text.c_str());
    right = false;
  }
  std::vector<reliability::Entry> pairs;
  if (!reliability::ReadPairs(image.words, &pairs)) {
    std::fprintf(stderr, "the pairs cannot be read\n");
    return false;
  }
  const reliability::EntrySet listed = reliability::AsSet(pairs);
  for (const auto& entry : expected) {
    if (listed.count(entry) == 0) {
      std::fprintf(stderr, "lost: %s/%s\n", entry.first.c_str(),
                   entry.second.c_str());
      right = false;
    }
  }
  for (const auto& entry : listed) {
    if (expected.count(entry) == 0) {
      std::fprintf(stderr, "unexpected: %s/%s\n", entry.first.c_str(),
                   entry.second.c_str());
      right = false;
    }
  }
  if (pairs.size() != listed.size()) {
    std::fprintf(stderr, "%zu pairs for %zu entries: a pair stands twice\n",
                 pairs.size(), listed.size());
    right = false;
  }
  return right;
}

}  // namespace testing
}  // namespace vornelix
