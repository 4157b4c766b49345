// .NET Framework 2.0 SP2 or 3.5 SP1 before the database engine, with the
// hotfixes on top and, on embedded editions, a fresh imaging component
// before 3.5.
#include "app/SetupMainForm.h"
#include "install/prereq/PrereqPackages.h"

namespace corvalt {
namespace {

constexpr const char* kTag = "InstallDotNetFx";
constexpr const char* kDotNet20 = "Microsoft .NET Framework 2.0 SP2";
constexpr const char* kDotNet35 = "Microsoft .NET Framework 3.5 SP1";
constexpr const char* kImaging = "Microsoft Windows Imaging Component";
constexpr const char* kMainParameters = "/passive /norestart /lang:KOR ";
constexpr const char* kHotfixParameters = "/passive /norestart ";

std::string InstallFailed(const std::string& displayName) { return displayName + "을(를) 설치하지 못했습니다.\r"; }

}  // namespace

bool TSetupMainForm::InstallDotNetFx(int version) {
  const TWindowsKind windows{WindowsMajorVersion, WindowsMinorVersion, Windows64bit, WindowsEmbedded};
  // Fetch the package into the working folder and run it there, shown, waiting.
  auto fetchAndRun = [&](const std::string& package, const char* parameters, const char* displayName) {
    return DownloadFile(kTag, displayName, package, true, CommonBaseUrl(), "") &&
           ExecuteProgram(kTag, SourceFolder + package, parameters, displayName, true, true);
  };

  if (version == 2) {
    if (DotNet20Installed) return true;
    if (!fetchAndRun(DotNet20Package(windows), kMainParameters, kDotNet20)) {
      if (Closing()) return false;  // cancelled by the user: nothing to report
      ErrBox(InstallFailed(kDotNet20) + LastSystemMessage(), kTag);
      return false;
    }
    GetInstalledPrograms(false);
    if (!DotNet20Installed) {
      ErrBox(InstallFailed(kDotNet20) + LastSystemMessage(), kTag);
      return false;
    }
    const std::string hotfix = DotNet20Hotfix(windows);
    if (!hotfix.empty()) fetchAndRun(hotfix, kHotfixParameters, kDotNet20);
    return true;
  }

  if (version == 3) {
    if (DotNet35Installed) return true;
    if (WindowsEmbedded) {
      // The old codec stands in the way of the new imaging component; it
      // goes only once the component's package is in hand, so that a
      // package that cannot be fetched leaves Windows' codec in place.
      if (!DownloadFile(kTag, kImaging, kImagingComponentPackage, true, CommonBaseUrl(), "")) {
        if (Closing()) return false;
        ErrBox(InstallFailed(kImaging) + LastSystemMessage(), kTag);
        return false;
      }
      const std::string codec = SystemFolder + "wmphoto.dll";
      if (platform_.files.FileExists(codec)) {
        platform_.shell.TryUnregisterComServer(codec);
        platform_.files.DeleteFile(codec);
      }
      if (!ExecuteProgram(kTag, SourceFolder + kImagingComponentPackage, kHotfixParameters, kImaging, true, true)) {
        ErrBox(InstallFailed(kImaging) + LastSystemMessage(), kTag);
        return false;
      }
    }
    if (!fetchAndRun(kDotNet35Package, kMainParameters, kDotNet35)) {
      if (Closing()) return false;
      ErrBox(InstallFailed(kDotNet35), kTag);
      return false;
    }
    GetInstalledPrograms(false);
    if (!DotNet35Installed) {
      ErrBox(InstallFailed(kDotNet35) + LastSystemMessage(), kTag);
      return false;
    }
    fetchAndRun(DotNet35Hotfix(windows), kHotfixParameters, kDotNet35);
    const std::string vistaHotfix = DotNet35VistaHotfix(windows);
    if (!vistaHotfix.empty()) fetchAndRun(vistaHotfix, kHotfixParameters, kDotNet35);
    return true;
  }
  return true;
}

}  // namespace corvalt
