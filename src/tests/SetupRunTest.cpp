#include <algorithm>
#include <optional>
#include <set>

#include "TestSupport.h"
#include "support/FakeHttp.h"

namespace corvalt::testing {
namespace {

constexpr const char* kCommon = "http://update.corvaltpos.co.kr:84/FTP/Update/Common/Setup/";
constexpr const char* kTarget = "D:\\CorvaltPOS\\Sauna\\";

// The window as it stands after showing on Windows 10 with drive D, the
// licence on the update server, and a chain of recording installers.
class SetupRunTest : public SimFormTest {
 protected:
  void SetUp() override {
    pc.files.AddDrive('D');
    for (const char* folder : {"C:\\Windows\\SysWOW64", "C:\\Program Files (x86)"}) pc.files.ForceDirectories(folder);
    pc.network.client = &http;
    http.files[std::string(kCommon) + "sqllicense.rtf"] = {"{\\rtf1 Licence terms}", 1700000000};
    auto& f = form();
    f.WindowsFolder = "C:\\Windows\\";
    f.SystemFolder = "C:\\Windows\\SysWOW64\\";
    f.ProgramFilesFolder = "C:\\Program Files (x86)\\";
    f.SourceFolder = "C:\\Temp\\7ZipSfx.000\\";
    f.SetCaption(WindowCaption());
    f.SetupFolderLabel.SetCaption("설치 폴더");
    f.SetupButton.SetCaption("설치");
    f.CloseButton.SetCaption("닫기");
    for (int i = 0; i < 13; ++i) f.VanModuleComboBox.AddItem("van" + std::to_string(i));
    for (const auto& e : EngineListFor(10, 0, 0)) f.SQLEngineComboBox.AddItem(e);
    f.SQLEngineComboBox.SetItemIndex(0);
    f.SetupFolderEdit.SetText(kTarget);
    f.PowerShellVersion = {5, 10};
    // Every step of the chain records its call; the steps keep their own
    // conditions.
    for (auto& installer : f.Installers) {
      const std::string name = installer.name;
      installer.run = [this, name] {
        calls.push_back(name);
        Snapshot();
        return !failAt.count(name);
      };
    }
  }

  TSetupMainForm::TInstaller& At(TChainStep step) { return form().InstallerOf(step); }

  // The day's log, decoded from the ANSI code page it is written in.
  std::string Log() {
    const std::string log = std::string(kTarget) + "Log\\Setup_20250723.log";
    return pc.files.FileExists(log) ? pc.system.FromAnsi(pc.files.Get(log)) : std::string();
  }

  void Snapshot() {
    auto& f = form();
    seenLocked = !f.MainPanel.Enabled() && !f.SetupButton.Enabled() && !f.CloseButton.Enabled() &&
                 !f.SystemMenu && f.ProgressPanel.Visible() && pc.desktop.cursor == CursorShape::HourGlass;
  }

  void ExpectRestored() {
    auto& f = form();
    EXPECT_TRUE(f.MainPanel.Enabled());
    EXPECT_FALSE(f.SetupFolderEdit.Enabled());
    EXPECT_FALSE(f.SetupButton.Enabled());
    EXPECT_TRUE(f.CloseButton.Enabled());
    EXPECT_TRUE(f.SystemMenu);
    EXPECT_EQ(pc.desktop.cursor, CursorShape::Default);
    EXPECT_FALSE(f.ProgressPanel.Visible());
    EXPECT_FALSE(f.Running());
  }

  std::vector<std::string> BoxTexts() {
    std::vector<std::string> out;
    for (const auto& b : pc.desktop.boxes) out.push_back(b.text);
    return out;
  }

  // The chain when no engine is chosen: every step but the two .NET ones.
  const std::vector<std::string> kPlainChain{"InstallInstaller", "InstallPowerShell", "InstallSQL",
                                             "InstallDBFile",    "InstallProgram",    "InstallVanModule",
                                             "InstallFont",      "InstallEtc",        "InstallConfig",
                                             "InstallICReader"};

  FakeHttp http;
  std::vector<std::string> calls;
  std::set<std::string> failAt;
  bool seenLocked = false;
};

TEST_F(SetupRunTest, SuccessfulRunLocksRunsInOrderAndEnds) {
  auto& f = form();
  f.ProgramPosCheckBox.UserClick();
  f.SetupButton.UserClick();
  EXPECT_EQ(calls, kPlainChain);
  EXPECT_TRUE(seenLocked);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"코르발트포스 사우나 설치가 완료 되었습니다."});
  EXPECT_EQ(pc.desktop.boxes[0].flags, kMbOk | kMbIconInformation);
  EXPECT_TRUE(f.Closed());
  EXPECT_TRUE(pc.files.DirectoryExists(kTarget));
  EXPECT_NE(Log().find("<SetupButtonClick-MsgBox "), std::string::npos) << Log();
  EXPECT_NE(Log().find("> 코르발트포스 사우나 설치가 완료 되었습니다."), std::string::npos);
}

