// Files that could not be deleted: a batch file in the Windows folder
// deletes them at the next start of Windows, and then itself. A file is
// promised to go at the next start only when the batch file and its
// run-once value are both written; every other file is named to the user.
#include <algorithm>

#include "app/SetupMainForm.h"
#include "platform/Unicode.h"
#include "uninstall/Uninstall.h"

namespace corvalt {
namespace {

constexpr const char* kTag = "Uninstall";

}  // namespace

std::vector<std::string> TSetupMainForm::WriteLeftoverBatch(const std::vector<std::string>& leftovers) {
  ISystem& sys = platform_.system;
  IFileSystem& fs = platform_.files;
  // A path goes into the batch file only when the command interpreter reads
  // it back as exactly that path: quoted, without "%" or a quote of its own,
  // shorter than MAX_PATH, and every character in the system's code page (a
  // "?" would be a wildcard).
  auto fits = [&sys](const std::string& path) { return BatchSafePath(path) && sys.FromAnsi(sys.ToAnsi(path)) == path; };
  std::vector<std::string> scheduled;
  for (const std::string& path : leftovers)
    if (fits(path)) scheduled.push_back(path);

  // Nothing is scheduled unless both the batch file and its run-once value are written.
  const std::string batch = WindowsFolder + kLeftoverBatchName;
  auto schedule = [&]() {
    if (!fits(batch)) {
      WriteLog(kTag, "일괄 파일을 쓸 수 없는 경로입니다: " + batch, true);
      return false;
    }
    if (!fs.WriteFile(batch, sys.ToAnsi(LeftoverBatchText(scheduled, batch)))) {
      WriteLog(kTag, batch + ": " + LastSystemMessage(), true);
      return false;
    }
    bool written = false;
    try {
      // The run-once key belongs to Windows: it is used, never made.
      if (auto key = platform_.registry.OpenKeyForWriting(RegRoot::LocalMachine, kRunOnceKeyPath, RegView::Default)) {
        key->WriteString(kLeftoverBatchName, "\"" + batch + "\"");
        written = true;
      } else {
        WriteLog(kTag, std::string(kRunOnceKeyPath) + ": " + LastSystemMessage(), true);
      }
    } catch (const std::exception& error) {
      WriteLog(kTag, error.what(), true);
    }
    // A batch file that nothing starts is not left behind.
    if (!written) fs.DeleteFile(batch);
    return written;
  };
  if (!scheduled.empty() && !schedule()) scheduled.clear();

  std::string byHand;
  for (const std::string& path : leftovers)
    if (std::find(scheduled.begin(), scheduled.end(), path) == scheduled.end()) byHand += "\r" + path;
  if (!byHand.empty()) MsgBox("다음 파일은 재부팅 후에도 지워지지 않으므로 직접 제거하십시오." + byHand, kTag);
  return scheduled;
}

}  // namespace corvalt
