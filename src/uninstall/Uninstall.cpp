// Removal of the product, started from Windows' list of programs or the
// uninstall shortcut, and removal of the card-payment module alone before a
// new module is installed.
#include "app/SetupMainForm.h"
#include "platform/Unicode.h"
#include "services/ProductRecord.h"
#include "services/TextFile.h"
#include "uninstall/Uninstall.h"

namespace corvalt {
namespace {

constexpr const char* kTag = "Uninstall";
constexpr const char* kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr const char* kUninstallSubkey = "CorvaltSauna";

std::string WithProduct(const char* format) {
  std::string text = format;
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, kProductName);
  return text;
}

}  // namespace

bool TSetupMainForm::Uninstall(bool ModuleOnly) {
  std::vector<std::string> leftovers;
  if (ModuleOnly) {
    RemoveVanModule(leftovers);
    if (leftovers.empty()) return true;
    ErrBox("기존 VAN 모듈이 사용 중이어서 새로 설치할 수 없습니다.\r재부팅 후 다시 설치하여 주십시오.", kTag);
    Close();
    return false;
  }

  IFileSystem& fs = platform_.files;
  // How the removal ends (the unattended removal's exit code): until it says
  // otherwise, it failed.
  RunResult = TRunResult::Failed;
  // 1.-2. Only a product folder that exists and may hold the product: the
  // same judgement as the setup run's, by where the folder leads on disk.
  if (UninstallFolder.empty() || !fs.DirectoryExists(UninstallFolder)) {
    ErrBox(WithProduct("%s 설치 폴더를 지정하지 않아 설치를 제거할 수 없습니다."), kTag);
    RunResult = TRunResult::Refused;
    return true;
  }
  const TFolderVerdict verdict = JudgeProductFolder(UninstallFolder);
  if (verdict.Refused()) {
    WriteLog(kTag, UninstallFolder + ": " + ProtectionText(verdict.refusal) +
                       (verdict.detail.empty() ? "" : " (" + verdict.detail + ")"), true);
    if (verdict.refusal == TProtection::Windows) {
      ErrBox(WithProduct("%s 프로그램이 시스템 폴더에 설치되어 있어 제거할 수 없습니다."), kTag);
    } else {
      ErrBox(WithProduct("%s 프로그램을 다음 폴더에서 제거할 수 없습니다.") + "\r(" + UninstallFolder + ")\r" +
                 ProtectionText(verdict.refusal),
             kTag);
    }
    RunResult = TRunResult::Refused;
    return true;
  }
  WriteLog(kTag, UninstallFolder + " -> " + verdict.resolved, false);

  // What the setup put into this folder; without a record of it, what the
  // chain and the module list name.
  TRemovalPlan plan;
  const std::optional<TProductRecord> record = ReadProductRecord(platform_.registry);
  const bool covered = record && RecordCovers(*record, verdict.resolved);
  // A record that names the folder by its identity: the path must still lead to that folder.
  const bool identified = covered && record->identity.has_value();
  if (identified) {
    const std::optional<FileIdentity> now = fs.Identity(LiteralPath(verdict.resolved));
    if (!now || *now != *record->identity) {
      WriteLog(kTag, UninstallFolder + " -> " + verdict.resolved + ": 설치한 폴더가 아닙니다 (기록 " +
                         IdentityText(*record->identity) + ", 지금 " + (now ? IdentityText(*now) : LastSystemMessage()) +
                         ")", true);
      ErrBox(WithProduct("%s 프로그램을 다음 폴더에서 제거할 수 없습니다.") + "\r(" + UninstallFolder + ")\r" +
                 "설치한 폴더가 아닙니다: 설치한 뒤 폴더가 바뀌었거나 다른 폴더를 가리킵니다.",
             kTag);
      RunResult = TRunResult::Failed;
      return true;
    }
  }
  // Nobody confirms an unattended removal: it takes only a folder that
  // holds an installation of this product.
  if (Unattended && !covered && !InstalledProductFolder(verdict.resolved)) {
    ErrBox(WithProduct("다음 폴더에는 %s 프로그램이 설치되어 있지 않아 제거하지 않습니다.") + "\r(" + UninstallFolder + ")",
           kTag);
    RunResult = TRunResult::Refused;
    return true;
  }
  if (covered) {
    plan.recorded = true;
    plan.folderMade = record->folderMade;
    plan.made = record->made;
    plan.before = record->before;
  } else {
    WriteLog(kTag, "설치 기록이 없어 설치 프로그램이 만드는 이름의 항목만 지웁니다.", false);
    plan.moduleNames = VanModuleNames();
  }

  // 3.-5. Firewall rules, shortcuts, the product's controls: only those the
  // record names with their sums, checked through a hold, in this process.
  SetFirewall(UninstallFolder, false);
  DeleteLinkFile("CorvaltSauna.exe", true, true);
  DeleteLinkFile("RudivEVI.exe", true, true);
  DeleteLinkFile(ExtractFileName(platform_.system.ModuleFileName()), false, true);
  if (identified) {
    UnregisterRecordedControls(verdict.resolved, *record);
  } else {
    for (const DirEntry& entry : fs.ListDirectory(UninstallFolder))
      if (!entry.isDirectory && EndsWith(LowerCase(entry.name), ".ocx"))
        WriteLog(kTag, "합계가 기록되지 않은 컨트롤은 등록 해제하지 않습니다: " + UninstallFolder + entry.name, false);
  }

  // 6.-9. The module, running programs, the files, the emptied folders.
  RemoveVanModule(leftovers);
  CloseRunningPrograms();
  bool failed = false;
  bool othersStay = false;
  if (identified) {
    othersStay = RemoveRecordedFiles(verdict.resolved, *record, leftovers, failed);
  } else {
    othersStay = EmptyProductFolder(UninstallFolder, plan, leftovers, failed);
    // A folder the setup did not make stays, also when it is empty now.
    if (plan.folderMade || !plan.recorded) RemoveEmptyFolders(UninstallFolder);
  }

  // 10. The product key keeps its other values.
  IRegistry& registry = platform_.registry;
  try {
    if (registry.OpenKey(RegRoot::LocalMachine, kProductKey, RegView::Default)) {
      auto key = registry.CreateKey(RegRoot::LocalMachine, kProductKey, RegView::Default);
      key->DeleteValue("SaunaPath");
      key->DeleteValue("Path");
    }
  } catch (const std::exception& error) {
    WriteLog(kTag, error.what(), true);
    failed = true;
  }

  // 11. Files in use go at the next start of Windows, when that can be arranged.
  std::vector<std::string> scheduled;
  if (!leftovers.empty()) scheduled = WriteLeftoverBatch(leftovers);
  // Files named to the user stay until somebody deletes them.
  if (scheduled.size() < leftovers.size()) failed = true;

  // 12. The entry in Windows' list of programs.
  const std::string entry = std::string(kUninstallKey) + "\\" + kUninstallSubkey;
  if (registry.OpenKey(RegRoot::LocalMachine, kUninstallKey, RegView::Default) &&
      registry.OpenKey(RegRoot::LocalMachine, entry, RegView::Default) &&
      !registry.DeleteKey(RegRoot::LocalMachine, entry, RegView::Default)) {
    WriteLog(kTag, entry + ": " + LastSystemMessage(), true);
    failed = true;
  }
  if (plan.recorded) DeleteProductRecord(registry);

  // 13. The restart is promised only for what it will really delete.
  if (!scheduled.empty())
    MsgBox(WithProduct("%s 프로그램 제거 도중 일부 파일이 삭제되지 않았습니다.\r재부팅하면 지워지지만 지워지지 않을 "
                       "경우 수동으로 제거하십시오."),
           kTag);
  std::string done = WithProduct(failed ? "%s 프로그램 제거를 마치지 못했습니다.\r지우지 못한 항목은 로그에 남겼습니다."
                                        : "%s 프로그램 제거가 완료되었습니다.");
  if (othersStay && fs.DirectoryExists(UninstallFolder))
    done += "\r설치 폴더에 제품이 설치하지 않은 파일이 있어 폴더를 남겼습니다.\r(" + UninstallFolder + ")";
  if (failed) {
    ErrBox(done, kTag);
  } else {
    MsgBox(done, kTag);
  }
  RunResult = failed ? TRunResult::Failed : scheduled.empty() ? TRunResult::Done : TRunResult::RestartNeeded;
  return true;
}