// A removal's deletions waiting for the next start would delete what the run
// installs: the run asks for the restart before anything else.
TEST_F(SetupRunTest, ARemovalsPendingDeletionIsAskedAboutBeforeAnythingIsInstalled) {
  constexpr const char* runOnce = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
  constexpr const char* batch = "C:\\Windows\\CorvaltDel.bat";
  pc.files.Put(batch, "del /F /A \"D:\\CorvaltPOS\\Sauna\\RudivEVI.exe\"\r\n");
  pc.registry.SetString(RegRoot::LocalMachine, runOnce, "CorvaltDel.bat", std::string("\"") + batch + "\"");
  auto& f = form();
  f.ProgramPosCheckBox.UserClick();

  // Restart first (Yes): nothing happens.
  pc.desktop.answers = {kIdYes};
  f.SetupButton.UserClick();
  EXPECT_TRUE(calls.empty());
  ASSERT_EQ(BoxTexts().size(), 1u);
  EXPECT_EQ(BoxTexts()[0].rfind("기존 설치 프로그램을 적용하기 위해 Windows를 재부팅 해야합니다.\r", 0), 0u);
  EXPECT_TRUE(pc.registry.Get(RegRoot::LocalMachine, runOnce, "CorvaltDel.bat"));
  EXPECT_TRUE(f.CloseButton.Enabled());

  // Going on (No): the deletion is withdrawn before the chain runs.
  pc.desktop.answers = {kIdNo};
  bool withdrawnFirst = false;
  At(TChainStep::Installer).run = [&] {
    calls.push_back("InstallInstaller");
    withdrawnFirst = !pc.registry.Get(RegRoot::LocalMachine, runOnce, "CorvaltDel.bat") && !pc.files.FileExists(batch);
    return true;
  };
  f.SetupButton.UserClick();
  EXPECT_EQ(calls, kPlainChain);
  EXPECT_TRUE(withdrawnFirst);
  EXPECT_EQ(BoxTexts().size(), 3u);
}

TEST_F(SetupRunTest, ChainOrderIsFixed) {
  const std::vector<std::string> order{"InstallDotNetFx(2)", "InstallDotNetFx(3)", "InstallInstaller",
                                       "InstallPowerShell", "InstallSQL",         "InstallDBFile",
                                       "InstallProgram",     "InstallVanModule",   "InstallFont",
                                       "InstallEtc",         "InstallConfig",      "InstallICReader"};
  std::vector<std::string> names;
  for (const TChainEntry& e : InstallerChain()) names.push_back(e.name);
  EXPECT_EQ(names, order);
  for (size_t i = 0; i < kChainLength; ++i) EXPECT_EQ(static_cast<size_t>(InstallerChain()[i].step), i);
  // A run in which every step applies calls each once, in that order.
  auto& f = form();
  for (auto& installer : f.Installers) installer.applies = [] { return true; };
  f.ProgramPosCheckBox.UserClick();
  f.SetupButton.UserClick();
  EXPECT_EQ(calls, order);
}

