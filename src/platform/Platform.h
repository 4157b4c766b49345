// The platform seam: everything the setup logic needs from Windows, shaped
// after what the operations do. `win32/` implements it with the real API,
// `sim/` with a simulated PC for the unit tests.
//
// Texts are UTF-8. Failures of the platform that an operation must report
// arrive as PlatformError; calls documented as returning bool leave the
// thread's last-error code describing the failure.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvalt {

class PlatformError : public std::runtime_error {
 public:
  explicit PlatformError(const std::string& message, uint32_t code = 0) : std::runtime_error(message), code_(code) {}
  uint32_t Code() const { return code_; }

 private:
  uint32_t code_;
};

// Windows error codes the logic names.
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorSharingViolation = 32;
constexpr uint32_t kErrorModNotFound = 126;
constexpr uint32_t kErrorProcNotFound = 127;
constexpr uint32_t kErrorBadExeFormat = 193;
constexpr uint32_t kErrorAlreadyExists = 183;
constexpr uint32_t kErrorCancelled = 1223;  // ERROR_CANCELLED: the user cancelled
constexpr uint32_t kErrorTooManyLinks = 1142;    // ERROR_TOO_MANY_LINKS
constexpr uint32_t kErrorCantAccessFile = 1920;  // ERROR_CANT_ACCESS_FILE

// ---------------------------------------------------------------- registry
enum class RegRoot { LocalMachine, CurrentUser, Users };  // Users: HKEY_USERS
enum class RegView { Default, Wow64_64 };  // Default is the 32-bit view of this 32-bit program
// The stored type of a value, as far as the logic tells them apart.
enum class RegValueType { Missing, String, ExpandString, Integer, Other };

class IRegistryKey {
 public:
  virtual ~IRegistryKey() = default;
  virtual bool ValueExists(const std::string& name) = 0;
  virtual size_t ValueCount() = 0;
  virtual RegValueType ValueType(const std::string& name) = 0;
  // Names of the subkeys in the registry's own order; empty when they cannot be listed.
  virtual std::vector<std::string> SubKeyNames() = 0;
  // Names of the values in the registry's own order; empty when they cannot be listed.
  virtual std::vector<std::string> ValueNames() = 0;
  // nullopt when the value is missing; PlatformError when it has another type.
  virtual std::optional<std::string> ReadString(const std::string& name) = 0;
  virtual std::optional<int32_t> ReadInteger(const std::string& name) = 0;
  // Writes raise PlatformError on failure.
  virtual void WriteString(const std::string& name, const std::string& value) = 0;
  virtual void WriteInteger(const std::string& name, int32_t value) = 0;
  virtual bool DeleteValue(const std::string& name) = 0;
};

class IRegistry {
 public:
  virtual ~IRegistry() = default;
  // Read-only open: nullptr when the key is missing or cannot be opened.
  virtual std::unique_ptr<IRegistryKey> OpenKey(RegRoot root, const std::string& path, RegView view) = 0;
  // Open for writing, creating the key (and its parents) when missing; raises on failure.
  virtual std::unique_ptr<IRegistryKey> CreateKey(RegRoot root, const std::string& path, RegView view) = 0;
  // Open an existing key for writing, never creating it: nullptr (last error
  // set) when the key is missing or cannot be opened for writing.
  virtual std::unique_ptr<IRegistryKey> OpenKeyForWriting(RegRoot root, const std::string& path, RegView view) = 0;
  virtual bool DeleteKey(RegRoot root, const std::string& path, RegView view) = 0;
};

// ------------------------------------------------------------------- files
struct DirEntry {
  std::string name;
  bool isDirectory = false;
  // A junction or symbolic link (a reparse point): the entry is the link,
  // and isDirectory tells what it stands for.
  bool isLink = false;
};

struct FixedFileVersion {
  uint32_t ms = 0;  // dwFileVersionMS
  uint32_t ls = 0;  // dwFileVersionLS
};

enum class DriveType { Unknown, NoRootDir, Removable, Fixed, Remote, CdRom, RamDisk };

