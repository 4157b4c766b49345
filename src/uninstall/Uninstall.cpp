// Removal of the product, started from Windows' list of programs or the
// uninstall shortcut, and removal of the card-payment module alone before a
// new module is installed.
#include "app/SetupMainForm.h"
#include "platform/Unicode.h"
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
  // 1.-2. Only a product folder that exists and may go as a whole.
  if (UninstallFolder.empty() || !fs.DirectoryExists(UninstallFolder)) {
    ErrBox(WithProduct("%s 설치 폴더를 지정하지 않아 설치를 제거할 수 없습니다."), kTag);
    return true;
  }
  std::vector<std::string> programFiles = {ProgramFilesFolder};
  if (auto native = platform_.system.Environment("ProgramW6432")) programFiles.push_back(*native);
  std::string refusal = ProductFolderRefusal(UninstallFolder, WindowsFolder, programFiles);
  if (refusal.empty() && LinkOnPath(UninstallFolder)) refusal = "링크된 폴더";
  if (!refusal.empty()) {
    WriteLog(kTag, UninstallFolder + ": " + refusal, true);
    ErrBox(WithProduct("%s 프로그램이 시스템 폴더에 설치되어 있어 제거할 수 없습니다."), kTag);
    return true;
  }

  // 3.-5. Firewall rules, shortcuts, the product's controls.
  SetFirewall(UninstallFolder, false);
  DeleteLinkFile("CorvaltSauna.exe", true, true);
  DeleteLinkFile("RudivEVI.exe", true, true);
  DeleteLinkFile(ExtractFileName(platform_.system.ModuleFileName()), false, true);
  for (const DirEntry& entry : fs.ListDirectory(UninstallFolder)) {
    if (entry.name.empty() || entry.name[0] == '.' || entry.isDirectory || entry.isLink) continue;
    if (!EndsWith(LowerCase(entry.name), ".ocx")) continue;
    ExecuteProgram(kTag, "regsvr32.exe", "/u /s \"" + UninstallFolder + entry.name + "\"", "", false, true);
  }

  // 6.-9. The module, running programs, the files, the emptied folders.
  RemoveVanModule(leftovers);
  CloseRunningPrograms();
  EmptyProductFolder(UninstallFolder, leftovers);
  RemoveEmptyFolders(UninstallFolder);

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
  }

  // 11. Files in use go at the next start of Windows, when that can be arranged.
  std::vector<std::string> scheduled;
  if (!leftovers.empty()) scheduled = WriteLeftoverBatch(leftovers);

  // 12. The entry in Windows' list of programs.
  const std::string entry = std::string(kUninstallKey) + "\\" + kUninstallSubkey;
  if (registry.OpenKey(RegRoot::LocalMachine, kUninstallKey, RegView::Default) &&
      registry.OpenKey(RegRoot::LocalMachine, entry, RegView::Default))
    registry.DeleteKey(RegRoot::LocalMachine, entry, RegView::Default);

  // 13. The restart is promised only for what it will really delete.
  if (!scheduled.empty())
    MsgBox(WithProduct("%s 프로그램 제거 도중 일부 파일이 삭제되지 않았습니다.\r재부팅하면 지워지지만 지워지지 않을 "
                       "경우 수동으로 제거하십시오."),
           kTag);
  MsgBox(WithProduct("%s 프로그램 제거가 완료되었습니다."), kTag);
  return true;
}

}  // namespace corvalt
