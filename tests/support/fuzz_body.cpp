/*
 * Turns a byte string into a data-file image and up to eight list operations, runs them through
 * the exported functions, and compares the outcome with a model. Judge first sorts the image by
 * what the library must do with it, and that verdict decides how strict the later checks are. For
 * an image that must work, a set of folded pairs follows each operation and predicts the answers
 * to adds and the final contents; for one that may be damaged, only the result codes count. An
 * empty string means no fault at each step, and the first fault ends the case.
 */
#include "support/fuzz_body.h"

#include <algorithm>
#include <set>

#include "file_list/file_tc_list.h"
#include "platform/platform.h"
#include "support/file_snapshot.h"
#include "support/list_ops.h"
#include "support/temp_dir.h"
#include "vornelix.h"

namespace vornelix {
namespace testing {

namespace {

using reliability::Entry;
using reliability::EntrySet;
using reliability::Op;
using reliability::OpKind;

constexpr std::size_t kMaxOps = 8;

// What the library must make of an image.
enum class Validity {
  kAny,      // may be refused or fail; only the codes are judged
  kAfresh,   // formatted on initialisation: it holds nothing
  kSound,    // a sound data file: it keeps its entries
  kForeign,  // another program's: refused (1006) and left as it was
};

// Drops up to three trailing bytes that do not fill a word. Copying bytewise into a word vector
// gives aligned words, which a cast of the byte image would not promise.
std::vector<std::uint32_t> AsWords(const std::vector<std::uint8_t>& image) {
  std::vector<std::uint32_t> words(image.size() / 4);
  std::copy(image.begin(),
            image.begin() + static_cast<std::ptrdiff_t>(words.size() * 4),
            reinterpret_cast<std::uint8_t*>(words.data()));
  return words;
}

// A file without the magic word is formatted only when a list may have
// left it so: empty, zeros up to the end of its first chunk, or a chunk or
// more that begins with the formatting marker ("YEL" and a zero byte).
Validity Judge(const std::vector<std::uint8_t>& image) {
  if (image.empty()) return Validity::kAfresh;
  const std::size_t head = std::min<std::size_t>(image.size(), kFileChunkBytes);
  // Tested before the length, so a short run of zeros counts as afresh while any other short image
  // is foreign. Bytes after the first chunk do not matter to this test.
  if (std::all_of(image.begin(),
                  image.begin() + static_cast<std::ptrdiff_t>(head),
                  [](std::uint8_t byte) { return byte == 0; })) {
    return Validity::kAfresh;
  }
  if (image.size() < kFileChunkBytes) return Validity::kForeign;
  const std::vector<std::uint32_t> words = AsWords(image);
  const std::uint32_t marker = 0x004C4559u;
  if (words[layout::kMagicIndex] == marker) return Validity::kAfresh;
  if (words[layout::kMagicIndex] != kMagicWord) return Validity::kForeign;
  if (image.size() % kFileChunkBytes != 0) return Validity::kAny;
  return reliability::ProblemsOf(words).empty() ? Validity::kSound
                                                : Validity::kAny;
}

// Whether a table holds one name twice (slots of 255 bytes may, in a sound
// file): then the first match wins, and an entry set cannot model it.
bool HasRepeatedNames(const std::vector<std::uint32_t>& words) {
  // Called only for a sound image, so block offsets and slot counts are used without bounds
  // checks. Names are folded first, so "Group 1" and "GROUP 1" count as a repeat; empty names are
  // skipped, since several slots may be empty.
  for (std::uint32_t root : {layout::kGroupRoot, layout::kCookieRoot}) {
    const std::uint32_t block = words[MemAlloc::RootCell(root)];
    std::set<std::string> seen;
    for (std::uint32_t slot = 0; slot < words[block]; ++slot) {
      const char* bytes = reinterpret_cast<const char*>(
          &words[block + layout::SlotOffset(slot)]);
      std::string name(bytes, std::find(bytes, bytes + kNameSlotBytes, '\0'));
      if (!name.empty() && !seen.insert(reliability::Folded(name)).second)
        return true;
    }
  }
  return false;
}

// Operation byte: its low two bits the form, the rest the names, which
// come in two case variants.
Op DecodeOp(std::uint8_t byte) {
  // Byte 45 is binary 101101: its low bits, 01, choose a removal, and names is 11. The low bit of
  // names picks "Group " and "cookie ", (11 >> 1) % 3 gives 2 and 11 >> 3 gives 1, so the pair
  // "Group 2", "cookie 1" is removed.
  const int names = byte >> 2;
  std::string group = names & 1 ? "Group " : "group ";
  group += std::to_string((names >> 1) % 3);
  std::string cookie = names & 1 ? "cookie " : "COOKIE ";
  cookie += std::to_string(names >> 3);
  switch (byte & 3) {
    case 0:
      return reliability::AddOp(group, cookie);
    case 1:
      return reliability::RemoveOp(group, cookie);
    case 2:
      // Byte 26 has form 2 and names 6, so it removes everything; a quarter of the form 2 bytes
      // do.
      return (names & 6) == 6 ? reliability::RemoveAllOp()
                              : reliability::RemoveGroupOp(group);
    default:
      // The swapped arguments put cookie-style names among the groups and group-style names among
      // the cookies.
      return reliability::AddOp(cookie, group);
  }
}

// A null cookie asks for a whole group, two nulls for everything. The last return answers a kind
// that matches no case.
int RunExported(const Op& op) {
  switch (op.kind) {
    case OpKind::kAdd:
      return vornelixAddTrackingCookie(op.group.c_str(), op.cookie.c_str());
    case OpKind::kRemoveOne:
      return vornelixRemoveTrackingCookie(op.group.c_str(), op.cookie.c_str());
    case OpKind::kRemoveGroup:
      return vornelixRemoveTrackingCookie(op.group.c_str(), nullptr);
    case OpKind::kRemoveAll:
      return vornelixRemoveTrackingCookie(nullptr, nullptr);
  }
  return TC_E_UNEXPECTED;
}

class Case {
 public:
  Case(const std::uint8_t* data, std::size_t size) {
    // The last byte modulo 9 gives the count, cut to the number of bytes before it. In a 5-byte
    // input ending in 12, 12 % 9 = 3, which leaves one image byte and three operation bytes. An
    // empty input gives an empty image and no operations.
    std::size_t ops = size == 0 ? 0 : data[size - 1] % (kMaxOps + 1);
    ops = std::min(ops, size == 0 ? 0 : size - 1);
    const std::size_t imageSize = size == 0 ? 0 : size - 1 - ops;
    image.assign(data, data + imageSize);
    for (std::size_t i = 0; i < ops; ++i)
      this->ops.push_back(DecodeOp(data[imageSize + i]));
    validity = Judge(image);
    // Only a sound image is read into the model. A fresh one rightly starts from the empty set,
    // and for the other verdicts the model is never compared.
    if (validity == Validity::kSound) {
      const std::vector<std::uint32_t> words = AsWords(image);
      modelled = !HasRepeatedNames(words);
      std::vector<Entry> pairs;
      reliability::ReadPairs(words, &pairs);
      model = reliability::AsSet(pairs);
    }
  }