// A file being written piece by piece; errors raise PlatformError.
class IFileWriter {
 public:
  virtual ~IFileWriter() = default;
  virtual void Write(const char* data, size_t size) = 0;
  // Flushes and closes; a writer destroyed without Close() discards nothing
  // but reports nothing either.
  virtual void Close() = 0;
};

// A file being written, read on a thread of its own as it grows: its bytes
// go in order to the sink given to FollowFile, on that thread, up to the
// length last named by Reach. Destroying the follower stops the reading.
class IFileFollower {
 public:
  virtual ~IFileFollower() = default;
  // The file holds at least its first `length` bytes now (never less than before).
  virtual void Reach(int64_t length) = 0;
  // Waits at most `milliseconds` until the bytes up to the last Reach have
  // gone to the sink: true when they have. Raises PlatformError when the file
  // could not be read that far (an error of the sink goes through).
  virtual bool Finished(uint32_t milliseconds) = 0;
};

// What a path names on disk, for telling whether two paths are the same
// file or folder whatever their texts: the volume's serial number and the
// file's index on it (GetFileInformationByHandle).
struct FileIdentity {
  uint32_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileIdentity& other) const { return volume == other.volume && index == other.index; }
  bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

// A file held open so that, until the object goes, nobody can write,
// replace, rename or delete it (others may still read and run it): what is
// checked through it is what a program started from it runs.
class IHeldFile {
 public:
  virtual ~IHeldFile() = default;
  // The file's content from its start, in pieces, through the held handle;
  // raises PlatformError when it cannot be read.
  virtual void ReadPieces(const std::function<void(const char* data, size_t size)>& sink) = 0;
};

