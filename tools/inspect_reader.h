// The tool's one way of reading a data file: the inspection library's C
// functions (vornelix_inspect.h). Each read below is one call of the
// library, which takes its own consistent view of the file (under the
// file's lock, or a checked copy) and has let the file go when it returns,
// so nothing that prints output ever keeps live hosts waiting.
//
// Each function prints why it failed (naming the command and the data
// file, as the other commands' messages do) and returns a non-zero exit
// code; kExitOk otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/file_image.h"
#include "vornelix_inspect.h"

namespace vornelix {
namespace tool {

struct Entry {
  std::string group;
  std::string cookie;
};

struct Finding {
  std::string kind;  // ProblemKindName's word ("leaked-words")
  std::string text;  // one line
};

// Reports that the data file at `path` is damaged; returns the exit code.
int ReportDamage(const std::string& command, const std::string& path);

// A directory opened for reading; closed at the end of scope.
class InspectReader {
 public:
  InspectReader() = default;
  InspectReader(const InspectReader&) = delete;
  InspectReader& operator=(const InspectReader&) = delete;
  ~InspectReader() { vornelixInspectClose(handle); }

  // Opens `dir` for `command` and looks at what it holds, refusing
  // nothing: *missing tells that there is no file (nothing is printed
  // then); any other failure is printed.
  int Look(const std::string& command, const std::string& dir, bool* missing);

  // Opens `dir` for `command` and looks at what it holds. A missing file,
  // an empty one, one too long, or (unless `anyFile`) one that is no data
  // file is refused with the tool's words for it.
  int Open(const std::string& command, const std::string& dir, bool anyFile);

  // The file as Open found it.
  const VornelixInspectFile& File() const { return file; }

  // Every entry in pair order, as stored.
  int ReadEntries(std::vector<Entry>* entries) const;
  // The number of entries (the file's own count).
  int Count(unsigned long* count) const;
  // Whether (group, cookie) is listed, as the list finds a pair.
  int IsListed(const char* group, const char* cookie, bool* listed) const;
  // The number of entries whose group is `group` in any case of its ASCII
  // letters, as the list finds a group (a name of 256 bytes by its first
  // 255).
  int CountGroup(const char* group, unsigned long* count) const;
  // The structural check's findings.
  int Check(std::vector<Finding>* findings) const;
  // The file's bytes, as they stood at one moment.
  int Copy(std::vector<unsigned char>* bytes) const;
  // The repair (vornelixInspectRepair): the report's lines in *report and
  // the library's result (VORNELIX_INSPECT_OK or _NOT_REPAIRED) in
  // *repairResult.
  int Repair(std::vector<Finding>* report, int* repairResult) const;

 private:
  // Reports the failure of a call that returned `result`, with the
  // library's cause and what the tool was doing; returns the exit code.
  int Failed(int result,
             const std::string& operation = "opening the data file") const;
  // The same with the cause read already.
  int Failed(int result, unsigned long code, int systemError,
             const std::string& operation) const;

  std::string command;
  std::string path;  // the data file's path, for messages
  VornelixInspect* handle = nullptr;
  VornelixInspectFile file{};
};

// A copy of the data file's bytes as words, with the format bound over it
// for the commands that show the tables (dump, stat). The copy is the
// tool's own: reading it reads no file.
class FileCopy {
 public:
  FileCopy() = default;
  FileCopy(const FileCopy&) = delete;
  FileCopy& operator=(const FileCopy&) = delete;

  // Copies the data file in `dir` for `command` through the library (one
  // moment of it; a file that is no data file is refused as Open refuses
  // it) and binds the format over the copy. Returns the exit code.
  int Read(const std::string& command, const std::string& dir);

  std::uint64_t FileBytes() const { return fileBytes; }
  std::uint32_t SizeWords() const {
    return static_cast<std::uint32_t>(fileBytes / 4);
  }
  const std::uint32_t* Words() const { return words.data(); }
  // Their readers raise DamageException on a structure that does not fit.
  const NameTable& Groups() const { return image.Groups(); }
  const NameTable& Cookies() const { return image.Cookies(); }
  const PairTable& Pairs() const { return image.Pairs(); }

 private:
  std::vector<std::uint32_t> words;
  std::uint64_t fileBytes = 0;
  FileImage image;
};

}  // namespace tool
}  // namespace vornelix
