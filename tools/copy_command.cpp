// copy: a consistent copy of a live data file, as it stands at one moment
// under the lock, or (--compact) a fresh data file of the same entries.
//
// The source is read whole by one call of the inspection library, under
// the lock or as a checked copy, and let go before anything is written, so
// hosts wait only for the read. The copy is
// written in a staging folder of its own inside DEST (mode 0700, so no
// other user reaches the file while it is written) and put under the data
// file's name by a hard link only when whole, which fails if a data file
// is there already; a host that opens DEST meanwhile finds no file or the
// whole copy, never a part of one.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "commands.h"
#include "file_list/file_tc_list.h"
#include "output.h"
#include "read_access.h"
#include "system_failure.h"
#include "text_format.h"

namespace vornelix {
namespace tool {

namespace {

namespace fs = std::filesystem;

// The staging folder; removed with all it holds when the copy ends, placed
// or not.
class StagingFolder {
 public:
  StagingFolder() = default;
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  ~StagingFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }

  // Makes a new folder in `dest`, private to the user.
  bool Make(const fs::path& dest, std::error_code* error) {
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
      char name[40];
      std::snprintf(name, sizeof name, ".vornelix-copy-%08x%08x", random(),
                    random());
      fs::path path = dest / name;
      if (fs::create_directory(path, *error)) {
        path_ = path;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace,
                        *error);
        return !*error;
      }
      if (*error) return false;
    }
    *error = std::make_error_code(std::errc::file_exists);
    return false;
  }

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Writes `bytes` as the new file `path`; false, with errno's text in *why,
// when the system refuses (a full disk, say).
bool WriteFileBytes(const fs::path& path,
                    const std::vector<unsigned char>& bytes, std::string* why) {
  errno = 0;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
      std::fopen(path.string().c_str(), "wb"), &std::fclose);
  if (file == nullptr) {
    *why = ErrnoText(errno);
    return false;
  }
  std::error_code ignored;
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace, ignored);
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() ||
      std::fflush(file.get()) != 0) {
    *why = ErrnoText(errno);
    return false;
  }
  if (std::fclose(file.release()) != 0) {
    *why = ErrnoText(errno);
    return false;
  }
  return true;
}

// The source's bytes as they stood at one moment.
int ReadWholeFile(const std::string& dir, std::vector<unsigned char>* bytes) {
  InspectReader reader;
  const int opened = reader.Open("copy", dir, false);
  if (opened != kExitOk) return opened;
  return reader.Copy(bytes);
}

// Builds the compact file in `folder` from the entries, in their order.
bool BuildCompactFile(const fs::path& folder, const std::vector<Entry>& entries,
                      std::string* failure) {
  try {
    FileTCList list(folder.string().c_str());
    for (const Entry& entry : entries) {
      list.Add(entry.group.c_str(), entry.cookie.c_str());
    }
  } catch (const TCList::Exception& error) {
    *failure = FailureText(error);
    return false;
  }
  return true;
}

// Puts the staged file under the data file's name in DEST unless a file is
// there. A file system without hard links gets the staged file renamed,
// after one look that nothing is there.
bool Place(const fs::path& staged, const fs::path& final,
           std::string* failure) {
  std::error_code error;
  fs::create_hard_link(staged, final, error);
  if (!error) return true;
  if (error != std::errc::file_exists &&
      !fs::exists(fs::symlink_status(final))) {
    std::error_code renamed;
    fs::rename(staged, final, renamed);
    if (!renamed) return true;
  }
  *failure = error == std::errc::file_exists
                 ? "a file is there already (nothing was written over it)"
                 : error.message();
  return false;
}

}  // namespace

int RunCopy(const Arguments& args) {
  const std::string& source = args.operands[0];
  const std::string& dest = args.operands[1];
  const fs::path destFolder = dest.empty() ? fs::path(".") : fs::path(dest);
  const std::string finalPath = DataFilePath(dest);
  std::error_code error;
  if (!fs::is_directory(destFolder, error)) {
    PrintError("copy: " + dest + ": no such directory (the copy makes none)");
    return kExitFailed;
  }
  if (fs::exists(fs::symlink_status(finalPath, error))) {
    PrintError("copy: " + finalPath +
               ": a file is there already; nothing was written");
    return kExitFailed;
  }

  // The snapshot, under the lock.
  std::vector<unsigned char> bytes;
  std::vector<Entry> entries;
  const int read = args.compact ? ReadEntries("copy", source, &entries)
                                : ReadWholeFile(source, &bytes);
  if (read != kExitOk) return read;

  StagingFolder staging;
  if (!staging.Make(destFolder, &error)) {
    ReportFailure("copy", dest, "making a staging folder", error.message());
    return kExitFailed;
  }
  const fs::path staged = staging.path() / DataFile::kFileName;
  std::string failure;
  if (args.compact ? !BuildCompactFile(staging.path(), entries, &failure)
                   : !WriteFileBytes(staged, bytes, &failure)) {
    ReportFailure("copy", staged.string(), "writing the copy", failure);
    return kExitFailed;
  }
  const std::uintmax_t written = fs::file_size(staged, error);
  if (!Place(staged, finalPath, &failure)) {
    ReportFailure("copy", finalPath, "putting the copy in place", failure);
    return kExitFailed;
  }
  if (args.compact) {
    Print("copied " + CountOf(entries.size(), "entry", "entries") + " into " +
          WithoutControlBytes(finalPath) + ", a fresh file of " +
          std::to_string(written) + " bytes\n");
  } else {
    Print("copied " + WithoutControlBytes(finalPath) + ", " +
          std::to_string(bytes.size()) + " bytes\n");
  }
  return kExitOk;
}

}  // namespace tool
}  // namespace vornelix
