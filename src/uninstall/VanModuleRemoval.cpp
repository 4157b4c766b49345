// The module step of the removal: the card-payment module's files, as the
// installed-module list names them, leave the system folder.
#include "app/SetupMainForm.h"
#include "platform/Unicode.h"
#include "uninstall/Uninstall.h"

namespace corvalt {
namespace {

constexpr const char* kTag = "Uninstall";

// The lines of a text, split at CR LF, LF or CR.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

void TSetupMainForm::RemoveVanModule(std::vector<std::string>& leftovers) {
  IFileSystem& fs = platform_.files;
  const std::string list = VanListPath(SystemFolder);
  if (!fs.FileExists(list)) return;
  std::string text;
  try {
    text = platform_.system.FromAnsi(fs.ReadFile(list));
  } catch (const std::exception& error) {
    // Without the list the module's files are unknown; the list stays for a later removal.
    WriteLog(kTag, error.what(), true);
    return;
  }
  const std::string target = SetupFolderEdit.Text();
  for (const std::string& line : Lines(text)) {
    bool outside = false;
    const std::optional<std::string> name = VanListFileName(line, SystemFolder, outside);
    if (!name) {
      if (outside) WriteLog(kTag, "시스템 폴더 밖의 파일은 지우지 않습니다: " + line, true);
      continue;
    }
    const std::string path = SystemFolder + *name;
    if (Contains(LowerCase(*name), ".ocx") && fs.FileExists(path))
      ExecuteProgram(kTag, "regsvr32.exe", "/u /s \"" + SystemFolder + *name + "\"", "", false, true);
    if (fs.FileExists(path) && !fs.DeleteFile(path)) leftovers.push_back(path);
    if (!target.empty() && fs.FileExists(target + *name)) fs.DeleteFile(target + *name);
  }
  fs.DeleteFile(list);
}

}  // namespace corvalt
