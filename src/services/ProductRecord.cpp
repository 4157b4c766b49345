// The record of what the setup put into the product folder. Each entry is a
// value named after it, in one subkey for what was there before and one for
// what the setup made; letter case is the registry's, ignored as Windows
// ignores it in file names.
#include "services/ProductRecord.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>

#include "app/SetupMainForm.h"
#include "platform/Unicode.h"
#include "services/Sha256.h"

namespace corvalt {
namespace {

// Keeps a registry record of which entries of the product folder came from the setup, and fills it
// while a setup runs. The free functions read and write the record; the form's methods decide what
// goes in. BeginProductRecord has to run first: it resumes or starts a record and sets the flag
// without which the later recording of folder entries does nothing. RecordProductFolderIdentity
// then ties a new record to the folder on disk, while RecordTopEntry and RecordNewEntries add
// entries as they appear. The sets runStart_, recordedThisRun_ and claimed_, keyed by lower-case
// relative path, decide what still has to be recorded.
const std::string kBefore = std::string(kProductRecordKey) + "\\Before";
const std::string kMade = std::string(kProductRecordKey) + "\\Made";
const std::string kFiles = std::string(kProductRecordKey) + "\\Files";
const std::string kFolders = std::string(kProductRecordKey) + "\\Folders";
const std::string kLinks = std::string(kProductRecordKey) + "\\Links";
const std::string kSystemFiles = std::string(kProductRecordKey) + "\\SystemFiles";

// A missing key gives an empty list, so a subkey that was not written reads like one without
// entries.
std::vector<std::string> Names(IRegistry& registry, const std::string& path) {
  auto key = registry.OpenKey(RegRoot::LocalMachine, path, RegView::Default);
  return key ? key->ValueNames() : std::vector<std::string>();
}

// The values of a key as name -> text; a value of another type reads as empty.
std::map<std::string, std::string> Texts(IRegistry& registry, const std::string& path) {
  std::map<std::string, std::string> out;
  auto key = registry.OpenKey(RegRoot::LocalMachine, path, RegView::Default);
  if (!key) return out;
  for (const std::string& name : key->ValueNames()) {
    // Caught per value, so one value of another type does not lose the rest of the list.
    try {
      out[name] = key->ReadString(name).value_or("");
    } catch (const PlatformError&) {
      out[name] = "";
    }
  }
  return out;
}

// Relative paths and full paths are stored as value names, which may hold backslashes where key
// names may not. Writing the same name again replaces its text, so a later sum takes the place of
// an earlier one.
void WriteText(IRegistry& registry, const std::string& path, const std::string& name, const std::string& value) {
  registry.CreateKey(RegRoot::LocalMachine, path, RegView::Default)->WriteString(name, value);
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
  // Only the name is lowered before comparing, so entries of this list have to be written in lower
  // case to match at all.
  for (const char* fixed : {"config.ini", "_config_.bak", "corvaltsauna.exe", "rudivevi.exe", "manual.chm",
                            "매뉴얼.chm", "dll", "download", "pop", "log", "data", "sql2014", "sql2008", "sql2005",
                            "sql2000"})
    if (lower == fixed) return true;
  // The store's settings parked by a run ("_config_<time>.bak").
  return StartsWith(lower, "_config_") && EndsWith(lower, ".bak");
}

// Gives nullopt when the key is missing, when Folder or FolderMade has another type, or when
// Folder is empty. Trouble with the identity or the parent count costs only the identity, and the
// name lists are still returned.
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
  // StartProductRecord writes Folder last, so a record cut off halfway ends here. So does a key
  // that holds only system files, which RecordedSystemFiles can still read.
  if (record.folder.empty()) return std::nullopt;
  record.before = Names(registry, kBefore);
  record.made = Names(registry, kMade);
  try {
    if (const std::optional<std::string> text = key->ReadString("Identity")) record.identity = ParseIdentityText(*text);
    // A negative count is taken as 0.
    record.parentsMade = std::max(0, key->ReadInteger("ParentsMade").value_or(0));
  } catch (const PlatformError&) {
    record.identity.reset();  // an identity of another shape names no folder
  }
  record.files = Texts(registry, kFiles);
  record.folders = Names(registry, kFolders);
  record.links = Names(registry, kLinks);
  record.systemFiles = Texts(registry, kSystemFiles);
  return record;
}

// Walks the whole map because its keys keep the case they were recorded in, and a find() would
// miss a path spelt differently. An empty sum is still a recorded file; only nullopt means there
// is no entry.
std::optional<std::string> TProductRecord::FileSum(const std::string& relative) const {
  const std::string lower = LowerCase(relative);
  for (const auto& file : files)
    if (LowerCase(file.first) == lower) return file.second;
  return std::nullopt;
}

std::map<std::string, std::string> RecordedSystemFiles(IRegistry& registry) { return Texts(registry, kSystemFiles); }

// Writes the volume as 8 hex digits, a colon and the index as 16, each padded with zeros. Volume
// 0x1a2b with index 0x2f gives "00001a2b:000000000000002f". The length is always 25, which
// ParseIdentityText insists on.
std::string IdentityText(const FileIdentity& identity) {
  static const char kHex[] = "0123456789abcdef";
  std::string text(25, '0');
  // Digits are filled from the right: i = 0 takes the lowest four bits and puts them at position
  // 7. The index does the same from position 24 down to 9.
  for (int i = 0; i < 8; ++i) text[7 - i] = kHex[(identity.volume >> (4 * i)) & 0xF];
  text[8] = ':';
  for (int i = 0; i < 16; ++i) text[24 - i] = kHex[(identity.index >> (4 * i)) & 0xF];
  return text;
}

std::optional<FileIdentity> ParseIdentityText(const std::string& text) {
  if (text.size() != 25 || text[8] != ':') return std::nullopt;
  // Checking each digit first keeps stoul and stoull from throwing, and from accepting the blanks,
  // signs or "0x" they would otherwise allow. With 8 and 16 digits neither number can overflow its
  // type.
  for (size_t i = 0; i < text.size(); ++i)
    if (i != 8 && !std::isxdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
  FileIdentity identity;
  identity.volume = static_cast<uint32_t>(std::stoul(text.substr(0, 8), nullptr, 16));
  identity.index = std::stoull(text.substr(9), nullptr, 16);
  return identity;
}

void SetProductRecordIdentity(IRegistry& registry, const FileIdentity& identity, int parentsMade) {
  auto key = registry.CreateKey(RegRoot::LocalMachine, kProductRecordKey, RegView::Default);
  // The count goes first, so a record that has an identity also has its parent count.
  key->WriteInteger("ParentsMade", parentsMade);
  key->WriteString("Identity", IdentityText(identity));
}

void AddRecordedFile(IRegistry& registry, const std::string& relative, const std::string& sum) {
  WriteText(registry, kFiles, relative, sum);
}

void AddRecordedFolder(IRegistry& registry, const std::string& relative) { WriteText(registry, kFolders, relative, ""); }

void AddRecordedLink(IRegistry& registry, const std::string& relative) { WriteText(registry, kLinks, relative, ""); }

void AddRecordedSystemFile(IRegistry& registry, const std::string& path, const std::string& sum) {
  WriteText(registry, kSystemFiles, path, sum);
}

// Replaces the whole record, but reads the system files before the delete and writes them back
// after it. The identity is not written here, even if the given record has one:
// SetProductRecordIdentity adds it later.
void StartProductRecord(IRegistry& registry, const TProductRecord& record) {
  // The card-payment module's files in the system folder outlive a record of another product folder.
  const std::map<std::string, std::string> systemFiles = Texts(registry, kSystemFiles);
  if (registry.OpenKey(RegRoot::LocalMachine, kProductRecordKey, RegView::Default))
    registry.DeleteKey(RegRoot::LocalMachine, kProductRecordKey, RegView::Default);
  for (const auto& file : systemFiles) WriteText(registry, kSystemFiles, file.first, file.second);
  auto key = registry.CreateKey(RegRoot::LocalMachine, kProductRecordKey, RegView::Default);
  // The lists first: a record with a folder is complete.
  auto before = registry.CreateKey(RegRoot::LocalMachine, kBefore, RegView::Default);
  for (const std::string& name : record.before) before->WriteString(name, "");
  auto made = registry.CreateKey(RegRoot::LocalMachine, kMade, RegView::Default);
  for (const std::string& name : record.made) made->WriteString(name, "");
  key->WriteInteger("FolderMade", record.folderMade ? 1 : 0);
  // Folder has to stay the last write, since ReadProductRecord takes a record without it as none.
  key->WriteString("Folder", record.folder);
}

void AddToProductRecord(IRegistry& registry, const std::vector<std::string>& names) {
  if (names.empty()) return;
  auto made = registry.CreateKey(RegRoot::LocalMachine, kMade, RegView::Default);
  // Opened rather than created: without a Before list there is nothing to take names out of, and
  // the loop skips that part.
  auto before = registry.OpenKeyForWriting(RegRoot::LocalMachine, kBefore, RegView::Default);
  for (const std::string& name : names) {
    // Added to the one list before it leaves the other, so a failure in between leaves the name in
    // both rather than in neither.
    made->WriteString(name, "");
    if (before) before->DeleteValue(name);
  }
}

std::vector<TTreeEntry> FolderTree(IFileSystem& fs, const std::string& folder) {
  std::vector<TTreeEntry> out;
  // A std::function rather than plain auto, because the lambda calls itself.
  std::function<void(const std::string&, int)> walk = [&](const std::string& prefix, int depth) {
    for (const DirEntry& entry : fs.ListDirectory(folder + prefix)) {
      // Leaves out "." and "..", which would make the walk go round in circles, along with every
      // other name that starts with a dot.
      if (entry.name.empty() || entry.name[0] == '.') continue;
      const std::string relative = prefix + entry.name;
      out.push_back(TTreeEntry{relative, entry.isDirectory, entry.isLink});
      // The depth limit bounds the recursion. A folder found at depth 32 is still listed but not
      // entered, so the longest relative path has 33 parts.
      if (entry.isDirectory && !entry.isLink && depth < 32) walk(relative + "\\", depth + 1);
    }
  };
  walk("", 0);
  return out;
}

// Takes one path part at a time and looks it up in the listing of its parent, letter case aside.
// For "data\shop.ini" it finds "data" first, then lists that folder for "shop.ini". A link as the
// last part is returned as the entry itself, with behindLink still false; only a link on the way
// sets it.
std::optional<DirEntry> PlainEntry(IFileSystem& fs, const std::string& folder, const std::string& relative,
                                   bool& behindLink) {
  behindLink = false;
  std::string prefix;
  size_t at = 0;
  for (;;) {
    const size_t end = relative.find('\\', at);
    const std::string step = relative.substr(at, end == std::string::npos ? std::string::npos : end - at);
    std::optional<DirEntry> found;
    for (const DirEntry& entry : fs.ListDirectory(folder + prefix))
      if (LowerCase(entry.name) == LowerCase(step)) found = entry;
    if (!found || end == std::string::npos) return found;
    if (found->isLink || !found->isDirectory) {
      behindLink = found->isLink;
      return std::nullopt;
    }
    // Goes on with the name as the disk spells it, not as the caller did.
    prefix += found->name + "\\";
    at = end + 1;
  }
}

bool DirectlyHoldsDatabase(IFileSystem& fs, const std::string& folder) {
  for (const DirEntry& entry : fs.ListDirectory(folder))
    if (!entry.isDirectory && Contains(LowerCase(entry.name), ".mdf")) return true;
  return false;
}

std::string FileSha256(IFileSystem& fs, const std::string& path) {
  try {
    Sha256 hash;
    // The file is hashed piece by piece, so its size does not decide how much memory this takes.
    fs.ReadFilePieces(path, [&hash](const char* data, size_t size) { hash.Update(data, size); });
    return hash.HexDigest();
  } catch (const PlatformError&) {
    return std::string();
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

// Decides between going on with the earlier record and starting a new one, and sorts what is in
// the folder now into made and before. Returns false only when the new record could not be
// written; the user has then been told, and recordingProduct_ stays false.
bool TSetupMainForm::BeginProductRecord(const TFolderVerdict& verdict, std::vector<std::string>& present) {
  IFileSystem& fs = platform_.files;
  recordingProduct_ = false;
  identityPending_ = false;
  runStart_.clear();
  recordedThisRun_.clear();
  claimed_.clear();
  // The folder is opened as the judgement opened it: a name ending in a dot keeps it.
  recordFolder_ = IncludeBackslash(OpenablePath(verdict.resolved));
  present = ProductFolderEntries();
  const bool exists = fs.DirectoryExists(recordFolder_);
  // The state of the folder before this run. RecordNewEntries later leaves these paths alone
  // unless the run claimed them.
  if (exists)
    for (const TTreeEntry& entry : FolderTree(fs, recordFolder_)) runStart_.insert(LowerCase(entry.relative));
  const std::optional<FileIdentity> identity = exists ? fs.Identity(LiteralPath(verdict.resolved)) : std::nullopt;

  const std::optional<TProductRecord> earlier = ReadProductRecord(platform_.registry);
  std::vector<std::string> adopted;
  if (earlier && SameFolder(earlier->folder, verdict.resolved)) {
    // SameFolder compares where both paths lead today; this compares with the identity kept at the
    // time. A folder deleted and made again under the same name passes the first test but normally
    // not this one.
    if (earlier->identity && identity && *identity == *earlier->identity) {
      recordingProduct_ = true;
      return true;
    }
    // The record of an earlier setup, which kept names only: what it made is the product's.
    if (!earlier->identity && identity) {
      for (const std::string& name : present)
        if (HasName(earlier->made, name) || (earlier->folderMade && !HasName(earlier->before, name)))
          adopted.push_back(name);
    }
    // A record with another identity was of a folder that is no longer there: a new record starts.
  }
  TProductRecord record;
  record.folder = verdict.resolved;
  const std::string folder = SetupFolderEdit.Text();
  // This program's log may have made the folder (or its log folder) already.
  const bool logMadeFolder = HasName(logMadeFolders_, LowerCase(folder));
  const bool logMadeLog = logMadeFolder || HasName(logMadeLogFolderIn_, LowerCase(folder));
  record.folderMade = logMadeFolder || !exists;
  // An installation from before this record existed: what the chain names
  // is the product's; everything else was there before.
  const bool earlierProduct = !record.folderMade && (fs.FileExists(recordFolder_ + "CorvaltSauna.exe") ||
                                                     fs.FileExists(recordFolder_ + "RudivEVI.exe"));
  // In an existing folder that holds CorvaltSauna.exe, config.ini and notes.txt, with no earlier
  // record or log folder involved, the first two go to made because ChainEntryName knows them, and
  // notes.txt goes to before.
  for (const std::string& name : present) {
    if (logMadeFolder || (logMadeLog && LowerCase(name) == "log") || (earlierProduct && ChainEntryName(name)) ||
        HasName(adopted, name)) {
      record.made.push_back(name);
    } else {
      record.before.push_back(name);
    }
  }
  // The folders above it that the setup makes with it.
  parentsMade_ = 0;
  if (!exists)
    for (std::string above = ResolvedParent(verdict.resolved);
         !above.empty() && !fs.DirectoryExists(LiteralPath(above)); above = ResolvedParent(above))
      ++parentsMade_;
  try {
    StartProductRecord(platform_.registry, record);
    // What was the product's before this record: its files, folders and links, with their sums now.
    for (const TTreeEntry& entry : FolderTree(fs, recordFolder_)) {
      // The lists in made hold top-level names only, so an entry deeper down is judged by its
      // first part: "dll\x.dll" belongs to the product if "dll" does.
      const std::string top = entry.relative.substr(0, entry.relative.find('\\'));
      if (HasName(record.made, top)) RecordTreeEntry(entry);
    }
  } catch (const std::exception& error) {
    WriteLog(kTag, error.what(), true);
    ErrBox("설치 기록을 남길 수 없어 설치를 중단합니다.\r" + std::string(error.what()), kTag);
    return false;
  }
  WriteLog(kTag, verdict.resolved + (record.folderMade ? " (새 폴더)" : " (기존 폴더, 항목 " +
                                                                          std::to_string(record.before.size()) + "개)"),
           false);
  // Set only once the record stands, so after a failure the later recording calls return without
  // writing.
  recordingProduct_ = true;
  identityPending_ = true;
  return true;
}

// Needs the folder to exist, so for a new folder it has to run after the folder is made. Returns
// true at once when nothing is pending, as for a resumed record, which already has its identity.
// On failure identityPending_ stays set.
bool TSetupMainForm::RecordProductFolderIdentity(const TFolderVerdict& verdict) {
  if (!recordingProduct_ || !identityPending_) return true;
  const std::optional<FileIdentity> identity = platform_.files.Identity(LiteralPath(verdict.resolved));
  try {
    if (!identity) throw PlatformError(verdict.resolved + ": " + LastSystemMessage(), platform_.system.GetLastError());
    SetProductRecordIdentity(platform_.registry, *identity, parentsMade_);
  } catch (const std::exception& error) {
    WriteLog(kTag, error.what(), true);
    ErrBox("설치 기록을 남길 수 없어 설치를 중단합니다.\r" + std::string(error.what()), kTag);
    return false;
  }
  identityPending_ = false;
  return true;
}

// Writes one entry and marks it done in recordedThisRun_. A file whose sum cannot be read is
// recorded with an empty one and put into claimed_ instead, so the next RecordNewEntries tries it
// again. Throws when the registry refuses; callers catch it.
void TSetupMainForm::RecordTreeEntry(const TTreeEntry& entry) {
  IRegistry& registry = platform_.registry;
  const std::string key = LowerCase(entry.relative);
  if (entry.isLink) {
    AddRecordedLink(registry, entry.relative);
  } else if (entry.isDirectory) {
    AddRecordedFolder(registry, entry.relative);
  } else {
    // The store's database files are never the removal's to take: no need to read them whole.
    const std::string parent = ExtractFileDir(entry.relative);
    const bool database = DirectlyHoldsDatabase(platform_.files, recordFolder_ + (parent.empty() ? "" : parent + "\\"));
    const std::string sum = database ? std::string() : FileSha256(platform_.files, recordFolder_ + entry.relative);
    AddRecordedFile(registry, entry.relative, sum);
    if (sum.empty() && !database) {
      claimed_.insert(key);  // read again at the step's end
      return;
    }
    claimed_.erase(key);
  }
  recordedThisRun_.insert(key);
}

// Compares the folder with the names in before, adds new top-level names to made, then records
// everything below that is new. Can be called after each step: what was recorded already is
// skipped. Failures are logged and do not stop the setup.
void TSetupMainForm::RecordNewEntries(const std::vector<std::string>& before) {
  if (!recordingProduct_) return;
  std::vector<std::string> fresh;
  for (const std::string& name : ProductFolderEntries())
    if (!HasName(before, name)) fresh.push_back(name);
  RecordProductEntries(fresh);
  // Every file, folder and link below the folder that this run made, and
  // the files it claimed by copying over them.
  try {
    for (const TTreeEntry& entry : FolderTree(platform_.files, recordFolder_)) {
      const std::string key = LowerCase(entry.relative);
      // A file from before the run passes only if claimed_ holds it. One the run made passes until
      // recordedThisRun_ has it, so its sum is not computed again at each call.
      if (recordedThisRun_.count(key) || (runStart_.count(key) && !claimed_.count(key))) continue;
      RecordTreeEntry(entry);
    }
  } catch (const std::exception& error) {
    WriteLog(kTag, error.what(), true);
  }
}

void TSetupMainForm::RecordProductEntries(const std::vector<std::string>& names) {
  if (!recordingProduct_ || names.empty()) return;
  try {
    AddToProductRecord(platform_.registry, names);
  } catch (const std::exception& error) {
    WriteLog(kTag, error.what(), true);
  }
}

// The folder has to end in a backslash, because the rest of the path is cut off right after it.
// With "C:\Pos\" and "C:\Pos\dll\a.dll" the rest is "dll\a.dll" and the top name "dll". A path
// outside the folder, or the folder itself, is ignored.
void TSetupMainForm::RecordTopEntry(const std::string& folder, const std::string& path) {
  // A file copied over one of the same name is the product's from now on,
  // so the entry is recorded whether or not it was new.
  if (folder.empty() || path.size() <= folder.size() || LowerCase(path.substr(0, folder.size())) != LowerCase(folder))
    return;
  const std::string rest = path.substr(folder.size());
  RecordProductEntries({rest.substr(0, rest.find('\\'))});
  if (!recordingProduct_) return;
  try {
    bool behindLink = false;
    const std::optional<DirEntry> entry = PlainEntry(platform_.files, recordFolder_, rest, behindLink);
    if (entry && !entry->isDirectory && !entry->isLink) {
      // Taken out first, so that if recording fails, or the new sum cannot be read, the file no
      // longer counts as done with its old content.
      recordedThisRun_.erase(LowerCase(rest));
      RecordTreeEntry(TTreeEntry{rest, false, false});
    } else if (!entry && !behindLink) {
      // Named before it is placed: its sum is read once it is there.
      AddRecordedFile(platform_.registry, rest, "");
      claimed_.insert(LowerCase(rest));
    }
  } catch (const std::exception& error) {
    WriteLog(kTag, error.what(), true);
  }
}

// Does not ask for recordingProduct_: system files are kept apart from the product folder's
// record, and also without one.
void TSetupMainForm::RecordSystemFile(const std::string& path) {
  try {
    AddRecordedSystemFile(platform_.registry, path, FileSha256(platform_.files, path));
  } catch (const std::exception& error) {
    WriteLog(kTag, error.what(), true);
  }
}

// Compares identities when both folders can be opened, so two spellings or routes to one folder
// count as the same. If only one opens they differ. If neither does, the texts are compared
// without case or trailing backslashes; the length test keeps the backslash of a root such as
// "C:\".
bool TSetupMainForm::SameFolder(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  IFileSystem& fs = platform_.files;
  // Both are resolved texts: opened literally, as the judgement opens them.
  const std::optional<FileIdentity> ia = fs.Identity(LiteralPath(a)), ib = fs.Identity(LiteralPath(b));
  if (ia && ib) return *ia == *ib;
  if (ia || ib) return false;
  auto trim = [](std::string s) {
    while (s.size() > 3 && s.back() == '\\') s.pop_back();
    return LowerCase(s);
  };
  return trim(a) == trim(b);
}

}  // namespace corvalt
