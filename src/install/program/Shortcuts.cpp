// Shortcuts for all users, on the common desktop and in a group below the
// common Start-menu Programs folder, made and found through the shell's link
// object.
#include "app/SetupMainForm.h"
#include "platform/Unicode.h"

namespace corvalt {
namespace {

constexpr const char* kTag = "MakeLinkFile";
constexpr const char* kGroupDisplayName = "프로그램 그룹";

// A shell folder of all users, with its trailing backslash.
std::string CommonFolder(ISystem& system, int csidl) {
  const std::string folder = system.FolderPath(csidl);
  // Without it a shortcut would land in the current folder.
  if (folder.empty()) throw PlatformError("바로가기 폴더를 찾을 수 없습니다 (CSIDL " + std::to_string(csidl) + ")");
  return IncludeBackslash(folder);
}

}  // namespace

bool TSetupMainForm::MakeLinkFile(const std::string& fileName, const std::string& arguments,
                                  const std::string& linkName, const std::string& groupFolder, bool onDesktop,
                                  bool inStartMenu) {
  // A component that was not installed gets no shortcut.
  if (!platform_.files.FileExists(fileName)) return true;
  try {
    ShellLinkInfo link;
    link.description = "코르발트포스 " + linkName + " 프로그램";
    link.target = fileName;
    link.arguments = arguments;
    link.workingFolder = ExtractFileDir(fileName);
    if (onDesktop)
      platform_.shell.SaveLink(CommonFolder(platform_.system, kCsidlCommonDesktopDirectory) + linkName + ".lnk", link);
    if (inStartMenu) {
      const std::string group = CommonFolder(platform_.system, kCsidlCommonPrograms) + groupFolder;
      if (!MakeFolder(kTag, group, kGroupDisplayName)) return false;
      platform_.shell.SaveLink(group + "\\" + linkName + ".lnk", link);
    }
    return true;
  } catch (const std::exception& error) {
    WriteLog(kTag, error.what(), true);
    return false;
  }
}

void TSetupMainForm::FindLinkFile(const std::string& folder, const std::string& targetName, std::string& foundPath) {
  foundPath.clear();
  for (const DirEntry& entry : platform_.files.ListDirectory(folder)) {
    if (entry.name.empty() || entry.name[0] == '.') continue;
    if (entry.isDirectory) {
      FindLinkFile(folder + entry.name + "\\", targetName, foundPath);
      if (!foundPath.empty()) return;
    } else if (Contains(LowerCase(entry.name), ".lnk")) {
      // Only the file name of the target counts, in its exact letter case.
      if (ExtractFileName(platform_.shell.LinkTarget(folder + entry.name)) == targetName) {
        foundPath = folder + entry.name;
        return;
      }
    }
  }
}

void TSetupMainForm::DeleteLinkFile(const std::string& targetName, bool fromDesktop, bool fromStartMenu) {
  IFileSystem& fs = platform_.files;
  std::string found;
  if (fromDesktop) {
    const std::string desktop = platform_.system.FolderPath(kCsidlCommonDesktopDirectory);
    if (!desktop.empty()) {
      FindLinkFile(IncludeBackslash(desktop), targetName, found);
      if (!found.empty()) fs.DeleteFile(found);
    }
  }
  if (fromStartMenu) {
    const std::string programs = platform_.system.FolderPath(kCsidlCommonPrograms);
    if (programs.empty()) return;
    FindLinkFile(IncludeBackslash(programs), targetName, found);
    if (found.empty()) return;
    fs.DeleteFile(found);
    // The emptied groups above it go, up to the Programs folder itself,
    // which belongs to Windows and stays even when empty.
    const std::string top = LowerCase(IncludeBackslash(programs));
    for (std::string group = ExtractFileDir(found);
         LowerCase(IncludeBackslash(group)) != top && StartsWith(LowerCase(group), top);
         group = ExtractFileDir(group)) {
      if (!platform_.shell.RemoveEmptyFolder(group)) break;
    }
  }
}

}  // namespace corvalt
