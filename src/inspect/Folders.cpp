// Pending restarts, the working folder for downloads, and the folder and
// choices of an earlier installation.
#include <cstdio>
#include <functional>
#include <random>

#include "app/SetupMainForm.h"
#include "install/payment/VanCatalogue.h"
#include "platform/Unicode.h"
#include "services/LastError.h"
#include "services/Manifest.h"
#include "services/TextFile.h"
#include "uninstall/Uninstall.h"

namespace corvalt {
namespace {

constexpr const char* kSaunaPathValue = "SaunaPath";
constexpr const char* kWorkFolderPrefix = "7ZipSfx.";
// Below the shared application data folder: the working folders' home,
// under this name or, where it is taken, "<name> 2" to "<name> 9" and then
// a few names with a random suffix.
constexpr const char* kPrivateWorkFolder = "CorvaltPOS Setup";
constexpr int kNumberedWorkBases = 9;
constexpr int kRandomWorkBases = 4;
constexpr const char* kBackOfficeExe = "CorvaltSauna.exe";
constexpr const char* kPosExe = "RudivEVI.exe";

std::string ThreeDigits(int n) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%03d", n);
  return buf;
}

}  // namespace

bool TSetupMainForm::RemovalDeletionPending() {
  auto key = platform_.registry.OpenKey(RegRoot::LocalMachine, kRunOnceKeyPath, RegView::Default);
  return key && key->ValueExists(kLeftoverBatchName);
}

bool TSetupMainForm::WithdrawRemovalDeletion(const std::string& tag) {
  auto key = platform_.registry.OpenKeyForWriting(RegRoot::LocalMachine, kRunOnceKeyPath, RegView::Default);
  if (!key || !key->DeleteValue(kLeftoverBatchName)) {
    WriteLog(tag, std::string(kRunOnceKeyPath) + "\\" + kLeftoverBatchName + ": " + LastSystemMessage(), true);
    return false;
  }
  // Without its value nothing starts the batch file; it goes as well when it can.
  const std::string batch = WindowsFolder + kLeftoverBatchName;
  if (platform_.files.FileExists(batch)) platform_.files.DeleteFile(batch);
  WriteLog(tag, "재부팅 후 삭제하도록 예약된 파일 삭제를 취소했습니다: " + batch, false);
  return true;
}

