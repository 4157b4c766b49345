// The program files: MDAC on older 32-bit desktop Windows, then every file of
// the update server's file list for the chosen programs, fetched, copied to
// its folder and, for ActiveX controls, registered.
#include "app/SetupMainForm.h"
#include "install/program/ProgramFileList.h"
#include "platform/Unicode.h"
#include "services/IniText.h"
#include "services/TextFile.h"

namespace corvalt {
namespace {

constexpr const char* kTag = "InstallProgram";
constexpr const char* kFileList = kProgramFileList;
constexpr const char* kDataAccessKey = "SOFTWARE\\Microsoft\\DataAccess";
constexpr const char* kMdac = "MDAC";

// "FullInstallVer" cut to its first two numbers: 2.81.1117.0 gives 2.81,
// 6.1.7601.17514 gives 6.1; anything else gives an empty text.
std::string MajorMinorOf(std::string v) {
  if (v.size() <= 4) return {};
  if (v[3] == '.') {
    v = v.substr(0, 3);
  } else if (v[4] == '.') {
    v = v.substr(0, 4);
  } else if (v.size() > 5 && v[5] == '.') {
    v = v.substr(0, 5);
  }
  if (v.size() < 3 || v.size() > 5 || !Contains(v, ".")) return {};
  return v;
}

}  // namespace

std::optional<std::string> TSetupMainForm::FetchProductList(const std::string& tag, const std::string& displayName,
                                                            const std::string& folder) {
  IFileSystem& fs = platform_.files;
  if (!DownloadFile(tag, displayName, kFileList, false, ProductBaseUrl(), folder) || !fs.FileExists(folder + kFileList))
    return std::nullopt;
  try {
    return PublishedText(platform_.system, fs.ReadFile(folder + kFileList));
  } catch (const PlatformError& error) {
    WriteLog(tag, std::string(kFileList) + ": " + error.what(), true);
    return std::nullopt;
  }
}

bool TSetupMainForm::InstallProgram() {
  const bool pos = Chosen(ProgramPosCheckBox);
  const bool back = Chosen(ProgramBackCheckBox);
  if (!pos && !back) return true;

  // Whatever stops the step (a reported failure, a control that cannot be
  // registered) takes the two programs out of the choices.
  struct Outcome {
    TSetupMainForm& form;
    bool done = false;
    ~Outcome() {
      if (done) return;
      try {
        if (Chosen(form.ProgramPosCheckBox)) form.ProgramPosCheckBox.SetChecked(false);
        if (Chosen(form.ProgramBackCheckBox)) form.ProgramBackCheckBox.SetChecked(false);
      } catch (...) {
      }
    }
  } outcome{*this};

  IFileSystem& fs = platform_.files;
  const std::string folder = SetupFolderEdit.Text();
  const std::string product = kProductName;
  auto downloadFailed = [&](const std::string& name) {
    if (Closing()) return false;  // cancelled by the user: nothing to report
    ErrBox(product + " 파일(" + name + ")을 다운로드 하지 못해 설치를 진행할 수 없습니다.", kTag);
    return false;
  };

  // MDAC 2.81 or later on 32-bit desktop Windows.
  if (MdacApplies(WindowsServer, Windows64bit)) {
    std::string installed;
    if (auto key = platform_.registry.OpenKey(RegRoot::LocalMachine, kDataAccessKey, RegView::Default)) {
      try {
        installed = key->ReadString("FullInstallVer").value_or("");
      } catch (const PlatformError&) {
        // A value of another type tells no version.
      }
    }
    TVersionNumber version;
    ParseVersion(MajorMinorOf(installed), version);
    if (version.Major < 2 || (version.Major == 2 && version.Minor < 81)) {
      const bool ok = DownloadFile(kTag, kMdac, kMdacPackage, false, CommonBaseUrl(), SourceFolder) &&
                      ExecuteProgram(kTag, SourceFolder + kMdacPackage, "/q ", kMdac, true, true);
      if (!ok) {
        if (Closing()) return false;
        ErrBox(std::string(kMdac) + "을(를) 설치하지 못했습니다.\r" + LastSystemMessage(), kTag);
        return false;
      }
    }
  }

  if (!MakeFolder(kTag, folder + "DLL", product) || !MakeFolder(kTag, folder + "Download", product)) return false;

  // The list, fetched anew at every run.
  const std::optional<std::string> text = FetchProductList(kTag, product, SourceFolder);
  if (!text) return downloadFailed(kFileList);
  std::vector<TProgramFile> files = ProgramFileList(*text, pos, back);
  if (files.empty()) return downloadFailed("");

  // Only keys that stay inside their folders are fetched; a refused key
  // counts as a file that could not be fetched.
  std::vector<std::string> keys;
  std::vector<size_t> fetched;  // index in `files` of each requested key
  for (size_t i = 0; i < files.size(); ++i) {
    if (SafeProgramFileKey(files[i].key)) {
      keys.push_back(files[i].key);
      fetched.push_back(i);
    } else {
      WriteLog(kTag, "허용되지 않는 파일 이름: " + files[i].key, true);
    }
  }
  std::vector<bool> present(files.size(), false);
  if (!keys.empty()) {
    THTTPResult results;
    HTTPDownload(kTag, "", keys, true, "", SourceFolder, results);
    if (results.size() != keys.size()) return downloadFailed("");
    for (size_t k = 0; k < keys.size(); ++k) present[fetched[k]] = results[k];
  }
  for (size_t i = 0; i < files.size(); ++i)
    if (!present[i]) return downloadFailed(files[i].key);

  std::string lastFolder;
  for (const TProgramFile& file : files) {
    const std::string target = ProgramFileFolder(file.folderCode, folder, WindowsFolder, SystemFolder);
    if (UpperCase(file.folderCode) == "POP") MakeFolder(kTag, target, product);
    ShowProgress(kTag, product + " 복사 중...");
    // A Windows folder that this PC did not name must not turn into the
    // current folder.
    if (target.empty()) {
      WriteLog(kTag, file.key + "=" + file.folderCode + ": 대상 폴더를 알 수 없습니다", true);
      platform_.system.SetLastError(kErrorPathNotFound);
    }
    if (target.empty() || !CopyFile(kTag, SourceFolder + file.name, target + file.name)) {
      ErrBox(product + "(" + file.name + ") 파일을 복사하지 못했습니다.\r" + LastSystemMessage(), kTag);
      return false;
    }
    RecordTopEntry(folder, target + file.name);
    // A registry file of the package, for the extras step to import.
    if (target == folder && EndsWith(LowerCase(file.name), ".reg")) {
      const std::string delivered = target + file.name;
      bool known = false;
      for (const std::string& path : DeliveredRegFiles) known = known || LowerCase(path) == LowerCase(delivered);
      if (!known) DeliveredRegFiles.push_back(delivered);
    }
    // An ActiveX control is registered in this process; an error here ends the run.
    if (Contains(LowerCase(file.name), ".ocx")) RegisterControl(kTag, target + file.name);
    lastFolder = target;
  }

  // The help file also under its Korean name.
  if (fs.FileExists(lastFolder + "manual.chm") && CopyFile(kTag, lastFolder + "manual.chm", lastFolder + "매뉴얼.chm"))
    RecordTopEntry(folder, lastFolder + "매뉴얼.chm");

  outcome.done = true;
  return true;
}

}  // namespace corvalt
