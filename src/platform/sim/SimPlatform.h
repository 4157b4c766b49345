// A simulated Windows PC for the unit tests: an in-memory registry, drive
// letters mapped into a temporary folder, a configurable Windows, a clock
// that moves only when told (or slept on), and scripted answers to boxes.
#pragma once

#include <chrono>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/LicenseDialog.h"
#include "platform/Platform.h"

namespace corvalt::sim {

// ------------------------------------------------------------------ registry
class SimRegistry : public IRegistry {
 public:
  struct Value {
    enum Type { String, ExpandString, Integer, Binary } type = String;
    std::string text;
    int32_t number = 0;
  };
  struct Key {
    std::map<std::string, Value> values;  // by lower-cased name
    std::map<std::string, std::string> names;  // lower-cased name -> name as written
    std::string path;  // the key's path as first written
  };

  std::unique_ptr<IRegistryKey> OpenKey(RegRoot root, const std::string& path, RegView view) override;
  std::unique_ptr<IRegistryKey> CreateKey(RegRoot root, const std::string& path, RegView view) override;
  std::unique_ptr<IRegistryKey> OpenKeyForWriting(RegRoot root, const std::string& path, RegView view) override;
  bool DeleteKey(RegRoot root, const std::string& path, RegView view) override;

  // Test helpers.
  void SetString(RegRoot root, const std::string& path, const std::string& name, const std::string& value,
                 RegView view = RegView::Default);
  void SetInteger(RegRoot root, const std::string& path, const std::string& name, int32_t value,
                  RegView view = RegView::Default);
  void SetBinary(RegRoot root, const std::string& path, const std::string& name, RegView view = RegView::Default);
  void SetExpandString(RegRoot root, const std::string& path, const std::string& name, const std::string& value,
                       RegView view = RegView::Default);
  // Names of the direct subkeys, in the registry's order (case-insensitive by name).
  std::vector<std::string> SubKeyNames(const std::string& keyId) const;
  bool KeyExists(RegRoot root, const std::string& path, RegView view = RegView::Default) const;
  std::optional<Value> Get(RegRoot root, const std::string& path, const std::string& name,
                           RegView view = RegView::Default) const;
  // Makes every write fail, as a registry without rights would.
  bool denyWrites = false;
  // Keys (by KeyId) that open for reading only, as keys without write rights do.
  std::set<std::string> readOnlyKeys;
  // Keys (by KeyId) that cannot be opened at all (access denied), as keys
  // whose access list leaves this process out.
  std::set<std::string> unreadableKeys;
  // Where a failed open leaves its error code (set by SimPc).
  class SimSystem* system = nullptr;

  static std::string KeyId(RegRoot root, const std::string& path, RegView view);

 private:
  void Set(RegRoot root, const std::string& path, const std::string& name, const Value& value, RegView view);
  std::map<std::string, Key> keys_;
};

// --------------------------------------------------------------------- files
// Operations set the thread's last-error code as Windows does: a failure
// leaves its code (also an existence check that answers no), a creating open
// leaves 0 or ERROR_ALREADY_EXISTS; the test helpers (Put, Get, ...) leave it alone.
class SimFileSystem : public IFileSystem {
 public:
  explicit SimFileSystem(class SimSystem& system);
  ~SimFileSystem() override;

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
  std::string ReadIniString(const std::string& file, const std::string& section, const std::string& key) override;
  std::optional<FileIdentity> Identity(const std::string& path) override;
  std::optional<std::string> ResolvePath(const std::string& path) override;
  std::unique_ptr<IFileWriter> CreateFileWriter(const std::string& path) override;
  std::unique_ptr<IFileWriter> AppendFileWriter(const std::string& path) override;
  void ReadFilePieces(const std::string& path, const std::function<void(const char* data, size_t size)>& sink) override;
  std::unique_ptr<IFileFollower> FollowFile(const std::string& path,
                                            std::function<void(const char* data, size_t size)> sink) override;
  std::string ReadFileRange(const std::string& path, int64_t offset, size_t maxBytes) override;
  std::optional<int64_t> FileSize(const std::string& path) override;
  bool ReplaceFile(const std::string& from, const std::string& to) override;
  std::optional<int64_t> GetModifiedTime(const std::string& path) override;
  bool SetModifiedTime(const std::string& path, int64_t unixTime) override;
  std::unique_ptr<IHeldFile> HoldFile(const std::string& path) override;
  bool MakePrivateFolder(const std::string& folder) override;
  bool CopyPlainFile(const std::string& source, const std::string& target) override;

