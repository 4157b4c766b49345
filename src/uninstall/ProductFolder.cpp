// The product folder's content: files and folders go, database folders stay,
// and links inside it are taken away as links, never followed.
#include "app/SetupMainForm.h"
#include "platform/Unicode.h"
#include "uninstall/Uninstall.h"

namespace corvalt {
namespace {

constexpr const char* kTag = "Uninstall";

// A folder that directly holds a file with ".mdf" in its name.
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

}  // namespace

bool TSetupMainForm::LinkOnPath(const std::string& folder) {
  IFileSystem& fs = platform_.files;
  std::string path = folder;
  while (!path.empty() && path.back() == '\\') path.pop_back();
  for (std::string parent = ExtractFileDir(path); !parent.empty() && parent != path;
       path = parent, parent = ExtractFileDir(path)) {
    const std::string name = LowerCase(ExtractFileName(path));
    for (const DirEntry& entry : fs.ListDirectory(IncludeBackslash(parent)))
      if (entry.isLink && LowerCase(entry.name) == name) return true;
  }
  return false;
}

void TSetupMainForm::EmptyProductFolder(const std::string& folder, std::vector<std::string>& leftovers) {
  IFileSystem& fs = platform_.files;
  for (const DirEntry& entry : fs.ListDirectory(folder)) {
    if (entry.name.empty() || entry.name[0] == '.') continue;
    const std::string path = folder + entry.name;
    if (entry.isLink && entry.isDirectory) {
      // A linked folder: the link goes, what it points to stays.
      if (!platform_.shell.RemoveEmptyFolder(path)) WriteLog(kTag, "링크를 지우지 못했습니다: " + path, true);
    } else if (entry.isDirectory) {
      if (DatabaseFolder(fs, path)) continue;
      if (UnlinkBelow(fs, platform_.shell, path)) {
        DeleteFolder(kTag, path, true);
      } else {
        WriteLog(kTag, "링크를 지우지 못해 폴더를 남깁니다: " + path, true);
      }
    } else if (!fs.DeleteFile(path)) {
      leftovers.push_back(path);
    }
  }
}

void TSetupMainForm::RemoveEmptyFolders(const std::string& folder) {
  std::string path = folder;
  while (!path.empty() && path.back() == '\\') path.pop_back();
  while (!path.empty() && platform_.shell.RemoveEmptyFolder(path)) {
    const std::string parent = ExtractFileDir(path);
    // A drive ("D:") or a share root is no folder to remove.
    if (parent.empty() || parent == path || EndsWith(parent, ":") || parent.find('\\') == std::string::npos) break;
    path = parent;
  }
}

}  // namespace corvalt
