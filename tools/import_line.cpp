#include "import_line.h"

#include <cstdio>

#include "lists/list_limits.h"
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

bool IsLineName(const std::string& name, const char* what, std::string* why) {
  if (!IsAcceptedName(name, what, why)) return false;
  std::size_t at = FindControlByte(name);
  if (at == std::string::npos) return true;
  char byte[8];
  std::snprintf(byte, sizeof byte, "0x%02X",
                static_cast<unsigned char>(name[at]));
  *why = std::string(what) + " name with the control byte " + byte +
         " at byte " + std::to_string(at);
  return false;
}

}  // namespace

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
  *group = line.substr(0, tab);
  *cookie = line.substr(tab + 1);
  return IsLineName(*group, "group", why) && IsLineName(*cookie, "cookie", why);
}

}  // namespace tool
}  // namespace vornelix