TEST_F(SetupRunTest, DotNetStepsFollowTheChosenEngine) {
  struct Case {
    std::vector<std::string> engines;  // the list as shown
    int item;
    bool installed;                    // checked and disabled: an engine is there already
    std::vector<std::string> dotNet;   // the .NET steps that run
  } cases[] = {
      {EngineListFor(6, 1, 1), 1, false, {"InstallDotNetFx(3)"}},  // 2014
      {EngineListFor(6, 1, 1), 2, false, {"InstallDotNetFx(3)"}},  // 2008 R2
      {EngineListFor(6, 1, 1), 3, false, {"InstallDotNetFx(2)"}},  // 2005
      {EngineListFor(5, 1, 3), 3, false, {}},                      // 2000
      {{kEngine2008R2}, 0, true, {}},
  };
  for (const Case& c : cases) {
    sim::SimPc local;
    FakeHttp server;
    server.files[std::string(kCommon) + "sqllicense.rtf"] = {"{\\rtf1 x}", 1700000000};
    local.network.client = &server;
    local.desktop.licenceAnswers = {ModalResult::Ok};
    Platform p = local.platform();
    TApplication a(p);
    TSetupMainForm g(p, a, TestSettings());
    local.desktop.AttachForm(g);
    g.SourceFolder = "C:\\Temp\\7ZipSfx.000\\";
    g.SetupFolderEdit.SetText("C:\\Shop\\");  // the engine ticks the database box, which needs a folder
    g.PowerShellVersion = {5, 10};
    for (const auto& e : c.engines) g.SQLEngineComboBox.AddItem(e);
    g.SQLEngineComboBox.SetItemIndex(c.item);
    g.SQLEngineCheckBox.SetChecked(true);
    if (c.installed) {
      g.SQLEngineCheckBox.SetEnabled(false);
      g.SQLEngineComboBox.SetEnabled(false);
    }
    std::vector<std::string> ran;
    for (auto& installer : g.Installers) {
      const std::string name = installer.name;
      installer.run = [&ran, name] {
        ran.push_back(name);
        return true;
      };
    }
    g.SetupButton.Click();
    std::vector<std::string> dotNet;
    for (const auto& r : ran)
      if (r.rfind("InstallDotNetFx", 0) == 0) dotNet.push_back(r);
    EXPECT_EQ(dotNet, c.dotNet) << g.SQLEngineComboBox.Text();
    ASSERT_FALSE(ran.empty());
    EXPECT_EQ(ran.back(), "InstallICReader");
    if (!c.dotNet.empty()) {
      EXPECT_EQ(ran.front(), c.dotNet.front());
    }
  }
}

TEST_F(SetupRunTest, FailingInstallerStopsTheChainAndRestores) {
  auto& f = form();
  failAt = {"InstallPowerShell"};
  f.ProgramBackCheckBox.UserClick();
  f.SetupButton.UserClick();
  EXPECT_EQ(calls, (std::vector<std::string>{"InstallInstaller", "InstallPowerShell"}));
  EXPECT_TRUE(pc.desktop.boxes.empty());
  EXPECT_EQ(Log().find("설치가 완료"), std::string::npos);
  EXPECT_FALSE(f.Closed());
  ExpectRestored();
}

TEST_F(SetupRunTest, RaisingInstallerRestoresThenShowsTheStandardBox) {
  auto& f = form();
  At(TChainStep::PowerShell).run = [] () -> bool { throw PlatformError("서비스를 시작할 수 없습니다"); };
  f.ProgramBackCheckBox.UserClick();
  app.Dispatch([&] { f.SetupButton.UserClick(); });
  ExpectRestored();
  ASSERT_EQ(pc.desktop.boxes.size(), 1u);
  EXPECT_EQ(pc.desktop.boxes[0].text, "서비스를 시작할 수 없습니다.");
  EXPECT_EQ(pc.desktop.boxes[0].flags, 0x10u);
}

TEST_F(SetupRunTest, LicenceDeclinedDropsEngineAndDatabaseOnly) {
  auto& f = form();
  f.PowerShellVersion = {1, 0};  // the 2014 engine would need a restart for PowerShell
  f.SQLEngineCheckBox.UserClick();
  f.SQLEngineComboBox.UserSelect(1);  // 2014, ticks the database box
  ASSERT_TRUE(f.SQLDBFileCheckBox.Checked());
  pc.desktop.licenceAnswers = {ModalResult::Cancel};
  f.SetupFolderEdit.SetText("");  // a folder check would complain about this
  f.SetupButton.UserClick();
  ASSERT_EQ(pc.desktop.licences.size(), 1u);
  EXPECT_EQ(pc.desktop.licences[0].caption, "Microsoft SQL Server 소프트웨어 사용권 계약서");
  EXPECT_EQ(pc.desktop.licences[0].richText, "{\\rtf1 Licence terms}");
  EXPECT_EQ(pc.desktop.licences[0].agree, "동의");
  EXPECT_EQ(pc.desktop.licences[0].disagree, "동의 안 함");
  EXPECT_FALSE(f.SQLEngineCheckBox.Checked());
  EXPECT_FALSE(f.SQLDBFileCheckBox.Checked());
  // Nothing needs a folder now; no restart warning; the chain still runs.
  EXPECT_EQ(calls, kPlainChain);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"코르발트포스 사우나 설치가 완료 되었습니다."});
}

