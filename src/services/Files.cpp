// Files and folders: copies that ask about files in use, folder creation and
// removal, free disk space, and the system's error texts.
#include <cctype>
#include <stdexcept>

#include "app/SetupMainForm.h"
#include "platform/Unicode.h"
#include "services/LastError.h"
#include "services/Sha256.h"

namespace corvalt {
namespace {

constexpr const char* kCopyFailed = "파일 복사 실패";

// The shell's list format: the path and two terminating zeros in 261 characters.
constexpr size_t kShellPathLimit = 259;

}  // namespace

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
      try {
        Sha256 hash;
        fs.ReadFilePieces(target, [&hash](const char* data, size_t size) { hash.Update(data, size); });
        RememberCheckedSum(target, hash.HexDigest());
      } catch (const PlatformError&) {
        ForgetCheckedSum(target);  // unreadable: not registered by this run
      }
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
