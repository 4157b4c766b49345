// The unattended run on the simulated PC, started as Windows starts it (the
// command line as one text): no window, no box, every box a log line, the
// same checks as the window, and an exit code for each way a run ends.
#include <algorithm>
#include <filesystem>
#include <map>

#include "TestSupport.h"
#include "app/ProgramEntry.h"
#include "install/prereq/PrereqPackages.h"
#include "services/ProtectedFolders.h"
#include "platform/Unicode.h"
#include "support/FakeHttp.h"
#include "unattended/Options.h"
#include "unattended/Run.h"
#include "unattended/SilentDesktop.h"

namespace corvalt::testing {
namespace {

constexpr const char* kProduct = "http://update.corvaltpos.co.kr:84/FTP/Update/Sauna/Setup/";
constexpr const char* kCommon = "http://update.corvaltpos.co.kr:84/FTP/Update/Common/Setup/";
constexpr const char* kAnswers = "C:\\Setup\\store.ini";
constexpr const char* kRunLog = "C:\\Setup\\run.log";
constexpr const char* kTarget = "D:\\CorvaltPOS\\Sauna\\";
constexpr const char* kDayLog = "D:\\CorvaltPOS\\Sauna\\Log\\Setup_20250723.log";
constexpr const char* kRunOnce = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
constexpr const char* kCommandLine =
    "\"C:\\Setup\\SaunaSetup.exe\" /silent /answers=C:\\Setup\\store.ini /log=\"C:\\Setup\\run.log\"";

// The POS program alone, into the target folder.
std::string PosAnswers(const std::string& extra = "") {
  return "[Setup]\r\nBackOffice=no\r\nPOS=yes\r\nNetwork=none\r\nEngine=none\r\nDatabaseFiles=no\r\n"
         "Folder=D:\\CorvaltPOS\\Sauna\\\r\n" + extra;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

// A Korean Windows 10 PC with drive D, the update server holding the POS
// program, the answer file beside the setup, started with /silent.
struct SilentPc {
  explicit SilentPc(const std::string& answers = PosAnswers()) {
    SetWindows(10, 0, 0);
    pc.files.AddDrive('D');
    pc.files.AddDrive('E');
    http.files[std::string(kProduct) + "COrvaltSetup.ini"] = {"[POS]\r\nRudivEVI.exe=APP\r\n"};
    http.files[std::string(kProduct) + "RudivEVI.exe"] = {"MZ POS"};
    pc.network.client = &http;
    pc.files.Put(kAnswers, pc.system.ToAnsi(answers));
    pc.system.commandLine = kCommandLine;
    pc.system.environment[kEnvSigningKeys] = kTestOnlyPublicKey;  // the server is signed with the TEST-ONLY key
  }
  void SetWindows(uint32_t major, uint32_t minor, uint32_t servicePack) {
    pc.system.SetWindows(major, minor, servicePack);
    pc.files.Put("C:\\Windows\\SysWOW64\\kernel32.dll", "MZ");
    pc.files.SetVersion("C:\\Windows\\SysWOW64\\kernel32.dll", FixedFileVersion{(major << 16) | minor, 0});
  }
  int Run() {
    Platform p = pc.platform();
    return RunSetup(p);
  }
  std::string Text(const std::string& file) {
    return pc.files.FileExists(file) ? pc.system.FromAnsi(pc.files.Get(file)) : std::string();
  }
  // Nothing was shown: no window, no box, no dialog.
  void ExpectNothingShown() {
    EXPECT_FALSE(pc.desktop.windowShown);
    EXPECT_FALSE(pc.desktop.windowVisible);
    EXPECT_TRUE(pc.desktop.boxes.empty()) << pc.desktop.boxes[0].text;
    EXPECT_TRUE(pc.desktop.licences.empty());
    EXPECT_EQ(pc.desktop.dbConfigShown, 0);
    EXPECT_TRUE(pc.desktop.folderPickerTitles.empty());
  }
  // Every file of the simulated PC with its size.
  std::map<std::string, uintmax_t> Files() {
    std::map<std::string, uintmax_t> all;
    for (const auto& e : std::filesystem::recursive_directory_iterator(pc.files.Root()))
      all[e.path().string()] = e.is_regular_file() ? e.file_size() : 0;
    return all;
  }

  sim::SimPc pc;
  FakeHttp http;
};

// The window of an unattended run on the simulated PC, for form-level cases.
struct SilentWindow {
  SilentWindow() { form.SetupFolderEdit.SetText("D:\\Shop\\"); pc.files.AddDrive('D'); }
  sim::SimPc pc;
  TSetupMainForm* window = nullptr;
  SilentDesktop desktop{pc.desktop, [this](const std::string& text, bool error) {
                          window->WriteLog(kUnattendedTag, text, error);
                        }};
  Platform platform = pc.platform();
  Platform silent{platform.registry, platform.files, platform.system, desktop,          platform.processes,
                  platform.http,     platform.shell, platform.profiles, platform.services, platform.database};
  TApplication app{silent};
  TSetupMainForm form{silent, app, TestSettings()};
  bool bound = [this] {
    window = &form;
    form.Unattended = true;
    return true;
  }();
  std::string Log() { return pc.system.FromAnsi(pc.files.Get("D:\\Shop\\Log\\Setup_20250723.log")); }
};

TEST(UnattendedRunTest, TypicalChoicesEndWithZeroAndNothingShown) {
  SilentPc s(PosAnswers("AgencyName=한빛 대리점\r\nAgencyPhone=02-555-0100\r\n"));
  EXPECT_EQ(s.Run(), kExitDone);
  s.ExpectNothingShown();
  EXPECT_EQ(s.pc.files.Get(std::string(kTarget) + "RudivEVI.exe"), "MZ POS");
  // The agency as typed into the fields, into the programs' settings.
  EXPECT_EQ(s.pc.files.ReadIniString(std::string(kTarget) + "Config.ini", "공통", "설치대리점"),
            "02-555-0100|한빛 대리점");
  const std::string day = s.Text(kDayLog);
  EXPECT_TRUE(Contains(day, "<SetupButtonClick-MsgBox ") && Contains(day, "> 코르발트포스 사우나 설치가 완료 되었습니다.\r\n"))
      << day;
  // The database server dialog is not shown: the defaults stay, said in the log.
  EXPECT_TRUE(Contains(day, "데이터베이스 서버 설정 창: 표시하지 않음")) << day;
  EXPECT_TRUE(Contains(day, "종료 코드 0")) << day;
  // The /log file holds every line of the day's log, in the same code page.
  const std::string copy = s.Text(kRunLog);
  size_t from = 0;
  for (size_t end = day.find("\r\n"); end != std::string::npos; from = end + 2, end = day.find("\r\n", from))
    EXPECT_TRUE(Contains(copy, day.substr(from, end - from + 2))) << day.substr(from, end - from);
  EXPECT_TRUE(Contains(copy, "응답 파일: C:\\Setup\\store.ini")) << copy;
}

// The version check finds the server signed only by a key this setup does
// not know: as with a newer setup on the server, the run ends refused.
TEST(UnattendedRunTest, AServerSignedByAnUnknownKeyEndsWith1602) {
  SilentPc s;
  const std::string list = Fresh(Listed("SetupVersion.ini", "2000.01.01.1\r\n"));
  s.http.files[std::string(kCommon) + "SetupVersion.ini"] = {"2000.01.01.1\r\n"};
  s.http.files[std::string(kCommon) + "SHA256SUMS"] = {list};
  s.http.files[std::string(kCommon) + "SHA256SUMS.sig"] = {SignList(UrlPath(kCommon), list, kNewSecret)};
  EXPECT_EQ(s.Run(), 1602);
  const std::string log = s.Text(kRunLog);
  EXPECT_TRUE(Contains(log, "서버 목록이 이 설치 프로그램이 모르는 키로만 서명됨")) << log;
  EXPECT_TRUE(Contains(log, "종료 코드 1602")) << log;
  EXPECT_FALSE(s.pc.files.FileExists(std::string(kTarget) + "RudivEVI.exe"));
  // A common folder signed by the key it knows, without a version file: the run goes on.
  SilentPc known;
  known.http.files[std::string(kCommon) + "sqllicense.rtf"] = {"{\\rtf1 }"};
  EXPECT_EQ(known.Run(), kExitDone) << known.Text(kRunLog);
  EXPECT_TRUE(known.pc.files.FileExists(std::string(kTarget) + "RudivEVI.exe"));
}

TEST(UnattendedRunTest, RefusalsEndWith1602BeforeAnythingChanges) {
  struct Case {
    const char* what;
    std::function<void(SilentPc&)> arrange;
    const char* line;      // the log line that says why
    bool beforeStart;      // refused before the window's start-up: nothing on the PC changed
  } cases[] = {
      {"not Korean Windows", [](SilentPc& s) { s.pc.system.langId = 0x0409; },
       "This setup program can only be run in Microsoft Windows KOREAN Version.", true},
      {"Windows too old", [](SilentPc& s) { s.SetWindows(5, 1, 1); },
       "이 프로그램은 'Microsoft Windows XP Service Pack 3' 이상에서 실행됩니다.", true},
      {"no answer file named", [](SilentPc& s) { s.pc.system.commandLine = "\"C:\\Setup\\SaunaSetup.exe\" /silent /log=C:\\Setup\\run.log"; },
       "/silent 에는 /answers=<응답 파일>이 필요합니다.", true},
      {"answer file missing", [](SilentPc& s) { s.pc.files.DeleteFile(kAnswers); },
       "응답 파일 'C:\\Setup\\store.ini'을(를) 읽을 수 없습니다.", true},
      {"unknown key", [](SilentPc& s) { s.pc.files.Put(kAnswers, PosAnswers("Colour=blue\r\n")); },
       "응답 파일의 'Colour': 모르는 키입니다.", true},
      {"network that does not exist",
       [](SilentPc& s) { s.pc.files.Put(kAnswers, Replaced(PosAnswers(), "Network=none", "Network=KCX")); },
       "응답 파일의 'Network': 'KCX'은(는) 없는 VAN입니다.", true},
      {"the network's own setup was here (SNV)",
       [](SilentPc& s) {
         s.pc.registry.SetInteger(RegRoot::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Audio", "SNV", 3);
       },
       "KCP (NHN한국사이버결제) 전용 프로그램이 설치된 POS입니다.", false},
      {"folder of Windows",
       [](SilentPc& s) { s.pc.files.Put(kAnswers, "[Setup]\nBackOffice=no\nPOS=yes\nNetwork=none\nEngine=none\nDatabaseFiles=no\nFolder=C:\\Windows\\\n"); },
       "C:\\Windows\\ 폴더에는 설치할 수 없습니다.", false},
      {"engine this Windows does not offer",
       [](SilentPc& s) {
         s.pc.files.Put(kAnswers, Replaced(PosAnswers(), "Engine=none",
                                           std::string("Engine=") + kEngine2005 + "\r\nLicenseAgreed=yes"));
       },
       "응답 파일의 'Engine': 'Microsoft SQL Server 2005 (SP4) Express'은(는) 이 PC의 목록에 없습니다.", false},
      {"installed before in another folder: the folder question takes No",
       [](SilentPc& s) {
         s.pc.registry.SetString(RegRoot::LocalMachine, kProductKey, "SaunaPath", "E:\\Old\\");
         s.pc.files.Put("E:\\Old\\RudivEVI.exe", "MZ old");
       },
       "무인 설치의 답: 아니요", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SilentPc s;
    c.arrange(s);
    const auto before = s.Files();
    EXPECT_EQ(s.Run(), kExitRefused);
    s.ExpectNothingShown();
    const std::string log = s.Text(kRunLog);
    EXPECT_TRUE(Contains(log, c.line)) << log;
    EXPECT_TRUE(Contains(log, "종료 코드 1602")) << log;
    EXPECT_FALSE(s.pc.files.FileExists(std::string(kTarget) + "RudivEVI.exe"));
    if (c.beforeStart) {
      // Only the /log file is new; the window's start-up never ran.
      auto after = s.Files();
      after.erase(s.pc.files.HostPath(kRunLog).string());
      EXPECT_EQ(after, before);
      EXPECT_FALSE(s.pc.registry.KeyExists(RegRoot::LocalMachine, kProductKey));
    }
  }
}

TEST(UnattendedRunTest, FailuresEndWith1603AndTheErrorBoxIsALogLine) {
  SilentPc s;
  s.http.files.erase(std::string(kProduct) + "RudivEVI.exe");
  EXPECT_EQ(s.Run(), kExitFailed);
  s.ExpectNothingShown();
  const std::string day = s.Text(kDayLog);
  // The error box is one line, under the box's tag.
  const size_t at = day.find("-ErrBox");
  ASSERT_NE(at, std::string::npos) << day;
  const std::string message = day.substr(day.find("> ", at) + 2, day.find("\r\n", at) - day.find("> ", at) - 2);
  EXPECT_TRUE(Contains(message, "RudivEVI.exe")) << message;
  size_t count = 0;
  for (size_t p = day.find(message); p != std::string::npos; p = day.find(message, p + 1)) ++count;
  EXPECT_EQ(count, 1u) << day;
  EXPECT_FALSE(Contains(day, "설치가 완료 되었습니다")) << day;
  EXPECT_TRUE(Contains(s.Text(kRunLog), "종료 코드 1603"));
}

// Unattended, no private working folder ends the run with 1603 and the
// reason in the log, before anything is fetched or installed; nothing goes
// to the temporary folder.
TEST(UnattendedRunTest, NoPrivateWorkingFolderEndsWith1603) {
  SilentPc s;
  s.pc.files.ForceDirectories("C:\\ProgramData");
  s.pc.files.DenyWritesIn("C:\\ProgramData");
  const std::string temp = s.pc.system.tempPath;
  s.pc.files.ForceDirectories(temp);
  EXPECT_EQ(s.Run(), kExitFailed);
  s.ExpectNothingShown();
  const std::string log = s.Text(kRunLog);
  EXPECT_TRUE(Contains(log, "관리자 전용 작업 폴더를 만들 수 없어 설치를 중단합니다.")) << log;
  EXPECT_TRUE(Contains(log, "종료 코드 1603")) << log;
  EXPECT_TRUE(s.pc.files.ListDirectory(temp).empty());
  EXPECT_FALSE(s.pc.files.FileExists(std::string(kTarget) + "RudivEVI.exe"));
  EXPECT_TRUE(s.pc.processes.started.empty());
}

TEST(UnattendedRunTest, ARemovalsPendingDeletionStopsTheRunForTheRestart) {
  SilentPc s;
  s.pc.files.Put("C:\\Windows\\CorvaltDel.bat", "del /F /A \"D:\\CorvaltPOS\\Sauna\\RudivEVI.exe\"\r\n");
  s.pc.registry.SetString(RegRoot::LocalMachine, kRunOnce, "CorvaltDel.bat", "\"C:\\Windows\\CorvaltDel.bat\"");
  EXPECT_EQ(s.Run(), kExitFailed);
  s.ExpectNothingShown();
  // Restart first: the deletion stays scheduled and nothing is installed.
  EXPECT_TRUE(s.pc.registry.Get(RegRoot::LocalMachine, kRunOnce, "CorvaltDel.bat"));
  EXPECT_TRUE(s.pc.files.FileExists("C:\\Windows\\CorvaltDel.bat"));
  EXPECT_FALSE(s.pc.files.FileExists(std::string(kTarget) + "RudivEVI.exe"));
  EXPECT_TRUE(Contains(s.Text(kRunLog), "기존 설치 프로그램을 적용하기 위해 Windows를 재부팅 해야합니다.")) << s.Text(kRunLog);
}

// A store's PC: SQL Server 2014 runs with the product database attached,
// its files in the target folder's Data folder and the product's login. The
// answer file asks for the database files; the question "overwrite the
// database?" takes No: no statement that changes anything (no detach, no
// attach, no login step; only the reads of the start-up inventory and of
// the card reader's step), no 7za run, the store's files as they were, and
// the log names the question and the answer taken. The server holds the
// packages, so that a Yes would go all the way.
TEST(UnattendedRunTest, AStoresDatabaseIsNeverReplacedUnattended) {
  SilentPc s(Replaced(PosAnswers(), "Engine=none\r\nDatabaseFiles=no",
                      std::string("Engine=") + kEngine2014 + "\r\nLicenseAgreed=yes\r\nDatabaseFiles=yes"));
  s.pc.registry.SetString(RegRoot::LocalMachine, "SYSTEM\\CurrentControlSet\\Services\\MSSQLSERVER", "DisplayName",
                          "SQL Server (MSSQLSERVER)");
  s.pc.services.Set("MSSQLSERVER", kServiceRunning);
  sim::SimDatabase::Server engine;
  engine.answers["select @@VERSION"] = {{std::string("Microsoft SQL Server 2014 (SP3) - 12.0.6024.0 (X64)")}};
  engine.databases.insert("corvaltsauna");
  engine.logins["vudore"] = "ruvokel";
  // The same engine by the computer's name (Windows authentication) and by
  // address and port (the product's login).
  s.pc.database.servers["pos-01"] = engine;
  s.pc.database.servers["127.0.0.1,4171"] = engine;
  const std::string data = std::string(kTarget) + "Data\\";
  s.pc.files.Put(data + "CorvaltSauna_Data.mdf", "the store's sales and members");
  s.pc.files.Put(data + "CorvaltSauna_Log.ldf", "the store's log");
  s.http.files[std::string(kCommon) + "7za.exe"] = {"MZ 7za"};
  s.http.files[std::string(kProduct) + "DB2008.7z"] = {"7z empty database"};

  EXPECT_EQ(s.Run(), kExitDone) << s.Text(kRunLog);
  s.ExpectNothingShown();
  const std::string log = s.Text(kRunLog);
  EXPECT_TRUE(Contains(log, "SQL Version : 12.0")) << log;  // the inventory saw the engine

  // Reads only: not one statement executed, the database still known by both names.
  const std::vector<std::string> statements = s.pc.database.Statements();
  ASSERT_FALSE(statements.empty());
  EXPECT_EQ(statements.front(), "select @@VERSION");
  for (const std::string& statement : statements) EXPECT_TRUE(StartsWith(LowerCase(statement), "select ")) << statement;
  for (const auto& e : s.pc.database.events) EXPECT_FALSE(StartsWith(e.what, "exec: ")) << e.what;
  for (const char* server : {"pos-01", "127.0.0.1,4171"})
    EXPECT_TRUE(s.pc.database.servers[server].databases.count("corvaltsauna")) << server;
  EXPECT_EQ(s.pc.database.openConnections, 0);
  // Nothing unpacked; the store's files as they were.
  for (const auto& started : s.pc.processes.started)
    EXPECT_FALSE(Contains(LowerCase(started.file), "7za")) << started.file << " " << started.parameters;
  EXPECT_EQ(s.pc.files.Get(data + "CorvaltSauna_Data.mdf"), "the store's sales and members");
  EXPECT_EQ(s.pc.files.Get(data + "CorvaltSauna_Log.ldf"), "the store's log");

  // The log: the database step's question, then its answer, under its tag.
  std::vector<std::string> asked;
  for (size_t at = log.find("<InstallDBFile-AskBox"); at != std::string::npos;
       at = log.find("<InstallDBFile-AskBox", at + 1)) {
    const size_t text = log.find("> ", at) + 2;
    asked.push_back(log.substr(text, log.find("\r\n", text) - text));
  }
  ASSERT_EQ(asked.size(), 2u) << log;
  // The question's first line, then the answer.
  EXPECT_EQ(asked[0], "코르발트포스 사우나 데이터베이스 파일이 이미 설치되어 있습니다.") << log;
  EXPECT_EQ(asked[1], "무인 설치의 답: 아니요") << log;
  EXPECT_EQ(log.find("-AskBox", log.find("무인 설치의 답: ") + 1), std::string::npos)
      << "one question only\n" << log;
  // The rest of the run went on: the programs are in place, the run ends well.
  EXPECT_TRUE(s.pc.files.FileExists(std::string(kTarget) + "RudivEVI.exe"));
  EXPECT_TRUE(Contains(log, "종료 코드 0")) << log;
}

TEST(UnattendedRunTest, AnInstalledEngineStaysTheOnlyEngineChoice) {
  SilentWindow s;
  TSetupMainForm& f = s.form;
  // As the inventory leaves the window when SQL Server 2008 R2 is installed.
  f.SQLEngineCheckBox.SetChecked(true);
  f.SQLEngineCheckBox.SetEnabled(false);
  f.SQLEngineComboBox.AddItem("Microsoft SQL Server 2008 R2");
  f.SQLEngineComboBox.SetItemIndex(0);
  f.SQLEngineComboBox.SetEnabled(false);
  f.SQLDBFileCheckBox.SetChecked(false);
  std::vector<std::string> ran;
  for (auto& installer : f.Installers)
    installer.run = [&ran, &installer] {
      ran.push_back(installer.name);
      return true;
    };
  f.Answers = ParseAnswers(
                  "[Setup]\nBackOffice=no\nPOS=no\nNetwork=none\nEngine=Microsoft SQL Server 2014 (SP3) Express\n"
                  "DatabaseFiles=yes\nLicenseAgreed=yes\nFolder=D:\\Shop\\\n")
                  .answers;
  ASSERT_TRUE(f.Answers);
  f.SetupButton.Click();
  EXPECT_EQ(f.RunResult, TRunResult::Done) << s.Log();
  EXPECT_TRUE(TSetupMainForm::Chosen(f.SQLDBFileCheckBox));
  EXPECT_TRUE(s.pc.desktop.boxes.empty() && s.pc.desktop.licences.empty());
  EXPECT_TRUE(Contains(s.Log(), "이 PC에 설치된 DB 엔진을 씁니다: Microsoft SQL Server 2008 R2")) << s.Log();
  EXPECT_NE(std::find(ran.begin(), ran.end(), "InstallDBFile"), ran.end());
}

TEST(UnattendedRunTest, AnErrorThatReachesTheHandlerIsALogLineAndFails) {
  SilentWindow s;
  s.form.ProgramPosCheckBox.SetChecked(true);
  for (auto& installer : s.form.Installers) installer.run = [] { return true; };
  s.form.InstallerOf(TChainStep::Program).run = []() -> bool { throw PlatformError("디스크가 가득 찼습니다"); };
  s.app.Dispatch([&] { s.form.SetupButton.Click(); });
  EXPECT_EQ(ExitCodeOf(s.form.RunResult), kExitFailed);
  EXPECT_TRUE(s.pc.desktop.boxes.empty());
  EXPECT_TRUE(Contains(s.Log(), "<Unattended") && Contains(s.Log(), "> 디스크가 가득 찼습니다")) << s.Log();
}

constexpr const char* kEntryKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\CorvaltSauna";
constexpr const char* kUninstaller = "C:\\Windows\\SaunaSetup.exe";

// The answer file's folder is judged right after reading, by the judgement
// the setup run and the removal use: every folder refused here before
// anything changes is one the removal refuses too, so a file that installs
// is one whose installation can be removed.
TEST(UnattendedFolderTest, OneJudgementForTheAnswerFileAndTheRemoval) {
  struct Case {
    const char* folder;
    const char* reason;
  } cases[] = {
      {"D:\\", "드라이브나 공유 폴더의 최상위 폴더입니다."},
      {"C:\\Windows\\CorvaltPOS\\", "Windows 폴더이거나 그 안의 폴더입니다."},
      {"c:\\WINDOWS\\SysWOW64\\Shop\\", "Windows 폴더이거나 그 안의 폴더입니다."},
      {"D:\\Linked\\", "Windows 폴더이거나 그 안의 폴더입니다."},  // a junction to the Windows folder
      {"C:\\Program Files (x86)\\", "Program Files 폴더입니다."},
      {"Shop\\", "전체 경로가 아닙니다."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    SilentPc s(Replaced(PosAnswers(), "Folder=D:\\CorvaltPOS\\Sauna\\", std::string("Folder=") + c.folder));
    std::filesystem::create_directory_symlink(s.pc.files.HostPath("C:\\Windows"), s.pc.files.HostPath("D:\\Linked"));
    s.pc.files.Put("C:\\Program Files (x86)\\a.txt", "x");
    // Each folder holds the product's program, so that the removal gets as far as its judgement.
    if (FullPathText(c.folder)) s.pc.files.Put(std::string(c.folder) + "RudivEVI.exe", "MZ canary");
    const auto before = s.Files();
    EXPECT_EQ(s.Run(), kExitRefused);
    s.ExpectNothingShown();
    const std::string log = s.Text(kRunLog);
    EXPECT_TRUE(Contains(log, std::string("응답 파일의 'Folder': ") + c.folder + " 폴더에는 설치할 수 없습니다. " +
                                  c.reason)) << log;
    auto after = s.Files();
    after.erase(s.pc.files.HostPath(kRunLog).string());
    EXPECT_EQ(after, before);
    EXPECT_FALSE(s.pc.registry.KeyExists(RegRoot::LocalMachine, kProductKey));

    // The removal of the same folder is refused as well, and deletes nothing.
    s.pc.system.moduleFileName = kUninstaller;
    s.pc.system.commandLine = std::string(kUninstaller) + " /silent /uninstall \"" + c.folder + "\" Sauna /log=C:\\Setup\\removal.log";
    EXPECT_EQ(s.Run(), kExitRefused) << s.Text("C:\\Setup\\removal.log");
    s.ExpectNothingShown();
    if (FullPathText(c.folder)) {
      EXPECT_EQ(s.pc.files.Get(std::string(c.folder) + "RudivEVI.exe"), "MZ canary");
    }
  }
}

// The silent removal as a deployment tool starts it: the uninstall entry's
// QuietUninstallString, unchanged, as the whole command line.
struct InstalledSilently : SilentPc {
  InstalledSilently() {
    EXPECT_EQ(Run(), kExitDone) << Text(kRunLog);
    const auto quiet = pc.registry.Get(RegRoot::LocalMachine, kEntryKey, "QuietUninstallString");
    EXPECT_TRUE(quiet);
    quietCommand = quiet ? quiet->text : std::string();
    pc.system.moduleFileName = kUninstaller;
    pc.system.commandLine = quietCommand + " /log=C:\\Setup\\removal.log";
  }
  std::string RemovalLog() { return Text("C:\\Setup\\removal.log"); }
  std::string quietCommand;
};

TEST(SilentRemovalTest, QuietUninstallStringIsTheUninstallStringWithSilent) {
  InstalledSilently s;
  const auto loud = s.pc.registry.Get(RegRoot::LocalMachine, kEntryKey, "UninstallString");
  ASSERT_TRUE(loud);
  EXPECT_EQ(s.quietCommand, "C:\\Windows\\SaunaSetup.exe /silent /uninstall \"D:\\CorvaltPOS\\Sauna\\\" Sauna");
  EXPECT_EQ(Replaced(s.quietCommand, " /silent", ""), loud->text);
  // The program's own split finds the folder the entry names.
  const TUnattendedOptions o = UnattendedOptionsOf(ProgramArguments(s.quietCommand, kUninstaller), "C:\\Work");
  EXPECT_TRUE(o.silent && o.uninstall && o.refusal.empty() && o.unknown.empty());
  EXPECT_EQ(o.uninstallFolder, kTarget);
}

TEST(SilentRemovalTest, ExitCodes) {
  struct Case {
    const char* what;
    std::function<void(InstalledSilently&)> arrange;
    int code;
    const char* line;  // in the removal's log
  } cases[] = {
      {"removed", [](InstalledSilently&) {}, kExitDone, "코르발트포스 사우나 프로그램 제거가 완료되었습니다."},
      {"a file in use goes at the next start",
       [](InstalledSilently& s) {
         s.pc.registry.CreateKey(RegRoot::LocalMachine, kRunOnce, RegView::Default);
         s.pc.files.Lock(std::string(kTarget) + "RudivEVI.exe");
       },
       kExitRestartNeeded, "재부팅하면 지워지지만"},
      {"a file in use that nothing will delete",
       [](InstalledSilently& s) { s.pc.files.Lock(std::string(kTarget) + "RudivEVI.exe"); }, kExitFailed,
       "다음 파일은 재부팅 후에도 지워지지 않으므로 직접 제거하십시오."},
      {"a folder that holds no installation of this product",
       [](InstalledSilently& s) {
         s.pc.files.Put("D:\\Other\\keep.txt", "owner's");
         s.pc.system.commandLine = std::string(kUninstaller) + " /silent /uninstall \"D:\\Other\\\" /log=C:\\Setup\\removal.log";
       },
       kExitRefused, "다음 폴더에는 코르발트포스 사우나 프로그램이 설치되어 있지 않아 제거하지 않습니다."},
      {"a folder that is not there",
       [](InstalledSilently& s) {
         s.pc.system.commandLine = std::string(kUninstaller) + " /silent /uninstall \"D:\\Gone\\\" /log=C:\\Setup\\removal.log";
       },
       kExitRefused, "설치 폴더를 지정하지 않아 설치를 제거할 수 없습니다."},
      {"no folder named",
       [](InstalledSilently& s) {
         s.pc.system.commandLine = std::string(kUninstaller) + " /silent /uninstall /log=C:\\Setup\\removal.log";
       },
       kExitRefused, "/uninstall 에는 제품 폴더가 필요합니다."},
      {"an answer file with the removal",
       [](InstalledSilently& s) { s.pc.system.commandLine += " /answers=C:\\Setup\\store.ini"; }, kExitRefused,
       "/uninstall 과 /answers= 는 함께 쓸 수 없습니다."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstalledSilently s;
    s.pc.desktop.boxes.clear();
    c.arrange(s);
    EXPECT_EQ(s.Run(), c.code) << s.RemovalLog();
    s.ExpectNothingShown();
    const std::string log = s.RemovalLog();
    EXPECT_TRUE(Contains(log, c.line)) << log;
    EXPECT_TRUE(Contains(log, "종료 코드 " + std::to_string(c.code))) << log;
    // Removed (0, 3010, 1603): the programs and the entry are gone; refused: all stays.
    const bool removed = c.code != kExitRefused;
    EXPECT_EQ(s.pc.files.FileExists(std::string(kTarget) + "Config.ini"), !removed);
    EXPECT_EQ(s.pc.registry.KeyExists(RegRoot::LocalMachine, kEntryKey), !removed);
    EXPECT_EQ(s.pc.registry.Get(RegRoot::LocalMachine, kRunOnce, "CorvaltDel.bat").has_value(),
              c.code == kExitRestartNeeded);
  }
}

// /? and an unknown option: the options and exit codes, in a box or, with
// /silent, in the log; nothing is installed.
TEST(UsageTest, HelpAndUnknownOptions) {
  struct Case {
    const char* arguments;
    int code;
    bool box;
    const char* first;  // the first line shown
  } cases[] = {
      {"/?", kExitDone, true, "사용법:"},
      {"/frobnicate", kExitRefused, true, "모르는 옵션입니다: /frobnicate"},
      {"/answers=C:\\Setup\\store.ini /quiet", kExitRefused, true, "모르는 옵션입니다: /quiet"},
      {"/silent /? /log=C:\\Setup\\run.log", kExitDone, false, "사용법:"},
      {"/silent /answers=C:\\Setup\\store.ini /quiet /log=C:\\Setup\\run.log", kExitRefused, false,
       "모르는 옵션입니다: /quiet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    SilentPc s;
    s.pc.system.commandLine = std::string("\"C:\\Setup\\SaunaSetup.exe\" ") + c.arguments;
    EXPECT_EQ(s.Run(), c.code);
    EXPECT_FALSE(s.pc.desktop.windowShown);
    EXPECT_FALSE(s.pc.files.FileExists(std::string(kTarget) + "RudivEVI.exe"));
    std::string shown;
    if (c.box) {
      ASSERT_EQ(s.pc.desktop.boxes.size(), 1u);
      shown = s.pc.desktop.boxes[0].text;
      EXPECT_EQ(s.pc.desktop.boxes[0].flags & kMbIconError, c.code == kExitRefused ? kMbIconError : 0u);
    } else {
      s.ExpectNothingShown();
      shown = s.Text(kRunLog);
      shown = shown.substr(shown.find("> ") + 2);
    }
    EXPECT_TRUE(StartsWith(shown, c.first)) << shown;
    for (const char* part : {"/silent /answers=<응답 파일>", "/silent /uninstall \"<제품 폴더>\"", "3010", "1602", "1603"})
      EXPECT_TRUE(Contains(shown, part)) << part << "\n" << shown;
  }
}

class LogCopyTest : public SimFormTest {};

TEST_F(LogCopyTest, EveryLineAlsoBeforeTheFolderAndAnUnreadableCopyCostsOnlyItself) {
  auto& f = form();
  pc.files.ForceDirectories("C:\\Setup");
  f.LogCopyFile = kRunLog;
  f.WriteLog("Early", "before the folder", false);
  formWithFolder();
  f.WriteLog("Later", "with the folder", true);
  const std::string copy = pc.system.FromAnsi(pc.files.Get(kRunLog));
  const std::string day = pc.system.FromAnsi(pc.files.Get(kLogFile));
  EXPECT_TRUE(Contains(copy, "<Early") && Contains(copy, "> before the folder\r\n")) << copy;
  EXPECT_TRUE(Contains(copy, "Err ") && Contains(copy, "> with the folder\r\n")) << copy;
  EXPECT_FALSE(Contains(day, "before the folder")) << day;
  EXPECT_TRUE(Contains(copy, day)) << day;  // the day's lines, byte for byte
  pc.files.MakeUnreadable(kRunLog);
  EXPECT_NO_THROW(f.WriteLog("Last", "still in the day's log", false));
  EXPECT_TRUE(Contains(pc.system.FromAnsi(pc.files.Get(kLogFile)), "> still in the day's log\r\n"));
}

TEST(UnattendedRunTest, ExitCodes) {
  EXPECT_EQ(ExitCodeOf(TRunResult::Done), 0);
  EXPECT_EQ(ExitCodeOf(TRunResult::RestartNeeded), 3010);
  EXPECT_EQ(ExitCodeOf(TRunResult::Refused), 1602);
  EXPECT_EQ(ExitCodeOf(TRunResult::None), 1602);
  EXPECT_EQ(ExitCodeOf(TRunResult::Failed), 1603);
}

TEST(UnattendedRunTest, TheWindowIsUnchangedWithoutSilent) {
  // The same PC and answer file, started without /silent: the window shows.
  SilentPc s;
  s.pc.system.commandLine = "\"C:\\Setup\\SaunaSetup.exe\" /answers=C:\\Setup\\store.ini";
  EXPECT_EQ(s.Run(), 0);
  EXPECT_TRUE(s.pc.desktop.windowShown);
  EXPECT_FALSE(s.pc.files.FileExists(std::string(kTarget) + "RudivEVI.exe"));
}

// Windows XP SP3 with the 2008 R2 engine chosen by the answer file
// `answerFile`: PowerShell 1.0 is the step that asks for a restart (the
// steps before it have nothing to do), and its package installs it.
void ArrangePowerShellRestart(SilentWindow& s, FakeHttp& http, const std::string& answerFile) {
  sim::SimPc& pc = s.pc;
  TSetupMainForm& f = s.form;
  pc.network.client = &http;
  pc.files.Put(answerFile,
               "[Setup]\r\nBackOffice=no\r\nPOS=yes\r\nNetwork=none\r\nEngine=Microsoft SQL Server 2008 R2 (SP2) "
               "Express\r\nDatabaseFiles=no\r\nLicenseAgreed=yes\r\nFolder=D:\\Shop\\\r\n");
  http.files[std::string(kCommon) + "sqllicense.rtf"] = {"{\\rtf1 Licence terms}"};
  const std::string package = PowerShell1Package(TWindowsKind{5, 1, false, false});
  http.files[std::string(kCommon) + package] = {"MZ package"};
  pc.registry.CreateKey(RegRoot::LocalMachine, kRunOnce, RegView::Default);
  f.WindowsFolder = "C:\\Windows\\";
  f.SystemFolder = "C:\\Windows\\System32\\";
  f.SourceFolder = "C:\\Temp\\7ZipSfx.000\\";
  f.WindowsMajorVersion = 5;
  f.WindowsMinorVersion = 1;
  f.WindowsServicePack = 3;
  for (const auto& e : EngineListFor(5, 1, 3)) f.SQLEngineComboBox.AddItem(e);
  f.SQLEngineComboBox.SetItemIndex(0);
  pc.processes.programs[LowerCase(f.SourceFolder + package)].onStart = [&pc] {
    pc.registry.SetString(RegRoot::LocalMachine, "SOFTWARE\\Microsoft\\PowerShell\\1\\PowerShellEngine",
                          "PowerShellVersion", "1.0");
  };
  for (TChainStep step : {TChainStep::DotNetFx2, TChainStep::DotNetFx3, TChainStep::Installer})
    f.InstallerOf(step).run = [] { return true; };
}

// PowerShell 1.0 for the 2008 R2 engine on Windows XP: Windows restarts
// (3010), and the run-once value starts the next run unattended again.
TEST(UnattendedRestartTest, RestartGives3010AndTheResumedRunStaysUnattended) {
  SilentWindow s;
  sim::SimPc& pc = s.pc;
  TSetupMainForm& f = s.form;
  FakeHttp http;
  ArrangePowerShellRestart(s, http, "C:\\Setup\\My Store.ini");
  for (int i = 0; i < 13; ++i) f.VanModuleComboBox.AddItem("van" + std::to_string(i));

  TUnattendedOptions options;
  options.silent = true;
  options.answerFile = "C:\\Setup\\My Store.ini";
  f.Answers = ReadAnswerFile(pc.files, pc.system, options.answerFile).answers;
  ASSERT_TRUE(f.Answers);
  s.desktop.SetLicenceAgreed(f.Answers->licenseAgreed);
  f.RunOnceArguments = ResumeArguments(options);
  f.SetupButton.Click();

  EXPECT_EQ(f.RunResult, TRunResult::RestartNeeded) << pc.system.FromAnsi(pc.files.Get("D:\\Shop\\Log\\Setup_20250723.log"));
  EXPECT_EQ(ExitCodeOf(f.RunResult), 3010);
  EXPECT_TRUE(pc.desktop.boxes.empty());
  EXPECT_TRUE(pc.desktop.licences.empty());
  EXPECT_EQ(pc.processes.restarts, 1);
  const auto runOnce = pc.registry.Get(RegRoot::LocalMachine, kRunOnce, kApplicationTitle);
  ASSERT_TRUE(runOnce);
  EXPECT_EQ(runOnce->text, "\"C:\\Setup\\SaunaSetup.exe\" /silent /answers=\"C:\\Setup\\My Store.ini\"");
  // The restart message is a log line, not a box.
  const std::string day = pc.system.FromAnsi(pc.files.Get("D:\\Shop\\Log\\Setup_20250723.log"));
  EXPECT_TRUE(Contains(day, "<Unattended-MsgBox") && Contains(day, "지금 'Microsoft Windows'를 재시작 해야합니다."))
      << day;

  // After the restart Windows starts exactly the text of the run-once value.
  sim::SimPc& same = pc;
  same.system.commandLine = runOnce->text;
  same.system.SetWindows(5, 1, 3);
  same.files.Put("C:\\Windows\\SysWOW64\\kernel32.dll", "MZ");
  same.files.SetVersion("C:\\Windows\\SysWOW64\\kernel32.dll", FixedFileVersion{5u << 16 | 1u, 0});
  same.desktop.boxes.clear();
  Platform p = same.platform();
  const int code = RunSetup(p);
  // The stored choices ran at once, unattended: no window, no box. (The
  // engine's own packages are not on this server: the run fails.)
  EXPECT_EQ(code, kExitFailed);
  EXPECT_FALSE(same.desktop.windowVisible);
  EXPECT_FALSE(same.desktop.windowShown);
  EXPECT_TRUE(same.desktop.boxes.empty()) << same.desktop.boxes[0].text;
  EXPECT_FALSE(same.registry.Get(RegRoot::LocalMachine, kProductKey, "SetupOption"));
  const std::string resumed = pc.system.FromAnsi(pc.files.Get("D:\\Shop\\Log\\Setup_20250723.log"));
  EXPECT_TRUE(Contains(resumed, "종료 코드 1603")) << resumed;
}

// 3010 promises that the run goes on by itself after the restart: it is
// given only when the run-once value is written, reads back, and fits
// Windows' documented limit for run-once command lines (260 characters);
// otherwise the run ends 1603 with the reason, and Windows is not restarted.
TEST(UnattendedRestartTest, ThreeThousandTenOnlyWhenTheRunOnceValueWillStartTheRun) {
  struct Case {
    const char* what;
    std::string answerFile;
    std::function<void(sim::SimPc&)> arrange;
    TRunResult result;
    const char* line;  // in the day's log
  };
  // The command without the file, `"C:\Setup\SaunaSetup.exe" /silent /answers=""`, is 45 characters;
  // `C:\S\` and `.ini` add 9.
  const std::string longName = std::string(260 - 45 - 9, 'a') + ".ini";
  const std::string runOnceId = sim::SimRegistry::KeyId(RegRoot::LocalMachine, kRunOnce, RegView::Default);
  const std::vector<Case> cases = {
      {"written", "C:\\Setup\\My Store.ini", [](sim::SimPc&) {}, TRunResult::RestartNeeded,
       "다음에 관리자가 로그온하면 설치가 이어집니다: \"C:\\Setup\\SaunaSetup.exe\" /silent /answers=\"C:\\Setup\\My Store.ini\""},
      // The command is exactly 260 characters: still within the limit.
      {"260 characters", "C:\\S\\" + longName, [](sim::SimPc&) {}, TRunResult::RestartNeeded,
       "다음에 관리자가 로그온하면 설치가 이어집니다:"},
      {"261 characters", "C:\\Se\\" + longName, [](sim::SimPc&) {}, TRunResult::Failed,
       "재부팅 후 실행할 명령이 Windows의 한도(260자)보다 길어 등록하지 않습니다:"},
      {"no run-once key", "C:\\Setup\\My Store.ini",
       [](sim::SimPc& pc) { pc.registry.DeleteKey(RegRoot::LocalMachine, kRunOnce, RegView::Default); },
       TRunResult::Failed, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce: "},
      {"run-once key not writable", "C:\\Setup\\My Store.ini",
       [runOnceId](sim::SimPc& pc) { pc.registry.readOnlyKeys.insert(runOnceId); }, TRunResult::Failed,
       "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SilentWindow s;
    sim::SimPc& pc = s.pc;
    TSetupMainForm& f = s.form;
    FakeHttp http;
    ArrangePowerShellRestart(s, http, c.answerFile);
    c.arrange(pc);
    TUnattendedOptions options;
    options.silent = true;
    options.answerFile = c.answerFile;
    const TAnswerFileResult read = ReadAnswerFile(pc.files, pc.system, options.answerFile);
    ASSERT_TRUE(read.answers) << read.refusal;
    f.Answers = read.answers;
    s.desktop.SetLicenceAgreed(true);
    f.RunOnceArguments = ResumeArguments(options);
    f.SetupButton.Click();

    const std::string day = s.Log();
    EXPECT_EQ(f.RunResult, c.result) << day;
    EXPECT_TRUE(Contains(day, c.line)) << day;
    EXPECT_TRUE(pc.desktop.boxes.empty());
    const auto value = pc.registry.Get(RegRoot::LocalMachine, kRunOnce, kApplicationTitle);
    if (c.result == TRunResult::RestartNeeded) {
      ASSERT_TRUE(value);
      EXPECT_LE(Utf16Length(value->text), kRunOnceCommandLimit);
      EXPECT_EQ(UnattendedOptionsOf(ProgramArguments(value->text, "C:\\Setup\\SaunaSetup.exe"), "C:\\").answerFile,
                c.answerFile);
      EXPECT_EQ(pc.processes.restarts, 1);
    } else {
      EXPECT_FALSE(value);
      // Nobody is promised a resume: Windows is not restarted, the log says what to do.
      EXPECT_EQ(pc.processes.restarts, 0);
      EXPECT_TRUE(Contains(day, "재부팅 후 설치가 이어지도록 등록하지 못했습니다.")) << day;
      EXPECT_EQ(ExitCodeOf(f.RunResult), kExitFailed);
    }
  }
}

}  // namespace
}  // namespace corvalt::testing