class IFileSystem {
 public:
  virtual ~IFileSystem() = default;
  virtual bool FileExists(const std::string& path) = 0;
  virtual bool DirectoryExists(const std::string& path) = 0;
  // Creates the folder with all missing parents; false (last error set) on failure.
  virtual bool ForceDirectories(const std::string& path) = 0;
  virtual bool DeleteFile(const std::string& path) = 0;
  // Copies over an existing target; false (last error set) on failure.
  virtual bool CopyFile(const std::string& source, const std::string& target) = 0;
  // Whole content; raises PlatformError when the file cannot be read.
  virtual std::string ReadFile(const std::string& path) = 0;
  // Appends (creating the file); false when the file cannot be opened or written.
  virtual bool AppendFile(const std::string& path, const std::string& bytes) = 0;
  // Replaces the whole file; false on failure.
  virtual bool WriteFile(const std::string& path, const std::string& bytes) = 0;
  // The shell's silent delete of one item: a file, a folder with everything in
  // it, or a wildcard such as "C:\Dir\*.*". Returns 0 on success.
  virtual int ShellDelete(const std::string& path) = 0;
  // Entries of a folder, "." and ".." left out; empty when it cannot be listed.
  virtual std::vector<DirEntry> ListDirectory(const std::string& folder) = 0;
  // Free bytes available to the user on the volume that holds the folder: a
  // root ("D:\"), or any existing folder, which may lie on another volume
  // than its drive's root (a mounted volume, a share; a share's folder ends
  // with a backslash). -1 when unreadable.
  virtual int64_t FreeBytes(const std::string& folder) = 0;
  virtual DriveType GetDriveType(const std::string& root) = 0;
  // nullopt when the file has no readable fixed version resource.
  virtual std::optional<FixedFileVersion> GetFileVersion(const std::string& path) = 0;
  // Creates (or truncates) the file for writing; raises PlatformError when it cannot.
  virtual std::unique_ptr<IFileWriter> CreateFileWriter(const std::string& path) = 0;
  // Opens an existing file for writing at its end; raises PlatformError when it cannot.
  virtual std::unique_ptr<IFileWriter> AppendFileWriter(const std::string& path) = 0;
  // Hands the file's content to `sink` in pieces, never holding it whole;
  // raises PlatformError when it cannot be read (an error of the sink goes through).
  virtual void ReadFilePieces(const std::string& path,
                              const std::function<void(const char* data, size_t size)>& sink) = 0;
  // Opens the file for reading on a thread of its own (see IFileFollower);
  // raises PlatformError when it cannot be opened.
  virtual std::unique_ptr<IFileFollower> FollowFile(const std::string& path,
                                                    std::function<void(const char* data, size_t size)> sink) = 0;
  // At most `maxBytes` bytes from `offset` on (fewer at the end of the file);
  // raises PlatformError when the file cannot be read.
  virtual std::string ReadFileRange(const std::string& path, int64_t offset, size_t maxBytes) = 0;
  // Size in bytes; nullopt (last error set) when the file cannot be read.
  virtual std::optional<int64_t> FileSize(const std::string& path) = 0;
  // Renames a file over an existing one (MoveFileExW with MOVEFILE_REPLACE_EXISTING).
  virtual bool ReplaceFile(const std::string& from, const std::string& to) = 0;
  // Last modification time as Unix time (UTC seconds); nullopt when unreadable.
  virtual std::optional<int64_t> GetModifiedTime(const std::string& path) = 0;
  virtual bool SetModifiedTime(const std::string& path, int64_t unixTime) = 0;
  // GetPrivateProfileStringW with the file's full path; empty when missing.
  virtual std::string ReadIniString(const std::string& file, const std::string& section,
                                    const std::string& key) = 0;
  // The identity of the file or folder the path names, links followed;
  // nullopt (last error set) when it cannot be opened.
  virtual std::optional<FileIdentity> Identity(const std::string& path) = 0;
  // Where a full path ("C:\..." or "\\server\share\...", also with "\\?\"
  // or "\\.\") leads on disk, as Windows resolves it: the text made a full
  // path by Windows' rules (separators, "." and "..", trailing dots and
  // blanks), substituted and mapped drive letters replaced by what they
  // stand for, every junction and symbolic link on the way followed, short
  // names made long, letter case as on disk. Only the part that exists is
  // resolved; the missing rest is appended as Windows normalised it. The
  // result is a drive path ("C:\Windows\System32") or a share path
  // ("\\server\share\dir"), without a trailing backslash but for a root
  // ("C:\", "\\server\share\"). nullopt (last error set) for a text that
  // is no full path or that cannot be resolved.
  virtual std::optional<std::string> ResolvePath(const std::string& path) = 0;
  // Opens the file for reading and holds it against writes (sharing read
  // only: no write, no delete or rename); raises PlatformError when it cannot
  // (missing, or another program has it open for writing).
  virtual std::unique_ptr<IHeldFile> HoldFile(const std::string& path) = 0;
  // Makes `folder` (and its missing parents) so that only Administrators and
  // SYSTEM may change what is in it: a protected access list giving them full
  // control and Users reading and running only, owned by Administrators,
  // set when the folder is made (CreateDirectoryW with that list, so that
  // nobody can have made it in between). A folder that exists already is
  // used only when it is a plain folder (no link) whose owner and access
  // list are exactly those; otherwise nothing is changed and it is false
  // with ERROR_ALREADY_EXISTS. false (last error set) when it cannot.
  virtual bool MakePrivateFolder(const std::string& folder) = 0;
  // Copies `source` to `target` (replacing it) only when the source is a
  // plain file with one name: it is opened without following a link
  // (FILE_FLAG_OPEN_REPARSE_POINT), sharing reading only, checked through
  // that handle (GetFileInformationByHandle: no reparse point, no folder,
  // nNumberOfLinks 1) and read through the same handle; its time stamp
  // goes with it. false (last error set) otherwise: ERROR_CANT_ACCESS_FILE
  // for a link, ERROR_TOO_MANY_LINKS for a file with other names (a hard
  // link), ERROR_ACCESS_DENIED for a folder, or the reason it could not be
  // read or the target not written (a partial target is deleted).
  virtual bool CopyPlainFile(const std::string& source, const std::string& target) = 0;
};

// ------------------------------------------------------------------ system
struct OsVersion {
  uint32_t major = 0, minor = 0, build = 0;
  uint32_t platformId = 0;
  uint32_t servicePackMajor = 0;
  uint32_t suiteMask = 0;
  uint32_t productType = 0;
};

