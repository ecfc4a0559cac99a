// The systems under measurement, behind one small interface so that every
// workload runs the same code on each of them.
//
// A System opens a Subject: one connection of this process to the list kept
// in a directory. Opening creates the list when the directory has none;
// destroying the Subject closes the connection and leaves the list in its
// files. Every failure is a std::runtime_error: a benchmark that measured a
// failing call would report nonsense, so it stops instead.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vornelix {
namespace bench {

class Subject {
 public:
  virtual ~Subject() = default;
  // Lists the entry; true when it was new, false when it was listed.
  virtual bool Add(const char* group, const char* cookie) = 0;
  virtual void RemoveOne(const char* group, const char* cookie) = 0;
  virtual void RemoveGroup(const char* group) = 0;
  virtual void RemoveAll() = 0;
};

class System {
 public:
  virtual ~System() = default;
  virtual const char* Name() const = 0;
  // One connection of this process. Vornelix allows one per process, so a
  // caller closes one before it opens the next.
  virtual std::unique_ptr<Subject> Open(const std::string& dir) const = 0;
  // The files in which a closed list keeps its state: copied into an empty
  // directory they give the same list there.
  virtual std::vector<std::string> StateFiles() const = 0;
};

// The library under test, through its public C API, with a data file.
std::unique_ptr<System> MakeVornelixSystem();
// One table, both names COLLATE NOCASE under a unique index, WAL, no sync.
std::unique_ptr<System> MakeSqliteSystem();
// Keys of ASCII-folded names, one write transaction per operation, no sync.
std::unique_ptr<System> MakeLmdbSystem();
// The same with MDB_WRITEMAP: pages written in place in a shared map.
std::unique_ptr<System> MakeLmdbWritemapSystem();
// Boost.Interprocess: a set of the same keys in a managed mapped file, under
// a process-shared mutex that lives in the file.
std::unique_ptr<System> MakeBoostSystem();

}  // namespace bench
}  // namespace vornelix