  // Test helpers. Drive C exists from the start.
  void AddDrive(char letter, DriveType type = DriveType::Fixed, int64_t freeBytes = int64_t(100) << 30);
  void SetFreeBytes(char letter, int64_t freeBytes);
  // A file held open by another program: it cannot be deleted, replaced or written.
  void Lock(const std::string& path) { locked_.insert(Key(path)); }
  void Unlock(const std::string& path) { locked_.erase(Key(path)); }
  // Runs after each ListDirectory has read the folder, before the caller
  // sees the entries: another program acting in between.
  std::function<void(const std::string& folder)> afterListing;
  // A second name of an existing file (a hard link: one file, two names).
  void HardLink(const std::string& existing, const std::string& link);
  // A symbolic link to a file or folder; a link to a folder is what a
  // junction is to the logic (a reparse point that stands for a folder).
  void SymLink(const std::string& target, const std::string& link);
  // A folder in which no file can be created or replaced (no write rights).
  void DenyWritesIn(const std::string& folder) { readOnlyFolders_.insert(Key(folder)); }
  // Whether DenyWritesIn named the folder: nothing in it can be created or removed.
  bool DeniesWritesIn(const std::string& folder) { return readOnlyFolders_.count(Key(folder)) > 0; }
  // A file whose content cannot be read.
  void MakeUnreadable(const std::string& path) { unreadable_.insert(Key(path)); }
  // Whether MakePrivateFolder made the folder (its access list is the setup's).
  bool IsPrivateFolder(const std::string& folder);
  // Bytes handed out by ReadFile and ReadFilePieces so far.
  int64_t bytesRead = 0;
  // The greatest length the file ever had through a writer (CreateFileWriter,
  // AppendFileWriter) since the simulation began, also after it went; 0
  // when no writer wrote to it.
  int64_t LongestWritten(const std::string& path) {
    const auto found = longest_.find(Key(path));
    return found == longest_.end() ? 0 : found->second;
  }
  void SetVersion(const std::string& path, FixedFileVersion version) { versions_[Key(path)] = version; }
  void Put(const std::string& path, const std::string& bytes);  // creates parents
  std::string Get(const std::string& path);
  // A drive letter made by `subst`: "S:\x" stands for `target`\x.
  void Subst(char letter, const std::string& target);
  // A network drive: "Z:\x" stands for `share`\x ("\\srv\share").
  void MapDrive(char letter, const std::string& share);
  // A share ("\\srv\share") showing a folder of this PC ("C:\"), or, with
  // an empty folder, a share with storage of its own that is no drive.
  // The administrative shares of this PC (\\localhost\C$,
  // \\127.0.0.1\C$, \\<computer name>\C$) exist for every drive unasked.
  void AddShare(const std::string& share, const std::string& folder);
  // A name Windows also gives a drive's volume: "\\\\?\\Volume{GUID}" or
  // "\\\\?\\GLOBALROOT\\Device\\HarddiskVolume2". The file operations
  // take paths below it as Windows does; ResolvePath, like the real one,
  // cannot make a drive path of them.
  void AddVolumeName(const std::string& name, char drive);
  // The 8.3 name of an existing file or folder ("PROGRA~1"): a path step
  // naming it leads to the entry.
  void SetShortName(const std::string& path, const std::string& shortName);
  // The Linux path that stands for a Windows path: the text read by
  // Windows' rules (GetFullPathNameW, "\\?\" and "\\.\" forms),
  // substituted and mapped drives and shares replaced, names matched
  // without regard to letter case or by their short names. Links are host
  // symbolic links and are followed by the host.
  std::filesystem::path HostPath(const std::string& windowsPath);
  const std::filesystem::path& Root() const { return root_; }