struct LocalTime {
  int year = 2000, month = 1, day = 1, hour = 0, minute = 0, second = 0, millisecond = 0;
};

// Shell folder ids used by the logic.
constexpr int kCsidlDesktop = 0x00;
constexpr int kCsidlFonts = 0x14;
constexpr int kCsidlCommonAppData = 0x23;           // application data of all users (ProgramData)
constexpr int kCsidlCommonPrograms = 0x17;          // Start menu\Programs of all users
constexpr int kCsidlCommonDesktopDirectory = 0x19;  // the desktop of all users
constexpr int kCsidlProgramFiles = 0x26;
constexpr int kCsidlSystemX86 = 0x29;

class ISystem {
 public:
  virtual ~ISystem() = default;
  virtual std::string WindowsDirectory() = 0;                 // GetWindowsDirectoryW, no trailing backslash
  virtual std::string SpecialFolderPath(int csidl) = 0;       // SHGetSpecialFolderPathW, empty on failure
  virtual std::string FolderPath(int csidl) = 0;              // SHGetFolderPathW (current), empty on failure
  virtual std::optional<OsVersion> GetVersionEx() = 0;        // as reported to this process
  virtual std::optional<uint16_t> NativeProcessorArchitecture() = 0;  // nullopt without GetNativeSystemInfo
  virtual uint16_t SystemDefaultLangId() = 0;
  virtual std::string ModuleFileName() = 0;                   // full path of the running program
  virtual std::vector<std::string> CommandLineArguments() = 0;  // without the program itself
  // GetCommandLineW: the whole text the program was started with, unsplit.
  virtual std::string CommandLine() = 0;
  virtual std::string CurrentDirectory() = 0;
  virtual std::string TempPath() = 0;                         // GetTempPathW, empty on failure
  virtual std::string ComputerName() = 0;                     // GetComputerNameW, the NetBIOS name; empty on failure
  virtual std::string UserName() = 0;                         // GetUserNameW, the logged-on user; empty on failure
  virtual std::optional<std::string> Environment(const std::string& name) = 0;
  virtual LocalTime Now() = 0;
  // Conversions between Unix time (UTC seconds) and the PC's local time.
  virtual LocalTime UtcToLocal(int64_t unixTime) = 0;
  virtual int64_t LocalToUtc(const LocalTime& local) = 0;
  virtual void Sleep(uint32_t milliseconds) = 0;
  virtual uint32_t GetLastError() = 0;
  virtual void SetLastError(uint32_t code) = 0;
  virtual std::string SystemErrorText(uint32_t code) = 0;     // FormatMessageW text, as Windows gives it
  // Conversion between UTF-8 and the system's ANSI code page (949 on Korean Windows).
  virtual std::string ToAnsi(const std::string& text) = 0;
  virtual std::string FromAnsi(const std::string& bytes) = 0;
};

// ------------------------------------------------------------ profile files
// Windows INI files through the private-profile functions: section and key
// names ignore letter case, every write reaches the file at once and a
// missing file is created by the first write (its folder must exist).
// Values are read with IFileSystem::ReadIniString.
class IProfileFiles {
 public:
  virtual ~IProfileFiles() = default;
  // The key names of the section, in file order; empty when the file or the
  // section is missing.
  virtual std::vector<std::string> SectionKeys(const std::string& file, const std::string& section) = 0;
  // Both raise PlatformError when the file cannot be written.
  virtual void WriteString(const std::string& file, const std::string& section, const std::string& key,
                           const std::string& value) = 0;
  virtual void DeleteKey(const std::string& file, const std::string& section, const std::string& key) = 0;
};

// -------------------------------------------------------------------- shell
// What a shortcut made by the setup holds; icon, hot key and show command
// are left to the shell's defaults.
struct ShellLinkInfo {
  std::string target;
  std::string arguments;
  std::string workingFolder;
  std::string description;
};

