// The simulated shell: shortcut files and in-process COM servers.
#include <cstdio>

#include "platform/Unicode.h"
#include "platform/sim/SimPlatform.h"
#include "services/IniText.h"
#include "services/TextRules.h"

namespace corvalt::sim {
namespace {

// Serves both as the signature ReadLink checks and as the INI section header under which IniValue
// finds the fields, so it must agree with the section name used there.
constexpr const char* kLinkMark = "[SimShellLink]\r\n";
constexpr uint32_t kErrorClassNotRegistered = 0x80040154u;  // REGDB_E_CLASSNOTREG
}  // namespace
constexpr uint32_t kErrorDirNotEmpty = 145;
constexpr uint32_t kErrorDirectory = 267;
constexpr uint32_t kErrorInvalidFontFile = 13;  // ERROR_INVALID_DATA
namespace {

std::string Trimmed(const std::string& text) { return Trim(text); }

}  // namespace

void SimShell::SaveLink(const std::string& file, const ShellLinkInfo& link) {
  // Raised before the file is touched, so a failing link object leaves an existing shortcut as it
  // was.
  if (linkObjectFails) throw PlatformError("클래스가 등록되지 않았습니다.", kErrorClassNotRegistered);
  const std::string text = std::string(kLinkMark) + "Target=" + link.target + "\r\nArguments=" + link.arguments +
                           "\r\nWorkingFolder=" + link.workingFolder + "\r\nDescription=" + link.description + "\r\n";
  if (!files_.WriteFile(file, text)) {
    const uint32_t code = system_.GetLastError();
    throw PlatformError(file + ": " + Trimmed(system_.SystemErrorText(code)), code);
  }
}

// Gives nullopt for a file that is missing, cannot be read or does not begin with the mark; a
// field absent from a real link becomes an empty string.
std::optional<ShellLinkInfo> SimShell::ReadLink(const std::string& file) {
  if (!files_.FileExists(file)) return std::nullopt;
  std::string text;
  try {
    text = files_.ReadFile(file);
  } catch (const PlatformError&) {
    return std::nullopt;
  }
  if (!StartsWith(text, kLinkMark)) return std::nullopt;
  const std::string section = "SimShellLink";
  ShellLinkInfo link;
  link.target = IniValue(text, section, "Target").value_or("");
  link.arguments = IniValue(text, section, "Arguments").value_or("");
  link.workingFolder = IniValue(text, section, "WorkingFolder").value_or("");
  link.description = IniValue(text, section, "Description").value_or("");
  return link;
}

std::string SimShell::LinkTarget(const std::string& file) {
  const auto link = ReadLink(file);
  // A link with an empty target and a file that is no link look the same to the caller.
  return link ? link->target : std::string();
}

// Checks in turn that the file exists, can be read, is an executable image and exports the
// register function, and only then looks at the result. The first failure raises, so a file is
// recorded only when all the steps pass.
void SimShell::RegisterComServer(const std::string& file) {
  // Sets the last error as well as raising, and never returns, so the code after a call to it can
  // rely on the check having passed.
  auto fail = [&](uint32_t code) {
    system_.SetLastError(code);
    throw PlatformError(file + ": " + Trimmed(system_.SystemErrorText(code)), code);
  };
  if (!files_.FileExists(file)) fail(kErrorModNotFound);
  std::string bytes;
  try {
    bytes = files_.ReadFile(file);
  } catch (const PlatformError& e) {
    fail(e.Code());
  }
  if (!StartsWith(bytes, "MZ")) fail(kErrorBadExeFormat);
  const auto it = comServers.find(LowerCase(file));
  // A file without an entry gets the default ComServer, whose fields then decide the outcome.
  const ComServer server = it == comServers.end() ? ComServer{} : it->second;
  if (!server.exportsRegister) fail(kErrorProcNotFound);
  // The result follows the HRESULT rule that negative means failure, so S_FALSE (1) passes. The
  // cast shows the usual form: -2147467259 prints as 0x80004005.
  if (server.result < 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<uint32_t>(server.result));
    throw PlatformError(file + ": DllRegisterServer 실패 (" + hex + ")", static_cast<uint32_t>(server.result));
  }
  // Runs before the file is recorded; if the callback raises, the registration does not count.
  if (server.onRegister) server.onRegister();
  registered.push_back(file);
}

}  // namespace corvalt::sim

