// InstallInstaller and InstallPowerShell on the simulated PC: the package
// tables, success judged by a fresh inventory, and the restart path of
// PowerShell 1.0 that stores the choices and ends the run.
#include "TestSupport.h"
#include "install/prereq/PrereqPackages.h"
#include "platform/Unicode.h"
#include "support/FakeHttp.h"

namespace corvalt::testing {
namespace {

// Exercises the two steps that prepare Windows for the SQL engine, Windows Installer and
// PowerShell, from the choice of package to the end of the run. Packages come from a fake server,
// and a hook on the started process imitates what the real package would leave behind, a file
// version or a registry value. The steps look for exactly those traces afterwards, so a package
// that ran without leaving them counts as failed. PowerShell 1.0 is the case where success also
// returns false, because the run has to stop for a restart.
constexpr const char* kCommon = "http://update.corvaltpos.co.kr:84/FTP/Update/Common/Setup/";
constexpr const char* kWork = "C:\\Temp\\7ZipSfx.000\\";
constexpr const char* kSys = "C:\\Windows\\System32\\";
constexpr const char* kPsKey = "SOFTWARE\\Microsoft\\PowerShell\\1\\PowerShellEngine";
constexpr const char* kRunOnce = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

// An empty name means that this Windows has no package, which holds for the rows from 6.1 upwards.
// On 5.1 the embedded flag changes the PowerShell packages and leaves the installer's alone; on
// 5.2 it changes none of them. The 64-bit 5.1 row mixes x86 and x64 names, so the names cannot be
// put together from version and width.
TEST(PrereqPackagesTest, InstallerAndPowerShellTables) {
  struct Case {
    int major, minor;
    bool is64, embedded;
    const char *installer, *ps1, *ps2;
  } cases[] = {
      {5, 1, false, false, "WindowsXP-KB942288-v3-x86.exe", "WindowsXP-KB926140-v5-x86-KOR.exe",
       "WindowsXP-KB968930-x86-KOR.exe"},
      {5, 1, false, true, "WindowsXP-KB942288-v3-x86.exe", "WindowsXP-KB926139-v2-x86-ENU.exe",
       "WindowsXP-KB968930-x86-ENG.exe"},
      {5, 1, true, false, "WindowsXP-KB942288-v3-x86.exe", "WindowsServer2003.WindowsXP-KB926139-v2-x64-ENU.exe",
       "WindowsXP-KB968930-x86-KOR.exe"},
      {5, 2, false, false, "WindowsServer2003-KB942288-v4-x86.exe", "WindowsServer2003-KB926140-v5-x86-KOR.exe",
       "WindowsServer2003-KB968930-x86-KOR.exe"},
      {5, 2, false, true, "WindowsServer2003-KB942288-v4-x86.exe", "WindowsServer2003-KB926140-v5-x86-KOR.exe",
       "WindowsServer2003-KB968930-x86-KOR.exe"},
      {5, 2, true, false, "WindowsServer2003-KB942288-v4-x64.exe",
       "WindowsServer2003.WindowsXP-KB926139-v2-x64-ENU.exe", "WindowsServer2003-KB968930-x64-KOR.exe"},
      {6, 0, false, true, "Windows6.0-KB942288-v2-x86.msu", "Windows6.0-KB928439-x86.msu",
       "Windows6.0-KB968930-x86.msu"},
      {6, 0, true, false, "Windows6.0-KB942288-v2-x64.msu", "Windows6.0-KB928439-x64.msu",
       "Windows6.0-KB968930-x64.msu"},
      {6, 1, false, false, "", "", ""},
      {6, 3, true, true, "", "", ""},
      {10, 0, true, false, "", "", ""},
  };
  for (const Case& c : cases) {
    const TWindowsKind w{c.major, c.minor, c.is64, c.embedded};
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + (c.is64 ? " x64" : " x86") +
                 (c.embedded ? " embedded" : ""));
    EXPECT_EQ(InstallerPackage(w), c.installer);
    EXPECT_EQ(PowerShell1Package(w), c.ps1);
    EXPECT_EQ(PowerShell2Package(w), c.ps2);
  }
}

class PrereqTest : public SimFormTest {
 protected:
  // The engine entries are added in a fixed order, which makes 2008 R2 item 2, and the 13 network
  // entries give the indices 0 to 12. Choose looks the engine up by its text, so it has to come
  // after the list is filled. The starting point is 32-bit XP with the 2008 R2 engine.
  void SetUp() override {
    pc.network.client = &http;
    auto& f = formWithFolder("D:\\Shop\\");
    pc.files.AddDrive('D');
    f.SourceFolder = kWork;
    f.SystemFolder = kSys;
    f.WindowsFolder = "C:\\Windows\\";
    for (const char* e : {kEngineNone, kEngine2014, kEngine2008R2, kEngine2005, kEngine2000})
      f.SQLEngineComboBox.AddItem(e);
    for (int i = 0; i < 13; ++i) f.VanModuleComboBox.AddItem("van" + std::to_string(i));
    Windows(5, 1, false);
    Choose(kEngine2008R2);
  }
  void Windows(int major, int minor, bool is64) {
    form().WindowsMajorVersion = major;
    form().WindowsMinorVersion = minor;
    form().Windows64bit = is64;
  }
  // Clears the selection first, so a name missing from the list leaves nothing chosen and not the
  // previous engine. It also ticks the engine box, so a test that wants the box cleared must do
  // that afterwards.
  void Choose(const char* engine) {
    auto& combo = form().SQLEngineComboBox;
    combo.SetItemIndex(-1);
    for (size_t i = 0; i < combo.Items().size(); ++i)
      if (combo.Items()[i] == engine) combo.SetItemIndex(static_cast<int>(i));
    form().SQLEngineCheckBox.SetChecked(true);
  }
  void Serve(const std::string& name) { http.files[std::string(kCommon) + name] = {"MZ package", 1700000000}; }
  // Makes the package leave an msi.dll of the given version when it is started. Programs are
  // looked up by lower-case path, hence LowerCase on the whole path.
  void MsiAfter(const std::string& package, uint32_t major, uint32_t minor) {
    pc.processes.programs[LowerCase(kWork + package)].onStart = [this, major, minor] {
      pc.files.Put(std::string(kSys) + "msi.dll", "MZ");
      // Major and minor share one 32-bit word: 4 and 5 give 0x00040005. The form holds the same
      // version as {4, 50}, so a test passes 5 here for what the step compares as 50.
      pc.files.SetVersion(std::string(kSys) + "msi.dll", FixedFileVersion{(major << 16) | minor, 0});
    };
  }
  void PowerShellAfter(const std::string& package, const char* version) {
    // The registry view is chosen when the hook runs, by the form's width at that time: a 64-bit
    // Windows has the version in its 64-bit view. Written elsewhere, the step would not find it
    // and would report a failure.
    pc.processes.programs[LowerCase(kWork + package)].onStart = [this, version] {
      pc.registry.SetString(RegRoot::LocalMachine, kPsKey, "PowerShellVersion", version,
                            form().Windows64bit ? RegView::Wow64_64 : RegView::Default);
    };
  }
  std::vector<std::string> Runs() {
    std::vector<std::string> runs;
    for (const auto& s : pc.processes.started) runs.push_back(s.file + "|" + s.parameters);
    return runs;
  }
  // Gives an empty text when nothing was logged, so checks for a missing entry also hold if the
  // file was never created.
  std::string Log() {
    const std::string log = "D:\\Shop\\Log\\Setup_20250723.log";
    return pc.files.FileExists(log) ? pc.system.FromAnsi(pc.files.Get(log)) : std::string();
  }
  FakeHttp http;
};

// Each case lacks exactly one of the conditions: an MSI older than 4.5, an engine of 2008 R2 or
// later, and an engine box that is still enabled.
TEST_F(PrereqTest, InstallerNeedsTheEngineAndAnOldMsi) {
  struct Case {
    const char* what;
    const char* engine;
    bool enabled;
    TVersionNumber msi;
  } cases[] = {
      {"msi 4.5 already", kEngine2008R2, true, {4, 50}},
      {"msi 5.0", kEngine2014, true, {5, 0}},
      {"engine 2005", kEngine2005, true, {3, 10}},
      {"engine 2000", kEngine2000, true, {3, 10}},
      {"order-only entry", kEngineNone, true, {3, 10}},
      {"engine installed already (box disabled)", kEngine2008R2, false, {3, 10}},
  };
  // The package is on offer, so the empty request list shows a decision of the step and not a
  // failed download.
  Serve("WindowsXP-KB942288-v3-x86.exe");
  for (const Case& c : cases) {
    Choose(c.engine);
    // Choose ticks the box but does not touch its enabled state, so this is set for every case, or
    // a disabled box would carry over.
    form().SQLEngineCheckBox.SetEnabled(c.enabled);
    form().InstallerVersion = c.msi;
    EXPECT_TRUE(form().InstallInstaller()) << c.what;
    EXPECT_TRUE(pc.processes.started.empty()) << c.what;
    EXPECT_TRUE(pc.network.requests.empty()) << c.what;
  }
}

TEST_F(PrereqTest, InstallerPartOfNewerWindowsIsRecordedWithoutDownload) {
  Windows(6, 1, true);
  // Older than 4.50, so the step has to act; with no package for 6.1 it simply records 4.50 and
  // succeeds.
  form().InstallerVersion = {4, 0};
  EXPECT_TRUE(form().InstallInstaller());
  EXPECT_EQ(form().InstallerVersion, (TVersionNumber{4, 50}));
  EXPECT_TRUE(pc.network.requests.empty());
  EXPECT_TRUE(pc.desktop.boxes.empty());
}

TEST_F(PrereqTest, InstallerOnXpJudgedByTheFreshInventory) {
  // Only the beginning of the message is fixed. The text behind the carriage return varies, so the
  // test asks just that there is some.
  const std::string failed = "Microsoft Windows Installer 4.5을(를) 설치하지 못했습니다.\r";
  struct Case {
    const char* what;
    bool served;
    // Parts of the file version, not of the form's number: 4 and 5 are read as 4.50, and 3 and 1
    // as 3.10.
    uint32_t afterMajor, afterMinor;  // msi.dll version the package leaves
    bool result;
  } cases[] = {
      {"msi 4.5 after the package", true, 4, 5, true},
      {"package ran, msi still 3.1", true, 3, 1, false},
      {"package missing on the server", false, 4, 5, false},
  };
  // A new PC and server for each case keep an msi.dll, a download or a message box from reaching
  // the next one.
  for (const Case& c : cases) {
    FakeHttp server;
    SimWindow w;
    sim::SimPc& local = w.pc;
    TSetupMainForm& f = w.form;
    local.network.client = &server;
    f.SourceFolder = kWork;
    f.SystemFolder = kSys;
    f.WindowsMajorVersion = 5;
    f.WindowsMinorVersion = 1;
    f.SQLEngineComboBox.AddItem(kEngineNone);
    f.SQLEngineComboBox.AddItem(kEngine2008R2);
    // Only two engines are in this list, so 2008 R2 is item 1 here and not item 2 as in the
    // fixture.
    f.SQLEngineComboBox.SetItemIndex(1);
    f.SQLEngineCheckBox.SetChecked(true);
    f.InstallerVersion = {3, 10};
    const std::string package = "WindowsXP-KB942288-v3-x86.exe";
    if (c.served) server.files[std::string(kCommon) + package] = {"MZ", 1700000000};
    // Capturing by reference is sound because the hook runs within the same pass of the loop. When
    // the package is not served it is never started, so the 4.5 given in that case has no effect.
    local.processes.programs[LowerCase(kWork + package)].onStart = [&local, &c] {
      local.files.Put(std::string(kSys) + "msi.dll", "MZ");
      local.files.SetVersion(std::string(kSys) + "msi.dll", FixedFileVersion{(c.afterMajor << 16) | c.afterMinor, 0});
    };
    SCOPED_TRACE(c.what);
    EXPECT_EQ(f.InstallInstaller(), c.result);
    if (c.served) {
      // ASSERT, not EXPECT, because the lines below index the first entry.
      ASSERT_EQ(local.processes.started.size(), 1u);
      EXPECT_EQ(local.processes.started[0].file, kWork + package);
      // The trailing blank is part of the parameters that the step passes.
      EXPECT_EQ(local.processes.started[0].parameters, "/quiet /norestart ");
    }
    if (c.result) {
      EXPECT_TRUE(local.desktop.boxes.empty());
    } else {
      ASSERT_EQ(local.desktop.boxes.size(), 1u);
      EXPECT_TRUE(StartsWith(local.desktop.boxes[0].text, failed)) << local.desktop.boxes[0].text;
      EXPECT_GT(local.desktop.boxes[0].text.size(), failed.size());
    }
  }
}

TEST_F(PrereqTest, PowerShellOnlyForThe2008EngineWithoutPowerShell) {
  struct Case {
    const char* what;
    const char* engine;
    int psMajor;
    // The Windows version varies with the case because the last one fails on the missing package
    // alone: engine and PowerShell would both call for an installation.
    int major, minor;
  } cases[] = {
      {"PowerShell 2.0 registered", kEngine2008R2, 2, 5, 1},
      {"PowerShell 1.0 registered", kEngine2008R2, 1, 5, 1},
      {"2014 engine: the 2.0 package is not installed", kEngine2014, 0, 5, 1},
      {"2005 engine", kEngine2005, 0, 5, 1},
      {"Windows 7 has no package", kEngine2008R2, 0, 6, 1},
  };
  Serve("WindowsXP-KB926140-v5-x86-KOR.exe");
  for (const Case& c : cases) {
    Choose(c.engine);
    Windows(c.major, c.minor, false);
    // Major 0 stands for no PowerShell; any registered version, even 1.0, makes the step
    // unnecessary.
    form().PowerShellVersion = {c.psMajor, 0};
    EXPECT_TRUE(form().InstallPowerShell()) << c.what;
    EXPECT_TRUE(pc.network.requests.empty()) << c.what;
    EXPECT_TRUE(pc.processes.started.empty()) << c.what;
  }
  form().SQLEngineCheckBox.SetChecked(false);
  Choose(kEngine2008R2);
  form().SQLEngineCheckBox.SetChecked(false);
  EXPECT_TRUE(form().InstallPowerShell());
  EXPECT_TRUE(pc.processes.started.empty());
}

// PowerShell 1.0 found after its package: the choices are stored with a
// run-once entry, Windows is asked to restart, the window closes and the
// run stops.
TEST_F(PrereqTest, PowerShellRestartPathStoresTheChoicesAndEndsTheRun) {
  auto& f = form();
  Windows(5, 2, true);
  const std::string package = "WindowsServer2003.WindowsXP-KB926139-v2-x64-ENU.exe";
  Serve(package);
  // The hook registers 1.0 in the 64-bit view, because Windows was set to 64-bit just above.
  // Finding it there is what sends the step down the restart path.
  PowerShellAfter(package, "1.0");
  pc.registry.CreateKey(RegRoot::LocalMachine, kRunOnce, RegView::Default);
  // POS program, network 9, engine 2008 R2 (item 2), database files.
  f.ProgramPosCheckBox.SetChecked(true);
  f.VanModuleCheckBox.SetChecked(true);
  f.VanModuleComboBox.SetItemIndex(9);
  f.SQLDBFileCheckBox.SetChecked(true);
  f.SQLDBFileCheckBox.SetEnabled(true);
  // Makes sure that all four boxes count as chosen before the step runs; otherwise a wrong option
  // text below could come from the preparation.
  for (TCheckBox* box : {&f.ProgramPosCheckBox, &f.VanModuleCheckBox, &f.SQLEngineCheckBox, &f.SQLDBFileCheckBox})
    ASSERT_TRUE(TSetupMainForm::Chosen(*box)) << box->Name();

  // False although the package succeeded: the return value stops the chain, so that no later step
  // runs before the restart.
  EXPECT_FALSE(f.InstallPowerShell());
  EXPECT_EQ(Runs(), std::vector<std::string>{kWork + package + "|/quiet /norestart "});
  const auto option = pc.registry.Get(RegRoot::LocalMachine, kProductKey, "SetupOption");
  ASSERT_TRUE(option);
  // The whole text is compared, including the two blanks, so a shift in position or width fails
  // here. A program reading the choices back after the restart depends on this exact form.
  EXPECT_EQ(option->text, "011090121  00");
  EXPECT_EQ(pc.registry.Get(RegRoot::LocalMachine, kProductKey, "SetupFolder")->text, "D:\\Shop\\");
  // The program's path is stored in quotes, which keeps it in one piece if it contains blanks.
  EXPECT_EQ(pc.registry.Get(RegRoot::LocalMachine, kRunOnce, kApplicationTitle)->text,
            "\"C:\\Setup\\SaunaSetup.exe\"");
  // The restart message, then the restart itself, then the window closes.
  ASSERT_EQ(pc.desktop.boxes.size(), 1u);
  EXPECT_TRUE(StartsWith(pc.desktop.boxes[0].text, "지금 'Microsoft Windows'를 재시작 해야합니다."));
  // Windows restarts only for a process that has enabled its shutdown privilege, so this request
  // has to go with the restart.
  EXPECT_EQ(pc.processes.privilegeRequests, 1);
  EXPECT_EQ(pc.processes.restarts, 1);
  EXPECT_TRUE(f.Closed());
  EXPECT_TRUE(pc.desktop.windowClosed);
  // No tag: the download and run carry the services' suffixes alone.
  const std::string log = Log();
  EXPECT_TRUE(Contains(log, "[-HTTPDownload]") || Contains(log, "-HTTPDownload")) << log;
  EXPECT_FALSE(Contains(log, "InstallPowerShell")) << log;
}

TEST_F(PrereqTest, PowerShellFailuresAreShownWithoutALogLine) {
  const std::string failed = "Microsoft Windows PowerShell을(를) 설치하지 못했습니다.\r";
  struct Case {
    const char* what;
    bool served;
    const char* versionAfter;  // nullptr: the package leaves nothing
  } cases[] = {
      {"package missing on the server", false, "1.0"},
      {"package ran, PowerShell not registered", true, nullptr},
      {"package ran, registered as 2.0", true, "2.0"},
  };
  const std::string package = "WindowsXP-KB926140-v5-x86-KOR.exe";
  for (const Case& c : cases) {
    // The form and the PC are shared by the cases, so everything an earlier case may have left is
    // cleared: served files, runs, boxes, the registered and the remembered version, and the
    // package's hook.
    http.files.clear();
    pc.processes.started.clear();
    pc.desktop.boxes.clear();
    pc.registry.DeleteKey(RegRoot::LocalMachine, kPsKey, RegView::Default);
    form().PowerShellVersion = {};
    if (c.served) Serve(package);
    pc.processes.programs.erase(LowerCase(kWork + package));
    if (c.versionAfter) PowerShellAfter(package, c.versionAfter);
    SCOPED_TRACE(c.what);
    // A version other than 1.0 after the package is a failure too: 2.0 gives the same message as
    // no PowerShell at all.
    EXPECT_FALSE(form().InstallPowerShell());
    ASSERT_EQ(pc.desktop.boxes.size(), 1u);
    EXPECT_TRUE(StartsWith(pc.desktop.boxes[0].text, failed)) << pc.desktop.boxes[0].text;
    EXPECT_EQ(pc.processes.restarts, 0);
    EXPECT_FALSE(form().Closed());
    // The choices are stored only on the way to a restart, so a failure must not leave an option
    // text behind for a later start.
    EXPECT_FALSE(pc.registry.Get(RegRoot::LocalMachine, kProductKey, "SetupOption"));
  }
  EXPECT_FALSE(Contains(Log(), "ErrBox")) << Log();
}

// The whole chain on XP with the 2008 R2 engine: .NET 3.5, Windows Installer,
// PowerShell with its restart; the engine step is never reached.
TEST_F(PrereqTest, ChainStopsAtTheRestartBeforeTheEngine) {
  auto& f = form();
  f.PowerShellVersion = {};
  // Together with the empty PowerShell version this makes both steps necessary; otherwise the
  // chain would pass them by.
  f.InstallerVersion = {3, 10};
  for (const char* name : {"dotnetfx35.exe", "NDP35SP1-KB958484-x86.exe", "WindowsXP-KB942288-v3-x86.exe",
                           "WindowsXP-KB926140-v5-x86-KOR.exe", "sqllicense.rtf"})
    Serve(name);
  // Leaves the registry key and the file by which .NET 3.5 is found afterwards. Without them the
  // chain could not get as far as the installer and PowerShell steps.
  pc.processes.programs[LowerCase(std::string(kWork) + "dotnetfx35.exe")].onStart = [this] {
    pc.registry.CreateKey(RegRoot::LocalMachine, "SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v3.5",
                          RegView::Default);
    pc.files.Put("C:\\Windows\\Microsoft.NET\\Framework\\v3.5\\Microsoft.Build.Tasks.v3.5.dll", "MZ");
  };
  MsiAfter("WindowsXP-KB942288-v3-x86.exe", 4, 5);
  PowerShellAfter("WindowsXP-KB926140-v5-x86-KOR.exe", "1.0");
  // The licence question is answered in advance, as nobody is there to press a button during the
  // test.
  pc.desktop.licenceAnswers = {ModalResult::Ok};
  // The later steps are replaced by recorders that report success. Each captures its step by
  // value, because the loop variable is gone by the time the recorder could run.
  std::vector<std::string> later;
  for (TChainStep step : {TChainStep::SQL, TChainStep::DBFile, TChainStep::Program, TChainStep::Config})
    f.InstallerOf(step).run = [&later, step] {
      later.push_back(std::to_string(static_cast<int>(step)));
      return true;
    };
  f.SetupButton.Click();
  std::vector<std::string> runs;
  // Only file names are compared, since this test is about the order of the packages and not their
  // folder or parameters.
  for (const auto& s : pc.processes.started) runs.push_back(ExtractFileName(s.file));
  EXPECT_EQ(runs, (std::vector<std::string>{"dotnetfx35.exe", "NDP35SP1-KB958484-x86.exe",
                                            "WindowsXP-KB942288-v3-x86.exe", "WindowsXP-KB926140-v5-x86-KOR.exe"}));
  EXPECT_TRUE(later.empty());
  EXPECT_EQ(pc.processes.restarts, 1);
  EXPECT_TRUE(f.Closed());
  // The run ends early, so the message that everything is installed must not be among the boxes
  // shown.
  for (const auto& b : pc.desktop.boxes) EXPECT_FALSE(Contains(b.text, "설치가 완료 되었습니다")) << b.text;
}

}  // namespace
}  // namespace corvalt::testing
