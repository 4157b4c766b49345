// Which folders may hold the product. A folder is judged by where its text
// leads on disk (links, substituted and mapped drives, short names, shares
// of this PC followed as Windows follows them) and compared with the
// folders Windows and its users keep by file identity, never by text: the
// same judgement decides where the setup installs and what the removal may
// empty, so everything the setup installs its removal can remove.
#include <algorithm>
#include <cctype>

#include "app/SetupMainForm.h"
#include "platform/Unicode.h"

namespace corvalt {
namespace {

// Shell folders (CSIDL) a product folder may not be, of the current user and of all users.
constexpr int kShellFolders[] = {
    0x0002,  // Start menu\Programs
    0x0005,  // Documents
    0x0006,  // Favorites
    0x0007,  // Startup
    0x0008,  // Recent
    0x0009,  // SendTo
    0x000B,  // Start menu
    0x000D,  // Music
    0x000E,  // Videos
    0x0010,  // Desktop folder
    0x0013,  // Network shortcuts
    0x0015,  // Templates
    0x0016,  // Start menu of all users
    0x0017,  // Programs of all users
    0x0018,  // Startup of all users
    0x0019,  // Desktop of all users
    0x001A,  // Application Data
    0x001C,  // Local Application Data
    0x001F,  // Favorites of all users
    0x0020,  // Temporary Internet Files
    0x0021,  // Cookies
    0x0022,  // History
    0x0027,  // Pictures
    0x002D,  // Templates of all users
    0x002E,  // Documents of all users
    0x002F,  // Administrative tools of all users
    0x0030,  // Administrative tools
    0x0035,  // Music of all users
    0x0036,  // Pictures of all users
    0x0037,  // Videos of all users
    0x003B,  // CD burning
};
constexpr int kCsidlProfile = 0x0028;
constexpr int kCsidlProgramFilesX86 = 0x002A;
constexpr int kCsidlCommonFiles = 0x002B;
constexpr int kCsidlCommonFilesX86 = 0x002C;
constexpr const char* kCurrentVersionKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
constexpr const char* kProfileListKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

// "%SystemDrive%\Users" with the variables this PC gives them; a variable
// it does not know stays as written (and so names no folder).
std::string ExpandVariables(ISystem& system, const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const size_t end = text[i] == '%' ? text.find('%', i + 1) : std::string::npos;
    if (end == std::string::npos) {
      out += text[i++];
      continue;
    }
    const std::optional<std::string> value = system.Environment(text.substr(i + 1, end - i - 1));
    out += value ? *value : text.substr(i, end - i + 1);
    i = end + 1;
  }
  return out;
}

// A resolved path with nothing below its drive or share.
bool IsRootPath(const std::string& path) {
  if (path.size() <= 3 && path.size() >= 2 && path[1] == ':') return true;
  if (!StartsWith(path, "\\\\")) return false;
  size_t steps = 0;
  for (size_t i = 2; i < path.size();) {
    const size_t next = std::min(path.find('\\', i), path.size());
    if (next > i) ++steps;
    i = next + 1;
  }
  return steps <= 2;
}

// The folder above a resolved path; empty above a root.
std::string ParentOf(const std::string& path) {
  if (IsRootPath(path)) return std::string();
  std::string trimmed = path;
  while (!trimmed.empty() && trimmed.back() == '\\') trimmed.pop_back();
  const size_t cut = trimmed.rfind('\\');
  if (cut == std::string::npos) return std::string();
  std::string parent = trimmed.substr(0, cut);
  if (parent.size() == 2 && parent[1] == ':') parent += '\\';
  if (IsRootPath(parent + "\\") && StartsWith(parent, "\\\\")) parent += '\\';
  return parent;
}

}  // namespace

// A name "Windows " or "Windows." is not the Windows folder.
std::string LiteralPath(const std::string& path) {
  if (StartsWith(path, "\\\\")) return "\\\\?\\UNC\\" + path.substr(2);
  return "\\\\?\\" + path;
}

std::string ResolvedParent(const std::string& resolved) { return ParentOf(resolved); }

