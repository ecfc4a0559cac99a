// What the opaque types of vornelix_inspect.h are inside the library.
#pragma once

#include <string>
#include <vector>

// A handle names its directory and nothing else: every read opens the file
// anew, so a handle holds no file, mapping or lock.
struct VornelixInspect {
  std::string directory;
};

// The findings of a check, or the lines of a repair's report: a kind and a
// text each, owned until vornelixInspectFreeFindings.
struct VornelixInspectFindings {
  std::vector<std::string> kinds;
  std::vector<std::string> texts;

  void Add(std::string kind, std::string text) {
    kinds.push_back(std::move(kind));
    texts.push_back(std::move(text));
  }
};
