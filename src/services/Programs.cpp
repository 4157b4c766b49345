// Running other programs, and the operations on Windows as a whole.
#include <algorithm>

#include "app/SetupMainForm.h"
#include "platform/Unicode.h"
#include "services/Sha256.h"
#include "services/TextRules.h"

namespace corvalt {
namespace {

constexpr uint32_t kWaitSlice = 50;       // ms between message processing while a child runs
constexpr uint32_t kCloseGrace = 500;     // ms given to a product window after asking it to close
constexpr int kClosePasses = 3;

struct ProductWindow {
  const char* title;
  const char* windowClass;
};
constexpr ProductWindow kProductWindows[] = {
    {"PosMainForm", "TMain_F"},
    {"CorvaltSauna", "TfrmMain"},
};

constexpr const char* kLayersKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";
constexpr const char* kCompatibilityMode = "WINXPSP2";

}  // namespace

bool TSetupMainForm::ExecuteProgram(const std::string& tag, const std::string& fileName,
                                    const std::string& parameters, const std::string& displayName, bool showWindow,
                                    bool wait) {
  return StartProgram(tag, fileName, parameters, displayName, showWindow, wait, nullptr);
}

bool TSetupMainForm::RunProgram(const std::string& tag, const std::string& fileName, const std::string& parameters,
                                const std::string& displayName, bool showWindow,
                                std::optional<uint32_t>& exitCode) {
  exitCode.reset();
  return StartProgram(tag, fileName, parameters, displayName, showWindow, true, &exitCode);
}

bool TSetupMainForm::ImportRegistryFile(const std::string& tag, const std::string& path,
                                        std::optional<uint32_t>& exitCode) {
  exitCode.reset();
  // The file is held against writes and checked like a program until reg.exe has read it.
  const std::unique_ptr<IHeldFile> held = HoldChecked(tag + "-ExecuteProgram", path);
  if (!held) return false;
  return RunProgram(tag, "reg.exe", "import \"" + path + "\"", "", false, exitCode);
}

void TSetupMainForm::RegisterControl(const std::string& logTag, const std::string& path) {
  const std::unique_ptr<IHeldFile> held = HoldChecked(logTag, path);
  if (!held) {
    const uint32_t code = platform_.system.GetLastError();
    throw PlatformError(path + ": 확인되지 않은 파일은 등록하지 않습니다", code);
  }
  platform_.shell.RegisterComServer(path);
}

bool TSetupMainForm::StartProgram(const std::string& tag, const std::string& fileName,
                                  const std::string& parameters, const std::string& displayName, bool showWindow,
                                  bool wait, std::optional<uint32_t>* exitCode) {
  const std::string logTag = tag + "-ExecuteProgram";
  // Once the window has begun to close (취소, the close box), nothing more starts.
  if (Closing()) {
    platform_.system.SetLastError(kErrorCancelled);
    WriteLog(logTag, fileName + ": 설치를 취소해 실행하지 않습니다", true);
    return false;
  }
  if (Contains(fileName, "\\") && !platform_.files.FileExists(fileName)) {
    platform_.system.SetLastError(kErrorFileNotFound);
    WriteLog(logTag, fileName + " 파일 없음", true);
    return false;
  }
  // A program of the working folder (or any given by its path) runs only
  // while it is held against writes and, where it was checked on its way
  // in, still has its sum: nobody can swap it between the check and the start.
  std::unique_ptr<IHeldFile> held;
  if (Contains(fileName, "\\")) {
    held = HoldChecked(logTag, fileName);
    if (!held) return false;
  }
  if (!displayName.empty()) ShowProgress(logTag, displayName + " 설치 중...");

  IProcesses& processes = platform_.processes;
  const std::optional<ProcessHandle> process = processes.Start(fileName, parameters, showWindow);
  if (!process) {
    WriteLog(logTag, fileName + " 실행 오류", true);
    return false;
  }
  if (wait && *process != 0) {
    // No overall limit: the window stays responsive while the child runs.
    WaitResult waited;
    // The bar, unless in use, follows a transfer ahead meanwhile.
    const bool barFree = !ProgressBar.Visible();
    bool aheadShown = false;
    while ((waited = processes.Wait(*process, kWaitSlice)) == WaitResult::TimedOut) {
      platform_.desktop.ProcessMessages();
      PumpFetchAhead();
      if (!barFree) continue;
      const bool shown = FetchAheadShown();
      if (aheadShown && !shown) ProgressBar.SetVisible(false);
      aheadShown = shown;
    }
    if (aheadShown) ProgressBar.SetVisible(false);
    if (exitCode && waited == WaitResult::Ended) *exitCode = processes.ExitCode(*process);
  }
  if (*process != 0) processes.CloseHandle(*process);
  if (exitCode) {
    if (*exitCode) {
      WriteLog(logTag, fileName + " 종료 코드 " + std::to_string(**exitCode), **exitCode != 0);
    } else {
      WriteLog(logTag, fileName + " 종료 코드를 알 수 없음", true);
    }
  }
  return true;
}

bool TSetupMainForm::ExecuteProgram(const std::string& tag, const std::string& fileName,
                                    const std::string& parameters, const std::string& displayName, bool showWindow,
                                    bool wait, const std::vector<std::string>& secrets) {
  std::string shown = parameters;
  // The longest first: a password's quoted form holds the password itself,
  // and masking the shorter text first would leave the rest of the longer.
  std::vector<std::string> longestFirst(secrets);
  std::stable_sort(longestFirst.begin(), longestFirst.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& secret : longestFirst) {
    if (secret.empty()) continue;
    for (size_t at = shown.find(secret); at != std::string::npos; at = shown.find(secret, at + 8))
      shown.replace(at, secret.size(), "********");
  }
  WriteLog(tag + "-ExecuteProgram", "\"" + fileName + "\" " + shown, false);
  return ExecuteProgram(tag, fileName, parameters, displayName, showWindow, wait);
}

bool TSetupMainForm::Unpack(const std::string& tag, const std::string& outputFolder,
                            const std::string& outputSubfolder, const std::string& archiveFolder,
                            const std::string& archiveFile, std::optional<uint32_t>* exitCode) {
  if (exitCode) exitCode->reset();
  const std::string parameters =
      "x -y -o\"" + outputFolder + outputSubfolder + "\" \"" + archiveFolder + archiveFile + "\"";
  // The archive (and each further volume of one in volumes) is held and
  // checked like the program, until 7-Zip has read it.
  const std::string logTag = tag + "-Unpack";
  std::vector<std::unique_ptr<IHeldFile>> held;
  std::string volume = archiveFolder + archiveFile;
  if (!platform_.files.FileExists(volume)) {
    platform_.system.SetLastError(kErrorFileNotFound);
    WriteLog(logTag, volume + " 파일 없음", true);
    return false;
  }
  for (int next = 2;; ++next) {
    auto hold = HoldChecked(logTag, volume);
    if (!hold) return false;
    held.push_back(std::move(hold));
    if (!EndsWith(LowerCase(volume), ".001") || next > 999) break;
    const std::string number = std::to_string(next);
    volume = volume.substr(0, volume.size() - 3) + std::string(3 - number.size(), '0') + number;
    if (!platform_.files.FileExists(volume)) break;
  }
  const bool ran = exitCode ? RunProgram(tag, SourceFolder + "7za.exe", parameters, "", false, *exitCode)
                            : ExecuteProgram(tag, SourceFolder + "7za.exe", parameters, "", false, true);
  // What 7-Zip wrote from the checked archive into a folder only
  // administrators can change (the private working folder, the Windows
  // folder) may be run from there; what it wrote anywhere else (the
  // product folder) may not.
  const std::string output = LowerCase(IncludeBackslash(outputFolder + outputSubfolder));
  auto within = [&output](const std::string& folder) {
    const std::string base = LowerCase(IncludeBackslash(folder));
    return folder.size() > 1 && StartsWith(output, base);
  };
  if (ran && (within(SourceFolder) || within(WindowsFolder)) &&
      output.find("..") == std::string::npos &&
      std::find(unpackedTrees_.begin(), unpackedTrees_.end(), output) == unpackedTrees_.end())
    unpackedTrees_.push_back(output);
  return ran;
}

void TSetupMainForm::RememberCheckedSum(const std::string& path, const std::string& sum) {
  checkedSums_[LowerCase(path)] = sum;
}

void TSetupMainForm::ForgetCheckedSum(const std::string& path) { checkedSums_.erase(LowerCase(path)); }

std::unique_ptr<IHeldFile> TSetupMainForm::HoldChecked(const std::string& logTag, const std::string& path) {
  if (Closing()) {
    platform_.system.SetLastError(kErrorCancelled);
    WriteLog(logTag, path + ": 설치를 취소해 쓰지 않습니다", true);
    return nullptr;
  }
  std::unique_ptr<IHeldFile> held;
  try {
    held = platform_.files.HoldFile(path);
  } catch (const PlatformError& e) {
    platform_.system.SetLastError(e.Code() ? e.Code() : kErrorSharingViolation);
    WriteLog(logTag, path + ": 파일을 잠글 수 없어 실행하지 않습니다 (" + e.what() + ")", true);
    return nullptr;
  }
  const auto checked = checkedSums_.find(LowerCase(path));
  if (checked == checkedSums_.end()) {
    const std::string lower = LowerCase(path);
    for (const std::string& tree : unpackedTrees_)
      if (StartsWith(lower, tree) && lower.find("..") == std::string::npos) return held;
    if (settings_.AcceptServerWithoutLists) {
      WriteLog(logTag, "경고: " + path + ": 확인된 합계 없이 설정에 따라 사용합니다", true);
      return held;
    }
    // Whatever lies there without a check (planted, or kept from a list
    // that did not count) is not run, loaded or imported.
    platform_.system.SetLastError(kErrorAccessDenied);
    WriteLog(logTag, path + ": 서명된 목록으로 확인되지 않은 파일은 실행하지 않습니다", true);
    return nullptr;
  }
  std::string sum;
  try {
    Sha256 hash;
    held->ReadPieces([&hash](const char* data, size_t size) { hash.Update(data, size); });
    sum = hash.HexDigest();
  } catch (const PlatformError& e) {
    WriteLog(logTag, e.what(), true);
  }
  if (sum != checked->second) {
    platform_.system.SetLastError(kErrorAccessDenied);
    WriteLog(logTag,
             path + ": 받은 뒤 파일이 바뀌었습니다, 실행하지 않습니다 (SHA-256 " + sum + ", 목록 " + checked->second + ")",
             true);
    return nullptr;
  }
  return held;
}

void TSetupMainForm::RestartWindows() {
  MsgBox("지금 'Microsoft Windows'를 재시작 해야합니다.\r열려있는 모든 프로그램을 닫고 '확인'을 눌러 주십시오.", "");
  platform_.processes.EnableShutdownPrivilege();
  platform_.processes.RestartWindows();
}

void TSetupMainForm::SetCompatibilityLayer() {
  if (WindowsMajorVersion <= 5) return;
  auto key = platform_.registry.CreateKey(RegRoot::CurrentUser, kLayersKey, RegView::Default);
  key->WriteString(platform_.system.ModuleFileName(), kCompatibilityMode);
  if (!SevenZipSetupFile.empty()) key->WriteString(SevenZipSetupFile, kCompatibilityMode);
}

void TSetupMainForm::CloseRunningPrograms() {
  for (int pass = 0; pass < kClosePasses; ++pass) {
    for (const ProductWindow& w : kProductWindows) {
      if (!*w.title && !*w.windowClass) continue;
      const WindowHandle window = platform_.processes.FindTopWindow(w.title, w.windowClass);
      if (window == 0) continue;
      platform_.processes.SendQueryEndSession(window);
      platform_.system.Sleep(kCloseGrace);
    }
  }
}

}  // namespace corvalt