// The shell's link object, in-process COM servers and fonts, used on the
// window's thread (COM is initialised there at start-up).
class IShell {
 public:
  virtual ~IShell() = default;
  // Saves a shortcut as the file, replacing one of that name. Raises
  // PlatformError when the link object cannot be made or the file cannot be
  // saved (its folder missing, the file read-only).
  virtual void SaveLink(const std::string& file, const ShellLinkInfo& link) = 0;
  // The target path of a shortcut file; empty when the file cannot be loaded
  // as a shortcut.
  virtual std::string LinkTarget(const std::string& file) = 0;
  // Removes a folder only when it is empty (RemoveDirectoryW), as shortcut
  // groups are taken down; false (last error set) otherwise.
  virtual bool RemoveEmptyFolder(const std::string& folder) = 0;
  // Loads the library, calls its DllRegisterServer and unloads it. Raises
  // PlatformError when the library cannot be loaded, lacks the export or the
  // call returns a failure code.
  virtual void RegisterComServer(const std::string& file) = 0;
  // Loads the library and, when it exports DllUnregisterServer, calls it (its
  // result ignored), then unloads it. False (last error set) when the library
  // cannot be loaded.
  virtual bool TryUnregisterComServer(const std::string& file) = 0;
  // AddFontResourceW: the number of fonts added (0 on failure, last error
  // set); a bare file name is looked for in the fonts folder.
  virtual int AddFontResource(const std::string& file) = 0;
  // SendNotifyMessageW(HWND_BROADCAST, WM_FONTCHANGE, 0, 0).
  virtual void BroadcastFontChange() = 0;
};

// ------------------------------------------------------------------ HTTP
// A failed request: no reply (status 0), a reply with an error status, a
// time-out, a body that does not match its announced length, or an error of
// the body's sink (which the client hands on unchanged instead).
class HttpError : public PlatformError {
 public:
  HttpError(const std::string& message, int status) : PlatformError(message), status_(status) {}
  int Status() const { return status_; }

 private:
  int status_;
};

struct HttpHeadReply {
  int status = 0;
  std::optional<int64_t> contentLength;
  std::optional<int64_t> lastModified;  // Unix time from Last-Modified; nullopt when missing or unreadable
  std::string lastModifiedText;         // Last-Modified as sent; empty when missing
  std::string etag;                     // a strong ETag as sent (with its quotes); empty when none or weak
};

// A request for the rest of a file: "Range: bytes=<from>-", guarded by
// "If-Range: <validator>" (an ETag or a Last-Modified text), so that the
// server sends the rest only while the file is the one asked about and the
// whole file (200) otherwise.
//
// A 206 continues the file only when everything in it agrees with what was
// asked: Content-Range "bytes <from>-<length - 1>/<length>" and the same
// validator (the ETag sent as If-Range, or the Last-Modified text where
// If-Range was one). Anything else (a proxy that ignores If-Range, another
// version of the file, another length) raises HttpError with status 206
// before a byte reaches the sink, and `partial` stays false.
struct HttpRange {
  int64_t from = 0;
  std::string validator;
  // The whole file's length as the probe announced it; -1 when unknown.
  int64_t length = -1;
  // Set by the client before the first byte reaches the sink: true when the
  // server sends the rest from `from` on (206), false when the whole file (200).
  bool partial = false;
};

struct HttpGetReply {
  int status = 0;
  std::optional<int64_t> contentLength;  // of this reply's body
  int64_t received = 0;                  // bytes of this reply's body
};

// Redirects followed per request, as curl and Windows' own WinINet cap them.
constexpr int kHttpMaxRedirects = 10;

// The path of a URL as it goes out in the request line: blanks, controls
// and everything beyond ASCII as %XX of their UTF-8 bytes (as WinINet sends
// "설치 파일.7z"); what is already escaped stays as it is.
std::string EscapeUrlPath(const std::string& url);

// The slowest a body may come (like curl's --speed-limit/--speed-time):
// fewer than bytesPerSecond * windowMs / 1000 bytes in a window of windowMs
// fails the transfer. 0 in either switches the rule off.
struct HttpSpeedFloor {
  uint32_t bytesPerSecond = 0;
  uint32_t windowMs = 0;
};

