// The record of what the setup put into the product folder. Each entry is a
// value named after it, in one subkey for what was there before and one for
// what the setup made; letter case is the registry's, ignored as Windows
// ignores it in file names.
#include "services/ProductRecord.h"

#include "app/SetupMainForm.h"
#include "platform/Unicode.h"

namespace corvalt {
namespace {

const std::string kBefore = std::string(kProductRecordKey) + "\\Before";
const std::string kMade = std::string(kProductRecordKey) + "\\Made";

std::vector<std::string> Names(IRegistry& registry, const std::string& path) {
  auto key = registry.OpenKey(RegRoot::LocalMachine, path, RegView::Default);
  return key ? key->ValueNames() : std::vector<std::string>();
}

}  // namespace

bool HasName(const std::vector<std::string>& names, const std::string& name) {
  const std::string lower = LowerCase(name);
  for (const std::string& n : names)
    if (LowerCase(n) == lower) return true;
  return false;
}

bool ChainEntryName(const std::string& name) {
  const std::string lower = LowerCase(name);
  for (const char* fixed : {"config.ini", "_config_.bak", "corvaltsauna.exe", "rudivevi.exe", "manual.chm",
                            "매뉴얼.chm", "dll", "download", "pop", "log", "data", "sql2014", "sql2008", "sql2005",
                            "sql2000"})
    if (lower == fixed) return true;
  // The store's settings parked by a run ("_config_<time>.bak").
  return StartsWith(lower, "_config_") && EndsWith(lower, ".bak");
}

std::optional<TProductRecord> ReadProductRecord(IRegistry& registry) {
  auto key = registry.OpenKey(RegRoot::LocalMachine, kProductRecordKey, RegView::Default);
  if (!key) return std::nullopt;
  TProductRecord record;
  try {
    record.folder = key->ReadString("Folder").value_or("");
    record.folderMade = key->ReadInteger("FolderMade").value_or(0) != 0;
  } catch (const PlatformError&) {
    return std::nullopt;  // a record of another shape is no record
  }
  if (record.folder.empty()) return std::nullopt;
  record.before = Names(registry, kBefore);
  record.made = Names(registry, kMade);
  return record;
}

void StartProductRecord(IRegistry& registry, const TProductRecord& record) {
  if (registry.OpenKey(RegRoot::LocalMachine, kProductRecordKey, RegView::Default))
    registry.DeleteKey(RegRoot::LocalMachine, kProductRecordKey, RegView::Default);
  auto key = registry.CreateKey(RegRoot::LocalMachine, kProductRecordKey, RegView::Default);
  // The lists first: a record with a folder is complete.
  auto before = registry.CreateKey(RegRoot::LocalMachine, kBefore, RegView::Default);
  for (const std::string& name : record.before) before->WriteString(name, "");
  auto made = registry.CreateKey(RegRoot::LocalMachine, kMade, RegView::Default);
  for (const std::string& name : record.made) made->WriteString(name, "");
  key->WriteInteger("FolderMade", record.folderMade ? 1 : 0);
  key->WriteString("Folder", record.folder);
}

void AddToProductRecord(IRegistry& registry, const std::vector<std::string>& names) {
  if (names.empty()) return;
  auto made = registry.CreateKey(RegRoot::LocalMachine, kMade, RegView::Default);
  auto before = registry.OpenKeyForWriting(RegRoot::LocalMachine, kBefore, RegView::Default);
  for (const std::string& name : names) {
    made->WriteString(name, "");
    if (before) before->DeleteValue(name);
  }
}

void DeleteProductRecord(IRegistry& registry) {
  if (registry.OpenKey(RegRoot::LocalMachine, kProductRecordKey, RegView::Default))
    registry.DeleteKey(RegRoot::LocalMachine, kProductRecordKey, RegView::Default);
}

}  // namespace corvalt