  // A full path after Windows' rules: a drive ("C:\") or share root and the steps below it.
  struct WinPath {
    bool unc = false;
    char drive = 0;  // upper-case, when !unc
    std::string server, share;  // when unc
    std::vector<std::string> steps;
    std::string Text() const;  // no trailing backslash but for a root
  };
  // nullopt when the text is no full path (or names nothing by the literal
  // "\\?\" rules). `bareDriveIsRoot`: "C:" counts as "C:\", as the
  // file operations of the simulation have always taken it.
  static std::optional<WinPath> ParseFull(const std::string& text, bool bareDriveIsRoot = false);

 private:
  struct Drive {
    DriveType type;
    int64_t freeBytes;
  };
  struct Share {
    std::string name;    // "\\srv\share" as added
    std::string folder;  // the folder it shows; empty for storage of its own
    std::filesystem::path host;  // that storage
  };
  std::string Key(const std::string& path);
  bool DriveExists(const std::string& path) const;
  // The path with substituted and mapped drives and shares replaced by a
  // drive path or a path on a share with storage of its own; nullopt when
  // its root leads nowhere.
  std::optional<WinPath> Locate(const WinPath& path, int depth = 0) const;
  std::optional<WinPath> Locate(const std::string& text) const;
  std::filesystem::path HostRoot(const WinPath& located) const;
  // The host entry named by one step inside a host folder: same name, same
  // name but for letter case, or a short name; nullopt when there is none.
  std::optional<std::filesystem::path> FindEntry(const std::filesystem::path& folder, const std::string& step) const;
  Drive* DriveOf(const std::string& path);
  bool Fail(uint32_t code);
  bool NotFound(const std::string& path);
  void SetOpenAlwaysError(bool existed);

  SimSystem& system_;
  // The operations may come from more than one thread (a transfer on a
  // worker beside the window's thread): each runs alone.
  std::recursive_mutex mutex_;
  std::filesystem::path root_;
  std::map<char, Drive> drives_;
  std::set<std::string> locked_;
  std::map<std::string, int> held_;  // files held by HoldFile, and how often
  std::set<std::string> privateFolders_;  // made by MakePrivateFolder
  std::map<std::string, int> writing_;  // files open in a writer, and how often
  bool Busy(const std::string& key) const;  // locked by another program, held, or open in a writer
  std::set<std::string> unreadable_;
  std::set<std::string> readOnlyFolders_;
  std::map<std::string, int64_t> longest_;  // LongestWritten, by Key
  std::map<std::string, FixedFileVersion> versions_;
  std::map<std::string, char> volumeNames_;  // lower-cased volume name -> drive letter
  std::map<char, std::string> substs_;  // letter -> normalised target
  std::map<char, std::string> mapped_;  // letter -> share
  std::map<std::string, Share> shares_;  // by lower-cased "\\srv\share"
  // Short names: canonical host folder -> lower-cased short name -> long name.
  std::map<std::string, std::map<std::string, std::string>> shortNames_;
};

// -------------------------------------------------------------------- system
class SimSystem : public ISystem {
 public:
  SimSystem();

  std::string WindowsDirectory() override { return windowsDirectory; }
  std::string SpecialFolderPath(int csidl) override;
  std::string FolderPath(int csidl) override;
  std::optional<OsVersion> GetVersionEx() override { return version; }
  std::optional<uint16_t> NativeProcessorArchitecture() override { return nativeArchitecture; }
  uint16_t SystemDefaultLangId() override { return langId; }
  std::string ModuleFileName() override { return moduleFileName; }
  std::vector<std::string> CommandLineArguments() override { return arguments; }
  std::string CommandLine() override;
  std::string CurrentDirectory() override { return currentDirectory; }
  std::string TempPath() override { return tempPath; }
  std::string ComputerName() override { return computerName; }
  std::string UserName() override { return userName; }
  std::optional<std::string> Environment(const std::string& name) override;
  LocalTime Now() override { return clock; }
  LocalTime UtcToLocal(int64_t unixTime) override;
  int64_t LocalToUtc(const LocalTime& local) override;
  void Sleep(uint32_t milliseconds) override;
  // As Windows keeps it, per thread: `lastError` is the thread's that made
  // the simulated PC (the window's); any other thread has its own.
  uint32_t GetLastError() override { return std::this_thread::get_id() == owner_ ? lastError : OtherThreadsError(); }
  void SetLastError(uint32_t code) override {
    if (std::this_thread::get_id() == owner_) lastError = code;
    else OtherThreadsError() = code;
  }
  std::string SystemErrorText(uint32_t code) override;
  std::string ToAnsi(const std::string& text) override;
  std::string FromAnsi(const std::string& bytes) override;

