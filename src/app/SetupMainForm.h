// The setup window: the one owner of the program's state. Its controls are
// the model the logic reads and writes; every operation of the setup is a
// method of it, implemented in the folder of its subsystem:
//   app/            window life cycle, choices, setup run
//   services/       log and boxes, files and folders, programs, downloads
//   inspect/        Windows facts, inventory, folders
//   install/...     the installers
//   uninstall/      removal
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/Application.h"
#include "app/Controls.h"
#include "app/InstallerChain.h"
#include "app/RunPackages.h"
#include "platform/Platform.h"
#include "services/Database.h"
#include "services/FetchAhead.h"
#include "services/Manifest.h"
#include "services/ProtectedFolders.h"
#include "services/Settings.h"
#include "services/TextRules.h"
#include "unattended/AnswerFile.h"
#include "unattended/Questions.h"

namespace corvalt {

struct TRemovalPlan;    // uninstall/Uninstall.h
struct TProductRecord;  // services/ProductRecord.h
struct TTreeEntry;      // services/ProductRecord.h

// Fixed names of the product.
inline constexpr const char* kProductName = "코르발트포스 사우나";
inline constexpr const char* kProductKind = "Sauna";
inline constexpr const char* kApplicationTitle = "CorvaltPOS Setup";
// The product's registry key (HKEY_LOCAL_MACHINE, 32-bit view).
inline constexpr const char* kProductKey = "SOFTWARE\\CorvaltPOS\\CorvaltSauna";
// The highest serial of each update server folder's list this PC accepted
// (HKEY_LOCAL_MACHINE, 32-bit view; a text value named by the folder's URL path).
inline constexpr const char* kListSerialsKey = "SOFTWARE\\CorvaltPOS\\CorvaltSauna\\Lists";
// The programs' settings in the target folder, and where a run sets them aside.
inline constexpr const char* kConfigFile = "Config.ini";
inline constexpr const char* kConfigBackup = "_config_.bak";
std::string WindowCaption();  // "CorvaltPOS Sauna Setup"

// Items of the engine list; the installers recognise the engine by this text.
inline constexpr const char* kEngineNone = "주문 전용 POS (DB 설치 불필요)";
// The engine's licence, shown before any engine is installed, and the
// setup program's own version file; both in the common folder.
inline constexpr const char* kLicenceFile = "sqllicense.rtf";
inline constexpr const char* kVersionFile = "SetupVersion.ini";
inline constexpr const char* kEngine2014 = "Microsoft SQL Server 2014 (SP3) Express";
inline constexpr const char* kEngine2008R2 = "Microsoft SQL Server 2008 R2 (SP2) Express";
inline constexpr const char* kEngine2005 = "Microsoft SQL Server 2005 (SP4) Express";
inline constexpr const char* kEngine2000 = "Microsoft SQL Server 2000 (SP4) Express (MSDE)";

// The engines offered on a Windows version, in list order (item 0 first).
std::vector<std::string> EngineListFor(int major, int minor, int servicePack);
// The one engine item shown when SQL Server of that version is installed.
std::string InstalledEngineItem(const TVersionNumber& sqlVersion);

// How a setup run ended: done, done but Windows restarts first (the run
// goes on after it), refused (by a check, or a No that stops it), failed.
enum class TRunResult { None, Done, RestartNeeded, Refused, Failed };
inline constexpr const char* kUnattendedTag = "Unattended";
// Windows documents a Run/RunOnce value's data as a command line of no more
// than 260 characters.
inline constexpr size_t kRunOnceCommandLimit = 260;

// One flag per requested file: True when it lies usable in the download folder.
using THTTPResult = std::vector<bool>;

class TSetupMainForm {
 public:
  TSetupMainForm(Platform& platform, TApplication& application, Settings settings);
  TSetupMainForm(const TSetupMainForm&) = delete;
  TSetupMainForm& operator=(const TSetupMainForm&) = delete;

  Platform& platform() { return platform_; }
  TApplication& application() { return application_; }
  const Settings& settings() const { return settings_; }

