// The rules of the removal that need no window: the module list's lines,
// the folders that may be removed, the batch file's text.
#include <cctype>

#include "platform/Unicode.h"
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

// "." and "..", and the steps Windows trims to them ("...", ". .").
bool DotStep(const std::string& step) {
  if (step.empty()) return false;
  for (char c : step)
    if (c != '.' && c != ' ') return false;
  return true;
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
    if (DotStep(step)) inside = false;
  for (unsigned char c : name)
    if (c < 0x20) inside = false;
  if (!inside) {
    outside = true;
    return std::nullopt;
  }
  return name;
}

std::string ProductFolderRefusal(const std::string& folder, const std::string& windowsFolder,
                                 const std::vector<std::string>& protectedFolders) {
  const std::string lower = LowerCase(folder);
  if (!windowsFolder.empty() && Contains(lower, LowerCase(windowsFolder))) return "Windows 폴더";
  std::string rest;
  if (folder.size() >= 3 && std::isalpha(static_cast<unsigned char>(folder[0])) && folder[1] == ':' &&
      folder[2] == '\\') {
    rest = folder.substr(3);
  } else if (StartsWith(folder, "\\\\")) {
    // A share: the server and the share name are the root.
    const std::vector<std::string> steps = Steps(folder.substr(2));
    if (steps.size() < 3 || steps[0].empty() || steps[1].empty()) return "드라이브 루트";
    rest = folder.substr(2 + steps[0].size() + 1 + steps[1].size() + 1);
  } else {
    return "전체 경로가 아님";
  }
  if (rest.empty() || rest == "\\") return "드라이브 루트";
  for (const std::string& step : Steps(rest))
    if (DotStep(step)) return "'.' 또는 '..' 포함";
  for (unsigned char c : rest)
    if (c < 0x20 || std::string("<>\"|?*:/").find(static_cast<char>(c)) != std::string::npos) return "잘못된 문자";
  for (const std::string& p : protectedFolders)
    if (!p.empty() && lower == LowerCase(IncludeBackslash(p))) return "Program Files 폴더";
  return std::string();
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
