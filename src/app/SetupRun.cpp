// The setup run behind the setup button: settle the choices, agree to the
// licence, check and create the target folder, lock the window, run the
// installers in their fixed order, restore the window.
#include <cctype>
#include <cstdio>

#include "app/LicenseDialog.h"
#include "app/SetupMainForm.h"
#include "platform/Unicode.h"

namespace corvalt {
namespace {

constexpr const char* kTag = "SetupButtonClick";

}  // namespace

void TSetupMainForm::SetupButtonClick(TControl& /*sender*/) {
  // One run at a time: a press that arrives while a click is handled (the
  // licence download and the installers process the window's messages)
  // starts nothing.
  if (running_) return;
  running_ = true;
  // Until the run says otherwise, it ended early.
  RunResult = TRunResult::Failed;

  // However the click ends before the window is locked, the user can close it.
  struct ClickEnd {
    TSetupMainForm& form;
    bool locked = false;
    ~ClickEnd() {
      form.running_ = false;
      try {
        if (!locked) form.CloseButton.SetEnabled(true);
      } catch (...) {
      }
    }
  } clickEnd{*this};

  // 0. An unattended run makes its answer file's choices first.
  if (Answers && !ApplyAnswers()) {
    RunResult = TRunResult::Refused;
    return;
  }

  // 0b. A removal's deletions waiting for the next start would delete what
  // this run installs: restart first, or withdraw them and go on.
  if (RemovalDeletionPending() && CheckRebootPending(kTag)) return;

  // 1. Settle the lists.
  if (Chosen(VanModuleCheckBox) && VanModuleComboBox.ItemIndex() < 0) VanModuleCheckBox.SetChecked(false);
  if (Chosen(SQLEngineCheckBox) && SQLEngineComboBox.ItemIndex() < 1) SQLEngineCheckBox.SetChecked(false);

  // 2. The licence of the engine.
  const bool engineChosen = Chosen(SQLEngineCheckBox);
  if (engineChosen) {
    const bool fetched = DownloadFile(kTag, "Microsoft SQL Server 소프트웨어 사용권 계약서", kLicenceFile, false,
                                      CommonBaseUrl(), "");
    if (Closing()) return;  // cancelled: the window closes and the program ends
    if (!fetched) {
      SQLEngineCheckBox.SetChecked(false);
    } else {
      TSetupSQLLicenseForm dialog(*this);
      if (!dialog.ShowLicenseFile(SourceFolder + kLicenceFile) || dialog.ShowModal() != ModalResult::Ok)
        SQLEngineCheckBox.SetChecked(false);
    }
  }
  if (Closing()) return;
  // An unattended run never drops a choice of its answer file on the way.
  if (Unattended && engineChosen && !SQLEngineCheckBox.Checked()) {
    ErrBox("'" + SQLEngineComboBox.Text() + "' 사용권 계약서를 받거나 동의할 수 없어 무인 설치를 중단합니다.", kTag);
    return;
  }

  // 3. Database files need an engine.
  if ((!SQLEngineCheckBox.Checked() || (SQLEngineComboBox.Enabled() && SQLEngineComboBox.ItemIndex() < 1)) &&
      Chosen(SQLDBFileCheckBox))
    SQLDBFileCheckBox.SetChecked(false);

  // 4. The target folder, when something goes into it.
  std::vector<std::string> clickStart;
  if (Chosen(ProgramBackCheckBox) || Chosen(ProgramPosCheckBox) || Chosen(VanModuleCheckBox) ||
      Chosen(SQLDBFileCheckBox)) {
    const std::string typed = SetupFolderEdit.Text();
    if (typed.empty()) {
      ErrBox(SetupFolderLabel.Caption() + "를 지정하십시오.", kTag);
      RunResult = TRunResult::Refused;
      return;
    }
    // Judged by where it leads on disk, as the removal judges it. A folder
    // whose place cannot be told (a drive that is not there) gets the
    // message of a folder that cannot be made, and is judged once it is.
    TFolderVerdict verdict = JudgeProductFolder(IncludeBackslash(typed));
    if (verdict.refusal == TProtection::Unresolved) {
      if (!MakeFolder(kTag, IncludeBackslash(typed), SetupButton.Caption())) return;
      verdict = JudgeProductFolder(IncludeBackslash(typed));
    }
    if (verdict.Refused()) {
      WriteLog(kTag, IncludeBackslash(typed) + ": " + ProtectionText(verdict.refusal) +
                         (verdict.detail.empty() ? "" : " (" + verdict.detail + ")"), true);
      ErrBox(typed + " 폴더에는 설치할 수 없습니다.\r" + ProtectionText(verdict.refusal), kTag);
      RunResult = TRunResult::Refused;
      return;
    }
    SetupFolderEdit.SetText(IncludeBackslash(typed));
    if (!ProgramInstalledFolder.empty() && ProgramInstalledFolder != SetupFolderEdit.Text()) {
      if (!AskBox(std::string(kProductName) + " 프로그램이 다음 폴더에 설치되어 있었습니다.\r(" +
                      ProgramInstalledFolder + ")\r\r" + SetupFolderLabel.Caption() + "를 변경하시겠습니까?",
                  kTag, TQuestion::ChangeFolder)) {
        SetupFolderEdit.SetText(ProgramInstalledFolder);
        RunResult = TRunResult::Refused;
        return;
      }
      if (Closing()) return;
    }
    // What is in the folder now stays the owner's; what the run makes is recorded.
    if (!BeginProductRecord(verdict, clickStart)) return;
    if (!MakeFolder(kTag, SetupFolderEdit.Text(), SetupButton.Caption())) return;
    // The removal acts on this folder only: the one on disk now, by its identity.
    if (!RecordProductFolderIdentity(verdict)) return;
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
  if (Closing()) return;

  // 6. The product's programs close before their files are replaced.
  CloseRunningPrograms();
  if (Closing()) return;

  // 7. The store's settings are set aside while the programs are replaced.
  if ((Chosen(ProgramPosCheckBox) || Chosen(ProgramBackCheckBox)) && !SetConfigAside(SetupFolderEdit.Text())) return;

  // 8. Lock the window.
  clickEnd.locked = true;
  platform_.desktop.SetCursor(CursorShape::HourGlass);
  SetSystemMenu(false);
  MainPanel.SetEnabled(false);
  SetupButton.SetEnabled(false);
  CloseButton.SetEnabled(false);
  ProgressPanel.SetVisible(true);

  // 10. Restore, however the chain ends (also when an installer raises);
  // nothing in it may raise in turn.
  struct Restore {
    TSetupMainForm& form;
    const std::vector<std::string>& clickStart;
    ~Restore() {
      form.StopFetchAhead();
      form.PutConfigBack();
      try {
        form.RecordNewEntries(clickStart);
      } catch (...) {
      }
      try {
        form.MainPanel.SetEnabled(true);
        form.SetupFolderEdit.SetEnabled(false);
        form.SetupButton.SetEnabled(false);
        form.CloseButton.SetEnabled(true);
        form.SetSystemMenu(true);
        form.platform_.desktop.SetCursor(CursorShape::Default);
        form.ProgressPanel.SetVisible(false);
      } catch (...) {
      }
    }
  };

  // 9. The chain; the first installer that returns False stops it, and so
  // does the window beginning to close.
  Restore restore{*this, clickStart};
  auto runAll = [this](const auto& installers) {
    for (const TInstaller& installer : installers) {
      if (Closing()) return false;
      if (installer.applies && !installer.applies()) continue;
      if (!installer.run) continue;
      // Each step's new entries in the target folder are recorded as soon as it ends.
      const std::vector<std::string> before = ProductFolderEntries();
      struct Record {
        TSetupMainForm& form;
        const std::vector<std::string>& before;
        ~Record() {
          try {
            form.RecordNewEntries(before);
          } catch (...) {
          }
        }
      } record{*this, before};
      if (!installer.run()) return false;
    }
    return true;
  };
  // The next steps' packages come while the installers run.
  StartFetchAhead();
  if (!runAll(Installers)) return;
  // The test build's installers fetch nothing of the plan.
  StopFetchAhead();
  if (!runAll(TestInstallers) || Closing()) return;
  RunResult = TRunResult::Done;
  MsgBox(std::string(kProductName) + " 설치가 완료 되었습니다.", kTag);
  Close();
}

// Step 7 of the run. The store's settings must never exist only in a copy
// that this step deletes or that stays out of effect: an earlier run that
// was cut off may have left _config_.bak, and that is always the store's own
// file (only this step makes it; every run that ends puts it back), while a
// Config.ini beside it came with the program files. False, after telling the
// user, when the store's file cannot be kept safe: the run must not start.
bool TSetupMainForm::SetConfigAside(const std::string& folder) {
  IFileSystem& fs = platform_.files;
  const std::string config = folder + kConfigFile;
  const std::string backup = folder + kConfigBackup;
  auto refuse = [this](const std::string& path, const std::string& reason) {
    ErrBox("'" + path + "' 파일을 따로 보관할 수 없어 설치를 중단합니다.\r" + reason, kTag);
    return false;
  };
  try {
    if (fs.FileExists(backup)) {
      // The store's file goes back into effect; the package's copy is kept
      // under a name of its own.
      std::string parked;
      if (fs.FileExists(config)) {
        const LocalTime t = platform_.system.Now();
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute,
                      t.second);
        parked = std::string("_config_") + stamp + ".bak";
        for (int n = 1; fs.FileExists(folder + parked); ++n)
          parked = std::string("_config_") + stamp + "_" + std::to_string(n) + ".bak";
        if (!fs.ReplaceFile(config, folder + parked)) return refuse(config, LastSystemMessage());
        WriteLog(kTag, std::string(kConfigFile) + " -> " + parked, false);
      }
      if (!fs.ReplaceFile(backup, config)) {
        const std::string reason = LastSystemMessage();
        // Everything stays as it was found.
        if (!parked.empty() && fs.ReplaceFile(folder + parked, config))
          WriteLog(kTag, parked + " -> " + kConfigFile, false);
        return refuse(backup, reason);
      }
      WriteLog(kTag, std::string(kConfigBackup) + " -> " + kConfigFile, false);
    }
    if (fs.FileExists(config)) {
      if (!fs.ReplaceFile(config, backup)) return refuse(config, LastSystemMessage());
      configSetAside_ = true;
    }
    return true;
  } catch (const std::exception& e) {
    return refuse(config, e.what());
  }
}

// Puts the set-aside Config.ini back when the configuration step has not.
void TSetupMainForm::PutConfigBack() noexcept {
  if (!configSetAside_) return;
  configSetAside_ = false;
  try {
    IFileSystem& files = platform_.files;
    const std::string folder = SetupFolderEdit.Text();
    if (!files.FileExists(folder + kConfigBackup)) return;
    if (files.FileExists(folder + kConfigFile)) files.DeleteFile(folder + kConfigFile);
    if (files.ReplaceFile(folder + kConfigBackup, folder + kConfigFile)) {
      WriteLog(kTag, std::string(kConfigBackup) + " -> " + kConfigFile, false);
    } else {
      WriteLog(kTag, std::string(kConfigBackup) + ": " + LastSystemMessage(), true);
    }
  } catch (...) {
    // The copy stays where it is; the next run puts it back first.
  }
}

}  // namespace corvalt