  // ---- window properties
  std::string Caption;
  int Tag = 0;  // closing flag: 1 once the window begins to close
  bool SystemMenu = true;
  static constexpr int kClientWidth = 614;
  static constexpr int kClientHeight = 441;
  static constexpr int kOuterWidth = 630;
  static constexpr int kOuterHeight = 480;
  TColor Color = clFormGrey;
  bool Closed() const { return closed_; }
  // Closes the window: FormClose runs, then the program ends.
  void Close();
  void SetCaption(const std::string& caption);
  void SetSystemMenu(bool on);

  // ---- controls (in creation order; parents before children)
  TImage TitleImage;
  TLabel TitleLabel;
  TLabel TitleSubLabel;
  TLabel VersionLabel;
  TPanel MainPanel;
  TCheckBox ProgramBackCheckBox;
  TLabel ProgramBackLabel;
  TCheckBox ProgramPosCheckBox;
  TLabel ProgramPosLabel;
  TCheckBox VanModuleCheckBox;
  TLabel VanModuleLabel;
  TComboBox VanModuleComboBox;
  TCheckBox SQLEngineCheckBox;
  TLabel SQLEngineLabel;
  TComboBox SQLEngineComboBox;
  TCheckBox SQLDBFileCheckBox;
  TLabel SQLDBFileLabel;
  TLabel SetupFolderLabel;
  TEdit SetupFolderEdit;
  TButton SetupFolderButton;
  TLabel ProxyLabel;
  TEdit ProxyNameEdit;
  TEdit ProxyPhoneEdit;
  TButton ProxyHelpButton;
  // Design controls that stay hidden in this product.
  TComboBox VanModule2ComboBox;
  TCheckBox VCatCheckBox;
  TCheckBox VCat2CheckBox;
  TCheckBox SyncPOSCheckBox;
  TButton SetupButton;
  TButton CloseButton;
  TPanel ProgressPanel;
  TLabel ProgressTitleLabel;
  TLabel ProgressLabel;
  TProgressBar ProgressBar;
  // The connection to the local SQL Server (no view); DBQuery, DBScript and
  // DBTransaction are its Query, ExecuteScript and transaction calls.
  TDBConnection DBConnection;

  const std::vector<TControl*>& Controls() const { return controls_; }
  TControl* FindControl(const std::string& name) const;

  // ---- fields
  bool DotNet20Installed = false, DotNet35Installed = false, DotNet45Installed = false;
  TVersionNumber InstallerVersion, PowerShellVersion, SQLVersion, IEVersion, JREVersion;
  std::string SQLPort;
  std::string SevenZipSetupFile;
  int WindowsMajorVersion = 0, WindowsMinorVersion = 0, WindowsServicePack = 0;
  bool WindowsServer = false, Windows64bit = false, WindowsEmbedded = false;
  int WinCompMajorVersion = 0, WinCompMinorVersion = 0;
  bool UninstallMode = false;
  std::string SourceFolder;
  std::string ProgramInstalledFolder;
  std::string UninstallFolder;
  std::string WindowsFolder, SystemFolder, ProgramFilesFolder;
  bool DBFileInstalled = false;
  std::vector<std::string> VANList, VANFile;
  // The registry files the programs step of this run placed in the target
  // folder (full paths, each once): the extras step imports these alone.
  std::vector<std::string> DeliveredRegFiles;

  // ---- window life cycle (app/FormLifecycle.cpp)
  void FormCreate();
  void FormShow();
  void FormClose();
  void FormDestroy();
  void CloseButtonClick(TControl& sender);

  // ---- setup run (app/SetupRun.cpp)
  void SetupButtonClick(TControl& sender);
  // One installer of the chain: True lets the run go on, False stops it
  // (after the installer has told the user why).
  struct TInstaller {
    std::string name;
    std::function<bool()> applies;  // empty: always
    std::function<bool()> run;      // empty: not part of this program yet
  };
  // The chain in its fixed order, one installer per step (app/InstallerChain.h).
  std::array<TInstaller, kChainLength> Installers;
  TInstaller& InstallerOf(TChainStep step) { return Installers[static_cast<size_t>(step)]; }
  // Test build only: installers run after the chain.
  std::vector<TInstaller> TestInstallers;
  // A setup click is being handled (from its first instruction to its end).
  bool Running() const { return running_; }
  // The window has begun to close: whatever runs stops at its next step.
  bool Closing() const { return Tag == 1 || closed_; }
  // Test build only: installers that the end-to-end tests switch on.
  void AddTestHooks();