bool TSetupMainForm::CheckRebootPending(const std::string& tag) {
  IRegistry& reg = platform_.registry;
  auto keyHoldsValues = [&](const char* path) {
    auto key = reg.OpenKey(RegRoot::LocalMachine, path, RegView::Default);
    return key && key->ValueCount() > 0;
  };
  bool pending =
      keyHoldsValues("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Component Based Servicing\\RebootPending") ||
      keyHoldsValues("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate\\Auto Update\\RebootRequired");
  if (!pending) {
    auto key = reg.OpenKey(RegRoot::LocalMachine, "SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                           RegView::Default);
    pending = key && key->ValueExists("PendingFileRenameOperations");
  }
  // A removal's batch file would delete at the next start what this run puts back.
  const bool removal = RemovalDeletionPending();
  if (!pending && !removal) return false;
  if (tag.empty()) return true;
  if (AskBox(
          "기존 설치 프로그램을 적용하기 위해 Windows를 재부팅 해야합니다.\r재부팅 후 다시 시도하십시오.\r"
          "재부팅 후에도 이 메시지가 계속 표시될 경우 '아니요'를 누르고 설치를 계속 진행하십시오.",
          tag, TQuestion::RestartPending))
    return true;
  // Going on: the removal's deletions must not reach the new installation.
  if (removal && !WithdrawRemovalDeletion(tag)) {
    ErrBox("재부팅 후 삭제하도록 예약된 파일 삭제를 취소할 수 없어 설치를 중단합니다.\r재부팅 후 다시 설치하십시오.", tag);
    return true;
  }
  return false;
}

bool TSetupMainForm::GetSourceFolder() {
  IFileSystem& fs = platform_.files;
  SourceFolder.clear();
  sourceFolderOwned_ = false;
  privateWorkBase_.clear();

  // Started from a folder that a self-extracting package unpacked into the
  // user's temporary folder: it is this setup's alone (it goes at the end),
  // but the user's programs can write into it, so the packages are not kept
  // or run there; what came with the setup is copied to the working folder.
  std::string temp = platform_.system.TempPath();
  if (temp.empty()) temp = "C:\\Temp\\";
  temp = IncludeBackslash(temp);
  const std::string self = platform_.system.ModuleFileName();
  unpackedFolder_.clear();
  std::string unpacked;
  if (Contains(LowerCase(self), LowerCase(temp + kWorkFolderPrefix))) unpacked = IncludeBackslash(ExtractFileDir(self));
  // Started from a prepared medium (the packages beside the setup, each
  // server folder's signed list under "lists"): the lists are copied into
  // the working folder now, each package when a step asks for it; the medium
  // is left as it is.
  std::string medium;
  mediumFolder_.clear();
  if (unpacked.empty()) {
    const std::string own = IncludeBackslash(ExtractFileDir(self));
    if (own.size() > 1 && fs.DirectoryExists(own + kKeptListsFolder)) medium = own;
  }

  // The packages this elevated program runs are kept where only
  // Administrators and SYSTEM can write (the shared application data
  // folder), never in the user's temporary folder or the unpacked folder: a
  // program with the user's rights could swap a package there or plant one.
  // Anyone may make a folder in the shared folder first, so the private
  // folder is one this program makes itself, under another name when the
  // usual one is taken by something it cannot own.
  const std::string common = platform_.system.FolderPath(kCsidlCommonAppData);
  const std::string base = common.empty() ? std::string() : MakePrivateWorkBase(IncludeBackslash(common));
  if (base.empty()) {
    LastErrorKeeper keeper(platform_.system);
    const std::string reason = common.empty() ? std::string("공용 응용 프로그램 데이터 폴더를 찾을 수 없습니다")
                                              : LastSystemMessage();
    // The unpacked folder still goes at the end.
    unpackedFolder_ = unpacked;
    RunResult = TRunResult::Failed;
    ErrBox("관리자 전용 작업 폴더를 만들 수 없어 설치를 중단합니다.\r" + reason, "GetSourceFolder");
    Close();
    return false;
  }
  // Where no numbered folder can be made: the base itself (never deleted).
  SourceFolder = base;
  privateWorkBase_ = base;

  for (int n = 0; n <= 999; ++n) {
    const std::string folder = base + kWorkFolderPrefix + ThreeDigits(n) + "\\";
    if (fs.DirectoryExists(folder)) {
      bool empty = true, ours = false;
      for (const DirEntry& e : fs.ListDirectory(folder)) {
        if (!StartsWith(e.name, ".")) empty = false;
        // "*corvalt*.*": a name holding "corvalt" (the ".*" also matches no extension).
        if (Contains(LowerCase(e.name), "corvalt")) ours = true;
      }
      if (!empty && !ours) continue;  // another program's folder
      RemoveFolder("GetSourceFolder", folder, true);
    }
    if (MakeOwnPrivateFolder(folder)) {
      SourceFolder = folder;
      sourceFolderOwned_ = true;
      break;
    }
  }
  if (!unpacked.empty()) TakeMediumFiles(unpacked, true);
  if (!medium.empty()) {
    mediumFolder_ = medium;
    TakeMediumFiles(medium, false);
  }
  return true;
}

bool TSetupMainForm::MakeOwnPrivateFolder(const std::string& folder) {
  IFileSystem& fs = platform_.files;
  if (fs.MakePrivateFolder(folder)) return true;
  if (platform_.system.GetLastError() != kErrorAlreadyExists) return false;
  // Something not made by this rule is in the way: it goes if it can (links
  // as links), and the folder is made anew; whatever stays keeps the name.
  RemoveFolder("GetSourceFolder", folder, false);
  if (fs.DirectoryExists(folder) || fs.FileExists(folder)) {
    platform_.system.SetLastError(kErrorAlreadyExists);
    return false;
  }
  return fs.MakePrivateFolder(folder);
}

std::string TSetupMainForm::MakePrivateWorkBase(const std::string& common) {
  // The usual name, a few numbered ones, then names no one can guess.
  std::vector<std::string> names{kPrivateWorkFolder};
  for (int n = 2; n <= kNumberedWorkBases; ++n) names.push_back(std::string(kPrivateWorkFolder) + " " + std::to_string(n));
  std::random_device random;
  for (int n = 0; n < kRandomWorkBases; ++n) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, " %08x", static_cast<unsigned>(random()));
    names.push_back(kPrivateWorkFolder + std::string(suffix));
  }
  for (const std::string& name : names) {
    const std::string folder = common + name + "\\";
    if (MakeOwnPrivateFolder(folder)) {
      if (name != kPrivateWorkFolder) WriteLog("GetSourceFolder", "작업 폴더: " + folder, false);
      return folder;
    }
    LastErrorKeeper keeper(platform_.system);
    WriteLog("GetSourceFolder", folder + ": " + LastSystemMessage(), true);
  }
  return std::string();
}