// Watches one body against the floor, from its first byte on, window after
// window; both clients apply it the same way.
class HttpSpeedWatch {
 public:
  explicit HttpSpeedWatch(HttpSpeedFloor floor) : floor_(floor) {}
  // `bytes`: body bytes so far; `nowMs`: a millisecond clock that may wrap.
  // Empty while the body keeps pace; else the reason the transfer fails.
  std::string Check(int64_t bytes, uint32_t nowMs);
  // Starts the first window now, with `bytes` so far, before the first byte
  // (for a client that sees bytes only once a read of several is complete).
  void Start(int64_t bytes, uint32_t nowMs);

 private:
  HttpSpeedFloor floor_;
  bool started_ = false;
  uint32_t windowStart_ = 0;
  int64_t bytesAtStart_ = 0;
};

// Rules both clients apply to a reply before its body reaches the sink; each
// gives the reason it is refused, empty when it is taken.
// A 206 to `range`, from its Content-Range, ETag and Last-Modified texts.
std::string PartialReplyProblem(const HttpRange& range, const std::string& contentRange, const std::string& etag,
                                const std::string& lastModified);
// A body's Content-Encoding: the clients ask for none, so anything but none
// (or "identity") is not the file's bytes.
std::string ContentEncodingProblem(const std::string& contentEncoding);
// A reply's Content-Length where the caller knows the file's length
// (`fileLength`, -1 when it does not): the body of a 200 must be the whole
// file, that of a 206 the rest from `from` on. A reply without the header
// (chunked, or ended by closing) is taken; the caller counts its bytes.
std::string ContentLengthProblem(int64_t fileLength, int64_t from, const std::string& contentLength);
// A body of which `received` bytes came, asked for from `from` on, that ran
// past the end of a file of `fileLength` bytes (-1: unknown).
std::string BodyOverrunProblem(int64_t fileLength, int64_t from, int64_t received);

class IHttpClient {
 public:
  virtual ~IHttpClient() = default;
  using Sink = std::function<void(const char* data, size_t size)>;
  using Progress = std::function<void(int64_t bytesSoFar)>;
  // Both follow at most kHttpMaxRedirects redirects and raise HttpError for
  // any failure and for every final status but 200 (206 for a range that
  // the server honours): a 3xx without Location, 204 and 304 deliver no file.
  // A body that ends short of its Content-Length raises as well, and so does
  // a body with a Content-Encoding (none is asked for). `progress`
  // runs as bytes arrive and while the client waits for the server (and may
  // run the window's message loop).
  virtual HttpHeadReply Head(const std::string& url, uint32_t connectTimeoutMs, uint32_t readTimeoutMs,
                             const Progress& progress) = 0;
  // With `range`, asks for the rest of the file; a 206 must start at `from`.
  // With `fileLength` (the file's length as the caller knows it for sure;
  // -1: unknown), a reply whose Content-Length says another length raises
  // HttpError before a byte reaches the sink (ContentLengthProblem). A body
  // without a length that runs on past the file's end goes to the sink up to
  // the piece that crosses it, without waiting for more (so the sink can
  // stop it there), and then raises HttpError (BodyOverrunProblem) unless
  // the sink raised first. An exception of the sink ends the transfer at
  // once, its connection dropped, whatever the body still offers.
  virtual HttpGetReply Get(const std::string& url, uint32_t connectTimeoutMs, uint32_t readTimeoutMs,
                           const Sink& sink, const Progress& progress, HttpRange* range = nullptr,
                           int64_t fileLength = -1) = 0;
  // The floor of a body's pace for the next transfers (HttpSpeedWatch): a
  // slower body fails its transfer with HttpError (status as received).
  void SetSpeedFloor(HttpSpeedFloor floor) { speedFloor_ = floor; }
  // A new client of its own (its own session and connections, the same
  // settings and speed floor) for another thread: the two may transfer at
  // the same time, each used by one thread only. nullptr where this client
  // cannot make one (the caller then does without).
  virtual std::unique_ptr<IHttpClient> NewClient() const { return nullptr; }

 protected:
  HttpSpeedFloor speedFloor_;
};

