// Files that could not be deleted: a batch file in the Windows folder
// deletes them at the next start of Windows, and then itself.
#include "app/SetupMainForm.h"
#include "uninstall/Uninstall.h"

namespace corvalt {
namespace {

constexpr const char* kTag = "Uninstall";
constexpr const char* kBatchName = "CorvaltDel.bat";
constexpr const char* kRunOnceKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

}  // namespace

void TSetupMainForm::WriteLeftoverBatch(const std::vector<std::string>& leftovers) {
  ISystem& sys = platform_.system;
  // A path goes into the batch file only when the command interpreter reads
  // it back as exactly that path: quoted, without "%" or a quote of its own,
  // and every character in the system's code page (a "?" would be a wildcard).
  auto fits = [&sys](const std::string& path) { return BatchSafePath(path) && sys.FromAnsi(sys.ToAnsi(path)) == path; };
  std::vector<std::string> paths;
  for (const std::string& path : leftovers) {
    if (fits(path)) {
      paths.push_back(path);
    } else {
      WriteLog(kTag, "다음 파일은 직접 지우십시오: " + path, true);
    }
  }
  const std::string batch = WindowsFolder + kBatchName;
  if (paths.empty()) return;
  if (!fits(batch)) {
    WriteLog(kTag, "일괄 파일을 쓸 수 없는 경로입니다: " + batch, true);
    return;
  }
  if (!platform_.files.WriteFile(batch, sys.ToAnsi(LeftoverBatchText(paths, batch)))) {
    WriteLog(kTag, batch + ": " + LastSystemMessage(), true);
    return;
  }
  try {
    if (platform_.registry.OpenKey(RegRoot::LocalMachine, kRunOnceKey, RegView::Default))
      platform_.registry.CreateKey(RegRoot::LocalMachine, kRunOnceKey, RegView::Default)
          ->WriteString(kBatchName, "\"" + batch + "\"");
  } catch (const std::exception& error) {
    WriteLog(kTag, error.what(), true);
  }
}

}  // namespace corvalt