  std::string Run() {
    TempDir dir;
    WriteFileBytes(dir.File(DataFile::kFileName), image);
    std::string fault = Initialise(dir.path());
    if (fault.empty() && validity == Validity::kForeign &&
        ReadFileBytes(dir.File(DataFile::kFileName)) != image) {
      fault = "a refused file was changed";
    }
    // Not being initialised is no fault by itself: a foreign image must be refused, and a doubtful
    // one may be.
    if (!initialised || !fault.empty()) return Finish(fault);
    for (const Op& op : ops) {
      fault = RunOne(dir.path(), op);
      // RunOne clears initialised when the restart after a failed operation is refused; no list is
      // left to run the rest on.
      if (!fault.empty() || !initialised) break;
    }
    // The library is shut down before JudgeFile opens its own session, so the file is judged as
    // the list finally left it.
    vornelixFinalize();
    if (fault.empty() &&
        (validity == Validity::kAfresh || validity == Validity::kSound)) {
      fault = JudgeFile(dir.path());
    }
    return fault;
  }

 private:
  std::string Finish(const std::string& fault) {
    if (initialised) vornelixFinalize();
    return fault;
  }

  std::string Initialise(const std::string& dir) {
    const int result = vornelixInitialize(dir.c_str());
    // Set before any verdict, so that Finish shuts the library down even when accepting the file
    // was the fault.
    initialised = result == TC_OK;
    if (validity == Validity::kForeign) {
      return result == TC_E_WIN32 &&
                     platform::GetThreadLastError() == win32::kErrorFileInvalid
                 ? std::string()
                 : "initialisation took another program's file (result " +
                       std::to_string(result) + ")";
    }
    if (initialised) return std::string();
    if (result != TC_E_WIN32) {
      return "initialisation returned " + std::to_string(result);
    }
    // Read before any other library call can replace the thread's last error.
    const std::uint32_t code = platform::GetThreadLastError();
    if (code != win32::kErrorFileCorrupt && code != win32::kErrorFileInvalid) {
      return "initialisation failed with last error " + std::to_string(code);
    }
    if (validity == Validity::kAfresh || validity == Validity::kSound) {
      return "initialisation refused a file it must take (last error " +
             std::to_string(code) + ")";
    }
    return std::string();
  }