bool TSetupMainForm::InstalledProductFolder(const std::string& resolved) {
  try {
    if (auto key = platform_.registry.OpenKey(RegRoot::LocalMachine, kProductKey, RegView::Default)) {
      for (const char* name : {"SaunaPath", "Path"}) {
        const std::string folder = key->ReadString(name).value_or("");
        // The value is a folder text: resolved as the judgement resolves it.
        const std::optional<std::string> named = folder.empty() ? std::nullopt : platform_.files.ResolvePath(folder);
        if (named && SameFolder(*named, resolved)) return true;
      }
    }
  } catch (const PlatformError&) {
    // A value of another type names no folder.
  }
  // An installation from before the product key named its folder: its programs are there.
  for (const char* program : {"CorvaltSauna.exe", "RudivEVI.exe"})
    if (platform_.files.FileExists(IncludeBackslash(OpenablePath(resolved)) + program)) return true;
  return false;
}

std::vector<std::string> TSetupMainForm::VanModuleNames() {
  std::vector<std::string> names;
  IFileSystem& fs = platform_.files;
  const std::string list = VanListPath(SystemFolder);
  if (!fs.FileExists(list)) return names;
  try {
    for (const std::string& line : TextLines(platform_.system, fs.ReadFile(list))) {
      bool outside = false;
      if (const std::optional<std::string> name = VanListFileName(line, SystemFolder, outside))
        if (name->find('\\') == std::string::npos && name->find('/') == std::string::npos) names.push_back(*name);
    }
  } catch (const PlatformError& error) {
    WriteLog(kTag, error.what(), true);
  }
  return names;
}

}  // namespace corvalt
