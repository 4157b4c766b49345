// The rules of the removal that need no window: the module list's lines,
// the folders that may be removed, the batch file's text.
#include <cctype>

#include "platform/Unicode.h"
#include "services/ProductRecord.h"
#include "services/TextRules.h"
#include "uninstall/Uninstall.h"

namespace corvalt {
namespace {

// MAX_PATH: the command interpreter's "del" takes no longer path.
constexpr size_t kMaxPath = 260;

// The steps of a path, split at both kinds of separator Windows takes.
std::vector<std::string> Steps(const std::string& path) {
  std::vector<std::string> steps;
  std::string step;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      steps.push_back(step);
      step.clear();
    } else {
      step += c;
    }
  }
  steps.push_back(step);
  return steps;
}

}  // namespace

std::string VanListPath(const std::string& systemFolder) {
  return systemFolder + "CorvaltSauna" + "VANList.ini";
}

std::optional<std::string> VanListFileName(const std::string& line, const std::string& systemFolder, bool& outside) {
  outside = false;
  if (line.empty() || line[0] == '[') return std::nullopt;
  std::string name = line;
  const std::string upperLine = UpperCase(line);
  const std::string upperSystem = UpperCase(systemFolder);
  const size_t at = upperSystem.empty() ? std::string::npos : upperLine.find(upperSystem);
  if (at != std::string::npos) name = upperLine.substr(0, at) + upperLine.substr(at + upperSystem.size());
  // A name stays inside the system folder: no drive, no root, no step up.
  bool inside = !name.empty() && name.find(':') == std::string::npos && name[0] != '\\' && name[0] != '/';
  for (const std::string& step : Steps(name))
    if (IsDotStep(step)) inside = false;
  for (unsigned char c : name)
    if (c < 0x20) inside = false;
  if (!inside) {
    outside = true;
    return std::nullopt;
  }
  return name;
}

bool TRemovalPlan::Takes(const std::string& name) const {
  if (HasName(before, name)) return false;
  // A folder the setup made is the product's whole, as it always was.
  if (recorded) return folderMade || HasName(made, name);
  return ChainEntryName(name) || HasName(moduleNames, name);
}

bool BatchSafePath(const std::string& path) {
  for (unsigned char c : path)
    if (c == '"' || c == '%' || c < 0x20) return false;
  return !path.empty() && Utf16Length(path) < kMaxPath;
}

std::string LeftoverBatchText(const std::vector<std::string>& paths, const std::string& batchFile) {
  std::string text;
  for (const std::string& path : paths) text += "del /F /A \"" + path + "\"\r\n";
  text += "del \"" + batchFile + "\"\r\n";
  return text;
}

}  // namespace corvalt