std::string OpenablePath(const std::string& resolved) {
  if (Utf16Length(resolved) >= 248) return LiteralPath(resolved);
  const size_t first = StartsWith(resolved, "\\\\") ? 2 : 3;
  for (size_t at = first; at < resolved.size();) {
    const size_t end = std::min(resolved.find('\\', at), resolved.size());
    const std::string step = resolved.substr(at, end - at);
    if (!step.empty() && (step.back() == '.' || step.back() == ' ')) return LiteralPath(resolved);
    // Device names stand for the device in any folder, with any extension.
    const std::string stem = UpperCase(step.substr(0, step.find('.')));
    std::string bare = stem;
    while (!bare.empty() && bare.back() == ' ') bare.pop_back();
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
      if (bare == device) return LiteralPath(resolved);
    if (bare.size() == 4 && (StartsWith(bare, "COM") || StartsWith(bare, "LPT")) && bare[3] >= '0' && bare[3] <= '9')
      return LiteralPath(resolved);
    at = end + 1;
  }
  return resolved;
}

bool FullPathText(const std::string& folder) {
  std::string rest;
  if (folder.size() >= 3 && std::isalpha(static_cast<unsigned char>(folder[0])) && folder[1] == ':' &&
      (folder[2] == '\\' || folder[2] == '/')) {
    rest = folder.substr(3);
  } else if (folder.size() > 2 && (folder[0] == '\\' || folder[0] == '/') && (folder[1] == '\\' || folder[1] == '/')) {
    rest = folder.substr(2);
    // "\\?\" and "\\.\" name a path in Windows' own form; the rest is checked as such.
    if (rest.size() > 2 && (rest[0] == '?' || rest[0] == '.') && (rest[1] == '\\' || rest[1] == '/'))
      rest = rest.substr(2);
  } else {
    return false;
  }
  for (size_t i = 0; i < rest.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(rest[i]);
    // A drive colon may follow the "\\?\" prefix ("\\?\C:\"), nowhere else.
    if (c == ':' && i == 1 && rest.size() > 2 && std::isalpha(static_cast<unsigned char>(rest[0])) &&
        folder.size() > 3 && (folder[2] == '?' || folder[2] == '.'))
      continue;
    if (c < 0x20 || std::string("<>\"|?*:").find(static_cast<char>(c)) != std::string::npos) return false;
  }
  return true;
}

std::vector<TProtectedFolder> TSetupMainForm::ProtectedFolders() {
  ISystem& system = platform_.system;
  std::vector<TProtectedFolder> out;
  auto add = [&out](const std::string& path, TProtection kind, bool inside) {
    if (!path.empty()) out.push_back(TProtectedFolder{path, kind, inside});
  };
  add(WindowsFolder, TProtection::Windows, true);
  add(system.WindowsDirectory(), TProtection::Windows, true);
  add(SystemFolder, TProtection::Windows, true);

  // Both Program Files folders (and their common files), as the shell, the
  // registry's 64-bit view and the process name them.
  add(ProgramFilesFolder, TProtection::ProgramFiles, false);
  for (int csidl : {kCsidlProgramFiles, kCsidlProgramFilesX86, kCsidlCommonFiles, kCsidlCommonFilesX86})
    add(system.FolderPath(csidl), TProtection::ProgramFiles, false);
  for (RegView view : {RegView::Default, RegView::Wow64_64}) {
    if (auto key = platform_.registry.OpenKey(RegRoot::LocalMachine, kCurrentVersionKey, view)) {
      for (const char* name : {"ProgramFilesDir", "ProgramFilesDir (x86)", "CommonFilesDir", "ProgramW6432Dir"}) {
        try {
          add(ExpandVariables(system, key->ReadString(name).value_or("")), TProtection::ProgramFiles, false);
        } catch (const PlatformError&) {
          // A value of another type names no folder.
        }
      }
    }
  }
  for (const char* name : {"ProgramW6432", "ProgramFiles", "ProgramFiles(x86)", "CommonProgramFiles"})
    add(system.Environment(name).value_or(""), TProtection::ProgramFiles, false);

  // ProgramData, or All Users on Windows XP.
  add(system.FolderPath(kCsidlCommonAppData), TProtection::ProgramData, false);
  for (const char* name : {"ProgramData", "ALLUSERSPROFILE"})
    add(system.Environment(name).value_or(""), TProtection::ProgramData, false);

  // The users' folder and every user's profile.
  const std::string profile = system.FolderPath(kCsidlProfile);
  add(profile, TProtection::Users, false);
  if (!profile.empty()) add(ExtractFileDir(profile), TProtection::Users, false);
  add(system.Environment("USERPROFILE").value_or(""), TProtection::Users, false);
  add(system.Environment("PUBLIC").value_or(""), TProtection::Users, false);
  if (auto list = platform_.registry.OpenKey(RegRoot::LocalMachine, kProfileListKey, RegView::Default)) {
    for (const char* name : {"ProfilesDirectory", "AllUsersProfile", "Default", "Public"}) {
      try {
        std::string path = ExpandVariables(system, list->ReadString(name).value_or(""));
        // On XP the all-users and default profiles are named relative to the profiles folder.
        if (!path.empty() && !FullPathText(path) && std::string(name) != "ProfilesDirectory")
          path = IncludeBackslash(ExpandVariables(system, list->ReadString("ProfilesDirectory").value_or(""))) + path;
        add(path, TProtection::Users, false);
      } catch (const PlatformError&) {
      }
    }
    for (const std::string& sid : list->SubKeyNames()) {
      auto user = platform_.registry.OpenKey(RegRoot::LocalMachine, std::string(kProfileListKey) + "\\" + sid,
                                             RegView::Default);
      if (!user) continue;
      try {
        add(ExpandVariables(system, user->ReadString("ProfileImagePath").value_or("")), TProtection::Users, false);
      } catch (const PlatformError&) {
      }
    }
  }

  // The shell's own folders: desktop, documents and the like.
  for (int csidl : kShellFolders) add(system.FolderPath(csidl), TProtection::ShellFolder, false);
  return out;
}

