// Windows Installer 4.5 before the 2008 R2 and 2014 engines, and Windows
// PowerShell 1.0 before the 2008 R2 engine; PowerShell 1.0 needs a restart
// of Windows, after which the run goes on from the stored choices.
#include "app/SetupMainForm.h"
#include "install/prereq/PrereqPackages.h"

namespace corvalt {
namespace {

constexpr const char* kInstallerTag = "InstallInstaller";
constexpr const char* kInstallerName = "Microsoft Windows Installer 4.5";
constexpr const char* kPowerShellName = "Microsoft Windows PowerShell";
constexpr const char* kParameters = "/quiet /norestart ";

bool Installer45(const TVersionNumber& v) { return v.Major > 4 || (v.Major == 4 && v.Minor >= 50); }

std::string InstallFailed(const std::string& displayName) { return displayName + "을(를) 설치하지 못했습니다.\r"; }

}  // namespace

bool TSetupMainForm::InstallInstaller() {
  const std::string engine = SQLEngineComboBox.Text();
  if (Installer45(InstallerVersion) || !Chosen(SQLEngineCheckBox) || (engine != kEngine2014 && engine != kEngine2008R2))
    return true;
  const std::string package =
      InstallerPackage({WindowsMajorVersion, WindowsMinorVersion, Windows64bit, WindowsEmbedded});
  if (package.empty()) {
    // Part of Windows from here on.
    InstallerVersion = TVersionNumber{4, 50};
    return true;
  }
  if (!DownloadFile(kInstallerTag, kInstallerName, package, true, CommonBaseUrl(), "") ||
      !ExecuteProgram(kInstallerTag, SourceFolder + package, kParameters, kInstallerName, true, true)) {
    ErrBox(InstallFailed(kInstallerName) + LastSystemMessage(), kInstallerTag);
    return false;
  }
  GetInstalledPrograms(false);
  if (Installer45(InstallerVersion)) return true;
  ErrBox(InstallFailed(kInstallerName) + LastSystemMessage(), kInstallerTag);
  return false;
}

bool TSetupMainForm::InstallPowerShell() {
  if (!Chosen(SQLEngineCheckBox)) return true;
  const TWindowsKind windows{WindowsMajorVersion, WindowsMinorVersion, Windows64bit, WindowsEmbedded};
  const std::string engine = SQLEngineComboBox.Text();
  // The 2014 engine's setup runs without PowerShell 2.0 (PowerShell2Package
  // names its package; it is not installed here).
  if (engine == kEngine2014) return true;
  if (engine != kEngine2008R2 || PowerShellVersion.Major != 0) return true;
  const std::string package = PowerShell1Package(windows);
  if (package.empty()) return true;
  if (!DownloadFile("", kPowerShellName, package, true, CommonBaseUrl(), "") ||
      !ExecuteProgram("", SourceFolder + package, kParameters, kPowerShellName, true, true)) {
    ErrBox(InstallFailed(kPowerShellName) + LastSystemMessage(), "");
    return false;
  }
  GetInstalledPrograms(false);
  if (PowerShellVersion.Major == 1) {
    // A restart is promised to go on by itself only when Windows will start the next run.
    const bool resumes = SaveSetupOption();
    if (Unattended && !resumes) {
      RunResult = TRunResult::Failed;
      ErrBox(std::string(kPowerShellName) + "을(를) 설치했지만 재부팅 후 설치가 이어지도록 등록하지 못했습니다.\r"
             "Windows를 재시작한 후 설치 프로그램을 다시 실행하십시오.", "");
      Close();
      return false;
    }
    RunResult = TRunResult::RestartNeeded;
    RestartWindows();
    Close();
    return false;
  }
  ErrBox(InstallFailed(kPowerShellName) + LastSystemMessage(), "");
  return false;
}

}  // namespace corvalt
