// Which folders may hold the product (services/ProtectedFolders.cpp).
#pragma once

#include <string>

namespace corvalt {

// Why a folder may not hold the product.
enum class TProtection { None, NoFullPath, Unresolved, Root, Windows, ProgramFiles, ProgramData, Users, ShellFolder };

// A folder Windows or its users keep: refused as a product folder itself,
// and with `inside` also every folder below it.
struct TProtectedFolder {
  std::string path;
  TProtection kind = TProtection::None;
  bool inside = false;
};

// The judgement of one folder text: where it leads (empty when it could not
// be resolved) and why it is refused (None: it may hold the product).
struct TFolderVerdict {
  std::string resolved;
  TProtection refusal = TProtection::None;
  std::string detail;  // the protected folder it met, or the system's reason
  bool Refused() const { return refusal != TProtection::None; }
};

// A text Windows takes as a full path: a drive and a separator, a share, or
// Windows' own "\\?\" and "\\.\" forms, with no character that paths forbid.
bool FullPathText(const std::string& folder);

// A resolved path (IFileSystem::ResolvePath) in Windows' literal form
// ("\\?\D:\Shop." or "\\?\UNC\srv\share\x"), so that opening it does not
// normalise it again: a name ending in a dot or a blank keeps it.
std::string LiteralPath(const std::string& resolved);

// A resolved path as the file operations should be given it: as it is when
// Windows' normalisation leaves it unchanged, else in the literal form (a
// step ending in a dot or a blank, a device name such as "CON", MAX_PATH or longer).
std::string OpenablePath(const std::string& resolved);

// The folder above a resolved path; empty above a drive or share root.
std::string ResolvedParent(const std::string& resolved);

}  // namespace corvalt