  // Configuration of the simulated PC (a Korean Windows 10, 64-bit, by default).
  void SetWindows(uint32_t major, uint32_t minor, uint32_t servicePack, bool server = false);
  std::string windowsDirectory = "C:\\Windows";
  std::string systemX86Directory = "C:\\Windows\\SysWOW64";
  std::string fontsDirectory = "C:\\Windows\\Fonts";  // empty: the shell gives no fonts folder
  std::string programFilesDirectory = "C:\\Program Files (x86)";
  std::string commonDesktopDirectory = "C:\\Users\\Public\\Desktop";
  std::string commonProgramsDirectory = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs";
  // Other shell folders by CSIDL (SHGetFolderPathW), as a user "Owner" of Windows 10 has them.
  std::map<int, std::string> shellFolders = {
      {0x05, "C:\\Users\\Owner\\Documents"},     {0x10, "C:\\Users\\Owner\\Desktop"},
      {0x1A, "C:\\Users\\Owner\\AppData\\Roaming"}, {0x1C, "C:\\Users\\Owner\\AppData\\Local"},
      {0x23, "C:\\ProgramData"},                 {0x28, "C:\\Users\\Owner"},
      {0x2A, "C:\\Program Files (x86)"},         {0x2E, "C:\\Users\\Public\\Documents"},
  };
  std::optional<OsVersion> version;
  std::optional<uint16_t> nativeArchitecture = uint16_t{9};
  uint16_t langId = 0x0412;
  std::string moduleFileName = "C:\\Setup\\SaunaSetup.exe";
  std::vector<std::string> arguments;
  // The text the program was started with; when empty, the program path and
  // `arguments`, each quoted when it holds a blank or is empty.
  std::string commandLine;
  std::string currentDirectory = "C:\\Setup";
  std::string tempPath = "C:\\Users\\User\\AppData\\Local\\Temp\\";
  std::string computerName = "POS-01";
  std::string userName = "Administrator";
  std::map<std::string, std::string> environment;
  LocalTime clock{2025, 7, 23, 14, 5, 9, 123};
  uint64_t sleptMilliseconds = 0;
  int utcOffsetMinutes = 9 * 60;  // Korea
  uint32_t lastError = 0;

  // Moves the clock forward.
  void Advance(uint64_t milliseconds);

 private:
  static uint32_t& OtherThreadsError() {
    thread_local uint32_t code = 0;
    return code;
  }
  std::thread::id owner_ = std::this_thread::get_id();
};

// ------------------------------------------------------------------- desktop
class SimDesktop : public IDesktop {
 public:
  struct Box {
    std::string text;
    std::string caption;
    unsigned flags;
  };

  void AttachForm(TSetupMainForm& form) override { form_ = &form; }
  TSetupMainForm* AttachedForm() const { return form_; }
  int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
  void ProcessMessages() override;
  void RunMainForm() override;
  void ShowMainWindow() override { windowVisible = true; }
  void ControlChanged(TControl* /*control*/) override { ++changes; }
  void RepaintNow(TControl& control) override { repaints.push_back(&control); }
  void CloseMainForm() override { windowClosed = true; }
  void SetCursor(CursorShape shape) override { cursor = shape; }
  std::string BrowseFolder(const std::string& title) override;
  ModalResult ShowLicenseDialog(const TSetupSQLLicenseForm& dialog) override;
  ModalResult ShowDBConfigDialog(TSetupDBConfigForm& dialog) override;
  int DialogQuestion(const std::string& text, const std::string& caption) override;

