// A simulated Windows PC for the unit tests: an in-memory registry, drive
// letters mapped into a temporary folder, a configurable Windows, a clock
// that moves only when told (or slept on), and scripted answers to boxes.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/LicenseDialog.h"
#include "platform/Platform.h"

namespace corvalt::sim {

// ------------------------------------------------------------------ registry
class SimRegistry : public IRegistry {
 public:
  struct Value {
    enum Type { String, Integer, Binary } type = String;
    std::string text;
    int32_t number = 0;
  };
  struct Key {
    std::map<std::string, Value> values;  // by lower-cased name
    std::map<std::string, std::string> names;  // lower-cased name -> name as written
  };

  std::unique_ptr<IRegistryKey> OpenKey(RegRoot root, const std::string& path, RegView view) override;
  std::unique_ptr<IRegistryKey> CreateKey(RegRoot root, const std::string& path, RegView view) override;
  bool DeleteKey(RegRoot root, const std::string& path, RegView view) override;

  // Test helpers.
  void SetString(RegRoot root, const std::string& path, const std::string& name, const std::string& value,
                 RegView view = RegView::Default);
  void SetInteger(RegRoot root, const std::string& path, const std::string& name, int32_t value,
                  RegView view = RegView::Default);
  void SetBinary(RegRoot root, const std::string& path, const std::string& name, RegView view = RegView::Default);
  bool KeyExists(RegRoot root, const std::string& path, RegView view = RegView::Default) const;
  std::optional<Value> Get(RegRoot root, const std::string& path, const std::string& name,
                           RegView view = RegView::Default) const;
  // Makes every write fail, as a registry without rights would.
  bool denyWrites = false;

 private:
  static std::string KeyId(RegRoot root, const std::string& path, RegView view);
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
  int64_t FreeBytes(const std::string& root) override;
  DriveType GetDriveType(const std::string& root) override;
  std::optional<FixedFileVersion> GetFileVersion(const std::string& path) override;
  std::string ReadIniString(const std::string& file, const std::string& section, const std::string& key) override;
  std::unique_ptr<IFileWriter> CreateFileWriter(const std::string& path) override;
  std::unique_ptr<IFileWriter> AppendFileWriter(const std::string& path) override;
  void ReadFilePieces(const std::string& path, const std::function<void(const char* data, size_t size)>& sink) override;
  std::optional<int64_t> FileSize(const std::string& path) override;
  bool ReplaceFile(const std::string& from, const std::string& to) override;
  std::optional<int64_t> GetModifiedTime(const std::string& path) override;
  bool SetModifiedTime(const std::string& path, int64_t unixTime) override;

  // Test helpers. Drive C exists from the start.
  void AddDrive(char letter, DriveType type = DriveType::Fixed, int64_t freeBytes = int64_t(100) << 30);
  void SetFreeBytes(char letter, int64_t freeBytes);
  // A file held open by another program: it cannot be deleted, replaced or written.
  void Lock(const std::string& path) { locked_.insert(Key(path)); }
  void Unlock(const std::string& path) { locked_.erase(Key(path)); }
  // A file whose content cannot be read.
  void MakeUnreadable(const std::string& path) { unreadable_.insert(Key(path)); }
  void SetVersion(const std::string& path, FixedFileVersion version) { versions_[Key(path)] = version; }
  void Put(const std::string& path, const std::string& bytes);  // creates parents
  std::string Get(const std::string& path);
  // The Linux path that stands for a Windows path (case-insensitive match of existing entries).
  std::filesystem::path HostPath(const std::string& windowsPath);
  const std::filesystem::path& Root() const { return root_; }

 private:
  struct Drive {
    DriveType type;
    int64_t freeBytes;
  };
  static std::string Key(const std::string& path);
  bool DriveExists(const std::string& path) const;
  bool Fail(uint32_t code);
  bool NotFound(const std::string& path);
  void SetOpenAlwaysError(bool existed);

  SimSystem& system_;
  std::filesystem::path root_;
  std::map<char, Drive> drives_;
  std::set<std::string> locked_;
  std::set<std::string> unreadable_;
  std::map<std::string, FixedFileVersion> versions_;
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
  std::string CurrentDirectory() override { return currentDirectory; }
  std::string TempPath() override { return tempPath; }
  std::optional<std::string> Environment(const std::string& name) override;
  LocalTime Now() override { return clock; }
  LocalTime UtcToLocal(int64_t unixTime) override;
  int64_t LocalToUtc(const LocalTime& local) override;
  void Sleep(uint32_t milliseconds) override;
  uint32_t GetLastError() override { return lastError; }
  void SetLastError(uint32_t code) override { lastError = code; }
  std::string SystemErrorText(uint32_t code) override;
  std::string ToAnsi(const std::string& text) override;
  std::string FromAnsi(const std::string& bytes) override;

  // Configuration of the simulated PC (a Korean Windows 10, 64-bit, by default).
  void SetWindows(uint32_t major, uint32_t minor, uint32_t servicePack, bool server = false);
  std::string windowsDirectory = "C:\\Windows";
  std::string systemX86Directory = "C:\\Windows\\SysWOW64";
  std::string programFilesDirectory = "C:\\Program Files (x86)";
  std::optional<OsVersion> version;
  std::optional<uint16_t> nativeArchitecture = uint16_t{9};
  uint16_t langId = 0x0412;
  std::string moduleFileName = "C:\\Setup\\SaunaSetup.exe";
  std::vector<std::string> arguments;
  std::string currentDirectory = "C:\\Setup";
  std::string tempPath = "C:\\Users\\User\\AppData\\Local\\Temp\\";
  std::map<std::string, std::string> environment;
  LocalTime clock{2025, 7, 23, 14, 5, 9, 123};
  uint64_t sleptMilliseconds = 0;
  int utcOffsetMinutes = 9 * 60;  // Korea
  uint32_t lastError = 0;

  // Moves the clock forward.
  void Advance(uint64_t milliseconds);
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
  std::vector<std::string> folderPickerTitles;
  // Events waiting in the message queue; ProcessMessages runs them.
  std::deque<std::function<void()>> pendingEvents;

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
  void CloseHandle(ProcessHandle process) override;
  WindowHandle FindTopWindow(const std::string& title, const std::string& windowClass) override;
  void SendQueryEndSession(WindowHandle window) override;
  void EnableShutdownPrivilege() override { ++privilegeRequests; }
  void RestartWindows() override { ++restarts; }

  std::map<std::string, Program> programs;  // by lower-cased file name as passed
  std::vector<Started> started;
  std::vector<Window> windows;
  std::vector<std::string> queriedWindows;  // titles, in order of the queries
  int openHandles = 0;
  int waits = 0;
  int privilegeRequests = 0;
  int restarts = 0;

 private:
  struct Running {
    uint64_t remaining;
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
                   const Progress& progress, HttpRange* range = nullptr) override;
  IHttpClient* client = nullptr;
  std::vector<std::string> requests;  // "HEAD url" / "GET url"
};

// ------------------------------------------------------------------------ PC
class SimPc {
 public:
  SimPc() : files(system), processes(system) {}
  SimRegistry registry;
  SimSystem system;
  SimFileSystem files;
  SimDesktop desktop;
  SimProcesses processes;
  SimNetwork network;
  Platform platform() { return Platform{registry, files, system, desktop, processes, network}; }
};

}  // namespace corvalt::sim
