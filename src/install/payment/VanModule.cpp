// InstallVanModule: the card-payment module of the chosen network, after the
// runtime libraries it needs, each found installed once it ran: fetched,
// unpacked first into an emptied staging folder, whose entries are listed
// in VANList.ini for the removal before any of them is placed; then into
// the system folder and the target folder, its controls and registry files
// registered, its driver installers run. Every program's exit code is read:
// a step that does not end well stops the module with the part named, the
// marker unwritten. Each file it leaves in the system folder gets a hold in
// Windows' shared-file counts, so that the removal deletes only what no
// other program holds.
#include <cstdio>
#include <optional>
#include <set>

#include "app/SetupMainForm.h"
#include "install/payment/VanCatalogue.h"
#include "install/payment/VanModule.h"
#include "install/payment/VanRuntimes.h"
#include "install/program/ProgramFileList.h"
#include "platform/Unicode.h"
#include "services/IniText.h"
#include "services/SharedFiles.h"
#include "services/TextFile.h"
#include "uninstall/Uninstall.h"

namespace corvalt {
namespace {

constexpr const char* kTag = "InstallVanModule";
constexpr const char* kSetupFile = kProgramFileList;
constexpr const char* kVanSection = "VAN";
constexpr const char* kStaging = "VANDriver";
constexpr const char* kInstallerProducts = "SOFTWARE\\Classes\\Installer\\Products\\";

// Windows Update's "already installed" (WU_S_ALREADY_INSTALLED) from wusa.exe.
constexpr uint32_t kUpdateAlreadyInstalled = 0x00240006;

std::string ExitCodeText(uint32_t code) {
  if (code <= 0xFFFF) return std::to_string(code);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
  return hex;
}

// Why a program that ran did not end well, or nothing when it ended with 0.
std::optional<std::string> ProgramFault(const std::string& name, const std::optional<uint32_t>& exitCode) {
  if (!exitCode) return name + ": 종료 코드를 알 수 없습니다.";
  if (*exitCode == 0) return std::nullopt;
  // ERROR_SUCCESS_REBOOT_REQUIRED, ERROR_SUCCESS_REBOOT_INITIATED
  if (*exitCode == 3010 || *exitCode == 1641)
    return name + ": 재부팅해야 설치가 끝납니다 (종료 코드 " + ExitCodeText(*exitCode) +
           ").\r재부팅 후 다시 설치하여 주십시오.";
  return name + ": 실패 (종료 코드 " + ExitCodeText(*exitCode) + ")";
}

}  // namespace

bool PlainFileName(const std::string& name) {
  if (name.empty() || name.find_first_not_of('.') == std::string::npos) return false;
  if (Trim(name) != name) return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return false;
    if (std::string("\\/:*?\"<>|").find(static_cast<char>(c)) != std::string::npos) return false;
  }
  return true;
}

bool TSetupMainForm::FindInstalledProduct(const std::string& packedCode) {
  auto key = platform_.registry.OpenKey(RegRoot::LocalMachine, kInstallerProducts + packedCode, RegView::Default);
  return key && key->ValueExists("ProductName");
}

void TSetupMainForm::MapVanFiles(const std::string& text) {
  VANList = IniSectionKeys(text, kVanSection);
  VANFile.clear();
  for (const std::string& key : VANList) VANFile.push_back(IniValue(text, kVanSection, key).value_or(key));
}

void TSetupMainForm::ReadVanFileMap(const std::string& setupFile) {
  VANList.clear();
  VANFile.clear();
  try {
    MapVanFiles(PublishedText(platform_.system, platform_.files.ReadFile(setupFile)));
  } catch (const PlatformError& error) {
    // An unreadable file maps nothing: every network keeps its code.
    WriteLog(kTag, error.what(), true);
    VANList.clear();
    VANFile.clear();
  }
}

