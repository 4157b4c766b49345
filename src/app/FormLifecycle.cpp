// Creation, showing, closing and destruction of the setup window, with the
// start-up refusals.
#include "app/ProgramEntry.h"
#include "app/SetupMainForm.h"
#include "install/payment/VanCatalogue.h"
#include "platform/Unicode.h"
#include "services/FolderRemoval.h"

namespace corvalt {
namespace {
constexpr uint16_t kLangKorean = 0x0412;
}  // namespace

void TSetupMainForm::FormCreate() {
  ISystem& sys = platform_.system;

  VersionLabel.SetCaption(GetSetupVersion(sys.ModuleFileName()));

  WindowsFolder = IncludeBackslash(sys.WindowsDirectory());
  SystemFolder = IncludeBackslash(sys.SpecialFolderPath(kCsidlSystemX86));
  ProgramFilesFolder = IncludeBackslash(sys.FolderPath(kCsidlProgramFiles));

  GetWindowsVersion(WindowsMajorVersion, WindowsMinorVersion, WindowsServicePack, WindowsServer, Windows64bit,
                    WindowsEmbedded);

  const bool tooOld = WindowsMajorVersion < 5 || (WindowsMajorVersion == 5 && WindowsMinorVersion == 0) ||
                      (WindowsMajorVersion == 5 && WindowsMinorVersion == 1 && WindowsServicePack < 2);
  if (tooOld) {
    ErrBox(std::string("이 프로그램") + "은 'Microsoft Windows " + "XP Service Pack 3" + "' 이상에서 실행됩니다.",
           "FormCreate");
    application_.Terminate();
    return;
  }

  const std::vector<std::string> args = ProgramArguments(sys);
  // "/uninstall <folder>" first, as the uninstall entry writes it, or after
  // /silent (and /log=) for the unattended removal.
  size_t at = 0;
  if (Unattended)
    while (at < args.size() && LowerCase(args[at]) != "/uninstall") ++at;
  if (at < args.size() && LowerCase(args[at]) == "/uninstall") {
    UninstallMode = true;
    application_.ShowMainForm = false;
    UninstallFolder = IncludeBackslash(at + 1 < args.size() ? args[at + 1] : std::string());
    if (AskBox(std::string(kProductName) + " 프로그램을 제거하시겠습니까?", "FormCreate", TQuestion::RemoveProduct)) Uninstall(false);
    application_.Terminate();
    return;
  }

  if (sys.SystemDefaultLangId() != kLangKorean) {
    ErrBox("This setup program can only be run in Microsoft Windows KOREAN Version.", "FormCreate");
    application_.Terminate();
    return;
  }
}

void TSetupMainForm::FormShow() {
  if (UninstallMode) return;
  if (MediumRequest) {
    MakeMediumInWindow();
    return;
  }

  // 0. This program's own file, held from now on: the uninstaller is copied
  // from it later, never by its path (a running program's file can be
  // renamed, and another put in its place).
  HoldOwnImage();

  // 1. A POS dedicated to one payment network refuses this setup.
  if (auto key = platform_.registry.OpenKey(RegRoot::LocalMachine, kSnvKey, RegView::Default)) {
    std::optional<int32_t> snv;
    try {
      snv = key->ReadInteger(kSnvValue);
    } catch (const PlatformError&) {
      // A marker of another type is no marker we know.
    }
    if (snv && *snv >= 0) {
      const std::string network =
          *snv < kVanCount ? VanDisplayName(static_cast<TVanType>(*snv)) : std::string("VAN");
      ErrBox(network + " 전용 프로그램이 설치된 POS입니다.\r해당 VAN 전용 설치 프로그램을 실행하여 주십시오.",
             "FormShow");
      Close();
      return;
    }
  }

  // 2. The progress panel sits in the middle of the choices.
  ProgressPanel.SetTop((kClientHeight - ProgressPanel.Height()) / 2 + 16);

  // 3. Captions and the network list.
  SetCaption(WindowCaption());
  TitleSubLabel.SetCaption(Caption);
  TitleLabel.SetCaption("CorvaltPOS");
  ProgramBackLabel.SetCaption(std::string(kProductName) + " 관리" + " 프로그램");
  ProgramPosLabel.SetCaption(std::string(kProductName) + " POS" + " 프로그램");
  VanModuleLabel.SetCaption("VAN 모듈");
  VanModuleComboBox.ClearItems();
  for (int i = 0; i < kVanCount; ++i) VanModuleComboBox.AddItem(VanDisplayName(static_cast<TVanType>(i)));

  // 4. The engines this Windows can take.
  SQLEngineLabel.SetCaption("DB 엔진");
  SQLEngineComboBox.ClearItems();
  for (const std::string& item : EngineListFor(WindowsMajorVersion, WindowsMinorVersion, WindowsServicePack))
    SQLEngineComboBox.AddItem(item);
  SQLEngineComboBox.SetItemIndex(0);

  // 5. The remaining captions.
  SQLDBFileLabel.SetCaption(std::string(kProductName) + " 데이터베이스 파일");
  SetupFolderLabel.SetCaption("설치 폴더");
  ProxyLabel.SetCaption("설치대리점");
  ProgressTitleLabel.SetCaption("설치 중입니다...");
  SetupButton.SetCaption("설치");
  CloseButton.SetCaption("닫기");

  // 6. The installation-agency fields.
  LoadAgencyFields();

  // 7. The self-extracting package that unpacked this program, if any.
  const std::vector<std::string> args = ProgramArguments(platform_.system);
  SevenZipSetupFile.clear();
  if (!args.empty() && platform_.files.DirectoryExists(args[0])) SevenZipSetupFile = args[0];
  SevenZipSetupFile = IncludeBackslash(SevenZipSetupFile);
  if (!SevenZipSetupFile.empty()) SevenZipSetupFile += std::string(kProductKind) + "Setup.exe";

  // 8. Vista to 8.1 run this program in a compatibility mode from its next start on.
  if (WindowsMajorVersion == 6) SetCompatibilityLayer();

  // 9. Running under a compatibility mode on Windows 10 and later.
  if (WindowsMajorVersion >= 10 && WinCompMajorVersion < WindowsMajorVersion) {
    ErrBox(
        "Windows 10 보안폴더(루트, 시스템 폴더 등)에서 실행 중입니다.\r보안폴더에서는 Microsoft SQL Server를 설치할 "
        "수 없으므로, 보안등급이 낮은 다른 폴더로 설치파일을 이동한 후 실행하십시오.",
        "FormShow");
  }

  // 10.-11. The proposed target folder and the working folder.
  FindInstalledFolder();
  if (!GetSourceFolder()) return;

  // 12. Choices stored before a restart: the run starts at once.
  if (LoadSetupOption()) {
    // What the run before the restart installed is not installed again.
    GetInstalledPrerequisites();
    // The run shows its progress and can be cancelled only in a visible window.
    platform_.desktop.ShowMainWindow();
    SetupButton.Click();
    return;
  }

  // 13. The inventory of installed components (it may lock the engine
  // choice to an installed engine); then the setup-version check.
  GetInstalledPrograms(true);
  // Closed while the inventory waited for a starting service: the program ends.
  if (Closed()) return;
  SQLDBFileCheckBox.SetChecked(false);
  SelfUpdate();
}

void TSetupMainForm::HoldOwnImage() {
  heldImage_.reset();
  heldImageError_.clear();
  const std::string self = platform_.system.ModuleFileName();
  try {
    heldImage_ = platform_.files.HoldFile(self);
  } catch (const PlatformError& error) {
    heldImageError_ = self + ": " + error.what();
    WriteLog("FormShow", "설치 프로그램 파일을 열어 둘 수 없습니다: " + heldImageError_, true);
  }
}

void TSetupMainForm::FormClose() {
  Tag = 1;
  fetchAhead_.Cancel();
}

void TSetupMainForm::FormDestroy() {
  // No transfer of the worker outlives the window (nor writes into what goes now).
  StopFetchAhead();
  // Only a working folder of this program goes, with everything in it; the
  // unpacked folder is the user's to write in, and links there (or planted
  // in the working folder) go as links.
  if (sourceFolderOwned_) RemoveFolder("FormDestroy", SourceFolder, false);
  if (!unpackedFolder_.empty()) {
    std::vector<std::string> left;
    RemoveFolderTree(platform_.files, platform_.shell, unpackedFolder_, false, left);
    // The running program's own file (and so its folder) cannot go now; the
    // package that unpacked it removes it when the program has ended.
    const std::string self = LowerCase(platform_.system.ModuleFileName());
    for (const std::string& path : left) {
      const std::string lower = LowerCase(path);
      if (lower == self || StartsWith(self, IncludeBackslash(lower))) continue;
      WriteLog("FormDestroy-RemoveFolder", "지우지 못했습니다: " + path, true);
    }
  }
  // The private folder that holds the working folders goes when nothing
  // else is in it (another setup's working folder keeps it).
  if (!privateWorkBase_.empty()) platform_.shell.RemoveEmptyFolder(privateWorkBase_);
}

void TSetupMainForm::CloseButtonClick(TControl& /*sender*/) {
  if (CloseButton.Enabled()) Close();
}

}  // namespace corvalt
