// The removal of an installation the record describes by identity: the
// folder on disk must still be the one the setup took, only the files and
// links the record names go (whatever their content now: the updater
// replaces the programs), then the folders the setup made once they are
// empty. Nothing is followed through a link, and a control is loaded only
// when its content is what the record says.
#include <algorithm>

#include "app/SetupMainForm.h"
#include "platform/Unicode.h"
#include "services/ProductRecord.h"
#include "services/Sha256.h"
#include "uninstall/Uninstall.h"

namespace corvalt {
namespace {

constexpr const char* kTag = "Uninstall";

size_t Depth(const std::string& relative) { return static_cast<size_t>(std::count(relative.begin(), relative.end(), '\\')); }

std::string TopStep(const std::string& relative) { return relative.substr(0, relative.find('\\')); }

}  // namespace

bool TSetupMainForm::RecordCovers(const TProductRecord& record, const std::string& resolved) {
  IFileSystem& fs = platform_.files;
  if (record.identity) {
    const std::optional<FileIdentity> now = fs.Identity(LiteralPath(resolved));
    if (now && *now == *record.identity) return true;
    // The recorded path leads where this one leads: whatever is there now
    // is judged against the record (and refused when it is not the folder).
    const std::optional<std::string> recorded = fs.ResolvePath(LiteralPath(record.folder));
    return recorded && LowerCase(*recorded) == LowerCase(resolved);
  }
  return SameFolder(record.folder, resolved);
}

bool TSetupMainForm::UnregisterHeldControl(const std::string& path, const std::string& recordedSum) {
  IFileSystem& fs = platform_.files;
  if (recordedSum.empty()) {
    WriteLog(kTag, "합계가 기록되지 않은 컨트롤은 등록 해제하지 않습니다: " + path, false);
    return false;
  }
  std::unique_ptr<IHeldFile> held;
  try {
    held = fs.HoldFile(path);
  } catch (const PlatformError& error) {
    WriteLog(kTag, path + ": 파일을 잠글 수 없어 등록 해제하지 않습니다 (" + error.what() + ")", true);
    return false;
  }
  std::string sum;
  try {
    Sha256 hash;
    held->ReadPieces([&hash](const char* data, size_t size) { hash.Update(data, size); });
    sum = hash.HexDigest();
  } catch (const PlatformError& error) {
    WriteLog(kTag, error.what(), true);
  }
  if (sum != recordedSum) {
    WriteLog(kTag, path + ": 설치한 뒤 바뀐 컨트롤은 등록 해제하지 않습니다 (SHA-256 " + sum + ", 기록 " + recordedSum + ")",
             true);
    return false;
  }
  if (!platform_.shell.TryUnregisterComServer(path)) {
    WriteLog(kTag, path + ": " + LastSystemMessage(), true);
    return false;
  }
  return true;
}

void TSetupMainForm::UnregisterRecordedControls(const std::string& resolved, const TProductRecord& record) {
  IFileSystem& fs = platform_.files;
  const std::string folder = IncludeBackslash(OpenablePath(resolved));
  for (const auto& file : record.files) {
    if (!EndsWith(LowerCase(file.first), ".ocx")) continue;
    bool behindLink = false;
    const std::optional<DirEntry> entry = PlainEntry(fs, folder, file.first, behindLink);
    if (!entry || entry->isDirectory) continue;
    if (entry->isLink || behindLink) {
      WriteLog(kTag, "링크를 따라 등록 해제하지 않습니다: " + folder + file.first, false);
      continue;
    }
    UnregisterHeldControl(folder + file.first, file.second);
  }
  // A control the record does not name is nobody's to load here.
  for (const TTreeEntry& entry : FolderTree(fs, folder))
    if (!entry.isDirectory && EndsWith(LowerCase(entry.relative), ".ocx") && !record.FileSum(entry.relative))
      WriteLog(kTag, "제품이 설치하지 않은 컨트롤은 등록 해제하지 않습니다: " + folder + entry.relative, false);
}

bool TSetupMainForm::RemoveRecordedFiles(const std::string& resolved, const TProductRecord& record,
                                         std::vector<std::string>& leftovers, bool& failed) {
  IFileSystem& fs = platform_.files;
  const std::string folder = IncludeBackslash(OpenablePath(resolved));
  // The folder must still be the one the record names at every step that changes it.
  auto stillTheFolder = [&]() {
    const std::optional<FileIdentity> now = fs.Identity(LiteralPath(resolved));
    if (now && *now == *record.identity) return true;
    WriteLog(kTag, resolved + ": 제거 도중 폴더가 바뀌어 멈춥니다", true);
    failed = true;
    return false;
  };
  // The store's data stays whole: a folder that holds its database, linked or not.
  std::vector<std::string> databases;
  for (const DirEntry& entry : fs.ListDirectory(folder))
    if (entry.isDirectory && DirectlyHoldsDatabase(fs, folder + entry.name)) databases.push_back(entry.name);
  auto kept = [&](const std::string& relative) { return HasName(databases, TopStep(relative)); };
  if (!stillTheFolder()) return true;

  for (const auto& file : record.files) {
    if (kept(file.first)) continue;
    bool behindLink = false;
    const std::optional<DirEntry> entry = PlainEntry(fs, folder, file.first, behindLink);
    if (behindLink) WriteLog(kTag, "링크 너머의 파일은 지우지 않습니다: " + folder + file.first, false);
    if (!entry || entry->isDirectory) continue;
    if (entry->isLink && !HasName(record.links, file.first)) {
      WriteLog(kTag, "설치 프로그램이 만들지 않은 링크는 지우지 않습니다: " + folder + file.first, false);
      continue;
    }
    if (!stillTheFolder()) return true;
    if (!fs.DeleteFile(folder + file.first)) {
      WriteLog(kTag, folder + file.first + ": " + LastSystemMessage(), true);
      leftovers.push_back(folder + file.first);
    }
  }

  // Links the setup made go as links; what they point to stays.
  for (const std::string& link : record.links) {
    if (kept(link)) continue;
    bool behindLink = false;
    const std::optional<DirEntry> entry = PlainEntry(fs, folder, link, behindLink);
    if (!entry || !entry->isLink) continue;
    if (!stillTheFolder()) return true;
    const bool removed =
        entry->isDirectory ? platform_.shell.RemoveEmptyFolder(folder + link) : fs.DeleteFile(folder + link);
    if (!removed) {
      WriteLog(kTag, "링크를 지우지 못했습니다: " + folder + link + " (" + LastSystemMessage() + ")", true);
      failed = true;
    }
  }

  // The folders it made, deepest first, each only when it is a plain folder and empty now.
  std::vector<std::string> folders = record.folders;
  std::stable_sort(folders.begin(), folders.end(),
                   [](const std::string& a, const std::string& b) { return Depth(a) > Depth(b); });
  for (const std::string& made : folders) {
    if (kept(made)) continue;
    bool behindLink = false;
    const std::optional<DirEntry> entry = PlainEntry(fs, folder, made, behindLink);
    if (!entry || entry->isLink || !entry->isDirectory || !fs.ListDirectory(folder + made).empty()) continue;
    if (!stillTheFolder()) return true;
    if (!platform_.shell.RemoveEmptyFolder(folder + made)) {
      WriteLog(kTag, folder + made + ": " + LastSystemMessage(), true);
      failed = true;
    }
  }

  // What stays that is not the product's: the owner's files and folders,
  // and files others put there later.
  bool others = false;
  for (const TTreeEntry& entry : FolderTree(fs, folder)) {
    if (kept(entry.relative)) continue;
    if (entry.isDirectory && !entry.isLink && HasName(record.folders, entry.relative))
      continue;  // made by the setup: what it still holds is judged entry by entry
    // The product's own that could not go (reported above) is no stranger's.
    if (std::find(leftovers.begin(), leftovers.end(), folder + entry.relative) != leftovers.end()) continue;
    if (entry.isLink && HasName(record.links, entry.relative)) continue;
    WriteLog(kTag, "제품의 파일이 아니어서 남깁니다: " + folder + entry.relative, false);
    others = true;
  }
  // The product folder and the folders made above it, when the setup made it.
  if (record.folderMade && !others && leftovers.empty() && stillTheFolder())
    RemoveEmptyParents(resolved, 1 + record.parentsMade);
  return others;
}

void TSetupMainForm::RemoveEmptyParents(const std::string& resolved, int levels) {
  IFileSystem& fs = platform_.files;
  std::string path = resolved;
  while (!path.empty() && path.back() == '\\') path.pop_back();
  for (int level = 0; levels < 0 || level < levels; ++level) {
    const std::string parent = ResolvedParent(path);
    if (parent.empty()) break;  // a drive or share root is no folder to remove
    // Only a plain folder of its parent: a link there is the owner's, and stays.
    const std::string name = path.substr(path.rfind('\\') + 1);
    bool behindLink = false;
    const std::optional<DirEntry> entry = PlainEntry(fs, IncludeBackslash(OpenablePath(parent)), name, behindLink);
    if (!entry || entry->isLink || !entry->isDirectory) break;
    if (!platform_.shell.RemoveEmptyFolder(OpenablePath(path))) break;
    path = parent;
  }
}

}  // namespace corvalt