  // Scripted answers to boxes, in order; a box without a scripted answer gets
  // OK, or No for a question.
  std::deque<int> answers;
  // Called while a box is open (before it is answered).
  std::function<void(const Box&)> onBox;
  // What the "user" does once the window is shown; the window is closed
  // through its close box afterwards unless the script closed it.
  std::function<void(TSetupMainForm&)> userScript;
  // Folders the user picks in the folder picker, in order; empty = cancel.
  std::deque<std::string> folderAnswers;
  // Answers to the licence dialog, in order; Cancel when none is left.
  std::deque<ModalResult> licenceAnswers;
  struct Licence {
    std::string caption, comment, agree, disagree, richText;
  };
  std::vector<Licence> licences;
  // What the user does in the database server dialog once it is shown; the
  // dialog is then closed by its close box if the script left it open.
  std::function<void(TSetupDBConfigForm&)> dbConfigScript;
  int dbConfigShown = 0;
  std::vector<std::string> folderPickerTitles;
  // Events waiting in the message queue; ProcessMessages runs them.
  std::deque<std::function<void()>> pendingEvents;
  // What the user does at each look of the window at its messages, before
  // the waiting events run (a press queued here runs in the same look).
  std::function<void()> beforeMessages;

  std::vector<Box> boxes;
  std::vector<TControl*> repaints;
  int changes = 0;
  int processMessagesCalls = 0;
  bool windowShown = false;
  bool windowVisible = false;  // made visible before FormShow returned
  bool windowClosed = false;
  CursorShape cursor = CursorShape::Default;

 private:
  TSetupMainForm* form_ = nullptr;
};

// ----------------------------------------------------------------- processes
class SimProcesses : public IProcesses {
 public:
  explicit SimProcesses(SimSystem& system) : system_(system) {}

  // How a program behaves when started.
  struct Program {
    uint32_t runMilliseconds = 0;      // simulated time until it ends
    bool refuses = false;              // the shell cannot start it
    uint32_t error = 1155;             // last error when it refuses (no association)
    std::function<void()> onStart;     // its effects (files, registry) at start
    uint32_t exitCode = 0;             // what GetExitCodeProcess gives once it ended
    // Its exit code decided at start, after onStart (nullopt: exitCode).
    std::function<std::optional<uint32_t>()> exitCodeAtStart;
    // When set, it also runs on (in real time, each wait a millisecond of
    // it, at most 60 s) until this holds: for a test that waits for another
    // thread's work by counting events, not by timing it.
    std::function<bool()> runsUntil;
  };
  struct Started {
    std::string file, parameters;
    bool showWindow;
  };
  struct Window {
    std::string title, windowClass;
    int closesAfterQueries = 1;  // 0: never closes
    int queries = 0;
  };

  std::optional<ProcessHandle> Start(const std::string& file, const std::string& parameters,
                                     bool showWindow) override;
  WaitResult Wait(ProcessHandle process, uint32_t milliseconds) override;
  std::optional<uint32_t> ExitCode(ProcessHandle process) override;
  void CloseHandle(ProcessHandle process) override;
  WindowHandle FindTopWindow(const std::string& title, const std::string& windowClass) override;
  void SendQueryEndSession(WindowHandle window) override;
  void EnableShutdownPrivilege() override { ++privilegeRequests; }
  void RestartWindows() override { ++restarts; }
  void ExploreFolder(const std::string& folder) override { explored.push_back(folder); }

  std::map<std::string, Program> programs;  // by lower-cased file name as passed
  std::vector<Started> started;
  std::vector<Window> windows;
  std::vector<std::string> queriedWindows;  // titles, in order of the queries
  int openHandles = 0;
  int waits = 0;
  int privilegeRequests = 0;
  int restarts = 0;
  std::vector<std::string> explored;  // folders opened in Explorer