TEST_F(SetupRunTest, LicenceAgreedKeepsEngineAndWarnsAboutRestart) {
  auto& f = form();
  f.PowerShellVersion = {1, 0};
  f.SQLEngineCheckBox.UserClick();
  f.SQLEngineComboBox.UserSelect(1);
  pc.desktop.licenceAnswers = {ModalResult::Ok};
  f.SetupButton.UserClick();
  EXPECT_TRUE(f.SQLEngineCheckBox.Checked());
  ASSERT_GE(pc.desktop.boxes.size(), 1u);
  EXPECT_EQ(pc.desktop.boxes[0].text,
            "'Microsoft SQL Server 2014 (SP3) Express' 설치에 필요한\r'Microsoft Windows PowerShell'을 설치하는 도중 "
            "시스템이 재부팅됩니다.\r재부팅 후 설치 프로그램이 자동으로 실행되지 않으면 다시 실행하십시오.");
  EXPECT_EQ(pc.desktop.boxes[0].flags, kMbOk | kMbIconInformation);
  EXPECT_TRUE(pc.files.DirectoryExists(kTarget));  // database files need the folder
}

TEST_F(SetupRunTest, RestartWarningThresholdPerEngine) {
  struct Case {
    int item;  // in the Windows 7 SP1 list: 1 = 2014, 2 = 2008 R2, 3 = 2005
    int powerShellMajor;
    bool warned;
  } cases[] = {{1, 1, true}, {1, 2, false}, {2, 0, true}, {2, 1, false}, {3, 0, false}};
  failAt = {"InstallInstaller"};  // the window stays open for the next case
  for (const Case& c : cases) {
    pc.desktop.boxes.clear();
    auto& f = form();
    f.SQLEngineComboBox.ClearItems();
    for (const auto& e : EngineListFor(6, 1, 1)) f.SQLEngineComboBox.AddItem(e);
    f.SQLEngineCheckBox.SetChecked(true);
    f.SQLEngineComboBox.SetItemIndex(c.item);
    f.PowerShellVersion = {c.powerShellMajor, 0};
    pc.desktop.licenceAnswers = {ModalResult::Ok};
    f.SetupButton.Click();
    bool warned = false;
    for (const auto& b : pc.desktop.boxes) warned |= b.text.find("PowerShell") != std::string::npos;
    EXPECT_EQ(warned, c.warned) << f.SQLEngineComboBox.Text() << " PowerShell " << c.powerShellMajor;
  }
}

TEST_F(SetupRunTest, LicenceThatCannotBeFetchedDropsEngine) {
  auto& f = form();
  http.files.erase(std::string(kCommon) + "sqllicense.rtf");
  f.SQLEngineCheckBox.UserClick();
  f.SQLEngineComboBox.UserSelect(1);
  f.SetupButton.UserClick();
  EXPECT_TRUE(pc.desktop.licences.empty());
  EXPECT_FALSE(f.SQLEngineCheckBox.Checked());
}

TEST_F(SetupRunTest, InstalledEngineKeepsDatabaseFilesWithoutLicence) {
  auto& f = form();
  f.SQLEngineComboBox.ClearItems();
  f.SQLEngineComboBox.AddItem(kEngine2008R2);
  f.SQLEngineComboBox.SetItemIndex(0);
  f.SQLEngineCheckBox.SetEnabled(false);
  f.SQLEngineCheckBox.SetChecked(true);
  f.SQLEngineComboBox.SetEnabled(false);
  f.PowerShellVersion = {0, 0};
  f.SQLDBFileCheckBox.UserClick();
  f.SetupButton.UserClick();
  EXPECT_TRUE(pc.desktop.licences.empty());
  EXPECT_TRUE(f.SQLDBFileCheckBox.Checked());
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"코르발트포스 사우나 설치가 완료 되었습니다."});
}

