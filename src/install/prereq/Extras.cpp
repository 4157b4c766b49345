// The small things the programs rely on: visual themes on Windows XP, the
// remote-support control, two runtime libraries, the registry files the
// program packages leave in the installation folder, and TCP/IP tuning.
#include "app/SetupMainForm.h"
#include "platform/Unicode.h"
#include "install/prereq/Extras.h"

namespace corvalt {
namespace {

constexpr const char* kTag = "InstallEtc";
constexpr const char* kThemesName = "Windows Themes";
constexpr const char* kRemoteName = "원격 지원 프로그램";
constexpr const char* kRuntimeName = "필수 DLL";
constexpr const char* kTcpipKey = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";

}  // namespace

bool ThemesApply(int major, int minor, bool server) { return major == 5 && minor == 1 && !server; }

std::string RuntimeLibraryFolder(int major, int minor, const std::string& windowsFolder,
                                 const std::string& systemFolder) {
  return (major == 6 && minor == 1) || major > 6 ? windowsFolder : systemFolder;
}

bool TSetupMainForm::InstallEtc() {
  if (!ProgramBackCheckBox.Checked() && !ProgramPosCheckBox.Checked()) return true;
  IFileSystem& fs = platform_.files;
  // A group is used only when every one of its files lies ready.
  auto fetch = [&](const char* displayName, const std::vector<std::string>& files) {
    THTTPResult results;
    HTTPDownload(kTag, displayName, files, true, CommonBaseUrl(), "", results);
    if (results.size() != files.size()) return false;
    for (bool ok : results)
      if (!ok) return false;
    return true;
  };

  // 2. Themes.
  if (ThemesApply(WindowsMajorVersion, WindowsMinorVersion, WindowsServer) &&
      fetch(kThemesName, {kSevenZip, kThemesArchive})) {
    const std::string themes = WindowsFolder + "Resources\\Themes";
    if (MakeFolder(kTag, themes, "")) {
      ShowProgress(kTag, std::string(kThemesName) + " 복사 중...");
      Unpack(kTag, themes, "", SourceFolder, kThemesArchive);
    }
  }

  // 3. The remote-support control; a control that cannot be registered stops the run.
  const std::string downloaded = WindowsFolder + "Downloaded Program Files\\";
  if (fetch(kRemoteName, {kRemoteControl, kRemoteInf}) && MakeFolder(kTag, downloaded, "")) {
    ShowProgress(kTag, std::string(kRemoteName) + " 설치 중...");
    if (CopyFile(kTag, SourceFolder + kRemoteControl, downloaded + kRemoteControl) &&
        CopyFile(kTag, SourceFolder + kRemoteInf, downloaded + kRemoteInf))
      RegisterControl(kTag, downloaded + kRemoteControl);
  }

  // 4. Runtime libraries; one already there is never replaced.
  if (fetch(kRuntimeName, {kRuntimeLibraries[0], kRuntimeLibraries[1]})) {
    const std::string folder =
        IncludeBackslash(RuntimeLibraryFolder(WindowsMajorVersion, WindowsMinorVersion, WindowsFolder, SystemFolder));
    ShowProgress(kTag, std::string(kRuntimeName) + " 설치 중...");
    for (const char* library : kRuntimeLibraries)
      if (!fs.FileExists(folder + library)) CopyFile(kTag, SourceFolder + library, folder + library);
  }

  // 5. The registry files this run's program package placed in the
  // installation folder: each imported once, and deleted once it was taken.
  // A file the import rejected stays (logged); any other .reg there (an
  // owner's registry backup, the payment module's own) is not touched.
  for (const std::string& path : DeliveredRegFiles) {
    if (!fs.FileExists(path)) continue;
    std::optional<uint32_t> exitCode;
    if (!ImportRegistryFile(kTag, path, exitCode)) continue;
    if (exitCode && *exitCode == 0) {
      fs.DeleteFile(path);
    } else {
      WriteLog(kTag, path + ": 레지스트리 파일을 가져오지 못해 남겨 둡니다 (종료 코드 " +
                         (exitCode ? std::to_string(*exitCode) : std::string("알 수 없음")) + ")",
               true);
    }
  }
  DeliveredRegFiles.clear();

  // 6. TCP/IP, into the key Windows has (never created here).
  if (auto key = platform_.registry.OpenKeyForWriting(RegRoot::LocalMachine, kTcpipKey, RegView::Default)) {
    try {
      for (const TTcpipValue& v : kTcpipValues) key->WriteInteger(v.name, v.data);
    } catch (const PlatformError& e) {
      WriteLog(kTag, e.what(), true);
    }
  }
  return true;
}

}  // namespace corvalt