 private:
  struct Running {
    uint64_t remaining;
    uint32_t exitCode;
    std::function<bool()> runsUntil;
    std::chrono::steady_clock::time_point started;
  };
  SimSystem& system_;
  std::map<ProcessHandle, Running> running_;
  ProcessHandle next_ = 100;
};

// ---------------------------------------------------------------------- HTTP
// The PC's network: no server answers unless a test connects a real client.
class SimNetwork : public IHttpClient {
 public:
  HttpHeadReply Head(const std::string& url, uint32_t connectTimeoutMs, uint32_t readTimeoutMs,
                     const Progress& progress) override;
  HttpGetReply Get(const std::string& url, uint32_t connectTimeoutMs, uint32_t readTimeoutMs, const Sink& sink,
                   const Progress& progress, HttpRange* range = nullptr, int64_t fileLength = -1) override;
  // The connected client's (not recorded in `requests`); none without one.
  std::unique_ptr<IHttpClient> NewClient() const override { return client ? client->NewClient() : nullptr; }
  IHttpClient* client = nullptr;
  std::vector<std::string> requests;  // "HEAD url" / "GET url"
};

// ------------------------------------------------------------- profile files
// The private-profile functions over the simulated files: a file with a
// UTF-16 mark stays UTF-16, any other is written in the ANSI code page.
class SimProfileFiles : public IProfileFiles {
 public:
  SimProfileFiles(SimFileSystem& files, SimSystem& system) : files_(files), system_(system) {}
  std::vector<std::string> SectionKeys(const std::string& file, const std::string& section) override;
  void WriteString(const std::string& file, const std::string& section, const std::string& key,
                   const std::string& value) override;
  void DeleteKey(const std::string& file, const std::string& section, const std::string& key) override;
  int writes = 0;

 private:
  std::string Text(const std::string& file);
  void Store(const std::string& file, const std::string& text);
  SimFileSystem& files_;
  SimSystem& system_;
};

// --------------------------------------------------------------------- shell
// Shortcuts are small text files of their own format, so the simulated file
// system lists, copies and deletes them like any file. A library is a file
// whose content begins with "MZ"; what its DllRegisterServer does is scripted.
class SimShell : public IShell {
 public:
  SimShell(SimFileSystem& files, SimSystem& system) : files_(files), system_(system) {}
  void SaveLink(const std::string& file, const ShellLinkInfo& link) override;
  std::string LinkTarget(const std::string& file) override;
  bool RemoveEmptyFolder(const std::string& folder) override;
  void RegisterComServer(const std::string& file) override;
  bool TryUnregisterComServer(const std::string& file) override;
  int AddFontResource(const std::string& file) override;
  void BroadcastFontChange() override { ++fontChangeBroadcasts; }

  // The shortcut stored in a file made by SaveLink; nullopt for any other file.
  std::optional<ShellLinkInfo> ReadLink(const std::string& file);

  struct ComServer {
    bool exportsRegister = true;  // has DllRegisterServer
    int32_t result = 0;           // its HRESULT
    std::function<void()> onRegister;
    bool exportsUnregister = true;  // has DllUnregisterServer
  };
  std::map<std::string, ComServer> comServers;  // by lower-cased path
  std::vector<std::string> registered;           // paths whose DllRegisterServer succeeded, in order
  std::vector<std::string> unregistered;         // paths whose DllUnregisterServer was called, in order
  // Fonts added by AddFontResource (each file as the caller named it), and
  // broadcasts sent.
  std::vector<std::string> fontsAdded;
  int fontChangeBroadcasts = 0;
  bool linkObjectFails = false;                  // CoCreateInstance of the link object fails

 private:
  SimFileSystem& files_;
  SimSystem& system_;
};

// ------------------------------------------------------------------ services
// The service manager: services by name with their state. A service may
// walk through a sequence of states, one per query (the last one stays).
class SimServiceManager : public IServiceManager {
 public:
  bool Available() override { return available; }
  std::optional<uint32_t> QueryState(const std::string& serviceName) override;
  std::vector<std::string> ActiveDependents(const std::string& serviceName) override;
  bool RequestStop(const std::string& serviceName) override;