  std::string RunOne(const std::string& dir, const Op& op) {
    const int result = RunExported(op);
    // The model moves even when the operation failed. A failure either ends the case or happens on
    // an image whose model is not compared, so the two cannot drift apart unnoticed.
    const bool expected =
        reliability::ApplyOp(op, &model, reliability::FoldedAsStored);
    if (result == TC_E_UNEXPECTED) {
      if (validity == Validity::kAfresh || validity == Validity::kSound)
        return std::string("a ") + OpKindName(op.kind) +
               " failed on a sound file";
      // The failure destroyed the list; a new one must start or refuse the
      // file with a documented code.
      return Initialise(dir);
    }
    if (op.kind != OpKind::kAdd) {
      return result == TC_OK ? std::string()
                             : "a removal returned " + std::to_string(result);
    }
    if (result != TC_ADDED && result != TC_ALREADY_LISTED) {
      return "an add returned " + std::to_string(result);
    }
    // With repeated names in the image the set cannot predict the answer, so only the result code
    // is judged then.
    if ((validity == Validity::kAfresh || validity == Validity::kSound) &&
        modelled && (result == TC_ADDED) != expected) {
      return "an add answered " +
             std::string(result == TC_ADDED ? "added" : "listed") +
             " against the entries the file held";
    }
    return std::string();
  }

  std::string JudgeFile(const std::string& dir) {
    const reliability::FileImage after = reliability::ReadFileImage(dir);
    if (!after.IsDataFile()) return "the file is no data file afterwards";
    // Returns in its first pass, since one problem is enough; a sound file skips the loop.
    for (const Problem& problem : reliability::ProblemsOf(after.words)) {
      return std::string("the file is not sound afterwards: ") +
             ProblemKindName(problem.kind) + ": " + problem.text;
    }
    std::vector<Entry> pairs;
    if (!reliability::ReadPairs(after.words, &pairs))
      return "the entries cannot be read";
    // A set hides a pair that stands twice, so the structural check above has to come first to
    // report it.
    if (modelled && reliability::AsSet(pairs) != model) {
      return "the entries afterwards are not those of the file and the "
             "operations";
    }
    return std::string();
  }

  std::vector<std::uint8_t> image;
  std::vector<Op> ops;
  Validity validity = Validity::kAny;
  bool modelled = true;  // the entry set predicts every answer
  EntrySet model;
  bool initialised = false;
};

}  // namespace

std::string RunDataFileCase(const std::uint8_t* data, std::size_t size) {
  // Building the case is inside the try as well, because reading the image may throw. An exception
  // out of Run skips its own shutdown, so the handler does it before the next case starts.
  try {
    return Case(data, size).Run();
  } catch (const std::exception& error) {
    vornelixFinalize();
    return std::string("an exception reached the caller: ") + error.what();
  }
}

std::vector<std::uint8_t> MakeDataFileCase(
    const std::vector<std::uint8_t>& image,
    const std::vector<std::uint8_t>& ops) {
  std::vector<std::uint8_t> input = image;
  // The cap keeps the count byte intact under modulo 9: eight operations read back as 8, whereas
  // nine would read back as none.
  const std::size_t count = std::min(ops.size(), kMaxOps);
  input.insert(input.end(), ops.begin(),
               ops.begin() + static_cast<std::ptrdiff_t>(count));
  input.push_back(static_cast<std::uint8_t>(count));
  return input;
}

}  // namespace testing
}  // namespace vornelix