  // ---- fetching ahead (app/FetchAheadRun.cpp)
  // The packages of the next steps that the worker fetches on this PC, in
  // the chain's order; with the product's file list, also the chosen
  // programs' files and the payment module's archive.
  std::vector<TRunPackage> AheadPackages(const std::optional<std::string>& productList = std::nullopt);
  // Queues them (each with its folder's signed sum and length, read here)
  // and starts the worker; nothing without a client of its own for it, with
  // the setting off, or when the lists cannot be had.
  void StartFetchAhead();
  // Cancels and joins the worker, and writes its last log lines.
  void StopFetchAhead() noexcept;
  // Writes the worker's log lines (a close of the window cancels the worker: FormClose).
  void PumpFetchAhead();
  // Shows the transfer ahead on the progress bar (an installer runs); false
  // when none is under way.
  bool FetchAheadShown();
  // Waits, with the window's messages, while the worker fetches `target`;
  // stops waiting once the window is closing.
  void WaitFetchAhead(const std::string& logTag, const std::string& target, const std::string& name);
  TFetchAhead& FetchAheadWorker() { return fetchAhead_; }

  // ---- resume after a restart (app/Resume.cpp)
  // Stores the choices and the run-once value that starts the next run.
  // True only when that value was written, reads back as written and fits
  // Windows' limit for run-once command lines (kRunOnceCommandLimit); the
  // reason is logged otherwise. Windows runs an HKLM run-once value at the
  // next logon of an administrator.
  bool SaveSetupOption();
  bool LoadSetupOption();
  std::string SetupOptionText();

  // ---- component choices (app/Choices.cpp)
  // A component is chosen when its box is enabled and checked; every reader asks here.
  static bool Chosen(const TCheckBox& box) { return box.Enabled() && box.Checked(); }
  void CheckBoxClick(TControl& sender);
  void CheckBoxLabelClick(TControl& sender);
  void SetupFolderButtonClick(TControl& sender);
  // The folder picker; empty when the user cancels.
  std::string BrowseFolder();
  void ProxyNameEditEnter(TControl& sender);
  void ProxyNameEditExit(TControl& sender);
  void ProxyPhoneEditEnter(TControl& sender);
  void ProxyPhoneEditExit(TControl& sender);
  void ProxyHelpButtonClick(TControl& sender);
  // Showing step 6: the agency fields from the agency file, with placeholders.
  void LoadAgencyFields();

  // ---- log and message boxes (services/Log.cpp)
  void WriteLog(const std::string& tag, const std::string& message, bool error);
  void MsgBox(const std::string& message, const std::string& tag);
  void ErrBox(const std::string& message, const std::string& tag);
  // `question` names the question for the answer an unattended run takes.
  bool AskBox(const std::string& message, const std::string& tag, TQuestion question);
  void ShowProgress(const std::string& tag, const std::string& text);
  void AppendLogLine(const std::string& fileName, const std::string& line);
  // Every log line also goes to this file (/log=); empty: none.
  std::string LogCopyFile;

  // ---- unattended run (unattended/)
  // No window and no box: boxes become log lines, questions take their
  // unattended answers (unattended/Questions.cpp).
  bool Unattended = false;
  // The answer file's choices, made at the start of every setup run.
  std::optional<TAnswers> Answers;
  // Added after the program in the run-once value (empty for the window).
  std::string RunOnceArguments;
  // How the last setup run ended.
  TRunResult RunResult = TRunResult::None;
  // Makes the answer file's choices through the window's own controls;
  // False (after a log line) when this PC does not offer one of them.
  bool ApplyAnswers();

