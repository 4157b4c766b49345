// InstallVanModule: the card-payment module of the chosen network, after the
// runtime libraries it needs: fetched, unpacked into the system folder, the
// target folder and a staging folder, its controls and registry files
// registered, its driver installers run, and its top-level entries recorded
// in VANList.ini for the removal. Each file it leaves in the system folder
// gets a hold in Windows' shared-file counts, so that the removal deletes
// only what no other program holds.
#include <set>

#include "app/SetupMainForm.h"
#include "install/payment/VanCatalogue.h"
#include "install/payment/VanModule.h"
#include "install/payment/VanRuntimes.h"
#include "platform/Unicode.h"
#include "services/IniText.h"
#include "services/SharedFiles.h"
#include "services/TextFile.h"
#include "uninstall/Uninstall.h"

namespace corvalt {
namespace {

constexpr const char* kTag = "InstallVanModule";
constexpr const char* kSetupFile = "COrvaltSetup.ini";
constexpr const char* kVanSection = "VAN";
constexpr const char* kStaging = "VANDriver";
constexpr const char* kInstallerProducts = "SOFTWARE\\Classes\\Installer\\Products\\";

// The text of the setup file: a file with a byte-order mark in its encoding,
// one without in the ANSI code page unless it reads as UTF-8.
std::string SetupFileText(ISystem& system, const std::string& bytes) {
  if (EncodingOf(bytes) != TextEncoding::Ansi) return DecodeText(system, bytes);
  return LooksLikeUtf8(bytes) ? bytes : system.FromAnsi(bytes);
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

  // The runtime libraries, each decided after the one before ran.
  const TVanRuntimeTarget target{van, WindowsMajorVersion, WindowsMinorVersion, Windows64bit};
  const TProductInstalled installed = [this](const std::string& code) { return FindInstalledProduct(code); };
  for (int step = 0; step < kVanRuntimeSteps; ++step) {
    const std::optional<TVanRuntime> runtime = VanRuntimeStep(step, target, installed);
    if (!runtime) continue;
    if (!DownloadFile(kTag, title, runtime->file, true, CommonBaseUrl(), SourceFolder) ||
        !ExecuteProgram(kTag, SourceFolder + runtime->file, runtime->parameters, title, true, true))
      return notInstalled();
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
  VANList.clear();
  VANFile.clear();
  try {
    const std::string text = SetupFileText(platform_.system, fs.ReadFile(SourceFolder + kSetupFile));
    VANList = IniSectionKeys(text, kVanSection);
    for (const std::string& key : VANList) VANFile.push_back(IniValue(text, kVanSection, key).value_or(key));
  } catch (const PlatformError& error) {
    // An unreadable file maps nothing: every network keeps its code.
    WriteLog(kTag, error.what(), true);
    VANList.clear();
    VANFile.clear();
  }

  const std::string archive = GetVanPackageFileName(VanCode(van));
  const std::string base = archive.substr(0, archive.size() - 3);

  // The list of what this call unpacked: written once, at the latest when
  // the call ends, however it ends.
  struct VanListWriter {
    TSetupMainForm& form;
    std::vector<std::string> lines;
    bool written = false;
    void Write() {
      written = true;
      std::string text;
      for (const std::string& line : lines) text += line + "\r\n";
      const std::string path = VanListPath(form.SystemFolder);
      if (!form.platform().files.WriteFile(path, form.platform().system.ToAnsi(text)))
        form.WriteLog(kTag, path + "\r" + form.LastSystemMessage(), true);
    }
    ~VanListWriter() {
      if (written) return;
      try {
        Write();
      } catch (...) {
      }
    }
  } vanList{*this, {"[" + base + "]"}};

  THTTPResult results;
  HTTPDownload(kTag, title, {"7za.exe", archive}, true, CommonBaseUrl(), SourceFolder, results);
  if (results.size() != 2 || !results[0] || !results[1])
    return failed(title + " 파일(" + archive + ")을 다운로드 하지 못해 설치를 진행할 수 없습니다.");

  // What the system folder held before the module came: a file of the
  // module that was already there belongs to another program as well.
  std::set<std::string> before;
  for (const DirEntry& entry : fs.ListDirectory(SystemFolder))
    if (!entry.isDirectory) before.insert(LowerCase(entry.name));

  ShowProgress(kTag, title + " 복사 중...");
  if (!Unpack(kTag, SystemFolder, "", SourceFolder, archive) || !Unpack(kTag, folder, "", SourceFolder, archive) ||
      !Unpack(kTag, SourceFolder, kStaging, SourceFolder, archive))
    return notInstalled();

  ShowProgress(kTag, title + " 설치 중...");
  for (const DirEntry& entry : fs.ListDirectory(SourceFolder + kStaging)) {
    if (StartsWith(entry.name, ".")) continue;
    vanList.lines.push_back(entry.name);
    // The same entry was unpacked into the target folder over whatever was there.
    if (!folder.empty()) RecordTopEntry(folder, folder + entry.name);
    const std::string name = LowerCase(entry.name);
    const bool interop = !Contains(name, ".ocx") && !EndsWith(name, ".reg") && Contains(name, "interop.");
    // Counted as soon as it is listed (a control that fails to register ends
    // the run): every file that stays in the system folder.
    if (!entry.isDirectory && !interop && fs.FileExists(SystemFolder + entry.name)) {
      try {
        AddSharedFileHold(platform_.registry, SystemFolder + entry.name, before.count(name) > 0);
      } catch (const PlatformError& error) {
        // Without its count the removal keeps the file: nothing is lost.
        WriteLog(kTag, error.what(), true);
      }
    }
    if (Contains(name, ".ocx")) {
      // A control that cannot be registered ends the setup run.
      platform_.shell.RegisterComServer(SystemFolder + entry.name);
    } else if (EndsWith(name, ".reg")) {
      ExecuteProgram(kTag, "regedit.exe", "/s \"" + SystemFolder + entry.name + "\"", "", false, true);
    } else if (interop) {
      for (const std::string& copy : {SystemFolder + entry.name, folder + entry.name})
        if (fs.FileExists(copy)) fs.DeleteFile(copy);
    }
  }

  // The driver installers land in the system folder and go once they ran.
  const std::string drivers = SystemFolder + kStaging;
  if (fs.DirectoryExists(drivers)) {
    for (const DirEntry& entry : fs.ListDirectory(drivers)) {
      if (entry.isDirectory || StartsWith(entry.name, ".") || !EndsWith(LowerCase(entry.name), ".exe")) continue;
      ExecuteProgram(kTag, drivers + "\\" + entry.name, "", "", true, true);
    }
    DeleteFolder(kTag, drivers, true);
  }

  vanList.Write();
  platform_.registry.CreateKey(RegRoot::LocalMachine, kSnvKey, RegView::Default)->WriteInteger(kSnvValue, -1);
  VanModuleCheckBox.SetEnabled(false);
  VanModuleComboBox.SetEnabled(false);
  return true;
}

}  // namespace corvalt