std::string TSetupMainForm::GetVanPackageFileName(const std::string& code) {
  std::string base = code;
  if (VANList.size() == VANFile.size()) {
    const std::string wanted = UpperCase(code);
    for (size_t i = 0; i < VANList.size(); ++i) {
      if (UpperCase(VANList[i]) != wanted) continue;
      if (VANFile[i].empty()) break;
      // The name goes into a path and a command line: only a plain file
      // name is taken, anything else leaves the network's own code.
      if (PlainFileName(VANFile[i])) {
        base = VANFile[i];
      } else {
        WriteLog(kTag, "VAN 모듈 파일 이름이 올바르지 않아 " + code + "을(를) 사용합니다: " + VANFile[i], true);
      }
      break;
    }
  }
  return base + ".7z";
}

bool TSetupMainForm::InstallVanModule() {
  if (!Chosen(VanModuleCheckBox)) return true;
  const int index = VanModuleComboBox.ItemIndex();
  if (index < 0 || index >= kVanCount) return true;
  const TVanType van = static_cast<TVanType>(index);

  if (!Uninstall(true)) return false;

  IFileSystem& fs = platform_.files;
  const std::string title = VanModuleComboBox.Text() + " " + VanModuleLabel.Caption();
  const std::string folder = SetupFolderEdit.Text();
  auto failed = [&](const std::string& message) {
    VanModuleCheckBox.SetChecked(false);
    if (!Closing()) ErrBox(message, kTag);  // a cancelled download needs no report
    return false;
  };
  auto notInstalled = [&] { return failed(title + "을(를) 설치하지 못했습니다.\r" + LastSystemMessage()); };
  // A part of the module that did not end well, named to the user.
  auto partFailed = [&](const std::string& reason) {
    return failed(title + "을(를) 설치하지 못했습니다.\r" + reason);
  };

  // The runtime libraries, each decided after the one before ran, and each
  // looked for again once it ran: a package that ended without installing
  // (a restart pending, not for this Windows, an error) stops the module.
  const TVanRuntimeTarget target{van, WindowsMajorVersion, WindowsMinorVersion, Windows64bit};
  const TProductInstalled installed = [this](const std::string& code) { return FindInstalledProduct(code); };
  for (int step = 0; step < kVanRuntimeSteps; ++step) {
    const std::optional<TVanRuntime> runtime = VanRuntimeStep(step, target, installed);
    if (!runtime) continue;
    std::optional<uint32_t> exitCode;
    if (!DownloadFile(kTag, title, runtime->file, true, CommonBaseUrl(), SourceFolder) ||
        !RunProgram(kTag, SourceFolder + runtime->file, runtime->parameters, title, true, exitCode))
      return notInstalled();
    const bool crtUpdate = runtime->productCode.empty();
    // The update's "already installed" is as good as installing it.
    if (exitCode && crtUpdate && *exitCode == kUpdateAlreadyInstalled) exitCode = 0;
    if (const std::optional<std::string> fault = ProgramFault(runtime->file, exitCode)) return partFailed(*fault);
    const bool present = crtUpdate ? fs.FileExists(SystemFolder + kUniversalCrtFile)
                                   : FindInstalledProduct(runtime->productCode);
    if (!present) return partFailed(runtime->file + ": 실행을 마쳤지만 설치되지 않았습니다.");
  }

  if (WindowsMajorVersion == 5 && WindowsMinorVersion == 1 && WindowsServicePack < 3) {
    ErrBox(VanModuleLabel.Caption() + "은 'Microsoft Windows XP Service Pack 3' 이상에서 실행됩니다.", kTag);
    return false;
  }

  // The product's setup file maps networks to archive names.
  const std::string product = kProductName;
  if (!DownloadFile(kTag, product, kSetupFile, false, "", SourceFolder) || !fs.FileExists(SourceFolder + kSetupFile)) {
    if (!Closing())
      ErrBox(product + " 파일(" + std::string(kSetupFile) + ")을 다운로드 하지 못해 설치를 진행할 수 없습니다.", kTag);
    return false;
  }
  ReadVanFileMap(SourceFolder + kSetupFile);

  const std::string archive = GetVanPackageFileName(VanCode(van));
  const std::string base = archive.substr(0, archive.size() - 3);

  // The list of the module: written with every entry before any entry is
  // placed, so that a run that stops at any later point leaves a list the
  // removal can use. A run that stops before the entries are known leaves
  // the section line alone.
  struct VanListWriter {
    TSetupMainForm& form;
    std::vector<std::string> lines;
    bool written = false;
    std::string failure = std::string();  // why the list could not be written
    bool Write() {
      written = true;
      std::string text;
      for (const std::string& line : lines) text += line + "\r\n";
      const std::string path = VanListPath(form.SystemFolder);
      if (form.platform().files.WriteFile(path, form.platform().system.ToAnsi(text))) return true;
      failure = path + "\r" + form.LastSystemMessage();
      form.WriteLog(kTag, failure, true);
      return false;
    }
    ~VanListWriter() {
      if (written) return;
      try {
        Write();
      } catch (...) {
      }
    }
  } vanList{*this, {"[" + base + "]"}};

  // The list is kept in the ANSI code page (949 on the Korean Windows this
  // product needs): a name it cannot hold would be listed as another name,
  // and the removal would miss the file. Such a module is refused before
  // anything of it is placed.
  auto listable = [this](const std::string& name) {
    return platform_.system.FromAnsi(platform_.system.ToAnsi(name)) == name;
  };
  auto unlistable = [&](const std::string& name) {
    vanList.written = true;  // no list: nothing was placed
    WriteLog(kTag, "코드 페이지 949로 쓸 수 없는 이름: " + name, true);
    return partFailed("'" + name + "' 이름에 코드 페이지 949(한국어)로 쓸 수 없는 문자가 있습니다.");
  };
  if (!listable(base)) return unlistable(base);

  THTTPResult results;
  HTTPDownload(kTag, title, {"7za.exe", archive}, true, CommonBaseUrl(), SourceFolder, results);
  if (results.size() != 2 || !results[0] || !results[1])
    return failed(title + " 파일(" + archive + ")을 다운로드 하지 못해 설치를 진행할 수 없습니다.");

  // 7-Zip's verdict on one unpacking: anything but 0 (a warning such as a
  // file it could not write, a full disk, a damaged archive) stops the module.
  auto unpack = [&](const std::string& outputFolder, const std::string& subfolder) -> std::optional<std::string> {
    std::optional<uint32_t> exitCode;
    if (!Unpack(kTag, outputFolder, subfolder, SourceFolder, archive, &exitCode)) return LastSystemMessage();
    if (const std::optional<std::string> fault = ProgramFault("7za.exe", exitCode))
      return archive + " -> " + outputFolder + subfolder + "\r" + *fault;
    return std::nullopt;
  };

  // The staging copy names the module's entries: it starts empty, so that
  // nothing of an earlier run or another network is taken for this module.
  // The driver folder of an earlier run that stopped goes as well.
  const std::string staging = SourceFolder + kStaging;
  const std::string drivers = SystemFolder + kStaging;
  for (const std::string& old : {staging, drivers}) {
    if (!fs.DirectoryExists(old)) continue;
    DeleteFolder(kTag, old, true);
    if (fs.DirectoryExists(old)) return partFailed(old + " 폴더를 비울 수 없습니다.\r" + LastSystemMessage());
  }
  // The driver folder goes however the run ends: its installers are for this run only.
  struct DriverFolder {
    TSetupMainForm& form;
    std::string path;
    ~DriverFolder() {
      try {
        if (form.platform().files.DirectoryExists(path)) form.DeleteFolder(kTag, path, true);
      } catch (...) {
      }
    }
  } driverFolder{*this, drivers};

  ShowProgress(kTag, title + " 복사 중...");
  if (const std::optional<std::string> fault = unpack(SourceFolder, kStaging)) return partFailed(*fault);
  std::vector<DirEntry> entries;
  for (const DirEntry& entry : fs.ListDirectory(staging))
    if (!StartsWith(entry.name, ".")) entries.push_back(entry);

  for (const DirEntry& entry : entries)
    if (!listable(entry.name)) return unlistable(entry.name);

  // Every entry is listed (and recorded for the target folder) before the
  // first one is placed.
  for (const DirEntry& entry : entries) {
    vanList.lines.push_back(entry.name);
    if (!folder.empty()) RecordTopEntry(folder, folder + entry.name);
  }
  if (!vanList.Write()) return partFailed(vanList.failure);

  // What the system folder held before the module came: a file of the
  // module that was already there belongs to another program as well.
  std::set<std::string> before;
  for (const DirEntry& entry : fs.ListDirectory(SystemFolder))
    if (!entry.isDirectory) before.insert(LowerCase(entry.name));
  auto isInterop = [](const std::string& lowerName) {
    return !Contains(lowerName, ".ocx") && !EndsWith(lowerName, ".reg") && Contains(lowerName, "interop.");
  };
  // The interop files are not kept: each copy goes as soon as it is
  // unpacked, also from an unpacking that stopped part way.
  auto dropInterop = [&](const std::string& into) {
    for (const DirEntry& entry : entries) {
      if (entry.isDirectory || !isInterop(LowerCase(entry.name)) || !fs.FileExists(into + entry.name)) continue;
      if (!fs.DeleteFile(into + entry.name)) WriteLog(kTag, into + entry.name + "\r" + LastSystemMessage(), true);
    }
  };

  const std::optional<std::string> systemFault = unpack(SystemFolder, "");
  // Each file that stays in the system folder is counted as soon as it is
  // there, also after an unpacking that stopped part way.
  for (const DirEntry& entry : entries) {
    const std::string name = LowerCase(entry.name);
    if (entry.isDirectory || isInterop(name) || !fs.FileExists(SystemFolder + entry.name)) continue;
    try {
      AddSharedFileHold(platform_.registry, SystemFolder + entry.name, before.count(name) > 0);
      // Its sum: the removal loads only a control whose content is still what was placed.
      RecordSystemFile(SystemFolder + entry.name);
    } catch (const PlatformError& error) {
      // Without its count the removal keeps the file: nothing is lost.
      WriteLog(kTag, error.what(), true);
    }
  }
  if (systemFault) {
    dropInterop(SystemFolder);
    return partFailed(*systemFault);
  }
  for (const DirEntry& entry : entries) {
    const std::string path = SystemFolder + entry.name;
    if (entry.isDirectory ? !fs.DirectoryExists(path) : !fs.FileExists(path)) {
      dropInterop(SystemFolder);
      return partFailed(path + " 파일이 없습니다.");
    }
  }
  dropInterop(SystemFolder);
  const std::optional<std::string> targetFault = unpack(folder, "");
  if (!folder.empty()) dropInterop(folder);
  if (targetFault) return partFailed(*targetFault);

  ShowProgress(kTag, title + " 설치 중...");
  for (const DirEntry& entry : entries) {
    const std::string name = LowerCase(entry.name);
    const std::string path = SystemFolder + entry.name;
    if (Contains(name, ".ocx")) {
      try {
        RegisterControl(kTag, path);
      } catch (const PlatformError& error) {
        WriteLog(kTag, error.what(), true);
        return partFailed(error.what());
      }
    } else if (EndsWith(name, ".reg")) {
      std::optional<uint32_t> exitCode;
      if (!ImportRegistryFile(kTag, path, exitCode)) return notInstalled();
      if (const std::optional<std::string> fault = ProgramFault(entry.name + " (reg.exe)", exitCode))
        return partFailed(*fault);
    }
  }

  // The driver installers land in the system folder and go once they ran.
  if (fs.DirectoryExists(drivers)) {
    for (const DirEntry& entry : fs.ListDirectory(drivers)) {
      if (entry.isDirectory || StartsWith(entry.name, ".") || !EndsWith(LowerCase(entry.name), ".exe")) continue;
      std::optional<uint32_t> exitCode;
      if (!RunProgram(kTag, drivers + "\\" + entry.name, "", "", true, exitCode)) return notInstalled();
      if (const std::optional<std::string> fault = ProgramFault(entry.name, exitCode)) return partFailed(*fault);
    }
    DeleteFolder(kTag, drivers, true);
  }

  try {
    platform_.registry.CreateKey(RegRoot::LocalMachine, kSnvKey, RegView::Default)->WriteInteger(kSnvValue, -1);
  } catch (const PlatformError& error) {
    WriteLog(kTag, error.what(), true);
    return partFailed(std::string(kSnvValue) + ": " + error.what());
  }
  VanModuleCheckBox.SetEnabled(false);
  VanModuleComboBox.SetEnabled(false);
  return true;
}

}  // namespace corvalt