  // ---- folders that may hold the product (services/ProtectedFolders.cpp)
  // The one judgement of a product folder, for the setup run and the removal
  // alike: by where the text leads on disk and by file identity.
  TFolderVerdict JudgeProductFolder(const std::string& folder);
  // The folders Windows and its users keep, as this PC names them.
  std::vector<TProtectedFolder> ProtectedFolders();
  static std::string ProtectionText(TProtection kind);

  // ---- the record of what the setup put into the product folder (services/ProductRecord.cpp)
  // Starts recording for the target folder before anything is made in it;
  // `present` gets the folder's entries at that moment. False (after telling
  // the user) when the record cannot be written.
  bool BeginProductRecord(const TFolderVerdict& verdict, std::vector<std::string>& present);
  // The target folder's entries now.
  std::vector<std::string> ProductFolderEntries();
  // Records the entries that are new since `before`, or the given ones.
  void RecordNewEntries(const std::vector<std::string>& before);
  void RecordProductEntries(const std::vector<std::string>& names);
  // Records the entry of `folder` that holds `path` (a file the setup placed there).
  void RecordTopEntry(const std::string& folder, const std::string& path);
  // Whether two resolved paths are the same folder on disk (each opened
  // literally, as the judgement opens it).
  bool SameFolder(const std::string& a, const std::string& b);
  // Records the folder's identity once the run has made it (or found it);
  // False (after telling the user) when it cannot be recorded.
  bool RecordProductFolderIdentity(const TFolderVerdict& verdict);
  // Records one entry below the product folder: a file with its sum, a folder, a link.
  void RecordTreeEntry(const TTreeEntry& entry);
  // Records a file the setup put into the system folder, with its sum.
  void RecordSystemFile(const std::string& path);

  // ---- files and folders (services/Files.cpp)
  bool CopyFile(const std::string& tag, const std::string& source, const std::string& target);
  bool MakeFolder(const std::string& tag, const std::string& folder, const std::string& displayName);
  bool DeleteFolder(const std::string& tag, const std::string& folder, bool wholeFolder);
  // The folder and everything in it (`keepFolder`: its content only), by
  // RemoveFolderTree: links go as links, nothing is followed. False, with a
  // log line for each path that stayed, when something stays.
  bool RemoveFolder(const std::string& tag, const std::string& folder, bool keepFolder);
  int64_t CheckDiskSpace(const std::string& path, int64_t bytesNeeded);
  std::string StrToHexBytes(const std::string& text);
  // The system's text for an error code, trimmed as messages need it.
  std::string SystemMessage(uint32_t code);
  std::string LastSystemMessage();

