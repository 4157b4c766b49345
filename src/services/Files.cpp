// Files and folders: copies that ask about files in use, folder creation and
// removal, free disk space, and the system's error texts.
#include <cctype>
#include <stdexcept>

#include "app/SetupMainForm.h"
#include "platform/Unicode.h"
#include "services/FolderRemoval.h"
#include "services/LastError.h"
#include "services/ProductRecord.h"
#include "services/TextRules.h"

namespace corvalt {
namespace {

constexpr const char* kCopyFailed = "파일 복사 실패";

// The shell's list format: the path and two terminating zeros in 261 characters.
constexpr size_t kShellPathLimit = 259;

// The walk of RemoveFolderTree. Every path it acts on is built from where
// the root led, one listed name at a time, and a folder counts as itself
// only while the path still leads to exactly that place: a folder replaced
// by a link (or moved away) since it was listed leads elsewhere.
class TreeRemoval {
 public:
  TreeRemoval(IFileSystem& files, IShell& shell, std::vector<std::string>& left)
      : files_(files), shell_(shell), left_(left) {}

  bool LeadsTo(const std::string& path, const std::string& expected) {
    const std::optional<std::string> now = files_.ResolvePath(path);
    return now && LowerCase(*now) == LowerCase(expected);
  }

  // Empties `folder` (which led to `expected` as a plain folder) bottom-up.
  bool Empty(const std::string& folder, const std::string& expected, int depth) {
    // Deeper than any path Windows can name: something loops.
    if (depth > 128 || !LeadsTo(folder, expected)) return Leave(folder);
    bool all = true;
    for (const DirEntry& entry : files_.ListDirectory(folder)) {
      const std::string path = folder + "\\" + entry.name;
      const std::string leads = expected + "\\" + entry.name;
      if (!entry.isLink && entry.isDirectory) {
        all = Empty(path, leads, depth + 1) && all;
        // An emptied folder goes; one a link has taken the place of goes as
        // that link (RemoveDirectoryW never enters it).
        if (!Act(folder, expected, path, [&] { return shell_.RemoveEmptyFolder(path); })) all = false;
      } else if (entry.isLink && entry.isDirectory) {
        all = Act(folder, expected, path, [&] { return shell_.RemoveEmptyFolder(path); }) && all;
      } else {
        // A file, or a link to one: DeleteFileW takes the name, never a link's target.
        all = Act(folder, expected, path, [&] { return files_.DeleteFile(path); }) && all;
      }
    }
    return all;
  }

  // One deletion inside `folder`, after the folder was checked once more.
  template <typename Step>
  bool Act(const std::string& folder, const std::string& expected, const std::string& path, Step step) {
    if (!LeadsTo(folder, expected) || !step()) return Leave(path);
    return true;
  }

  bool Leave(const std::string& path) {
    left_.push_back(path);
    return false;
  }

