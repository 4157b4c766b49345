// The product folder's content: what the setup put there goes, database
// folders (real or linked) and everything else stay, and links inside it
// are taken away as links, never followed.
#include "app/SetupMainForm.h"
#include "platform/Unicode.h"
#include "services/FolderRemoval.h"
#include "uninstall/Uninstall.h"

namespace corvalt {
namespace {

constexpr const char* kTag = "Uninstall";

// A folder that directly holds a file with ".mdf" in its name (looked at
// through a link, which the engine follows as well).
bool DatabaseFolder(IFileSystem& fs, const std::string& folder) {
  for (const DirEntry& entry : fs.ListDirectory(folder))
    if (!entry.isDirectory && Contains(LowerCase(entry.name), ".mdf")) return true;
  return false;
}

}  // namespace

bool TSetupMainForm::EmptyProductFolder(const std::string& folder, const TRemovalPlan& plan,
                                        std::vector<std::string>& leftovers, bool& failed) {
  IFileSystem& fs = platform_.files;
  bool othersStay = false;
  for (const DirEntry& entry : fs.ListDirectory(folder)) {
    if (entry.name.empty() || entry.name[0] == '.') continue;
    const std::string path = folder + entry.name;
    if (entry.isDirectory && DatabaseFolder(fs, path)) continue;  // the store's data, linked or not
    if (!plan.Takes(entry.name)) {
      othersStay = true;
      continue;
    }
    if (entry.isLink && entry.isDirectory) {
      // A linked folder: the link goes, what it points to stays.
      if (!platform_.shell.RemoveEmptyFolder(path)) {
        WriteLog(kTag, "링크를 지우지 못했습니다: " + path + " (" + LastSystemMessage() + ")", true);
        failed = true;
      }
    } else if (entry.isDirectory) {
      // The walk never follows a link (links deeper down go as links: the
      // shell of older Windows empties a junction's target when it deletes
      // a folder holding one). A file it could not take is scheduled; a
      // folder that stays for another reason fails the removal.
      std::vector<std::string> left;
      if (!RemoveFolderTree(fs, platform_.shell, path, false, left)) {
        std::vector<std::string> folders;
        for (const std::string& item : left) {
          if (fs.DirectoryExists(item)) folders.push_back(item);
          else leftovers.push_back(item);
        }
        for (const std::string& folder : folders) {
          bool holdsLeftover = false;
          for (const std::string& file : leftovers)
            holdsLeftover = holdsLeftover || StartsWith(LowerCase(file), LowerCase(IncludeBackslash(folder)));
          if (holdsLeftover) continue;
          WriteLog(kTag, "폴더를 지우지 못했습니다: " + folder, true);
          failed = true;
        }
      }
    } else if (!fs.DeleteFile(path)) {
      WriteLog(kTag, path + ": " + LastSystemMessage(), true);
      leftovers.push_back(path);
    }
  }
  if (othersStay) WriteLog(kTag, "설치 전부터 있던 항목이나 제품이 만들지 않은 항목은 남깁니다: " + folder, false);
  return othersStay;
}

void TSetupMainForm::RemoveEmptyFolders(const std::string& folder) {
  // Up from where the folder leads, never through a link: a linked parent is the owner's.
  if (const std::optional<std::string> resolved = platform_.files.ResolvePath(folder))
    RemoveEmptyParents(*resolved, -1);
}

}  // namespace corvalt