  // ---- running programs (services/Programs.cpp)
  bool ExecuteProgram(const std::string& tag, const std::string& fileName, const std::string& parameters,
                      const std::string& displayName, bool showWindow, bool wait);
  // As above, and first writes the command line to the log with every text
  // of `secrets` (passwords) shown as "********".
  bool ExecuteProgram(const std::string& tag, const std::string& fileName, const std::string& parameters,
                      const std::string& displayName, bool showWindow, bool wait,
                      const std::vector<std::string>& secrets);
  // Runs the program and waits for it as above; `exitCode` gets its exit
  // code, nullopt when it was started without a process handle or the code
  // cannot be read. False when it could not be started.
  bool RunProgram(const std::string& tag, const std::string& fileName, const std::string& parameters,
                  const std::string& displayName, bool showWindow, std::optional<uint32_t>& exitCode);
  // Imports a registry file with Windows' "reg.exe import", hidden and
  // waited for: its exit code says whether the file was taken (0) or
  // rejected (1), where regedit's does not. As RunProgram.
  bool ImportRegistryFile(const std::string& tag, const std::string& path, std::optional<uint32_t>& exitCode);
  // Makes an installation medium in `folder`: this program, every file the
  // product's and the common setup folders' signed lists name (fetched and
  // checked as any download, only what is missing or changed), and the
  // lists under "lists". Done when every file is in place, else Failed.
  // With answers or Windows given, the medium holds what a run with those
  // choices (every component without answers) fetches on those Windows
  // (every one without), else every file of the two folders.
  TRunResult MakeMedium(const std::string& folder, const std::optional<TAnswers>& answers = std::nullopt,
                        const std::vector<TMediumWindows>& windows = {});
  // The last line of MakeMedium: the folder, the files in place, complete or not.
  std::string MediumSummary;
  // A medium made in the window (/layout= without /silent): made as the
  // window shows, with the progress panel, then a box with the summary.
  struct TMediumRequest {
    std::string folder;
    std::optional<TAnswers> answers;
    std::vector<TMediumWindows> windows;
  };
  std::optional<TMediumRequest> MediumRequest;
  // Where the medium's log goes (beside it) once MakeMedium has accepted
  // its folder, when no /log= names another place; empty: nowhere.
  std::string MediumLogFile;
  void MakeMediumInWindow();
  std::optional<std::array<std::vector<std::string>, 2>> MediumFiles(const std::string& folder,
                                                                     const std::optional<TAnswers>& answers,
                                                                     const std::vector<TMediumWindows>& windows);
  // 7-Zip's "7za.exe" from SourceFolder unpacks archiveFolder + archiveFile
  // into outputFolder + outputSubfolder (hidden, waiting, same-named files
  // overwritten). False when 7za.exe could not be run; `exitCode`, when
  // given, gets 7-Zip's exit code as RunProgram gives it.
  bool Unpack(const std::string& tag, const std::string& outputFolder, const std::string& outputSubfolder,
              const std::string& archiveFolder, const std::string& archiveFile,
              std::optional<uint32_t>* exitCode = nullptr);
  void RestartWindows();
  void SetCompatibilityLayer();
  void CloseRunningPrograms();

  // ---- downloads (services/Downloads.cpp)
  std::string CommonBaseUrl() const;
  std::string ProductBaseUrl() const;
  void HTTPDownload(const std::string& tag, const std::string& displayName, const std::vector<std::string>& entries,
                    bool onlyIfNewer, const std::string& baseUrl, const std::string& folder, THTTPResult& results);
  bool DownloadFile(const std::string& tag, const std::string& displayName, const std::string& entry,
                    bool onlyIfNewer, const std::string& baseUrl, const std::string& folder);
  void HTTPWork(int64_t workCount);
  // Whether the last fetch of a folder's list (folder URL) found it signed
  // only by keys this program does not know.
  bool ListSignedByUnknownKeys(const std::string& baseUrl) const { return listsOfUnknownKeys_.count(baseUrl) != 0; }
  // Asks for a folder's list unless this run already did (a download call
  // that found its files present asks for none); false when it does not count.
  bool CheckFolderList(const std::string& tag, const std::string& baseUrl);
  // The sums the files of this run were checked with (the signed list's),
  // by full path: a package is started or unpacked only while it is held
  // against writes and still has that sum (services/Programs.cpp).
  void RememberCheckedSum(const std::string& path, const std::string& sum);
  void ForgetCheckedSum(const std::string& path);
  // Holds the file against writes and checks it again through the hold: a
  // file with a remembered sum must still have it; one without counts only
  // where this run's own unpacking wrote it into a folder that only
  // administrators can change (or where the test setting accepts a server
  // without lists). nullptr (logged, last error set) otherwise, when it
  // cannot be held, and once the window has begun to close.
  std::unique_ptr<IHeldFile> HoldChecked(const std::string& logTag, const std::string& path);
  // An ActiveX control registered in this process while it is held and
  // checked (HoldChecked); raises PlatformError when it is refused or its
  // registration fails.
  void RegisterControl(const std::string& logTag, const std::string& path);

  // ---- Windows prerequisites (install/prereq/)
  // .NET Framework 2.0 (version 2) or 3.5 (version 3), with its hotfixes (DotNetFx.cpp).
  bool InstallDotNetFx(int version);
  // Windows Installer 4.5 and PowerShell 1.0 before the engine; PowerShell
  // 1.0 ends the run with a restart of Windows (InstallerPowerShell.cpp).
  bool InstallInstaller();
  bool InstallPowerShell();
  // Korean fonts and font smoothing (Fonts.cpp).
  bool InstallFont();
  // Themes, remote-support control, runtime libraries, registry files, TCP/IP (Extras.cpp).
  bool InstallEtc();