  void Set(const std::string& name, uint32_t state) { states[LowerName(name)] = {state}; }
  void SetSequence(const std::string& name, std::deque<uint32_t> sequence) { states[LowerName(name)] = sequence; }
  bool available = true;
  // Services that exist but refuse the status query.
  std::set<std::string> unqueryable;  // lower-cased names
  std::map<std::string, std::deque<uint32_t>> states;  // lower-cased names
  std::vector<std::string> queries;  // names as asked, in order
  // Called on each query, before it is answered.
  std::function<void(const std::string&)> onQuery;
  // Services that depend on a service (lower-cased name -> names).
  std::map<std::string, std::vector<std::string>> dependents;
  // Services that accept a stop request but never stop.
  std::set<std::string> neverStop;  // lower-cased names
  std::vector<std::string> stopRequests;  // names as asked, in order
  // The last error of a refused stop request goes here.
  uint32_t* lastError = nullptr;
  static std::string LowerName(const std::string& name);
};

// ------------------------------------------------------------------ database
// Scripted database servers, reached by the SERVER text of the connection
// string. Connection strings are read by ODBC's rules (attributes split at
// ";" outside braces, "}}" inside braces is one "}"), so a value that is not
// braced properly arrives changed, as it would at a real driver.
class SimDatabase : public IDatabase {
 public:
  struct Server {
    bool windowsLogins = true;                    // accepts Trusted_Connection
    std::map<std::string, std::string> logins;    // SQL Server logins: user -> password
    std::set<std::string> databases = {"master"};  // lower-cased names
    // Answers to queries by their exact text; an unknown query gives no rows.
    std::map<std::string, std::vector<DbRow>> answers;
    // Statements containing the key fail with the value as the error text.
    std::map<std::string, std::string> failures;
    bool failOnClose = false;
    // Queries that keep their caller waiting: the number of waits (of about
    // 50 ms each) before the answer, by exact text.
    std::map<std::string, int> slowQueries;
  };
  struct Event {
    std::string server, database, what;  // what: "open", "close", "exec: ...", "query: ...", "begin", "commit", "rollback"
  };

  std::unique_ptr<IDatabaseConnection> NewConnection() override;

  // Parses an ODBC connection string; keys are lower-cased. Raises
  // DatabaseError for a brace that is never closed.
  static std::map<std::string, std::string> ParseConnectionString(const std::string& text);

  std::map<std::string, Server> servers;  // by lower-cased SERVER text
  std::vector<std::string> connectionStrings;  // as passed to Open, in order
  std::vector<uint32_t> loginTimeouts;
  // The statement time-out in effect for each statement (exec and query), in order.
  std::vector<uint32_t> statementTimeouts;
  std::vector<Event> events;
  int openConnections = 0;
  // Waits served to callers of QueryWaiting, all together; onWait is called
  // with the count before each.
  int waits = 0;
  std::function<void(int)> onWait;
  // Statements executed (exec and query), in order.
  std::vector<std::string> Statements() const;
};

// ------------------------------------------------------------------------ PC
class SimPc {
 public:
  // The shell folders of all users exist, as on every Windows.
  SimPc() : files(system), processes(system), shell(files, system), profiles(files, system) {
    services.lastError = &system.lastError;
    files.ForceDirectories(system.commonDesktopDirectory);
    files.ForceDirectories(system.commonProgramsDirectory);
    // The running program's own file is there, as it is for every program.
    files.Put(system.moduleFileName, "MZ");
    system.lastError = 0;
    registry.system = &system;
  }
  SimRegistry registry;
  SimSystem system;
  SimFileSystem files;
  SimDesktop desktop;
  SimProcesses processes;
  SimNetwork network;
  SimShell shell;
  SimProfileFiles profiles;
  SimServiceManager services;
  SimDatabase database;
  Platform platform() {
    return Platform{registry, files, system, desktop, processes, network, shell, profiles, services, database};
  }
};

}  // namespace corvalt::sim