 private:
  IFileSystem& files_;
  IShell& shell_;
  std::vector<std::string>& left_;
};

}  // namespace

bool RemoveFolderTree(IFileSystem& files, IShell& shell, const std::string& folder, bool keepFolder,
                      std::vector<std::string>& left) {
  std::string root = folder;
  while (root.size() > 3 && root.back() == '\\') root.pop_back();
  std::string parent = ExtractFileDir(root);
  if (parent.size() == 2 && parent[1] == ':') parent += '\\';  // "C:" alone names the current folder there
  const std::string name = ExtractFileName(root);
  if (name.empty() || parent.empty() || parent == root) {
    left.push_back(folder);  // a drive or share root is never removed
    return false;
  }
  if (!files.DirectoryExists(root) && !files.FileExists(root)) return true;
  TreeRemoval walk(files, shell, left);
  // Where the folder leads as a plain folder of its parent; anywhere else,
  // it is a link (or the text is no plain name of it), and only that goes.
  const std::optional<std::string> above = files.ResolvePath(parent);
  const std::string expected = above ? IncludeBackslash(*above) + name : std::string();
  if (!above || !walk.LeadsTo(root, expected)) {
    if (keepFolder || !shell.RemoveEmptyFolder(root)) return walk.Leave(root);
    return true;
  }
  bool all = walk.Empty(root, expected, 0);
  if (!keepFolder) all = walk.Act(parent, *above, root, [&] { return shell.RemoveEmptyFolder(root); }) && all;
  return all;
}

std::string TSetupMainForm::SystemMessage(uint32_t code) {
  std::string text = platform_.system.SystemErrorText(code);
  while (!text.empty()) {
    char c = text.back();
    if (c == ' ' || c == '\r' || c == '\n' || c == '.' || c == '\t') {
      text.pop_back();
    } else {
      break;
    }
  }
  return text;
}

std::string TSetupMainForm::LastSystemMessage() { return SystemMessage(platform_.system.GetLastError()); }

bool TSetupMainForm::CopyFile(const std::string& tag, const std::string& source, const std::string& target) {
  IFileSystem& fs = platform_.files;
  for (;;) {
    if (fs.FileExists(target)) fs.DeleteFile(target);
    if (!fs.FileExists(target)) {
      ForgetCheckedSum(target);
      if (fs.CopyFile(source, target)) {
        // The copy carries the sum its source was checked with: where
        // others may write (the product folder), the copy is run, loaded or
        // imported only while it still has it.
        if (const auto checked = checkedSums_.find(LowerCase(source)); checked != checkedSums_.end())
          RememberCheckedSum(target, checked->second);
        return true;
      }
      if (!tag.empty()) WriteLog(tag + "-CopyFile", kCopyFailed, true);
      return false;
    }
    // The target is in use or read-only.
    const std::string lowerTarget = LowerCase(target);
    if ((Contains(lowerTarget, ".ocx") || Contains(lowerTarget, ".dll")) &&
        Contains(lowerTarget, LowerCase(WindowsFolder))) {
      // A shared library of Windows that is in use counts as installed, as
      // it is now (an administrator's file in the Windows folder).
      const std::string sum = FileSha256(fs, target);
      if (sum.empty()) ForgetCheckedSum(target);  // unreadable: not registered by this run
      else RememberCheckedSum(target, sum);
      return true;
    }
    const std::string question = "'" + ExtractFileName(target) +
                                 "' 파일이 실행 중이거나 열려있어 설치할 수 없습니다.\r"
                                 "설치를 계속 하려면 해당 프로그램을 종료하고 '예'를 누르십시오.\r"
                                 "'아니요'를 누르면 설치가 중단됩니다.";
    if (!AskBox(question, "-CopyFile", TQuestion::FileInUse)) {
      WriteLog(tag + "-CopyFile", kCopyFailed, true);
      return false;
    }
  }
}

bool TSetupMainForm::MakeFolder(const std::string& tag, const std::string& folder, const std::string& displayName) {
  IFileSystem& fs = platform_.files;
  if (fs.DirectoryExists(folder)) return true;
  std::string errorText;
  bool created = false;
  try {
    created = fs.ForceDirectories(folder);
  } catch (const std::exception& error) {
    errorText = error.what();
  }
  if (created) return true;
  LastErrorKeeper keeper(platform_.system);  // the code of the failed creation
  WriteLog(tag + "-MakeFolder", errorText, true);
  if (!displayName.empty()) ErrBox(displayName + " 폴더를 만들 수 없습니다.\r" + LastSystemMessage(), "");
  return false;
}

bool TSetupMainForm::DeleteFolder(const std::string& tag, const std::string& folder, bool wholeFolder) {
  // An empty folder text names nothing; without this guard "*.*" would empty
  // the current folder.
  if (folder.empty()) return false;
  std::string path = IncludeBackslash(folder);
  if (!wholeFolder) path += "*.*";
  if (!path.empty() && path.back() == '\\') path.pop_back();
  if (Utf16Length(path) > kShellPathLimit) {
    WriteLog(tag + "-DeleteFolder", "경로가 너무 깁니다: " + path, true);
    return false;
  }
  try {
    return platform_.files.ShellDelete(path) == 0;
  } catch (const std::exception& error) {
    WriteLog(tag + "-DeleteFolder", error.what(), true);
    return false;
  }
}

bool TSetupMainForm::RemoveFolder(const std::string& tag, const std::string& folder, bool keepFolder) {
  if (folder.empty()) return false;
  std::vector<std::string> left;
  if (RemoveFolderTree(platform_.files, platform_.shell, folder, keepFolder, left)) return true;
  LastErrorKeeper keeper(platform_.system);
  for (const std::string& path : left) WriteLog(tag + "-RemoveFolder", "지우지 못했습니다: " + path, true);
  return false;
}

int64_t TSetupMainForm::CheckDiskSpace(const std::string& path, int64_t bytesNeeded) {
  int64_t freeBytes = -1;
  if (path.size() >= 2 && path[1] == ':') {
    const char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
    if (drive >= 'C' && drive <= 'Z') freeBytes = platform_.files.FreeBytes(std::string(1, drive) + ":\\");
  }
  if (bytesNeeded < 0 || bytesNeeded < freeBytes) return freeBytes;
  const std::string driveLetter = path.empty() ? std::string("C") : Utf16Left(path, 1);
  const double shortMb = static_cast<double>(bytesNeeded - freeBytes) / 1024.0 / 1024.0;
  throw std::runtime_error(driveLetter + ":드라이브 용량이 부족합니다(" + FormatThousands(shortMb) + "MB 부족).");
}

std::string TSetupMainForm::StrToHexBytes(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : platform_.system.ToAnsi(text)) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

}  // namespace corvalt