  // ---- POS program (install/program/)
  // Program files from the update server's file list (ProgramFiles.cpp).
  bool InstallProgram();
  // The product's file list fetched anew from the product's folder into
  // `folder` and read; nullopt (the reason logged) when it cannot be had.
  std::optional<std::string> FetchProductList(const std::string& tag, const std::string& displayName,
                                              const std::string& folder);
  // Firewall, uninstall entry, product key, Config.ini, updater, shortcuts (Config.cpp).
  bool InstallConfig();
  // Firewall rules through netsh, added or removed (Firewall.cpp); an empty
  // folder means the target folder.
  void SetFirewall(const std::string& folder, bool add);
  // Shortcuts of all users (Shortcuts.cpp).
  bool MakeLinkFile(const std::string& fileName, const std::string& arguments, const std::string& linkName,
                    const std::string& groupFolder, bool onDesktop, bool inStartMenu);
  void DeleteLinkFile(const std::string& targetName, bool fromDesktop, bool fromStartMenu);
  void FindLinkFile(const std::string& folder, const std::string& targetName, std::string& foundPath);
  // ---- card-payment module and network (install/payment/)
  // The chosen network's module with the runtimes it needs (VanModule.cpp).
  bool InstallVanModule();
  // Whether the Windows Installer product with this packed code is installed.
  bool FindInstalledProduct(const std::string& packedCode);
  // The network's archive file name from the setup file's "VAN" section
  // (VANList / VANFile); the code itself when the section names none.
  std::string GetVanPackageFileName(const std::string& code);
  // VANList / VANFile from the product's setup file (section VAN); an
  // unreadable file maps nothing.
  void ReadVanFileMap(const std::string& setupFile);
  // The same from the setup file's text.
  void MapVanFiles(const std::string& text);
  // The network's numeric code in the store database (ICReader.cpp).
  bool InstallICReader();
  // ---- removal of the product (uninstall/)
  // Product removal from UninstallFolder (ModuleOnly False; always True;
  // RunResult tells how it ended: Done, RestartNeeded when files go at the
  // next start, Refused for a folder it does not take, Failed), or
  // the card-payment module alone before a new one is installed (True when
  // every module file could be deleted; else False after telling the user,
  // with the window closed).
  bool Uninstall(bool ModuleOnly);
  // The module step: the files named by VANList.ini leave the system folder
  // (and the target folder); those that cannot be deleted join `leftovers`.
  void RemoveVanModule(std::vector<std::string>& leftovers);
  // What the plan takes from the product folder, the database folders kept;
  // files that cannot be deleted join `leftovers`, a link or folder that
  // cannot be taken sets `failed`. True when other entries stay
  // (uninstall/ProductFolder.cpp).
  bool EmptyProductFolder(const std::string& folder, const TRemovalPlan& plan,
                          std::vector<std::string>& leftovers, bool& failed);
  // The product folder and its parents, each only while it is empty.
  void RemoveEmptyFolders(const std::string& folder);
  // The removal of a folder the record describes by identity (uninstall/RecordedRemoval.cpp).
  // Whether the record is about the folder `resolved` leads to now: the
  // same folder on disk, or the recorded path leading to the same place.
  bool RecordCovers(const TProductRecord& record, const std::string& resolved);
  // Takes the recorded files and links, then the recorded folders once
  // empty, never through a link; files that cannot be deleted join
  // `leftovers`, other failures set `failed`. True when entries that are not
  // the product's stay.
  bool RemoveRecordedFiles(const std::string& resolved, const TProductRecord& record,
                           std::vector<std::string>& leftovers, bool& failed);
  // Unregisters, in this process, each recorded control whose content is
  // still its recorded sum, while it is held against writes.
  void UnregisterRecordedControls(const std::string& resolved, const TProductRecord& record);
  // One control: held, its sum checked against `recordedSum`, then its
  // DllUnregisterServer called. False (logged) when it is not.
  bool UnregisterHeldControl(const std::string& path, const std::string& recordedSum);
  // The folder `resolved` and up to `levels` - 1 folders above it (every one
  // for -1), each only while it is a plain folder of its parent and empty.
  void RemoveEmptyParents(const std::string& resolved, int levels);
  // Whether the folder (resolved) is where the product key says the
  // product is, or holds one of its programs.
  bool InstalledProductFolder(const std::string& resolved);
  // The module list's entry names, before the module step deletes the list.
  std::vector<std::string> VanModuleNames();
  // The batch file that deletes the leftovers at the next start, with its
  // run-once value (uninstall/LeftoverBatch.cpp). The paths it really
  // scheduled; the others are named to the user in a box.
  std::vector<std::string> WriteLeftoverBatch(const std::vector<std::string>& leftovers);
  // ---- database connection (services/Database.cpp)
  // Windows authentication to this computer when server is empty, else the
  // login "sa" (administrator) or "vudore" to server,port (port defaults to
  // SQLPort). An open connection is kept unchanged. False after logging the
  // error under tag-ConnectDB (and showing it when asked).
  bool ConnectDB(const std::string& tag, bool showError, bool administrator, const std::string& database,
                 const std::string& server, const std::string& port);
  bool DisconnectDB(const std::string& tag);