// What a self-extracting package or a prepared medium brought goes into the
// working folder, with the lists kept beside the packages: the signed list
// checks each file before it is used (with no server, the kept copy of the
// list), and each is held and checked again just before it runs. Links are
// never followed. `unpacked`: the folder was unpacked for this setup alone;
// its files are all taken now (the setup program itself aside) and it is
// deleted at the end. A medium's packages are taken when a step asks for
// them (see HTTPDownload).
void TSetupMainForm::TakeMediumFiles(const std::string& from, bool unpacked) {
  IFileSystem& fs = platform_.files;
  if (unpacked) {
    unpackedFolder_ = from;
    const std::string self = LowerCase(ExtractFileName(platform_.system.ModuleFileName()));
    for (const DirEntry& e : fs.ListDirectory(from)) {
      if (e.isDirectory || e.isLink || LowerCase(e.name) == self) continue;
      // Only a plain file with one name: a hard link to a file the user
      // could not read would otherwise be copied where the user can.
      if (!fs.CopyPlainFile(from + e.name, SourceFolder + e.name))
        WriteLog("GetSourceFolder", from + e.name + ": 복사하지 않습니다, " + LastSystemMessage(), true);
    }
  }
  // The lists, along each server folder's address (a few steps deep).
  std::function<void(const std::string&, const std::string&, int)> copyLists =
      [&](const std::string& source, const std::string& target, int depth) {
        if (depth > 8 || !fs.ForceDirectories(target)) return;
        for (const DirEntry& e : fs.ListDirectory(source)) {
          if (e.isLink || StartsWith(e.name, ".")) continue;
          if (e.isDirectory) {
            copyLists(source + e.name + "\\", target + e.name + "\\", depth + 1);
          } else if (!fs.CopyPlainFile(source + e.name, target + e.name)) {
            WriteLog("GetSourceFolder", source + e.name + ": 복사하지 않습니다, " + LastSystemMessage(), true);
          }
        }
      };
  const std::string lists = from + kKeptListsFolder + "\\";
  if (fs.DirectoryExists(lists)) copyLists(lists, SourceFolder + kKeptListsFolder + "\\", 0);
}

void TSetupMainForm::FindInstalledFolder() {
  IFileSystem& fs = platform_.files;
  if (auto key = platform_.registry.OpenKey(RegRoot::LocalMachine, kProductKey, RegView::Default)) {
    std::string path;
    try {
      path = key->ReadString(kSaunaPathValue).value_or("");
    } catch (const PlatformError&) {
      // A value of another type tells us no folder.
    }
    SetupFolderEdit.SetText(path);
  }
  if (SetupFolderEdit.Text().empty()) {
    std::string base = fs.GetDriveType("D:\\") == DriveType::Fixed ? std::string("D:\\") : ProgramFilesFolder;
    if (!base.empty()) base += "CorvaltPOS\\Sauna\\";
    SetupFolderEdit.SetText(base);
  }
  SetupFolderEdit.SetText(IncludeBackslash(SetupFolderEdit.Text()));

  const std::string folder = SetupFolderEdit.Text();
  const bool hasBack = !folder.empty() && fs.FileExists(folder + kBackOfficeExe);
  const bool hasPos = !folder.empty() && fs.FileExists(folder + kPosExe);
  if (hasBack) ProgramBackCheckBox.SetChecked(false);
  if (hasPos) ProgramPosCheckBox.SetChecked(false);
  if (hasBack || hasPos) ProgramInstalledFolder = folder;

  const std::string vanList = SystemFolder + "CorvaltSauna" + "VANList.ini";
  if (!fs.FileExists(vanList)) return;
  std::string bytes;
  try {
    bytes = fs.ReadFile(vanList);
  } catch (const PlatformError&) {
    return;
  }
  for (const std::string& line : TextLines(platform_.system, bytes)) {
    if (!StartsWith(line, "[")) continue;
    std::string name;
    for (char c : line.substr(1))
      if (c != ']') name += c;
    if (name.empty()) continue;
    if (auto van = VanByCode(name)) {
      VanModuleComboBox.SetItemIndex(static_cast<int>(*van));
      VanModuleCheckBox.SetChecked(false);
      return;
    }
  }
}

}  // namespace corvalt