namespace corvalt::sim {

bool SimShell::RemoveEmptyFolder(const std::string& folder) {
  if (!files_.DirectoryExists(folder)) {
    // Tells a file standing at that path from nothing being there at all.
    system_.SetLastError(files_.FileExists(folder) ? kErrorDirectory : kErrorFileNotFound);
    return false;
  }
  // With an error code passed in, the filesystem calls report failures here instead of throwing.
  std::error_code ec;
  // Without the right to change the folder above, nothing in it goes.
  if (files_.DeniesWritesIn(ExtractFileDir(folder))) {
    system_.SetLastError(kErrorAccessDenied);
    return false;
  }
  // A junction or a symbolic link to a folder goes as a link, whatever its target holds.
  if (std::filesystem::is_symlink(files_.HostPath(folder), ec)) {
    // Removes the link itself and does not follow it. The emptiness test below would follow it and
    // judge the target's content, so links must be handled first.
    std::filesystem::remove(files_.HostPath(folder), ec);
    return true;
  }
  // A folder that cannot be listed is treated like one that is not empty, and stays.
  if (!std::filesystem::is_empty(files_.HostPath(folder), ec) || ec) {
    system_.SetLastError(kErrorDirNotEmpty);
    return false;
  }
  std::filesystem::remove(files_.HostPath(folder), ec);
  if (ec) {
    system_.SetLastError(kErrorAccessDenied);
    return false;
  }
  return true;
}

}  // namespace corvalt::sim

namespace corvalt::sim {

// Reports failures through false and the last error, where RegisterComServer raises.
bool SimShell::TryUnregisterComServer(const std::string& file) {
  std::string bytes;
  try {
    if (!files_.FileExists(file)) {
      system_.SetLastError(kErrorModNotFound);
      return false;
    }
    bytes = files_.ReadFile(file);
  } catch (const PlatformError& e) {
    system_.SetLastError(e.Code());
    return false;
  }
  if (!StartsWith(bytes, "MZ")) {
    system_.SetLastError(kErrorBadExeFormat);
    return false;
  }
  const auto it = comServers.find(LowerCase(file));
  // A file with no entry counts as having the export. A listed server without it still gives true
  // but is not recorded.
  if (it == comServers.end() || it->second.exportsUnregister) unregistered.push_back(file);
  return true;
}

// GDI takes a TrueType file or collection; a bare name is looked for in the
// fonts folder, as Windows does.
int SimShell::AddFontResource(const std::string& file) {
  const bool bare = file.find('\\') == std::string::npos && file.find(':') == std::string::npos;
  const std::string path = bare ? IncludeBackslash(system_.fontsDirectory) + file : file;
  // Without a fonts folder a bare name fails here instead of being looked up as a relative path.
  if ((bare && system_.fontsDirectory.empty()) || !files_.FileExists(path)) {
    system_.SetLastError(kErrorFileNotFound);
    return 0;
  }
  std::string bytes;
  try {
    bytes = files_.ReadFile(path);
  } catch (const PlatformError& e) {
    system_.SetLastError(e.Code());
    return 0;
  }
  // The explicit length is needed because the signature contains zero bytes, at which a plain
  // literal would be cut.
  const bool trueType = StartsWith(bytes, std::string("\0\1\0\0", 4)) || StartsWith(bytes, "ttcf") ||
                        StartsWith(bytes, "OTTO") || StartsWith(bytes, "true");
  if (!trueType) {
    system_.SetLastError(kErrorInvalidFontFile);
    return 0;
  }
  // Records the name as the caller gave it, not the path found for a bare name.
  fontsAdded.push_back(file);
  return 1;
}

}  // namespace corvalt::sim