  // ---- installed components and SQL Server (inspect/Inventory.cpp, inspect/SqlServer.cpp)
  void GetInstalledPrograms(bool report);
  // The part of the inventory the prerequisite steps decide by: .NET
  // Framework, Windows Installer and PowerShell (also for a resumed start,
  // which takes no other inventory).
  void GetInstalledPrerequisites();
  bool CheckMSSQLRunning();
  int GetServiceState(const std::string& serviceName);
  int GetSQLServiceState();
  bool GetSqlServerVersion(bool report, TVersionNumber& version);

  // ---- SQL Server Express (install/database/SqlServerSetup.cpp)
  bool InstallSQL();
  // The error the engine setup of that version recorded in its summary log;
  // empty when there is none (or the setup passed).
  void ReadSQLSetupSummary(const TVersionNumber& version, std::string& errorText);
  // The Program Files folder the engine setup of that version writes its
  // summary log below (the 64-bit one for the 64-bit setups).
  std::string SqlSetupProgramFilesFolder(const TVersionNumber& version);

  // ---- the product database (install/database/DatabaseFiles.cpp)
  bool InstallDBFile();

  // ---- setup version check (app/SelfUpdate.cpp)
  void SelfUpdate();

  // ---- restart pending, working folder, earlier installation (inspect/Folders.cpp)
  // Windows waits for a restart, or a removal's deletions wait for the next
  // start (the run-once value of CorvaltDel.bat). With a tag the user is
  // asked: True to stop for the restart; False to go on, a removal's
  // deletions then withdrawn so that they do not hit the new installation.
  bool CheckRebootPending(const std::string& tag);
  // Whether a removal's batch file waits for the next start.
  bool RemovalDeletionPending();
  // Withdraws it: the run-once value and the batch file go. False when the
  // value stays.
  bool WithdrawRemovalDeletion(const std::string& tag);
  // The private working folder (see README "The setup run"); false, with
  // an error box and the window closed (RunResult Failed), when none can
  // be had: the run never works anywhere else.
  bool GetSourceFolder();
  // MakePrivateFolder, after taking away (RemoveFolder) what is in the way.
  bool MakeOwnPrivateFolder(const std::string& folder);
  // The folder under `common` that holds the working folders; empty when
  // no name can be had.
  std::string MakePrivateWorkBase(const std::string& common);
  void TakeMediumFiles(const std::string& from, bool unpacked);
  void FindInstalledFolder();

  // ---- Windows facts (inspect/WindowsVersion.cpp)
  void GetWindowsVersion(int& major, int& minor, int& servicePack, bool& server, bool& is64bit, bool& embedded);
  std::string GetFileVersionText(const std::string& path);
  std::string GetSetupVersion(const std::string& path);

