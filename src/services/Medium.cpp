// An installation medium for a store without a usable line: this program and
// every file the update server's folders publish, fetched through the checked
// downloads, with each folder's signed list kept beside them.
#include <cstdio>

#include "app/SetupMainForm.h"
#include "install/prereq/Extras.h"
#include "install/program/ProgramFileList.h"
#include "platform/Unicode.h"
#include "services/Manifest.h"
#include "services/ProductRecord.h"
#include "services/TextFile.h"
#include "services/TextRules.h"

namespace corvalt {
namespace {

constexpr const char* kTag = "Layout";

// "14.6 MB": a medium's size as an engineer compares it with a stick's.
std::string MegabytesText(int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

void AddOnce(std::vector<std::string>& names, const std::string& name) {
  for (const std::string& n : names)
    if (LowerCase(n) == LowerCase(name)) return;
  names.push_back(name);
}

}  // namespace

// The files of each folder that runs with these choices fetch on these
// Windows; nothing when the product's list cannot be had.
std::optional<std::array<std::vector<std::string>, 2>> TSetupMainForm::MediumFiles(
    const std::string& folder, const std::optional<TAnswers>& answers, const std::vector<TMediumWindows>& windows) {
  // The product's list names the programs' files and maps each network to
  // its module's archive.
  const std::optional<std::string> text = FetchProductList(kTag, "", folder);
  if (!text) {
    WriteLog(kTag, std::string(kProgramFileList) + ": 매체에 담을 파일을 정할 수 없습니다", true);
    return std::nullopt;
  }
  MapVanFiles(*text);

  TRunPackageChoices base;
  base.backOffice = answers ? answers->backOffice : true;
  base.pos = answers ? answers->pos : true;
  base.databaseFiles = answers ? answers->databaseFiles : true;
  for (const TProgramFile& file : ProgramFileList(*text, base.pos, base.backOffice))
    if (SafeProgramFileKey(file.key)) base.programFiles.push_back(file.key);
  std::vector<TSqlEngine> engines;
  if (answers) {
    engines.push_back(SqlEngineOf(answers->engine));
  } else {
    engines = {TSqlEngine::Sql2014, TSqlEngine::Sql2008R2, TSqlEngine::Sql2005, TSqlEngine::Sql2000};
  }
  std::vector<std::optional<TVanType>> networks;
  for (int i = 0; i < kVanCount; ++i) {
    const auto van = static_cast<TVanType>(i);
    if (!answers || answers->network == VanDisplayName(van)) networks.push_back(van);
  }
  if (networks.empty()) networks.push_back(std::nullopt);

  std::array<std::vector<std::string>, 2> files;  // product, common
  AddOnce(files[1], kVersionFile);
  for (TSqlEngine engine : engines)
    if (engine != TSqlEngine::None) AddOnce(files[1], kLicenceFile);
  for (const TMediumWindows& w : windows) {
    for (TSqlEngine engine : engines) {
      for (const std::optional<TVanType>& network : networks) {
        TRunPackageChoices choices = base;
        choices.engine = engine;
        choices.network = network;
        if (network) choices.networkArchive = GetVanPackageFileName(VanCode(*network));
        for (const TRunPackage& package : RunPackages(choices, w))
          AddOnce(files[package.productFolder ? 0 : 1], package.name);
      }
    }
  }
  return files;
}

void TSetupMainForm::MakeMediumInWindow() {
  SetCaption(WindowCaption());
  TitleSubLabel.SetCaption(Caption);
  TitleLabel.SetCaption("CorvaltPOS");
  ProgressPanel.SetTop((kClientHeight - ProgressPanel.Height()) / 2 + 16);
  // The choices are not this run's: only the progress and 취소 (during a
  // transfer) answer.
  MainPanel.SetEnabled(false);
  SetupButton.SetEnabled(false);
  ProgressPanel.SetVisible(true);
  platform_.desktop.ShowMainWindow();  // before the first file, not after the last
  RunResult = MakeMedium(MediumRequest->folder, MediumRequest->answers, MediumRequest->windows);
  ProgressPanel.SetVisible(false);
  if (RunResult == TRunResult::Done) {
    MsgBox(MediumSummary + "\r이 폴더를 매장 PC에서 열고 " + ExtractFileName(platform_.system.ModuleFileName()) +
               "을(를) 실행하면 서버 없이 설치합니다.",
           kTag);
  } else if (RunResult == TRunResult::Failed) {
    ErrBox((MediumSummary.empty() ? std::string("설치 매체를 만들지 못했습니다.") : MediumSummary) +
               "\r로그에서 담지 못한 파일을 확인하십시오.",
           kTag);
  }
  Close();
}

TRunResult TSetupMainForm::MakeMedium(const std::string& folderText, const std::optional<TAnswers>& answers,
                                      const std::vector<TMediumWindows>& windows) {
  IFileSystem& fs = platform_.files;
  MediumSummary.clear();
  const std::string folder = IncludeBackslash(folderText);
  // Windows' folders (by what the path leads to) never hold a medium: its
  // packages and runtime libraries would replace Windows' own of that name.
  // Nor does a folder whose place cannot be told (a volume's own name, a
  // device path): it may be one of them.
  const TFolderVerdict verdict = JudgeProductFolder(folder);
  auto refuse = [&](const std::string& reason) {
    // Said in the box too: no log is written beside a refused folder.
    MediumSummary = folder + ": " + reason + " 설치 매체 폴더로 쓸 수 없습니다";
    WriteLog(kTag, MediumSummary, true);
    return TRunResult::Failed;
  };
  if (verdict.refusal == TProtection::Windows || verdict.refusal == TProtection::Unresolved ||
      verdict.refusal == TProtection::NoFullPath || verdict.resolved.empty())
    return refuse(ProtectionText(verdict.refusal) + (verdict.detail.empty() ? "" : " (" + verdict.detail + ")"));
  // A medium is made only in an empty folder or one that holds a medium
  // already: its files would replace what any other folder holds (the
  // store's settings in a product folder, anybody's files of those names).
  const std::string at = IncludeBackslash(OpenablePath(verdict.resolved));
  bool holdsMedium = false;
  std::vector<std::string> others;
  const bool root = ResolvedParent(verdict.resolved).empty();
  for (const DirEntry& entry : fs.ListDirectory(at)) {
    if (LowerCase(entry.name) == LowerCase(kKeptListsFolder) && entry.isDirectory && !entry.isLink) {
      holdsMedium = true;
    } else if (!(root && (LowerCase(entry.name) == "system volume information" ||
                          LowerCase(entry.name) == "$recycle.bin" || LowerCase(entry.name) == "recycler"))) {
      others.push_back(entry.name);  // Windows' own folders of a drive's root aside
    }
  }
  // A medium holds the programs' files too: a folder with its lists is no installation.
  const std::optional<TProductRecord> record = ReadProductRecord(platform_.registry);
  if ((record && RecordCovers(*record, verdict.resolved)) || (!holdsMedium && InstalledProductFolder(verdict.resolved)))
    return refuse("제품이 설치된 폴더입니다.");
  if (!others.empty() && !holdsMedium) return refuse("설치 매체가 아닌 파일이 있는 폴더입니다 (" + others.front() + ").");
  if (LogCopyFile.empty() && !MediumLogFile.empty()) LogCopyFile = MediumLogFile;
  if (!MakeFolder(kTag, folder, "")) {
    WriteLog(kTag, folder + ": 설치 매체 폴더를 만들 수 없습니다", true);
    return TRunResult::Failed;
  }
  // The medium is the working folder of this call: the downloads land there
  // and keep each folder's list under "lists", as a setup started from the
  // medium reads them.
  SourceFolder = folder;

  const std::string self = platform_.system.ModuleFileName();
  const std::string selfName = ExtractFileName(self);
  const std::optional<FileIdentity> selfId = fs.Identity(self);
  const std::optional<FileIdentity> copyId = fs.Identity(folder + selfName);
  if (!(selfId && copyId && *selfId == *copyId) && !fs.CopyFile(self, folder + selfName)) {
    WriteLog(kTag, folder + selfName + ": " + LastSystemMessage(), true);
    return TRunResult::Failed;
  }

  std::optional<std::array<std::vector<std::string>, 2>> narrowed;
  if (answers || !windows.empty()) {
    narrowed = MediumFiles(folder, answers, windows.empty() ? EveryMediumWindows() : windows);
    if (!narrowed) return TRunResult::Failed;
  }

  // Each folder's files, both known before the first is fetched, so that
  // every file shows its place in the whole.
  struct Wanted {
    std::string base, entry;
  };
  std::vector<Wanted> files;
  const std::string bases[] = {ProductBaseUrl(), CommonBaseUrl()};
  for (size_t folderIndex = 0; folderIndex < 2; ++folderIndex) {
    const std::string& base = bases[folderIndex];
    const std::optional<Manifest>* list = nullptr;
    try {
      list = &FolderList(base);
    } catch (const std::exception& e) {
      WriteLog(kTag, base + ": " + e.what(), true);
      return TRunResult::Failed;
    }
    if (!*list) {
      WriteLog(kTag, base + ": 서명된 목록이 없는 폴더는 매체에 담지 않습니다", true);
      return TRunResult::Failed;
    }
    // The setup program comes from this program (the version check keeps it
    // current); every other file the list names is fetched.
    for (const std::string& path : narrowed ? (*narrowed)[folderIndex] : (*list)->Paths()) {
      if (LowerCase(LocalEntryName(path)) == LowerCase(selfName)) continue;
      // What the server does not publish, the run could not fetch from it
      // either (a step that can do without it does; one that cannot stops
      // there): the medium holds what the server gives that run.
      if (!(*list)->SumOf(path)) {
        WriteLog(kTag, path + ": 서버 목록에 없는 파일이라 매체에 담지 않습니다", false);
        continue;
      }
      files.push_back({base, path});
    }
  }

  size_t inPlace = 0, done = 0;
  int64_t bytes = 0;
  for (const Wanted& file : files) {
    if (Closing()) break;  // the window's 취소: what is there stays, the rest is left
    ++done;
    const std::string place = "설치 매체 파일 " + std::to_string(done) + "/" + std::to_string(files.size()) + ": ";
    ShowProgress(kTag, place + file.entry);
    THTTPResult results;
    HTTPDownload(kTag, place + file.entry, {file.entry}, true, file.base, folder, results);
    if (!results.empty() && results[0]) {
      ++inPlace;
      bytes += fs.FileSize(folder + LocalEntryName(file.entry)).value_or(0);
    } else if (!Closing()) {
      WriteLog(kTag, file.entry + ": 매체에 담지 못했습니다", true);
    }
  }
  const bool whole = inPlace == files.size();
  MediumSummary = "설치 매체 " + folder + ": 파일 " + std::to_string(inPlace) + "/" + std::to_string(files.size()) +
                  (whole ? "개, 완성" : "개, 미완성") + ", " + MegabytesText(bytes);
  WriteLog(kTag, MediumSummary, !whole);
  if (Closing()) return TRunResult::Refused;
  return whole ? TRunResult::Done : TRunResult::Failed;
}

}  // namespace corvalt
