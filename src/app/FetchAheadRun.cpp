// The setup run's fetching ahead: while one installer runs, the worker of
// services/FetchAhead.h fetches the packages the next steps ask for, in the
// chain's order, into the working folder. The steps download as before: a
// file the worker put there is one present in the folder, checked against
// the signed list like any other, and one it could not fetch is fetched by
// its step.
#include "app/SetupMainForm.h"
#include "install/database/SqlServerSetup.h"
#include "install/payment/VanCatalogue.h"
#include "install/payment/VanRuntimes.h"
#include "install/prereq/Extras.h"
#include "install/prereq/PrereqPackages.h"
#include "install/program/ProgramFileList.h"
#include "platform/Unicode.h"
#include "services/Manifest.h"

namespace corvalt {
namespace {

constexpr const char* kTag = "FetchAhead";
// While a step waits for its file, the window gets its messages this often.
constexpr uint32_t kAheadWaitMs = 100;

}  // namespace

// The packages the next steps fetch into the working folder on this PC,
// from RunPackages for these choices and this Windows, without what this PC
// clearly does not need, what a step fetches whatever is present (the
// product's file list, MDAC), what goes elsewhere (the engines whose
// package goes to the engine's own folder) and what depends on what the
// earlier installers leave (the payment module's runtime libraries); each
// once. The programs' files and the module's archive come only with the
// product's list, which names them.
std::vector<TRunPackage> TSetupMainForm::AheadPackages(const std::optional<std::string>& productList) {
  TRunPackageChoices choices;
  choices.backOffice = Chosen(ProgramBackCheckBox);
  choices.pos = Chosen(ProgramPosCheckBox);
  choices.engine = Chosen(SQLEngineCheckBox) ? SqlEngineOf(SQLEngineComboBox.Text()) : TSqlEngine::None;
  choices.databaseFiles = Chosen(SQLDBFileCheckBox);
  const TWindowsKind kind{WindowsMajorVersion, WindowsMinorVersion, Windows64bit, WindowsEmbedded};
  const TMediumWindows windows{kind, WindowsServer};
  if (productList) {
    for (const TProgramFile& file : ProgramFileList(*productList, choices.pos, choices.backOffice))
      if (SafeProgramFileKey(file.key)) choices.programFiles.push_back(file.key);
    // The module's step: a network chosen, on Windows that runs the module.
    const int index = VanModuleComboBox.ItemIndex();
    const bool moduleRuns = !(WindowsMajorVersion == 5 && WindowsMinorVersion == 1 && WindowsServicePack < 3);
    if (Chosen(VanModuleCheckBox) && index >= 0 && index < kVanCount && moduleRuns) {
      choices.network = static_cast<TVanType>(index);
      MapVanFiles(*productList);
      choices.networkArchive = GetVanPackageFileName(VanCode(*choices.network));
    }
  }

  std::vector<std::string> skipped;
  auto skip = [&](const std::string& name) {
    if (!name.empty()) skipped.push_back(LowerCase(name));
  };
  if (DotNet20Installed) {
    skip(DotNet20Package(kind));
    skip(DotNet20Hotfix(kind));
  }
  if (DotNet35Installed) {
    skip(kImagingComponentPackage);
    skip(kDotNet35Package);
    skip(DotNet35Hotfix(kind));
    skip(DotNet35VistaHotfix(kind));
  }
  if (InstallerVersion.Major > 4 || (InstallerVersion.Major == 4 && InstallerVersion.Minor >= 50))
    skip(InstallerPackage(kind));
  if (PowerShellVersion.Major != 0) skip(PowerShell1Package(kind));
  // Fetched whatever is present, or into the engine's own folder.
  skip(kProgramFileList);
  skip(kMdacPackage);
  if (choices.engine == TSqlEngine::Sql2008R2 || choices.engine == TSqlEngine::Sql2005)
    for (const std::string& name : EnginePackages(choices.engine, Windows64bit)) skip(name);
  // Whether the module needs a runtime library is known only once the
  // installers before it have run.
  if (choices.network) {
    const TVanRuntimeTarget target{*choices.network, WindowsMajorVersion, WindowsMinorVersion, Windows64bit};
    for (int step = 0; step < kVanRuntimeSteps; ++step)
      if (const auto runtime = VanRuntimeStep(step, target, [](const std::string&) { return false; }))
        skip(runtime->file);
  }
  // Fetched only where Windows lacks the fonts.
  skip(kFontPack);
  skip(kCollectionFile);

  // Once by the name in the working folder: two entries of one name would
  // be one file, the step's own.
  std::vector<TRunPackage> packages;
  for (const TRunPackage& package : RunPackages(choices, windows)) {
    const std::string key = LowerCase(LocalEntryName(package.name));
    bool known = false;
    for (const std::string& s : skipped) known = known || s == key;
    for (const TRunPackage& p : packages) known = known || LowerCase(LocalEntryName(p.name)) == key;
    if (!known) packages.push_back(package);
  }
  return packages;
}

void TSetupMainForm::StartFetchAhead() {
  if (!settings_.FetchAhead || fetchAhead_.Started() || Closing()) return;
  std::unique_ptr<IHttpClient> client = platform_.http.NewClient();
  if (!client) return;
  client->SetSpeedFloor(HttpSpeedFloor{settings_.MinTransferSpeed, settings_.MinTransferWindow * 1000});
  IFileSystem& fs = platform_.files;
  const std::string folder = IncludeBackslash(SourceFolder);
  if (SourceFolder.empty()) return;
  // The product's list names the programs' files and the module's archive;
  // it is fetched anew, as the steps do.
  std::optional<std::string> productList;
  const bool moduleChosen = Chosen(VanModuleCheckBox);
  if (Chosen(ProgramPosCheckBox) || Chosen(ProgramBackCheckBox) || moduleChosen) {
    productList = FetchProductList(kTag, "", folder);
    if (Closing()) return;
  }
  std::vector<TAheadJob> jobs;
  std::vector<std::string> names;
  for (const TRunPackage& package : AheadPackages(productList)) {
    const std::string name = LocalEntryName(package.name);
    // Present already (from an earlier run or the medium): the step checks it.
    if (fs.FileExists(folder + name)) continue;
    if (!mediumFolder_.empty() && fs.FileExists(mediumFolder_ + name)) continue;
    const std::string base = package.productFolder ? ProductBaseUrl() : CommonBaseUrl();
    // The folder's signed list, read here on the window's thread: without it
    // nothing of that folder is fetched ahead (the step reports why).
    const std::optional<Manifest>* list = nullptr;
    try {
      list = &FolderList(base);
    } catch (...) {
      continue;
    }
    if (Closing()) return;
    if (!*list) continue;
    const std::optional<std::string> sum = (*list)->SumOf(package.name);
    const std::optional<int64_t> length = (*list)->LengthOf(package.name);
    if (!sum || !length) continue;
    jobs.push_back({base + package.name, folder + name, *sum, *length});
    names.push_back(name);
  }
  if (jobs.empty()) return;
  if (!fetchAhead_.Start(std::move(client), fs, std::move(jobs))) return;
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
  WriteLog(kTag, "설치하는 동안 미리 받을 파일: " + list, false);
}

void TSetupMainForm::StopFetchAhead() noexcept {
  try {
    if (!fetchAhead_.Started()) return;
    fetchAhead_.Stop();
    for (const TAheadLogLine& line : fetchAhead_.TakeLog()) WriteLog(kTag, line.text, line.error);
    // What the worker left unfinished goes (a cancelled transfer deletes its own).
  } catch (...) {
  }
}

void TSetupMainForm::PumpFetchAhead() {
  if (!fetchAhead_.Started()) return;
  for (const TAheadLogLine& line : fetchAhead_.TakeLog()) WriteLog(kTag, line.text, line.error);
}

bool TSetupMainForm::FetchAheadShown() {
  if (!fetchAhead_.Started()) return false;
  int64_t bytes = 0, length = 0;
  const std::string name = fetchAhead_.Current(&bytes, &length);
  if (name.empty() || length <= 0) return false;
  // The bar, which an installer does not use, follows the transfer ahead;
  // the installer's text stays.
  ProgressBar.SetMax(1000);
  ProgressBar.SetPosition(static_cast<int>(bytes * 1000 / length));
  ProgressBar.SetVisible(true);
  return true;
}

void TSetupMainForm::WaitFetchAhead(const std::string& logTag, const std::string& target, const std::string& name) {
  if (!fetchAhead_.Started()) return;
  const std::optional<TAheadState> state = fetchAhead_.StateOf(target);
  if (!state || *state == TAheadState::Done || *state == TAheadState::Failed) return;
  ShowProgress(logTag, name + " 미리 받는 중...");
  while (!fetchAhead_.WaitFor(target, kAheadWaitMs)) {
    platform_.desktop.ProcessMessages();
    PumpFetchAhead();
    if (Closing()) return;  // the worker was cancelled; it ends within a second
  }
  PumpFetchAhead();
}

}  // namespace corvalt