 private:
  void Register(TControl& control);
  void BindEvents();
  // ExecuteProgram and RunProgram; `exitCode` (when given) gets the exit code.
  bool StartProgram(const std::string& tag, const std::string& fileName, const std::string& parameters,
                    const std::string& displayName, bool showWindow, bool wait, std::optional<uint32_t>* exitCode);
  TColor LabelFont() const;

  Platform& platform_;
  TApplication& application_;
  Settings settings_;
  std::vector<TControl*> controls_;
  bool closed_ = false;
  bool running_ = false;
  // Config.ini was set aside as _config_.bak by this run and not yet put back.
  bool configSetAside_ = false;
  // This run records what it makes in the target folder.
  bool recordingProduct_ = false;
  // The record still waits for the folder's identity (the folder is made after the record starts).
  bool identityPending_ = false;
  int parentsMade_ = 0;
  // The product folder as the record opens it (resolved, with a trailing backslash).
  std::string recordFolder_;
  // Below the product folder (lower-case relative paths): what was there
  // when this run began, what it recorded, and what it claimed by copying
  // over an entry that was there (its sum read once it is in place).
  std::set<std::string> runStart_, recordedThisRun_, claimed_;
  // Target folders (lower case) that the log made, and those whose log folder it made.
  std::vector<std::string> logMadeFolders_, logMadeLogFolderIn_;
  // SourceFolder is a working folder this program made or claimed, so it
  // may be deleted when the program ends.
  bool sourceFolderOwned_ = false;
  std::map<std::string, std::string> checkedSums_;
  // Folders (lower case, with a trailing backslash) that this run's own
  // unpacking filled from a checked archive, where only administrators can
  // write: the working folder's and the Windows folder's.
  std::vector<std::string> unpackedTrees_;
  TFetchAhead fetchAhead_;
  // The folder a self-extracting package unpacked this setup into (the
  // user's temporary folder); it goes at the end. Empty when none.
  std::string unpackedFolder_;
  std::string mediumFolder_;  // the prepared medium this setup started from; empty: none
  // This program's own file, held open from the window's start on (nobody
  // can rename, replace or write it while held): the uninstaller copy is
  // made from it. Null, with heldImageError_ saying why, when it could not
  // be held.
  std::unique_ptr<IHeldFile> heldImage_;
  std::string heldImageError_;
  // Copies the held image to `uninstaller` (through "<name>.new", then put
  // in place); false with a log line when it cannot.
  bool CopyHeldImage(const std::string& tag, const std::string& uninstaller);

 public:
  // Takes the hold of heldImage_ (FormShow of a setup run).
  void HoldOwnImage();

 private:
  std::string privateWorkBase_;  // the private folder the working folder was made in  // lower-case full path -> SHA-256 hex
  bool SetConfigAside(const std::string& folder);
  void PutConfigBack() noexcept;
  // Each update server folder's list of sums (by folder URL), fetched once a
  // run and kept: the list this run accepted, or none where a folder without
  // a list was accepted (test builds only).
  std::map<std::string, std::optional<Manifest>> folderLists_;
  std::set<std::string> listsOfUnknownKeys_;
  std::set<std::string> listsAsked_;  // folders whose list this run asked for
  // The folder's list as this run accepted it; raises why it cannot be had.
  const std::optional<Manifest>& FolderList(const std::string& baseUrl);
  std::string FetchSmall(const std::string& url, const char* name, size_t limit);
  std::string KeptListFolder(const std::string& base) const;
  std::string ReadKeptList(const std::string& path, size_t limit);
  void KeepList(const std::string& folder, const std::string& text, const std::string& signature);
  // Copies a package of the medium into the download folder, in pieces, with
  // the window answering; false (logged) when it is not there whole.
  bool CopyFromMedium(const std::string& logTag, const std::string& name, const std::string& target);

 public:
  // The configuration step calls this once it has put Config.ini back.
  void ConfigRestored() { configSetAside_ = false; }
};

}  // namespace corvalt
