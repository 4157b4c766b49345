// The product folder's content: what the setup put there goes, database
// folders (real or linked) and everything else stay, and links inside it
// are taken away as links, never followed.
#include "app/SetupMainForm.h"
#include "platform/Unicode.h"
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

// Removes every linked folder below `folder` as a link, so that a deletion
// of the whole folder cannot reach through it (the shell of older Windows
// empties a junction's target). False when a link stays.
bool UnlinkBelow(IFileSystem& fs, IShell& shell, const std::string& folder) {
  for (const DirEntry& entry : fs.ListDirectory(folder)) {
    const std::string path = folder + "\\" + entry.name;
    if (entry.isLink && entry.isDirectory) {
      if (!shell.RemoveEmptyFolder(path)) return false;
    } else if (entry.isDirectory && !entry.isLink) {
      if (!UnlinkBelow(fs, shell, path)) return false;
    }
  }
  return true;
}

// What a failed delete of a folder left: each file is tried on its own and
// joins `leftovers` when it stays, then the emptied folders go. Links were
// removed before; one found now is left alone. False when a folder stays
// for another reason than a leftover.
bool DeleteWhatRemains(IFileSystem& fs, IShell& shell, const std::string& folder,
                       std::vector<std::string>& leftovers) {
  bool clean = true;
  for (const DirEntry& entry : fs.ListDirectory(folder)) {
    const std::string path = folder + "\\" + entry.name;
    if (entry.isLink) {
      clean = false;
    } else if (entry.isDirectory) {
      clean = DeleteWhatRemains(fs, shell, path, leftovers) && clean;
    } else if (!fs.DeleteFile(path)) {
      leftovers.push_back(path);
    }
  }
  if (fs.ListDirectory(folder).empty()) return shell.RemoveEmptyFolder(folder) && clean;
  return clean;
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
      if (UnlinkBelow(fs, platform_.shell, path)) {
        // What the delete could not take is tried file by file, and scheduled.
        if (!DeleteFolder(kTag, path, true) && fs.DirectoryExists(path) &&
            !DeleteWhatRemains(fs, platform_.shell, path, leftovers)) {
          WriteLog(kTag, "폴더를 지우지 못했습니다: " + path, true);
          failed = true;
        }
      } else {
        WriteLog(kTag, "링크를 지우지 못해 폴더를 남깁니다: " + path, true);
        failed = true;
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
