// The platform interfaces implemented with the real Win32 API.
//
// The program ships as a 32-bit executable that must start on Windows XP SP2:
// these files import nothing newer, and look up at run time whatever later
// systems added (RegDeleteKeyExW, GetNativeSystemInfo).
//
// Libraries to link: -ladvapi32 -lshell32 -lversion -lwininet (kernel32 is implicit).
#pragma once

#include "platform/win32/WideText.h"  // first: see the note there

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace corvalt {

// FormatMessageW's text for a Windows error code, as Windows gives it
// (usually ending in a line break); empty when Windows has no text for it.
std::string Win32ErrorText(uint32_t code);

// Raises PlatformError carrying the system's text for the code (without the
// trailing line break) and the code itself.
[[noreturn]] void ThrowWin32Error(uint32_t code);

// Unix time (UTC seconds) and FILETIME (100 ns steps since 1601, UTC).
// The conversion to FILETIME fails for times before 1601; the one back
// rounds down to the whole second.
bool UnixTimeToFileTime(int64_t unixTime, FILETIME* fileTime);
int64_t FileTimeToUnixTime(const FILETIME& fileTime);

// ResolvePath as it works on Windows XP, which has no
// GetFinalPathNameByHandleW: drive letters through QueryDosDeviceW (subst
// and network drives), each step's long name, and junctions and symbolic
// links read and followed one by one. Callable on any Windows, so that it
// can be checked against the final name of later systems.
std::optional<std::string> ResolvePathByWalking(const std::string& path);

class Win32Registry final : public IRegistry {
 public:
  std::unique_ptr<IRegistryKey> OpenKey(RegRoot root, const std::string& path, RegView view) override;
  std::unique_ptr<IRegistryKey> CreateKey(RegRoot root, const std::string& path, RegView view) override;
  std::unique_ptr<IRegistryKey> OpenKeyForWriting(RegRoot root, const std::string& path, RegView view) override;
  // False when the key is missing or a part of its tree cannot be deleted;
  // the last-error code then holds the registry's error.
  bool DeleteKey(RegRoot root, const std::string& path, RegView view) override;
};

// The owner and access list of the packages' folder (MakePrivateFolder):
// owned by Administrators, a protected list (nothing inherited) giving
// Administrators and SYSTEM full control and Users reading and running,
// passed on to what is made inside.
class PrivateFolderSecurity {
 public:
  PrivateFolderSecurity();
  ~PrivateFolderSecurity();
  PrivateFolderSecurity(const PrivateFolderSecurity&) = delete;
  PrivateFolderSecurity& operator=(const PrivateFolderSecurity&) = delete;
  bool Ok() const { return ok_; }
  PSECURITY_DESCRIPTOR Descriptor() { return &descriptor_; }
  // The token's default owner instead of Administrators.
  void WithoutOwner();
  // Whether a descriptor read from a folder is one the setup may trust:
  // owned by Administrators or SYSTEM, a protected list, and nobody but
  // those two allowed to change anything.
  bool IsPrivate(PSECURITY_DESCRIPTOR descriptor) const;

 private:
  PSID administrators_, system_, users_;
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  bool ok_ = false;
};

class Win32FileSystem final : public IFileSystem {
 public:
  bool FileExists(const std::string& path) override;
  bool DirectoryExists(const std::string& path) override;
  bool ForceDirectories(const std::string& path) override;
  bool DeleteFile(const std::string& path) override;
  bool CopyFile(const std::string& source, const std::string& target) override;
  std::string ReadFile(const std::string& path) override;
  bool AppendFile(const std::string& path, const std::string& bytes) override;
  bool WriteFile(const std::string& path, const std::string& bytes) override;
  int ShellDelete(const std::string& path) override;
  std::vector<DirEntry> ListDirectory(const std::string& folder) override;
  int64_t FreeBytes(const std::string& folder) override;
  DriveType GetDriveType(const std::string& root) override;
  std::optional<FixedFileVersion> GetFileVersion(const std::string& path) override;
  std::unique_ptr<IFileWriter> CreateFileWriter(const std::string& path) override;
  std::unique_ptr<IFileWriter> AppendFileWriter(const std::string& path) override;
  void ReadFilePieces(const std::string& path, const std::function<void(const char* data, size_t size)>& sink) override;
  std::unique_ptr<IFileFollower> FollowFile(const std::string& path,
                                            std::function<void(const char* data, size_t size)> sink) override;
  std::string ReadFileRange(const std::string& path, int64_t offset, size_t maxBytes) override;
  std::optional<int64_t> FileSize(const std::string& path) override;
  bool ReplaceFile(const std::string& from, const std::string& to) override;
  std::optional<int64_t> GetModifiedTime(const std::string& path) override;
  // Sets the last-write time (whole seconds); false (last error set) on failure.
  bool SetModifiedTime(const std::string& path, int64_t unixTime) override;
  std::string ReadIniString(const std::string& file, const std::string& section, const std::string& key) override;
  std::optional<FileIdentity> Identity(const std::string& path) override;
  std::optional<std::string> ResolvePath(const std::string& path) override;
  std::unique_ptr<IHeldFile> HoldFile(const std::string& path) override;
  bool MakePrivateFolder(const std::string& folder) override;
  bool CopyPlainFile(const std::string& source, const std::string& target) override;
};

class Win32System final : public ISystem {
 public:
  std::string WindowsDirectory() override;
  std::string SpecialFolderPath(int csidl) override;
  std::string FolderPath(int csidl) override;
  std::optional<OsVersion> GetVersionEx() override;
  std::optional<uint16_t> NativeProcessorArchitecture() override;
  uint16_t SystemDefaultLangId() override;
  std::string ModuleFileName() override;
  std::vector<std::string> CommandLineArguments() override;
  std::string CommandLine() override;
  std::string CurrentDirectory() override;
  std::string TempPath() override;
  std::string ComputerName() override;
  std::string UserName() override;
  std::optional<std::string> Environment(const std::string& name) override;
  LocalTime Now() override;
  // Through the PC's time zone with its daylight-saving rules. Times Windows
  // cannot represent are clamped to 1601 and 30827; LocalToUtc of a date
  // Windows rejects (a 13th month, 30 February) gives 0.
  LocalTime UtcToLocal(int64_t unixTime) override;
  int64_t LocalToUtc(const LocalTime& local) override;
  void Sleep(uint32_t milliseconds) override;
  uint32_t GetLastError() override;
  void SetLastError(uint32_t code) override;
  std::string SystemErrorText(uint32_t code) override;
  std::string ToAnsi(const std::string& text) override;
  std::string FromAnsi(const std::string& bytes) override;
};

// HTTP through WinINet, which every Windows has; it uses the proxy settings
// of Internet Explorer, so the setup needs none of its own. One WinINet
// session per client; each request opens its own connection and request
// handles and closes them on every way out. Only http:// URLs. The connect
// itself runs on a short-lived worker thread that does nothing but WinINet,
// so that the connect time-out holds where WinINet ignores it (see the .cpp);
// sink and progress always run on the caller's thread.
class WinInetHttpClient final : public IHttpClient {
 public:
  WinInetHttpClient();
  ~WinInetHttpClient() override;
  WinInetHttpClient(const WinInetHttpClient&) = delete;
  WinInetHttpClient& operator=(const WinInetHttpClient&) = delete;

  // `progress` runs with 0 every 100 ms while the reply is awaited; HEAD
  // carries no body: `progress` runs once more, with 0, when the reply is in.
  HttpHeadReply Head(const std::string& url, uint32_t connectTimeoutMs, uint32_t readTimeoutMs,
                     const Progress& progress) override;
  // The body goes to `sink` in pieces of up to 1 MiB; `progress` runs after
  // each piece with the bytes received so far. An exception of either is
  // handed on unchanged and ends the transfer at once. The speed floor is
  // checked against the bytes as they arrive, also while a piece fills.
  HttpGetReply Get(const std::string& url, uint32_t connectTimeoutMs, uint32_t readTimeoutMs, const Sink& sink,
                   const Progress& progress, HttpRange* range = nullptr, int64_t fileLength = -1) override;
  // A session of its own (InternetOpenW) and a worker of its own: the two
  // clients share no handle and no state of this program.
  std::unique_ptr<IHttpClient> NewClient() const override;

 private:
  // Waits, bounded and with progress, until requests given up on are out of
  // WinINet: a new request on the session does not start beside them.
  void SettleAbandoned(const Progress& progress, uint32_t boundMs);

  void* session_;         // HINTERNET of InternetOpenW; null when it failed
  uint32_t openError_;    // its error code then
  // Requests given up on while their worker was still sending (their shared
  // state, one reference each).
  std::vector<void*> abandoned_;
  void* worker_;  // the thread that sends its requests and reads their bodies
};

class Win32ServiceManager final : public IServiceManager {
 public:
  bool Available() override;
  std::optional<uint32_t> QueryState(const std::string& serviceName) override;
  std::vector<std::string> ActiveDependents(const std::string& serviceName) override;
  bool RequestStop(const std::string& serviceName) override;
};

class Win32Processes final : public IProcesses {
 public:
  std::optional<ProcessHandle> Start(const std::string& file, const std::string& parameters,
                                     bool showWindow) override;
  WaitResult Wait(ProcessHandle process, uint32_t milliseconds) override;
  std::optional<uint32_t> ExitCode(ProcessHandle process) override;
  void CloseHandle(ProcessHandle process) override;
  WindowHandle FindTopWindow(const std::string& title, const std::string& windowClass) override;
  void SendQueryEndSession(WindowHandle window) override;
  void EnableShutdownPrivilege() override;
  void RestartWindows() override;
  void ExploreFolder(const std::string& folder) override;
};

class Win32ProfileFiles final : public IProfileFiles {
 public:
  std::vector<std::string> SectionKeys(const std::string& file, const std::string& section) override;
  void WriteString(const std::string& file, const std::string& section, const std::string& key,
                   const std::string& value) override;
  void DeleteKey(const std::string& file, const std::string& section, const std::string& key) override;
};

// Shortcuts through the shell's link object and in-process COM registration;
// COM must be initialised on the calling thread.
class Win32Shell final : public IShell {
 public:
  void SaveLink(const std::string& file, const ShellLinkInfo& link) override;
  std::string LinkTarget(const std::string& file) override;
  bool RemoveEmptyFolder(const std::string& folder) override;
  void RegisterComServer(const std::string& file) override;
  bool TryUnregisterComServer(const std::string& file) override;
  int AddFontResource(const std::string& file) override;
  void BroadcastFontChange() override;
};

}  // namespace corvalt
