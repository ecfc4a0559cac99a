/*
 * Wraps the C calls of the inspection library: result codes become exit codes, failures are
 * printed, and what the library hands out is copied into the tool's own types. Look opens the
 * handle and keeps the command's name, the path and the file's description, which the later calls
 * use, so Look, or Open, which calls it, must come first. The cause of a failure is the library's
 * last error, read right after the call that failed. FileCopy::Read runs Open and Copy and keeps
 * the bytes as words.
 */
#include "inspect_reader.h"

#include <algorithm>
#include <cstring>

#include "output.h"
#include "platform/win32_errors.h"
#include "store/file_layout.h"
#include "system_failure.h"

namespace vornelix {
namespace tool {

namespace {

// ERROR_MORE_DATA: the file grew past the buffer of a copy.
constexpr unsigned long kErrorMoreData = 234;
// Copies asked again after the file grew, before the tool gives up.
constexpr int kCopyTries = 16;

// The context is the vector that ReadEntries hands to the walk.
int VORNELIX_INSPECT_CALL CollectEntry(void* context, const char* group,
                                       const char* cookie) {
  static_cast<std::vector<Entry>*>(context)->push_back({group, cookie});
  return 0;
}

// The words that a refusal of Open names, as the tool has said them since
// it read files itself.
std::string RefusalOf(const VornelixInspectFile& file, bool anyFile) {
  const std::string bytes = std::to_string(file.bytes);
  // An empty string lets Open go on. With anyFile a short or foreign file passes, but an empty or
  // too long one is refused either way.
  switch (file.state) {
    case VORNELIX_INSPECT_FILE_EMPTY:
      return "the data file is empty (0 bytes): it holds no entries";
    case VORNELIX_INSPECT_FILE_TOO_LONG:
      return "not a vornelix data file (" + bytes +
             " bytes, longer than a data file can be)";
    case VORNELIX_INSPECT_FILE_SHORT:
      if (anyFile) return std::string();
      return "not a vornelix data file (" + bytes +
             " bytes, shorter than one chunk of " +
             std::to_string(kFileChunkBytes) + ")";
    case VORNELIX_INSPECT_FILE_FOREIGN:
      if (anyFile) return std::string();
      return "not a vornelix data file (no magic word \"YELK\")";
    default:
      return std::string();
  }
}

// A missing directory on the way counts like a missing file.
bool IsMissing(unsigned long code) {
  return code == win32::kErrorFileNotFound || code == win32::kErrorPathNotFound;
}

// Counts the entries of one group, in any case of its ASCII letters.
struct GroupCount {
  std::string key;  // the group as stored: at most its first 255 bytes
  unsigned long count = 0;
};

// Folds A to Z only, whatever the locale, and leaves other bytes as they are.
char FoldedAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The loop stops at the end of the stored name, and the last test refuses a stored name that goes
// on after the key: "ab" matches "AB", but neither "a" nor "abc".
bool SameName(const std::string& key, const char* stored) {
  std::size_t i = 0;
  for (; i < key.size(); ++i) {
    if (stored[i] == '\0' || FoldedAscii(stored[i]) != FoldedAscii(key[i])) {
      return false;
    }
  }
  return stored[i] == '\0';
}

int VORNELIX_INSPECT_CALL CountOfGroup(void* context, const char* group,
                                       const char* /*cookie*/) {
  auto* counted = static_cast<GroupCount*>(context);
  if (SameName(counted->key, group)) ++counted->count;
  return 0;
}

}  // namespace

int ReportDamage(const std::string& command, const std::string& path) {
  PrintError(command + ": " + path +
             ": the data file is damaged; \"vornelix check\" shows where");
  return kExitFailed;
}

// A missing file is an answer here, not a failure: kExitOk comes back with *missing set and
// nothing printed. Open is what turns it into an error.
int InspectReader::Look(const std::string& commandName, const std::string& dir,
                        bool* missing) {
  command = commandName;
  path = DataFilePath(dir);
  *missing = false;
  if (vornelixInspectOpen(dir.c_str(), &handle) != VORNELIX_INSPECT_OK) {
    // The library takes no directory longer than a list may have; the
    // path made of it is too long for any list.
    ReportFailure(command, path, "opening the data file",
                  FailureText(win32::kErrorFilenameExcedRange, 0));
    return kExitFailed;
  }
  const int result = vornelixInspectDescribe(handle, &file);
  if (result == VORNELIX_INSPECT_OK) return kExitOk;
  unsigned long code = 0;
  int systemError = 0;
  // Read here and passed on to Failed, because IsMissing needs the code first.
  vornelixInspectLastError(&code, &systemError);
  if (result == VORNELIX_INSPECT_E_WIN32 && IsMissing(code)) {
    *missing = true;
    return kExitOk;
  }
  return Failed(result, code, systemError, "opening the data file");
}

int InspectReader::Open(const std::string& commandName, const std::string& dir,
                        bool anyFile) {
  bool missing = false;
  const int looked = Look(commandName, dir, &missing);
  if (looked != kExitOk) return looked;
  if (missing) {
    PrintError(command + ": " + path + ": no data file (nothing created)");
    return kExitFailed;
  }
  const std::string refusal = RefusalOf(file, anyFile);
  if (refusal.empty()) return kExitOk;
  PrintError(command + ": " + path + ": " + refusal);
  return kExitFailed;
}

// For callers that have not read the cause themselves; call it directly after the failed call,
// before another library call can change the last error.
int InspectReader::Failed(int result, const std::string& operation) const {
  unsigned long code = 0;
  int systemError = 0;
  vornelixInspectLastError(&code, &systemError);
  return Failed(result, code, systemError, operation);
}

int InspectReader::Failed(int result, unsigned long code, int systemError,
                          const std::string& operation) const {
  if (result != VORNELIX_INSPECT_E_WIN32) {
    PrintError(command + ": " + path + ": reading the data file failed");
    return kExitFailed;
  }
  // Look may have found the file and a later call not, if it was removed in between, so a missing
  // file is reported here as well.
  if (IsMissing(code)) {
    PrintError(command + ": " + path + ": no data file (nothing created)");
  } else if (code == win32::kErrorFileCorrupt) {
    ReportDamage(command, path);
  } else {
    ReportFailure(command, path, operation,
                  FailureText(static_cast<std::uint32_t>(code), systemError));
  }
  return kExitFailed;
}

int InspectReader::ReadEntries(std::vector<Entry>* entries) const {
  entries->clear();
  const int result = vornelixInspectWalk(handle, CollectEntry, entries);
  return result == VORNELIX_INSPECT_OK ? kExitOk : Failed(result);
}

int InspectReader::Count(unsigned long* count) const {
  const int result = vornelixInspectCount(handle, count);
  return result == VORNELIX_INSPECT_OK ? kExitOk : Failed(result);
}

int InspectReader::IsListed(const char* group, const char* cookie,
                            bool* listed) const {
  const int result = vornelixInspectIsListed(handle, group, cookie);
  // Negative results are failures, and *listed is then left as it was.
  if (result < 0) return Failed(result);
  *listed = result == VORNELIX_INSPECT_LISTED;
  return kExitOk;
}

int InspectReader::CountGroup(const char* group, unsigned long* count) const {
  GroupCount counted;
  // Cut to the length that a stored name can have. A 256-byte argument is compared by its first
  // 255 bytes; uncut it could not match, since SameName wants equal lengths.
  counted.key.assign(
      group, std::min<std::size_t>(std::strlen(group), kNameMaxStoredBytes));
  const int result = vornelixInspectWalk(handle, CountOfGroup, &counted);
  if (result != VORNELIX_INSPECT_OK) return Failed(result);
  *count = counted.count;
  return kExitOk;
}

namespace {

// Copies the library's findings into `out` and frees them.
void TakeFindings(VornelixInspectFindings* found, std::vector<Finding>* out) {
  const unsigned long count = vornelixInspectFindingCount(found);
  for (unsigned long i = 0; i < count; ++i) {
    out->push_back({vornelixInspectFindingKind(found, i),
                    vornelixInspectFindingText(found, i)});
  }
  // Freed last, since the loop reads the kinds and texts out of `found`.
  vornelixInspectFreeFindings(found);
}

}  // namespace

// kExitOk says that the check ran, whatever it found. The findings are added after those already
// in the vector.
int InspectReader::Check(std::vector<Finding>* findings) const {
  VornelixInspectFindings* found = nullptr;
  const int result = vornelixInspectCheck(handle, &found);
  if (result != VORNELIX_INSPECT_OK) return Failed(result);
  TakeFindings(found, findings);
  return kExitOk;
}

int InspectReader::Copy(std::vector<unsigned char>* bytes) const {
  // The file may grow between the look at its length and the copy; the
  // copy is then asked again with the length it had.
  unsigned long length = static_cast<unsigned long>(file.bytes);
  // If the file had 1000 bytes at the look and has 2000 now, the first call fails with
  // ERROR_MORE_DATA and leaves 2000 in `length`, and the next round offers a buffer of that size.
  for (int tries = 1;; ++tries) {
    bytes->assign(length, 0);
    const int result = vornelixInspectCopy(
        handle, bytes->empty() ? nullptr : bytes->data(), length, &length);
    if (result == VORNELIX_INSPECT_OK) {
      // The buffer may be longer than what was copied; FileCopy::Read takes the file's size from
      // this vector.
      bytes->resize(length);
      return kExitOk;
    }
    unsigned long code = 0;
    vornelixInspectLastError(&code, nullptr);
    // Another error ends the loop at once, and so does the sixteenth refusal, so a file that keeps
    // growing cannot hold the tool here for good.
    if (code != kErrorMoreData || tries == kCopyTries) return Failed(result);
  }
}

int InspectReader::Repair(std::vector<Finding>* report,
                          int* repairResult) const {
  VornelixInspectFindings* found = nullptr;
  *repairResult = vornelixInspectRepair(handle, &found);
  if (*repairResult < 0) {
    // Read the cause before anything else may change it.
    unsigned long code = 0;
    int systemError = 0;
    vornelixInspectLastError(&code, &systemError);
    std::string operation = "opening the data file for writing";
    // After a failure a single finding names the step that failed and becomes the operation in the
    // message; with another count the wording for opening stays.
    if (vornelixInspectFindingCount(found) == 1) {
      operation = vornelixInspectFindingText(found, 0);
    }
    // The step's text and the error codes are in local variables by now, so freeing the findings
    // loses neither.
    vornelixInspectFreeFindings(found);
    return Failed(*repairResult, code, systemError, operation);
  }
  TakeFindings(found, report);
  return kExitOk;
}

int FileCopy::Read(const std::string& command, const std::string& dir) {
  InspectReader reader;
  std::vector<unsigned char> bytes;
  int exitCode = reader.Open(command, dir, false);
  if (exitCode == kExitOk) exitCode = reader.Copy(&bytes);
  if (exitCode != kExitOk) return exitCode;
  fileBytes = bytes.size();
  // Rounds up to whole words and fills the rest with zeros: 4097 bytes make 1025 words, the last
  // with one byte of the file in it.
  words.assign((bytes.size() + 3) / 4, 0);
  if (!bytes.empty()) std::memcpy(words.data(), bytes.data(), bytes.size());
  // Bound last, once `words` has its final size, because a later assign could move the storage
  // passed here.
  image.Bind(words.data(), SizeWords());
  return kExitOk;
}

}  // namespace tool
}  // namespace vornelix