std::string TSetupMainForm::ProtectionText(TProtection kind) {
  switch (kind) {
    case TProtection::NoFullPath:
      return "전체 경로가 아닙니다.";
    case TProtection::Unresolved:
      return "폴더의 실제 위치를 확인할 수 없습니다.";
    case TProtection::Root:
      return "드라이브나 공유 폴더의 최상위 폴더입니다.";
    case TProtection::Windows:
      return "Windows 폴더이거나 그 안의 폴더입니다.";
    case TProtection::ProgramFiles:
      return "Program Files 폴더입니다.";
    case TProtection::ProgramData:
      return "모든 사용자의 공용 데이터 폴더입니다.";
    case TProtection::Users:
      return "사용자 폴더입니다.";
    case TProtection::ShellFolder:
      return "바탕 화면, 문서 등 Windows가 관리하는 폴더입니다.";
    case TProtection::None:
      break;
  }
  return std::string();
}

TFolderVerdict TSetupMainForm::JudgeProductFolder(const std::string& folder) {
  IFileSystem& fs = platform_.files;
  TFolderVerdict verdict;
  if (!FullPathText(folder)) {
    verdict.refusal = TProtection::NoFullPath;
    return verdict;
  }
  const std::optional<std::string> resolved = fs.ResolvePath(folder);
  if (!resolved || resolved->empty()) {
    verdict.refusal = TProtection::Unresolved;
    verdict.detail = LastSystemMessage();
    return verdict;
  }
  verdict.resolved = *resolved;
  if (IsRootPath(*resolved)) {
    verdict.refusal = TProtection::Root;
    return verdict;
  }
  // The folder itself (when it exists) and every folder above it, by identity.
  std::optional<FileIdentity> self;
  std::vector<FileIdentity> above;
  bool first = true;
  for (std::string path = *resolved; !path.empty(); path = ParentOf(path)) {
    const std::optional<FileIdentity> id = fs.Identity(LiteralPath(path));
    if (first && id) self = id;
    if (id) above.push_back(*id);
    first = false;
  }
  for (const TProtectedFolder& guarded : ProtectedFolders()) {
    const std::optional<FileIdentity> id = fs.Identity(guarded.path);
    if (!id) continue;
    bool hit = self && *self == *id;
    if (guarded.inside)
      for (const FileIdentity& a : above) hit = hit || a == *id;
    if (hit) {
      verdict.refusal = guarded.kind;
      verdict.detail = guarded.path;
      return verdict;
    }
  }
  return verdict;
}

}  // namespace corvalt
