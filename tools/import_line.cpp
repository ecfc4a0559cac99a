/*
 * Recognises the version line of an export and splits an entry's line into its two names. The tab
 * is looked for in the raw line and the names are unescaped afterwards, so an escaped tab is not
 * taken for the separator. The length limit is applied last, to the unescaped bytes.
 */
#include "import_line.h"

#include "text_format.h"

namespace vornelix {
namespace tool {

bool IsAcceptedName(const std::string& name, const char* what,
                    std::string* why) {
  if (name.empty()) {
    *why = std::string("empty ") + what + " name";
    return false;
  }
  if (name.size() > kMaxNameBytes) {
    *why = std::string(what) + " name of " + std::to_string(name.size()) +
           " bytes, longer than " + std::to_string(kMaxNameBytes);
    return false;
  }
  return true;
}

namespace {

bool ReadLineName(const std::string& text, const char* what, std::string* name,
                  std::string* why) {
  std::string problem;
  if (!UnescapeName(text, name, &problem)) {
    *why = std::string(what) + " name: " + problem;
    return false;
  }
  return IsAcceptedName(*name, what, why);
}

}  // namespace

std::string ExportVersionLine() {
  return kExportVersionPrefix + std::to_string(kExportFormat);
}

bool IsVersionLine(std::string line, int* version) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const std::string prefix = kExportVersionPrefix;
  if (line.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string digits = line.substr(prefix.size());
  *version = 0;
  // Six digits at most keep std::stoi within 999999, which fits an int. "vornelix export 1" gives
  // 1; "vornelix export x" gives 0 but still counts as a version line.
  if (digits.empty() || digits.size() > 6 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return true;
  }
  *version = std::stoi(digits);
  return true;
}

bool ParseImportLine(std::string line, std::string* group, std::string* cookie,
                     std::string* why) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::size_t tab = line.find('\t');
  if (tab == std::string::npos) {
    *why = "no tab between group and cookie";
    return false;
  }
  if (line.find('\t', tab + 1) != std::string::npos) {
    *why = "more than one tab";
    return false;
  }
  // A refused group name ends the work, so *why tells of the group and the cookie is not looked
  // at.
  return ReadLineName(line.substr(0, tab), "group", group, why) &&
         ReadLineName(line.substr(tab + 1), "cookie", cookie, why);
}

}  // namespace tool
}  // namespace vornelix