TEST_F(SetupRunTest, FolderChecks) {
  struct Case {
    std::string folder;
    std::string message;  // empty: accepted
  } cases[] = {
      {"", "설치 폴더를 지정하십시오."},
      {"C:\\Windows", "C:\\Windows 폴더에는 설치할 수 없습니다.\rWindows 폴더이거나 그 안의 폴더입니다."},
      {"c:\\WINDOWS\\", "c:\\WINDOWS\\ 폴더에는 설치할 수 없습니다.\rWindows 폴더이거나 그 안의 폴더입니다."},
      {"C:\\Windows\\SysWOW64", "C:\\Windows\\SysWOW64 폴더에는 설치할 수 없습니다.\rWindows 폴더이거나 그 안의 폴더입니다."},
      {"C:\\Program Files (x86)\\", "C:\\Program Files (x86)\\ 폴더에는 설치할 수 없습니다.\rProgram Files 폴더입니다."},
      {"c:", "c: 폴더에는 설치할 수 없습니다.\r드라이브나 공유 폴더의 최상위 폴더입니다."},
      {"Shop\\POS", "Shop\\POS 폴더에는 설치할 수 없습니다.\r전체 경로가 아닙니다."},
      {"D:\\Shop|POS", "D:\\Shop|POS 폴더에는 설치할 수 없습니다.\r전체 경로가 아닙니다."},
      {"D:\\Shop\\a:b", "D:\\Shop\\a:b 폴더에는 설치할 수 없습니다.\r전체 경로가 아닙니다."},
      {"D:\\Shop?", "D:\\Shop? 폴더에는 설치할 수 없습니다.\r전체 경로가 아닙니다."},
      {"D:\\", "D:\\ 폴더에는 설치할 수 없습니다.\r드라이브나 공유 폴더의 최상위 폴더입니다."},
      {"C:\\Windowsbackup\\Shop", ""},
      {"D:\\Shop\\..\\Other", ""},
  };
  failAt = {"InstallICReader"};  // the window stays open for the next case
  for (const Case& c : cases) {
    pc.desktop.boxes.clear();
    calls.clear();
    auto& f = form();
    f.ProgramPosCheckBox.SetChecked(true);
    f.SetupFolderEdit.SetText(c.folder);
    f.SetupButton.Click();
    if (c.message.empty()) {
      EXPECT_EQ(calls, kPlainChain) << c.folder;
      EXPECT_EQ(f.SetupFolderEdit.Text(), IncludeBackslash(c.folder));
    } else {
      EXPECT_EQ(BoxTexts(), std::vector<std::string>{c.message}) << c.folder;
      EXPECT_EQ(pc.desktop.boxes[0].flags, kMbOk | kMbIconError) << c.folder;
      EXPECT_TRUE(calls.empty()) << c.folder;
      EXPECT_TRUE(f.CloseButton.Enabled()) << c.folder;
    }
  }
}

TEST_F(SetupRunTest, EarlierFolderQuestionComparesExactly) {
  auto& f = form();
  f.ProgramInstalledFolder = "D:\\CorvaltPOS\\Sauna\\";
  f.ProgramPosCheckBox.UserClick();
  f.SetupFolderEdit.SetText("d:\\corvaltpos\\sauna");
  pc.desktop.answers = {kIdNo};
  f.SetupButton.UserClick();
  ASSERT_EQ(pc.desktop.boxes.size(), 1u);
  EXPECT_EQ(pc.desktop.boxes[0].text,
            "코르발트포스 사우나 프로그램이 다음 폴더에 설치되어 있었습니다.\r(D:\\CorvaltPOS\\Sauna\\)\r\r설치 "
            "폴더를 변경하시겠습니까?");
  EXPECT_EQ(pc.desktop.boxes[0].flags, kMbYesNo | kMbIconQuestion);
  EXPECT_EQ(f.SetupFolderEdit.Text(), "D:\\CorvaltPOS\\Sauna\\");
  EXPECT_TRUE(calls.empty());
  // The same folder asks nothing.
  f.SetupButton.UserClick();
  EXPECT_EQ(pc.desktop.boxes.size(), 2u);  // only the completion message
  EXPECT_EQ(calls, kPlainChain);
}

TEST_F(SetupRunTest, FolderThatCannotBeMadeEndsTheClick) {
  auto& f = form();
  f.ProgramPosCheckBox.UserClick();
  f.SetupFolderEdit.SetText("Q:\\Shop\\");
  f.SetupButton.UserClick();
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"설치 폴더를 만들 수 없습니다.\r지정된 경로를 찾을 수 없습니다"});
  EXPECT_EQ(pc.desktop.boxes[0].flags, kMbOk | kMbIconError);
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(f.CloseButton.Enabled());
}

TEST_F(SetupRunTest, SettledListsAndNothingChosen) {
  auto& f = form();
  f.VanModuleCheckBox.SetChecked(true);
  f.VanModuleComboBox.SetItemIndex(-1);
  f.SQLEngineCheckBox.SetChecked(true);  // on item 0
  f.SetupButton.Click();
  EXPECT_FALSE(f.VanModuleCheckBox.Checked());
  EXPECT_FALSE(f.SQLEngineCheckBox.Checked());
  EXPECT_TRUE(pc.desktop.licences.empty());
  EXPECT_EQ(calls, kPlainChain);  // every installer decides for itself
}

