// Writes the seed corpus of the data-file fuzzer into a directory: data
// files of several sizes and states, as the library itself writes them,
// each followed by a few operation bytes.
//
//   fuzz_seeds DIR
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "file_list/file_tc_list.h"
#include "store/file_layout.h"
#include "support/fuzz_body.h"
#include "support/temp_dir.h"

namespace {

using vornelix::DataFile;
using vornelix::FileTCList;
using vornelix::testing::MakeDataFileCase;
using vornelix::testing::ReadFileBytes;
using vornelix::testing::TempDir;
using vornelix::testing::WriteFileBytes;

using Bytes = std::vector<std::uint8_t>;

// The file that `fill` leaves in a fresh directory.
Bytes FileAfter(const std::function<void(FileTCList&)>& fill) {
  // The directory is declared outside the inner block so that it outlives the list. The block
  // destroys the list before the file is read, so the bytes returned are those left after the list
  // is finished with it.
  TempDir dir;
  {
    FileTCList list(dir.path().c_str());
    fill(list);
  }
  return ReadFileBytes(dir.File(DataFile::kFileName));
}

// Every group gets the same cookie names, so 4 groups of 6 cookies make 24 distinct pairs out of
// 10 names.
void AddMany(FileTCList& list, int groups, int cookies) {
  for (int g = 0; g < groups; ++g) {
    for (int c = 0; c < cookies; ++c) {
      list.Add(("group " + std::to_string(g)).c_str(),
               ("cookie " + std::to_string(c)).c_str());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
    return 2;
  }
  const std::string name256(256, 'n');
  // Each label becomes part of a file name, so labels must be unique or one seed would overwrite
  // another. The first six images are built by hand; the rest come from a real list through
  // FileAfter.
  const std::vector<std::pair<const char*, Bytes>> images = {
      {"empty", Bytes()},
      {"short", Bytes(100, 0x11)},
      {"foreign", Bytes(vornelix::kFileChunkBytes, 0xA5)},
      {"zeros", Bytes(vornelix::kFileChunkBytes, 0x00)},
      {"short-zeros", Bytes(4096, 0x00)},
      {"formatting-cut-short",
       [] {
         // A chunk of zeros except for the formatting marker at its start, in the byte order of
         // the machine, and one non-zero byte at offset 8.
         Bytes bytes(vornelix::kFileChunkBytes, 0x00);
         const std::uint32_t marker = vornelix::kFormattingMarker;
         std::memcpy(bytes.data(), &marker, sizeof marker);
         bytes[8] = 9;
         return bytes;
       }()},
      {"fresh", FileAfter([](FileTCList&) {})},
      {"first-entry",
       FileAfter([](FileTCList& l) { l.Add("group 0", "cookie 0"); })},
      {"many", FileAfter([](FileTCList& l) { AddMany(l, 4, 6); })},
      {"removed", FileAfter([](FileTCList& l) {
         // Of 15 pairs, removing a whole group leaves 10 and removing one cookie leaves 9, so both
         // kinds of removal shape the file.
         AddMany(l, 3, 5);
         l.Remove("group 1", nullptr);
         l.Remove("group 0", "cookie 2");
       })},
      {"cleared", FileAfter([](FileTCList& l) {
         // Unlike "fresh", this list is empty after holding six entries.
         AddMany(l, 2, 3);
         l.Remove(nullptr, nullptr);
       })},
      {"long-names", FileAfter([&](FileTCList& l) {
         // Covers both sides of the stored length limit: a 256-byte name, which a data file keeps
         // by its first 255 bytes, and one of exactly 255.
         l.Add(name256.c_str(), "cookie 1");
         l.Add("group 2", name256.substr(0, 255).c_str());
       })},
      {"grown", FileAfter([](FileTCList& l) { AddMany(l, 21, 2); })},
  };
  // Each image is written once per tail, the first tail being empty: 13 images and 3 tails make 39
  // seeds, named like many-0, many-1 and many-2.
  const std::vector<Bytes> opTails = {
      {}, {0x00, 0x05, 0x09}, {0x02, 0x1E, 0x03, 0x01}};
  int written = 0;
  for (const auto& image : images) {
    for (std::size_t t = 0; t < opTails.size(); ++t) {
      const std::string path =
          std::string(argv[1]) + "/" + image.first + "-" + std::to_string(t);
      WriteFileBytes(path, MakeDataFileCase(image.second, opTails[t]));
      ++written;
    }
  }
  std::printf("%d seeds\n", written);
  return 0;
}