namespace corvalt {
namespace {
constexpr const char* kTag = "ProductRecord";
}  // namespace

std::vector<std::string> TSetupMainForm::ProductFolderEntries() {
  std::vector<std::string> names;
  const std::string folder = SetupFolderEdit.Text();
  if (folder.empty()) return names;
  for (const DirEntry& entry : platform_.files.ListDirectory(folder))
    if (!entry.name.empty() && entry.name[0] != '.') names.push_back(entry.name);
  return names;
}

bool TSetupMainForm::BeginProductRecord(const TFolderVerdict& verdict, std::vector<std::string>& present) {
  IFileSystem& fs = platform_.files;
  recordingProduct_ = false;
  present = ProductFolderEntries();
  const std::optional<TProductRecord> earlier = ReadProductRecord(platform_.registry);
  if (earlier && SameFolder(earlier->folder, verdict.resolved)) {
    recordingProduct_ = true;
    return true;
  }
  TProductRecord record;
  record.folder = verdict.resolved;
  const std::string folder = SetupFolderEdit.Text();
  // This program's log may have made the folder (or its log folder) already.
  const bool logMadeFolder = HasName(logMadeFolders_, LowerCase(folder));
  const bool logMadeLog = logMadeFolder || HasName(logMadeLogFolderIn_, LowerCase(folder));
  record.folderMade = logMadeFolder || !fs.DirectoryExists(verdict.resolved);
  // An installation from before this record existed: what the chain names
  // is the product's; everything else was there before.
  const bool earlierProduct = !record.folderMade && (fs.FileExists(folder + "CorvaltSauna.exe") ||
                                                     fs.FileExists(folder + "RudivEVI.exe"));
  for (const std::string& name : present) {
    if (logMadeFolder || (logMadeLog && LowerCase(name) == "log") || (earlierProduct && ChainEntryName(name))) {
      record.made.push_back(name);
    } else {
      record.before.push_back(name);
    }
  }
  try {
    StartProductRecord(platform_.registry, record);
  } catch (const std::exception& error) {
    WriteLog(kTag, error.what(), true);
    ErrBox("설치 기록을 남길 수 없어 설치를 중단합니다.\r" + std::string(error.what()), kTag);
    return false;
  }
  WriteLog(kTag, verdict.resolved + (record.folderMade ? " (새 폴더)" : " (기존 폴더, 항목 " +
                                                                          std::to_string(record.before.size()) + "개)"),
           false);
  recordingProduct_ = true;
  return true;
}

void TSetupMainForm::RecordNewEntries(const std::vector<std::string>& before) {
  if (!recordingProduct_) return;
  std::vector<std::string> fresh;
  for (const std::string& name : ProductFolderEntries())
    if (!HasName(before, name)) fresh.push_back(name);
  RecordProductEntries(fresh);
}

void TSetupMainForm::RecordProductEntries(const std::vector<std::string>& names) {
  if (!recordingProduct_ || names.empty()) return;
  try {
    AddToProductRecord(platform_.registry, names);
  } catch (const std::exception& error) {
    WriteLog(kTag, error.what(), true);
  }
}

void TSetupMainForm::RecordTopEntry(const std::string& folder, const std::string& path) {
  // A file copied over one of the same name is the product's from now on,
  // so the entry is recorded whether or not it was new.
  if (folder.empty() || path.size() <= folder.size() || LowerCase(path.substr(0, folder.size())) != LowerCase(folder))
    return;
  const std::string rest = path.substr(folder.size());
  RecordProductEntries({rest.substr(0, rest.find('\\'))});
}

bool TSetupMainForm::SameFolder(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  IFileSystem& fs = platform_.files;
  const std::optional<FileIdentity> ia = fs.Identity(a), ib = fs.Identity(b);
  if (ia && ib) return *ia == *ib;
  auto trim = [](std::string s) {
    while (s.size() > 3 && s.back() == '\\') s.pop_back();
    return LowerCase(s);
  };
  return trim(a) == trim(b);
}

}  // namespace corvalt
