// The setup run behind the setup button: settle the choices, agree to the
// licence, check and create the target folder, lock the window, run the
// installers in their fixed order, restore the window.
#include <cctype>

#include "app/LicenseDialog.h"
#include "app/SetupMainForm.h"
#include "platform/Unicode.h"

namespace corvalt {
namespace {

constexpr const char* kTag = "SetupButtonClick";
constexpr const char* kConfigFile = "Config.ini";
constexpr const char* kConfigBackup = "_config_.bak";

// A folder text Windows can take as an absolute path: a drive and a
// backslash, or a network share, and no character that paths forbid.
bool UsableFolderText(const std::string& folder) {
  std::string rest;
  if (folder.size() >= 3 && std::isalpha(static_cast<unsigned char>(folder[0])) && folder[1] == ':' &&
      folder[2] == '\\') {
    rest = folder.substr(3);
  } else if (StartsWith(folder, "\\\\") && folder.size() > 2) {
    rest = folder.substr(2);
  } else {
    return false;
  }
  for (unsigned char c : rest)
    if (c < 0x20 || std::string("<>\"|?*:").find(static_cast<char>(c)) != std::string::npos) return false;
  return true;
}

}  // namespace

void TSetupMainForm::SetupButtonClick(TControl& /*sender*/) {
  if (running_) return;  // a run is under way: no second one
  IFileSystem& fs = platform_.files;

  // However the click ends before the window is locked, the user can close it.
  struct ClickEnd {
    TSetupMainForm& form;
    bool locked = false;
    ~ClickEnd() {
      if (!locked) form.CloseButton.SetEnabled(true);
    }
  } clickEnd{*this};

  // 1. Settle the lists.
  if (Chosen(VanModuleCheckBox) && VanModuleComboBox.ItemIndex() < 0) VanModuleCheckBox.SetChecked(false);
  if (Chosen(SQLEngineCheckBox) && SQLEngineComboBox.ItemIndex() < 1) SQLEngineCheckBox.SetChecked(false);

  // 2. The licence of the engine.
  if (Chosen(SQLEngineCheckBox)) {
    if (!DownloadFile(kTag, "Microsoft SQL Server 소프트웨어 사용권 계약서", "sqllicense.rtf", false, CommonBaseUrl(),
                      "")) {
      SQLEngineCheckBox.SetChecked(false);
    } else {
      TSetupSQLLicenseForm dialog(*this);
      if (!dialog.ShowLicenseFile(SourceFolder + "sqllicense.rtf") || dialog.ShowModal() != ModalResult::Ok)
        SQLEngineCheckBox.SetChecked(false);
    }
  }

  // 3. Database files need an engine.
  if ((!SQLEngineCheckBox.Checked() || (SQLEngineComboBox.Enabled() && SQLEngineComboBox.ItemIndex() < 1)) &&
      Chosen(SQLDBFileCheckBox))
    SQLDBFileCheckBox.SetChecked(false);

  // 4. The target folder, when something goes into it.
  if (Chosen(ProgramBackCheckBox) || Chosen(ProgramPosCheckBox) || Chosen(VanModuleCheckBox) ||
      Chosen(SQLDBFileCheckBox)) {
    const std::string typed = SetupFolderEdit.Text();
    if (typed.empty()) {
      ErrBox(SetupFolderLabel.Caption() + "를 지정하십시오.", kTag);
      return;
    }
    const std::string folded = LowerCase(IncludeBackslash(typed));
    if (!UsableFolderText(IncludeBackslash(typed)) || folded == LowerCase(IncludeBackslash(WindowsFolder)) ||
        folded == LowerCase(IncludeBackslash(SystemFolder)) ||
        folded == LowerCase(IncludeBackslash(ProgramFilesFolder)) || folded == "c:\\") {
      ErrBox(typed + " 폴더에는 설치할 수 없습니다.", kTag);
      return;
    }
    SetupFolderEdit.SetText(IncludeBackslash(typed));
    if (!ProgramInstalledFolder.empty() && ProgramInstalledFolder != SetupFolderEdit.Text()) {
      if (!AskBox(std::string(kProductName) + " 프로그램이 다음 폴더에 설치되어 있었습니다.\r(" +
                      ProgramInstalledFolder + ")\r\r" + SetupFolderLabel.Caption() + "를 변경하시겠습니까?",
                  kTag)) {
        SetupFolderEdit.SetText(ProgramInstalledFolder);
        return;
      }
    }
    if (!MakeFolder(kTag, SetupFolderEdit.Text(), SetupButton.Caption())) return;
  }

  // 5. PowerShell for the engine may restart Windows on the way.
  const std::string engine = SQLEngineComboBox.Text();
  if (Chosen(SQLEngineCheckBox) && ((engine == kEngine2014 && PowerShellVersion.Major < 2) ||
                                    (engine == kEngine2008R2 && PowerShellVersion.Major < 1))) {
    MsgBox("'" + engine +
               "' 설치에 필요한\r'Microsoft Windows PowerShell'을 설치하는 도중 시스템이 재부팅됩니다.\r재부팅 후 "
               "설치 프로그램이 자동으로 실행되지 않으면 다시 실행하십시오.",
           kTag);
  }

  // 6. The product's programs close before their files are replaced.
  CloseRunningPrograms();

  // 7. The store's settings are set aside while the programs are replaced.
  if (Chosen(ProgramPosCheckBox) || Chosen(ProgramBackCheckBox)) {
    const std::string folder = SetupFolderEdit.Text();
    try {
      if (fs.FileExists(folder + kConfigBackup)) fs.DeleteFile(folder + kConfigBackup);
      if (fs.FileExists(folder + kConfigFile) && fs.ReplaceFile(folder + kConfigFile, folder + kConfigBackup))
        configSetAside_ = true;
    } catch (const std::exception& e) {
      WriteLog(kTag, e.what(), true);
    }
  }

  // 8. Lock the window.
  clickEnd.locked = true;
  running_ = true;
  platform_.desktop.SetCursor(CursorShape::HourGlass);
  SetSystemMenu(false);
  MainPanel.SetEnabled(false);
  SetupButton.SetEnabled(false);
  CloseButton.SetEnabled(false);
  ProgressPanel.SetVisible(true);

  // 10. Restore, however the chain ends (also when an installer raises).
  struct Restore {
    TSetupMainForm& form;
    ~Restore() {
      IFileSystem& files = form.platform_.files;
      const std::string folder = form.SetupFolderEdit.Text();
      if (form.configSetAside_ && files.FileExists(folder + kConfigBackup)) {
        // The set-aside copy must never be the only one when a new run starts.
        if (files.FileExists(folder + kConfigFile)) files.DeleteFile(folder + kConfigFile);
        if (files.ReplaceFile(folder + kConfigBackup, folder + kConfigFile)) {
          form.WriteLog(kTag, std::string(kConfigBackup) + " -> " + kConfigFile, false);
        } else {
          form.WriteLog(kTag, std::string(kConfigBackup) + ": " + form.LastSystemMessage(), true);
        }
      }
      form.configSetAside_ = false;
      form.MainPanel.SetEnabled(true);
      form.SetupFolderEdit.SetEnabled(false);
      form.SetupButton.SetEnabled(false);
      form.CloseButton.SetEnabled(true);
      form.SetSystemMenu(true);
      form.platform_.desktop.SetCursor(CursorShape::Default);
      form.ProgressPanel.SetVisible(false);
      form.running_ = false;
    }
  };

  // 9. The chain; the first installer that returns False stops it.
  Restore restore{*this};
  for (const TInstaller& installer : Installers)
    if (!installer.run()) return;
  MsgBox(std::string(kProductName) + " 설치가 완료 되었습니다.", kTag);
  Close();
}

}  // namespace corvalt