TEST_F(SetupRunTest, ConfigIsSetAsideAndNeverLeftOnlyInTheBackup) {
  auto& f = form();
  const std::string t = kTarget;
  pc.files.Put(t + "Config.ini", "[Store]\r\nName=Sauna One\r\n");
  bool setAside = false;
  At(TChainStep::Program).run = [&] {
    setAside = !pc.files.FileExists(t + "Config.ini") && pc.files.Get(t + "_config_.bak") == "[Store]\r\nName=Sauna One\r\n";
    pc.files.Put(t + "Config.ini", "packaged default");  // a program package brings its own copy
    return false;                                          // ...and the run stops before the configuration step
  };
  f.ProgramPosCheckBox.UserClick();
  f.SetupButton.UserClick();
  EXPECT_TRUE(setAside);
  EXPECT_EQ(pc.files.Get(t + "Config.ini"), "[Store]\r\nName=Sauna One\r\n");
  EXPECT_FALSE(pc.files.FileExists(t + "_config_.bak"));

  // The next run sets the store's settings aside again, not a stale copy.
  At(TChainStep::Program).run = [&] { return pc.files.Get(t + "_config_.bak") == "[Store]\r\nName=Sauna One\r\n"; };
  f.ProgramPosCheckBox.SetChecked(false);
  f.ProgramPosCheckBox.UserClick();
  f.SetupButton.UserClick();
  EXPECT_TRUE(f.Closed());  // all installers returned True
  EXPECT_EQ(pc.files.Get(t + "Config.ini"), "[Store]\r\nName=Sauna One\r\n");
}