// ------------------------------------------------------------ processes
// A started program, as a handle of the platform.
using ProcessHandle = uintptr_t;
// A top-level window of another program.
using WindowHandle = uintptr_t;

enum class WaitResult { Ended, TimedOut, Failed };

class IProcesses {
 public:
  virtual ~IProcesses() = default;
  // ShellExecuteExW with the verb "open", no working folder, the parameters
  // passed unchanged (never through a command shell), owned by the active
  // window. A file named without a folder is a program of Windows: it is
  // taken from the system folder or the Windows folder only, never from the
  // current folder, App Paths or PATH (ERROR_FILE_NOT_FOUND when in neither).
  // nullopt when the shell cannot start it (last error set); a handle of 0
  // when it started without one.
  virtual std::optional<ProcessHandle> Start(const std::string& file, const std::string& parameters,
                                             bool showWindow) = 0;
  virtual WaitResult Wait(ProcessHandle process, uint32_t milliseconds) = 0;
  // GetExitCodeProcess of an ended program; nullopt while it still runs
  // (STILL_ACTIVE) or when the code cannot be read.
  virtual std::optional<uint32_t> ExitCode(ProcessHandle process) = 0;
  virtual void CloseHandle(ProcessHandle process) = 0;
  // FindWindowW; an empty text is not used for the search. 0 when none.
  virtual WindowHandle FindTopWindow(const std::string& title, const std::string& windowClass) = 0;
  // WM_QUERYENDSESSION, sent and waited for.
  virtual void SendQueryEndSession(WindowHandle window) = 0;
  // Enables SeShutdownPrivilege for this process; failures are ignored.
  virtual void EnableShutdownPrivilege() = 0;
  // ExitWindowsEx(EWX_REBOOT, 0); the result is ignored.
  virtual void RestartWindows() = 0;
  // Opens the folder in Windows Explorer (ShellExecuteW with the verb
  // "explore", shown normally); the result is ignored.
  virtual void ExploreFolder(const std::string& folder) = 0;
};

// ---------------------------------------------------------------- services
// Windows service states (SERVICE_STOPPED .. SERVICE_PAUSED).
constexpr uint32_t kServiceStopped = 1;
constexpr uint32_t kServiceStartPending = 2;
constexpr uint32_t kServiceStopPending = 3;
constexpr uint32_t kServiceRunning = 4;

class IServiceManager {
 public:
  virtual ~IServiceManager() = default;
  // Whether the local service manager can be opened for connecting (SC_MANAGER_CONNECT).
  virtual bool Available() = 0;
  // The current state (dwCurrentState) of the service by its key name; nullopt
  // when the manager or the service cannot be opened or queried.
  virtual std::optional<uint32_t> QueryState(const std::string& serviceName) = 0;
  // The running services that depend on this one (EnumDependentServicesW,
  // active only); empty when there are none or they cannot be listed.
  virtual std::vector<std::string> ActiveDependents(const std::string& serviceName) = 0;
  // Asks the service to stop (ControlService with SERVICE_CONTROL_STOP) and
  // returns without waiting for it; false (last error set) when it cannot be
  // asked, for example while services that depend on it still run.
  virtual bool RequestStop(const std::string& serviceName) = 0;
};

// ---------------------------------------------------------------- database
// A failed database call: the client's diagnostic text, ready to log or show.
class DatabaseError : public PlatformError {
 public:
  DatabaseError(const std::string& message, const std::string& sqlState = std::string())
      : PlatformError(message), sqlState_(sqlState) {}
  const std::string& SqlState() const { return sqlState_; }

 private:
  std::string sqlState_;
};

// One row of a result: every column as text, nullopt for NULL.
using DbRow = std::vector<std::optional<std::string>>;

