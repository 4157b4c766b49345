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

}  // namespace

bool TSetupMainForm::EmptyProductFolder(const std::string& folder, const TRemovalPlan& plan,
                                        std::vector<std::string>& leftovers) {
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
      if (!platform_.shell.RemoveEmptyFolder(path)) WriteLog(kTag, "링크를 지우지 못했습니다: " + path, true);
    } else if (entry.isDirectory) {
      // Links deeper down go as links, never followed (the shell of older
      // Windows empties a junction's target when it deletes a folder holding one).
      if (!RemoveFolder(kTag, path, false)) WriteLog(kTag, "링크를 지우지 못해 폴더를 남깁니다: " + path, true);
    } else if (!fs.DeleteFile(path)) {
      leftovers.push_back(path);
    }
  }
  if (othersStay) WriteLog(kTag, "설치 전부터 있던 항목이나 제품이 만들지 않은 항목은 남깁니다: " + folder, false);
  return othersStay;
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