// A window of its own on a PC of its own, for one case of a table: the POS
// program chosen, every installer recording its call and going on.
struct OwnRun {
  sim::SimPc pc;
  Platform platform{pc.platform()};
  TApplication app{platform};
  TSetupMainForm form{platform, app, DefaultSettings()};
  std::vector<std::string> ran;
  OwnRun() {
    pc.files.AddDrive('D');
    pc.desktop.AttachForm(form);
    form.SetupFolderEdit.SetText(kTarget);
    form.WindowsFolder = "C:\\Windows\\";
    for (auto& installer : form.Installers) {
      const std::string name = installer.name;
      installer.run = [this, name] {
        ran.push_back(name);
        return true;
      };
    }
    form.ProgramPosCheckBox.UserClick();
  }
  std::string File(const std::string& name) {
    const std::string path = std::string(kTarget) + name;
    return pc.files.FileExists(path) ? pc.files.Get(path) : "(none)";
  }
  std::vector<std::string> Files() {
    std::vector<std::string> names;
    for (const DirEntry& entry : pc.files.ListDirectory(kTarget))
      if (!entry.isDirectory) names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Log() {
    const std::string path = std::string(kTarget) + "Log\\Setup_20250723.log";
    return pc.files.FileExists(path) ? pc.system.FromAnsi(pc.files.Get(path)) : std::string();
  }
};

// A run cut off after the settings were set aside (power failure, killed)
// leaves _config_.bak behind: the store's own file, while a Config.ini
// beside it came with the program files. The next run puts the store's file
// back into effect and keeps the package's copy under a stamped name.
TEST_F(SetupRunTest, ConfigLeftByAnInterruptedRunIsTheStoresAndIsKept) {
  const std::string store = "[공통]\r\nDB_IP=10.1.1.1\r\n매장코드=0042\r\n";
  struct Case {
    const char* what;
    std::optional<std::string> config;  // Config.ini before the run
    std::vector<std::string> logged;    // the moves the log tells of, in order
  } cases[] = {
      {"only the set-aside copy", std::nullopt, {"_config_.bak -> Config.ini"}},
      {"with the package's copy",
       std::string("[공통]\r\nDB_IP=127.0.0.1\r\n매장코드=0001\r\n"),
       {"Config.ini -> _config_20250723140509.bak", "_config_.bak -> Config.ini"}},
  };
  for (const Case& c : cases) {
    OwnRun run;
    run.pc.files.Put(std::string(kTarget) + "_config_.bak", store);
    if (c.config) run.pc.files.Put(std::string(kTarget) + "Config.ini", *c.config);
    std::string duringRun;
    run.form.InstallerOf(TChainStep::Installer).run = [&] {
      duringRun = run.File("_config_.bak");  // set aside as usual
      return false;
    };
    run.form.SetupButton.UserClick();
    EXPECT_EQ(duringRun, store) << c.what;
    // The stopped run put the store's file back.
    EXPECT_EQ(run.File("Config.ini"), store) << c.what;
    EXPECT_EQ(run.File("_config_.bak"), "(none)") << c.what;
    if (c.config) {
      EXPECT_EQ(run.File("_config_20250723140509.bak"), *c.config) << c.what;
    }
    const std::string log = run.Log();
    size_t at = 0;
    for (const std::string& line : c.logged) {
      at = log.find("> " + line, at);
      EXPECT_NE(at, std::string::npos) << c.what << ": " << line << "\n" << log;
    }
  }
  // A stamped name already taken gets a number.
  OwnRun run;
  run.pc.files.Put(std::string(kTarget) + "_config_.bak", store);
  run.pc.files.Put(std::string(kTarget) + "Config.ini", "package");
  run.pc.files.Put(std::string(kTarget) + "_config_20250723140509.bak", "earlier");
  run.form.SetupButton.UserClick();
  EXPECT_TRUE(run.form.Closed());
  EXPECT_EQ(run.File("Config.ini"), store);
  EXPECT_EQ(run.File("_config_20250723140509.bak"), "earlier");
  EXPECT_EQ(run.File("_config_20250723140509_1.bak"), "package");
}

// A store's Config.ini that cannot be set aside (or a leftover copy that
// cannot be put back) would be lost or left out of effect by the program
// files: the run stops before the chain, with the files as they were.
TEST_F(SetupRunTest, ConfigThatCannotBeSetAsideStopsBeforeTheChain) {
  struct Case {
    const char* what;
    std::optional<std::string> config, backup;  // before the run
    const char* locked;                         // the file in use
  } cases[] = {
      {"Config.ini in use", std::string("store"), std::nullopt, "Config.ini"},
      {"leftover copy in use", std::string("package"), std::string("store"), "_config_.bak"},
      {"leftover copy in use, no Config.ini", std::nullopt, std::string("store"), "_config_.bak"},
      {"package's copy in use beside the leftover", std::string("package"), std::string("store"), "Config.ini"},
  };
  for (const Case& c : cases) {
    OwnRun run;
    const std::string t = kTarget;
    if (c.config) run.pc.files.Put(t + "Config.ini", *c.config);
    if (c.backup) run.pc.files.Put(t + "_config_.bak", *c.backup);
    const std::vector<std::string> before = run.Files();
    run.pc.files.Lock(t + c.locked);
    run.form.SetupButton.UserClick();
    run.pc.files.Unlock(t + c.locked);
    EXPECT_TRUE(run.ran.empty()) << c.what;
    EXPECT_FALSE(run.form.Closed()) << c.what;
    ASSERT_EQ(run.pc.desktop.boxes.size(), 1u) << c.what;
    EXPECT_EQ(run.pc.desktop.boxes[0].text, "'" + t + c.locked + "' 파일을 따로 보관할 수 없어 설치를 중단합니다.\r" +
                                                 run.form.SystemMessage(5))
        << c.what;
    EXPECT_EQ(run.pc.desktop.boxes[0].flags, kMbOk | kMbIconError);
    EXPECT_NE(run.Log().find("<SetupButtonClick-ErrBox"), std::string::npos) << c.what;
    EXPECT_EQ(run.Files(), before) << c.what;
    EXPECT_EQ(run.File("Config.ini"), c.config.value_or("(none)")) << c.what;
    EXPECT_EQ(run.File("_config_.bak"), c.backup.value_or("(none)")) << c.what;
    // The window is idle again: the user can close it or try once more.
    EXPECT_TRUE(run.form.CloseButton.Enabled()) << c.what;
    EXPECT_TRUE(run.form.MainPanel.Enabled()) << c.what;
    EXPECT_FALSE(run.form.Running()) << c.what;
  }
}

TEST_F(SetupRunTest, RestoreWithAnUnreadableLogDoesNotEndTheProgram) {
  auto& f = form();
  const std::string t = kTarget;
  pc.files.Put(t + "Config.ini", "[Store]\r\nName=Sauna One\r\n");
  At(TChainStep::Installer).run = [&] {
    pc.files.Put(t + "Log\\Setup_20250723.log", "x");
    pc.files.MakeUnreadable(t + "Log\\Setup_20250723.log");
    return false;
  };
  f.ProgramPosCheckBox.UserClick();
  app.Dispatch([&] { f.SetupButton.UserClick(); });
  ExpectRestored();
  EXPECT_EQ(pc.files.Get(t + "Config.ini"), "[Store]\r\nName=Sauna One\r\n");
}

TEST_F(SetupRunTest, SecondClickDuringRunStartsNothing) {
  auto& f = form();
  int nested = 0;
  At(TChainStep::Installer).run = [&] {
    f.SetupButton.Click();  // in code, whatever the button's state
    ++nested;
    return false;
  };
  f.SetupButton.UserClick();
  EXPECT_EQ(nested, 1);
  ExpectRestored();
}

// The licence download processes the window's messages while the setup
// button is still enabled: a second press there must not start a second run.
TEST_F(SetupRunTest, SecondPressDuringTheLicenceDownloadStartsNothing) {
  auto& f = form();
  f.SQLEngineCheckBox.UserClick();
  f.SQLEngineComboBox.UserSelect(1);
  pc.desktop.licenceAnswers = {ModalResult::Ok, ModalResult::Ok};
  failAt = {"InstallICReader"};  // a run that ends leaves the window open
  pc.desktop.pendingEvents.push_back([&] { f.SetupButton.UserClick(); });
  f.SetupButton.UserClick();
  EXPECT_TRUE(pc.desktop.pendingEvents.empty());  // the press was delivered
  EXPECT_EQ(pc.desktop.licences.size(), 1u);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "InstallSQL"), 1);
  EXPECT_FALSE(f.Running());
}