// One connection to a database server. Every call raises DatabaseError on failure.
class IDatabaseConnection {
 public:
  virtual ~IDatabaseConnection() = default;
  // Opens with an ODBC connection string, giving up the login after
  // `loginTimeoutSeconds`. Never prompts.
  virtual void Open(const std::string& connectionString, uint32_t loginTimeoutSeconds) = 0;
  virtual bool IsOpen() const = 0;
  // Closes (rolling back an open transaction); closing a closed connection does nothing.
  virtual void Close() = 0;
  // The time a later statement may take before it is cancelled and raises
  // DatabaseError (SQL_ATTR_QUERY_TIMEOUT); 0: no limit.
  virtual void SetStatementTimeout(uint32_t seconds) = 0;
  // Runs one batch (which may hold several statements) and drains every result.
  virtual void Execute(const std::string& sql) = 0;
  // Runs a batch and returns the rows of its first result set.
  virtual std::vector<DbRow> Query(const std::string& sql) = 0;
  // Query while the caller stays responsive: `keepWaiting` runs on the calling
  // thread at least every 50 ms, and on Windows as soon as a message for that
  // thread arrives, until the answer is in; when it returns false
  // the statement is cancelled (SQLCancel) and DatabaseError raised.
  virtual std::vector<DbRow> QueryWaiting(const std::string& sql, const std::function<bool()>& keepWaiting) = 0;
  virtual void BeginTransaction() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  virtual bool InTransaction() const = 0;
};

class IDatabase {
 public:
  virtual ~IDatabase() = default;
  virtual std::unique_ptr<IDatabaseConnection> NewConnection() = 0;
};

// ------------------------------------------------------------- desktop / UI
class TSetupMainForm;
class TSetupSQLLicenseForm;
class TSetupDBConfigForm;
class TControl;
enum class ModalResult;

// MessageBoxW flags and results used by the logic.
constexpr unsigned kMbOk = 0x00;
constexpr unsigned kMbYesNo = 0x04;
constexpr unsigned kMbIconError = 0x10;
constexpr unsigned kMbIconQuestion = 0x20;
constexpr unsigned kMbIconInformation = 0x40;
constexpr int kIdOk = 1;
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;

enum class CursorShape { Default, HourGlass };

class IDesktop {
 public:
  virtual ~IDesktop() = default;
  // Binds the window model to a view (a real window, or nothing in the sim).
  virtual void AttachForm(TSetupMainForm& form) = 0;
  // A modal box owned by the setup window (or by no window before it exists).
  virtual int MessageBox(const std::string& text, const std::string& caption, unsigned flags) = 0;
  // Handles every pending window message, then returns.
  virtual void ProcessMessages() = 0;
  // Shows the window (runs FormShow) and runs the message loop until the window is closed.
  virtual void RunMainForm() = 0;
  // Makes the window visible now, before FormShow has returned.
  virtual void ShowMainWindow() = 0;
  // The model changed a property of a control (or of the form when control is null).
  virtual void ControlChanged(TControl* control) = 0;
  // Paints the control now, without waiting for the message loop.
  virtual void RepaintNow(TControl& control) = 0;
  // The window closes (after FormClose agreed); the message loop ends.
  virtual void CloseMainForm() = 0;
  virtual void SetCursor(CursorShape shape) = 0;
  // The folder picker (SHBrowseForFolderW, rooted at the desktop, flags 0x41,
  // owned by the setup window); empty when the user cancels.
  virtual std::string BrowseFolder(const std::string& title) = 0;
  // The licence dialog, modal and owned by the setup window.
  virtual ModalResult ShowLicenseDialog(const TSetupSQLLicenseForm& dialog) = 0;
  // The database server dialog, modal and owned by the setup window; runs
  // its FormShow, feeds the user's actions to it and returns its result.
  virtual ModalResult ShowDBConfigDialog(TSetupDBConfigForm& dialog) = 0;
  // A Yes/No question box (MB_YESNO | MB_ICONQUESTION) owned by the dialog on
  // top (the setup window when none); kIdYes or kIdNo.
  virtual int DialogQuestion(const std::string& text, const std::string& caption) = 0;
};

struct Platform {
  IRegistry& registry;
  IFileSystem& files;
  ISystem& system;
  IDesktop& desktop;
  IProcesses& processes;
  IHttpClient& http;
  IShell& shell;
  IProfileFiles& profiles;
  IServiceManager& services;
  IDatabase& database;
};

}  // namespace corvalt
