// The module step of the removal: the card-payment module's files, as the
// installed-module list names them, leave the system folder when Windows'
// shared-file counts say no other program holds them, and leave the target
// folder.
#include "app/SetupMainForm.h"
#include "platform/Unicode.h"
#include "services/ProductRecord.h"
#include "services/SharedFiles.h"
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
  IRegistry& registry = platform_.registry;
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
  const std::map<std::string, std::string> recordedSums = RecordedSystemFiles(registry);
  // Lines of files still held by the module: a file in use whose count
  // reached zero keeps its count and its line, so that a later removal
  // deletes it (no section line: nothing is installed any more).
  std::string kept;
  for (const std::string& line : Lines(text)) {
    bool outside = false;
    const std::optional<std::string> name = VanListFileName(line, SystemFolder, outside);
    if (!name) {
      if (outside) WriteLog(kTag, "시스템 폴더 밖의 파일은 지우지 않습니다: " + line, true);
      continue;
    }
    const std::string path = SystemFolder + *name;
    // The system folder's copy goes only when no program holds it any more.
    const std::optional<int32_t> count = SharedFileCount(registry, path);
    if (!count) {
      // Placed before the counts were kept, or by another program: not ours to delete.
      if (fs.FileExists(path)) WriteLog(kTag, "공유 파일 사용 횟수가 없어 지우지 않습니다: " + path, false);
    } else if (*count > 1) {
      try {
        SetSharedFileCount(registry, path, *count - 1);
        WriteLog(kTag, "다른 프로그램도 사용하는 파일이어서 지우지 않습니다: " + path, false);
      } catch (const std::exception& error) {
        WriteLog(kTag, error.what(), true);
      }
    } else {
      // A control is loaded (to unregister it) only when the record names it
      // with its sum and its content still has it.
      if (Contains(LowerCase(*name), ".ocx") && fs.FileExists(path)) {
        std::string sum;
        for (const auto& file : recordedSums)
          if (LowerCase(file.first) == LowerCase(path)) sum = file.second;
        UnregisterHeldControl(path, sum);
      }
      if (fs.FileExists(path) && !fs.DeleteFile(path)) {
        leftovers.push_back(path);
        kept += line + "\r\n";
      } else {
        try {
          SetSharedFileCount(registry, path, 0);
        } catch (const std::exception& error) {
          WriteLog(kTag, error.what(), true);
        }
      }
    }
    if (!target.empty() && fs.FileExists(target + *name)) fs.DeleteFile(target + *name);
  }
  if (kept.empty()) {
    fs.DeleteFile(list);
  } else if (!fs.WriteFile(list, platform_.system.ToAnsi(kept))) {
    WriteLog(kTag, list + ": " + LastSystemMessage(), true);
  }
}

}  // namespace corvalt