TEST_F(SetupRunTest, CancelDuringTheLicenceDownloadEndsWithoutARun) {
  auto& f = form();
  const std::string t = kTarget;
  pc.files.Put(t + "Config.ini", "[Store]\r\n");
  f.ProgramPosCheckBox.UserClick();
  f.SQLEngineCheckBox.UserClick();
  f.SQLEngineComboBox.UserSelect(1);
  pc.desktop.licenceAnswers = {ModalResult::Ok};
  // "취소" is the close button's caption during the download.
  pc.desktop.pendingEvents.push_back([&] {
    EXPECT_EQ(f.CloseButton.Caption(), "취소");
    f.CloseButton.UserClick();
  });
  f.SetupButton.UserClick();
  EXPECT_TRUE(f.Closed());
  EXPECT_TRUE(pc.desktop.licences.empty());
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(pc.desktop.boxes.empty());
  EXPECT_EQ(pc.files.Get(t + "Config.ini"), "[Store]\r\n");
  EXPECT_FALSE(pc.files.FileExists(t + "_config_.bak"));
}

// The close box during an installer's wait: nothing after it runs, and no
// completion is claimed, also when it was the last installer of the chain.
TEST_F(SetupRunTest, ClosingDuringTheChainStopsItWithoutSuccess) {
  for (const TChainStep step : {TChainStep::SQL, TChainStep::ICReader}) {
    OwnRun run;
    const std::string closer = run.form.InstallerOf(step).name;
    run.form.InstallerOf(step).run = [&] {
      run.ran.push_back(closer);
      run.form.Close();
      return true;
    };
    run.form.SetupButton.UserClick();
    EXPECT_EQ(run.ran.back(), closer);
    EXPECT_TRUE(run.form.Closed()) << closer;
    EXPECT_TRUE(run.pc.desktop.boxes.empty()) << closer << ": " << run.pc.desktop.boxes.front().text;
    EXPECT_EQ(run.Log().find("설치가 완료"), std::string::npos) << closer;
  }
}

TEST_F(SetupRunTest, RunAsksTheProductsProgramsToClose) {
  auto& f = form();
  pc.processes.windows.push_back({"PosMainForm", "TMain_F"});
  std::vector<std::string> queriedBeforeChain;
  At(TChainStep::Installer).run = [&] {
    queriedBeforeChain = pc.processes.queriedWindows;
    return false;
  };
  f.ProgramPosCheckBox.UserClick();
  f.SetupButton.UserClick();
  EXPECT_EQ(queriedBeforeChain, std::vector<std::string>{"PosMainForm"});
}

TEST_F(SetupRunTest, ErrorBeforeLockLeavesCloseButtonUsable) {
  auto& f = form();
  f.SQLEngineCheckBox.UserClick();
  f.SQLEngineComboBox.UserSelect(1);
  pc.files.MakeUnreadable("C:\\Temp\\7ZipSfx.000\\sqllicense.rtf");
  app.Dispatch([&] { f.SetupButton.UserClick(); });
  ASSERT_EQ(pc.desktop.boxes.size(), 1u);  // the standard error box
  EXPECT_TRUE(f.CloseButton.Enabled());
  EXPECT_FALSE(f.Running());
  EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace corvalt::testing
