/*
 * Runs the setup's entry point and its main form against a simulated PC and checks what the user
 * sees, what is refused and what is left on disk. Tests of a whole run prepare files, registry,
 * arguments and Windows version first and then call RunSetup; the fixture's user script copies the
 * open window into a snapshot and presses the close button, which ends the run. Other tests build
 * the application and form themselves and call the form's handlers in order. The tests at the end
 * need no window: they cover the payment network table and the limits for settings taken from the
 * environment.
 */
#include <cstdio>
#include <set>

#include "TestSupport.h"
#include "app/ProgramEntry.h"
#include "install/payment/VanCatalogue.h"

namespace corvalt::testing {
namespace {

// Key of the SNV value, which ties a PC to one payment network. The number is an index into the
// same list that fills the network box, so 3 means the entry at index 3 there.
constexpr const char* kSnvKeyPath = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Audio";

// Prepares a simulated PC running this Windows version (as told and as its
// system files say), for a whole program run with RunSetup.
void SetRealWindows(sim::SimPc& pc, uint32_t major, uint32_t minor, uint32_t servicePack) {
  pc.system.SetWindows(major, minor, servicePack);
  pc.files.Put("C:\\Windows\\SysWOW64\\kernel32.dll", "MZ");
  // Major goes into the upper 16 bits and minor into the lower: Windows 6.1 becomes 0x00060001.
  // This file is the second source for the version, so a test can let it disagree with what
  // SetWindows tells the program.
  pc.files.SetVersion("C:\\Windows\\SysWOW64\\kernel32.dll", FixedFileVersion{(major << 16) | minor, 0});
}

// Runs the whole program entry on the simulated PC and keeps a look at the
// window as the user saw it.
class StartupTest : public ::testing::Test {
 protected:
  // A copy taken while the window is open, because RunSetup takes just the platform and hands back
  // no form. The indexes start at -2 since -1 already means that nothing is selected; a script
  // that never ran can thus not pass for an empty selection.
  struct Seen {
    bool shown = false;
    std::string caption;
    std::vector<std::string> engines;
    std::vector<std::string> networks;
    int networkIndex = -2;
    int engineIndex = -2;
    int progressTop = 0;
    std::string sevenZip;
    std::map<std::string, std::string> captions;
    std::string versionLabel;
    int tag = -1;
  };

  StartupTest() {
    SetRealWindows(pc, 10, 0, 0);
    pc.files.Put(pc.system.moduleFileName, "MZ");
    // Four 16-bit parts packed into two numbers: 2026 and 12, then 15 and 1. The version label is
    // expected to show them as 2026.12.15.1.
    pc.files.SetVersion(pc.system.moduleFileName, FixedFileVersion{(2026u << 16) | 12u, (15u << 16) | 1u});
    // Runs when the window is open and waiting for the user. If start-up is refused or the form
    // closes itself first, the script is not called and seen.shown stays false.
    pc.desktop.userScript = [this](TSetupMainForm& f) {
      seen.shown = true;
      seen.caption = f.Caption;
      seen.engines = f.SQLEngineComboBox.Items();
      seen.networks = f.VanModuleComboBox.Items();
      seen.networkIndex = f.VanModuleComboBox.ItemIndex();
      seen.engineIndex = f.SQLEngineComboBox.ItemIndex();
      seen.progressTop = f.ProgressPanel.Top();
      seen.sevenZip = f.SevenZipSetupFile;
      seen.versionLabel = f.VersionLabel.Caption();
      // Stored by control name. Looking up a name that no control has creates an empty entry, so a
      // renamed control shows up as a failed caption check.
      for (TControl* c : f.Controls()) seen.captions[c->Name()] = c->Caption();
      f.CloseButton.UserClick();
      // Read after the click, since it is the close handler that sets the tag to 1.
      seen.tag = f.Tag;
    };
  }

  void Run() { RunSetup(platform_); }

  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> out;
    for (const auto& b : pc.desktop.boxes) out.push_back(b.text);
    return out;
  }

  sim::SimPc pc;
  Seen seen;

 private:
  // Members are built in the order they are declared, so pc has to stay above this line: the
  // platform is made from it.
  Platform platform_ = pc.platform();
};

TEST_F(StartupTest, KoreanWindowsShowsTheWindowWithItsCaptions) {
  Run();
  ASSERT_TRUE(seen.shown);
  EXPECT_TRUE(pc.desktop.boxes.empty());
  EXPECT_EQ(seen.caption, "CorvaltPOS Sauna Setup");
  EXPECT_EQ(seen.captions["TitleSubLabel"], "CorvaltPOS Sauna Setup");
  EXPECT_EQ(seen.captions["TitleLabel"], "CorvaltPOS");
  EXPECT_EQ(seen.versionLabel, "2026.12.15.1");
  EXPECT_EQ(seen.captions["ProgramBackLabel"], "코르발트포스 사우나 관리 프로그램");
  EXPECT_EQ(seen.captions["ProgramPosLabel"], "코르발트포스 사우나 POS 프로그램");
  EXPECT_EQ(seen.captions["VanModuleLabel"], "VAN 모듈");
  EXPECT_EQ(seen.captions["SQLEngineLabel"], "DB 엔진");
  EXPECT_EQ(seen.captions["SQLDBFileLabel"], "코르발트포스 사우나 데이터베이스 파일");
  EXPECT_EQ(seen.captions["SetupFolderLabel"], "설치 폴더");
  EXPECT_EQ(seen.captions["ProxyLabel"], "설치대리점");
  EXPECT_EQ(seen.captions["ProgressTitleLabel"], "설치 중입니다...");
  EXPECT_EQ(seen.captions["SetupButton"], "설치");
  EXPECT_EQ(seen.captions["CloseButton"], "닫기");
  EXPECT_EQ(seen.progressTop, 179);
  ASSERT_EQ(seen.networks.size(), 13u);
  EXPECT_EQ(seen.networks[0], "DAOU (다우데이타)");
  EXPECT_EQ(seen.networks[3], "KCP (NHN한국사이버결제)");
  EXPECT_EQ(seen.networks[12], "SPC네트웍스");
  // No network is preselected, so the user has to pick one, while the engine box starts on its
  // first entry, the one that needs no database.
  EXPECT_EQ(seen.networkIndex, -1);
  EXPECT_EQ(seen.engines, (std::vector<std::string>{"주문 전용 POS (DB 설치 불필요)",
                                                    "Microsoft SQL Server 2014 (SP3) Express"}));
  EXPECT_EQ(seen.engineIndex, 0);
  EXPECT_EQ(seen.tag, 1);  // closing set the flag
}

// The borders lie in the service packs as well as in the versions. The 2014 engine appears with
// 6.0 SP2 and 6.1 SP1, 2005 ends after 6.1, 2000 is offered on 5.x alone, and 2008 R2 is gone on
// 10.0. The entry without a database comes first in each list.
TEST_F(StartupTest, EngineListFollowsWindowsVersion) {
  const std::string e0 = kEngineNone, e14 = kEngine2014, e08 = kEngine2008R2, e05 = kEngine2005, e00 = kEngine2000;
  struct Case {
    int major, minor, sp;
    std::vector<std::string> items;
  } cases[] = {
      {5, 1, 2, {e0, e08, e05, e00}},  {5, 2, 0, {e0, e08, e05, e00}}, {6, 0, 1, {e0, e08, e05}},
      {6, 0, 2, {e0, e14, e08, e05}},  {6, 1, 0, {e0, e08, e05}},      {6, 1, 1, {e0, e14, e08, e05}},
      {6, 2, 0, {e0, e14, e08}},       {6, 3, 0, {e0, e14, e08}},      {10, 0, 0, {e0, e14}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(EngineListFor(c.major, c.minor, c.sp), c.items) << c.major << "." << c.minor << " SP" << c.sp;

  // Through the start-up: Windows 7 SP1.
  SetRealWindows(pc, 6, 1, 1);
  Run();
  EXPECT_EQ(seen.engines, (std::vector<std::string>{e0, e14, e08, e05}));
}

// The service pack counts within version 5.1 and cannot make up for an older version: 5.0 SP4 and
// 4.0 SP6 are refused, while 5.2 passes with no service pack at all.
TEST_F(StartupTest, TooOldWindowsIsRefused) {
  struct Case {
    uint32_t major, minor, sp;
    bool refused;
  } cases[] = {{5, 1, 1, true}, {5, 1, 2, false}, {5, 0, 4, true}, {5, 2, 0, false}, {4, 0, 6, true}};
  for (const Case& c : cases) {
    sim::SimPc local;
    SetRealWindows(local, c.major, c.minor, c.sp);
    Platform p = local.platform();
    RunSetup(p);
    EXPECT_EQ(local.desktop.windowShown, !c.refused) << c.major << "." << c.minor << " SP" << c.sp;
    if (c.refused) {
      ASSERT_EQ(local.desktop.boxes.size(), 1u);
      EXPECT_EQ(local.desktop.boxes[0].text, "이 프로그램은 'Microsoft Windows XP Service Pack 3' 이상에서 실행됩니다.");
      EXPECT_EQ(local.desktop.boxes[0].flags, 0x10u);
    }
  }
}

// The language check comes before the window is shown, and its box is the only thing the user
// gets.
TEST_F(StartupTest, NonKoreanWindowsIsRefused) {
  pc.system.langId = 0x0409;
  Run();
  EXPECT_FALSE(pc.desktop.windowShown);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"This setup program can only be run in Microsoft Windows KOREAN Version."});
}

// The argument is written in capitals here and in small letters in the tests below; both must be
// recognised. It also has to be looked at before the language check, or this PC would get the
// refusal instead of the question.
TEST_F(StartupTest, UninstallArgumentWorksOnAnyLanguageAndNeverShowsTheWindow) {
  pc.system.langId = 0x0409;
  pc.system.arguments = {"/UNINSTALL", "D:\\CorvaltPOS\\Sauna"};
  Run();
  EXPECT_FALSE(pc.desktop.windowShown);
  // No answer is queued, so the question is not answered with Yes and no second box about a
  // finished removal may follow.
  ASSERT_EQ(pc.desktop.boxes.size(), 1u);
  EXPECT_EQ(pc.desktop.boxes[0].text, "코르발트포스 사우나 프로그램을 제거하시겠습니까?");
  EXPECT_EQ(pc.desktop.boxes[0].flags, 0x24u);
}

TEST_F(StartupTest, UninstallFolderComesFromSecondArgument) {
  pc.system.arguments = {"/uninstall", "D:\\CorvaltPOS\\Sauna"};
  Platform p = pc.platform();
  TApplication app(p);
  TSetupMainForm f(p, app, DefaultSettings());
  pc.desktop.AttachForm(f);
  // Uninstall mode is settled in FormCreate: the main window is switched off and the application
  // is told to end before any window could appear. The folder gets its closing backslash here too,
  // so later code can append file names directly.
  f.FormCreate();
  EXPECT_TRUE(f.UninstallMode);
  EXPECT_FALSE(app.ShowMainForm);
  EXPECT_TRUE(app.Terminated());
  EXPECT_EQ(f.UninstallFolder, "D:\\CorvaltPOS\\Sauna\\");

  pc.system.arguments = {"/uninstall"};
  // The first application is already terminated, so the second form needs one of its own. The
  // platform can be shared because it sees the changed arguments of the same pc.
  TApplication app2(p);
  TSetupMainForm g(p, app2, DefaultSettings());
  g.FormCreate();
  // Without a folder argument the field must stay empty. A backslash added to nothing would name
  // the root of the drive.
  EXPECT_EQ(g.UninstallFolder, "");
  g.FormShow();  // does nothing in uninstall mode
  EXPECT_EQ(g.Caption, "");
}

// Started by Windows' list of programs with the entry's text unchanged: on
// Yes the product goes, on No nothing is touched.
TEST_F(StartupTest, UninstallEntryTextRemovesTheProductOnYes) {
  // The second folder holds an apostrophe, spaces, an ampersand, a percent sign and Korean
  // letters, which have to come through the command line and the deletion unchanged.
  for (const char* folder : {"D:\\Shop\\", "D:\\Bob's & Co 100%\\코르발트 사우나\\"}) {
    for (const bool yes : {false, true}) {
      sim::SimPc local;
      SetRealWindows(local, 10, 0, 0);
      local.files.AddDrive('D');
      local.files.Put(std::string(folder) + "CorvaltSauna.exe", "MZ");
      local.system.moduleFileName = "C:\\Windows\\SaunaSetup.exe";
      // The raw command line is given because the folder ends in a backslash right before the
      // closing quote. Under the usual C runtime rules that pair is an escaped quote, and
      // "D:\Shop\" Sauna would become the single argument D:\Shop" Sauna. The folder must still be
      // found as D:\Shop\.
      local.system.commandLine = std::string("C:\\Windows\\SaunaSetup.exe /uninstall \"") + folder + "\" Sauna";
      // With no answer queued the question counts as declined, which is how the No rows are made.
      if (yes) local.desktop.answers.push_back(kIdYes);
      Platform p = local.platform();
      RunSetup(p);
      EXPECT_FALSE(local.desktop.windowShown);
      std::vector<std::string> texts;
      for (const auto& b : local.desktop.boxes) texts.push_back(b.text);
      if (yes) {
        EXPECT_EQ(texts, (std::vector<std::string>{"코르발트포스 사우나 프로그램을 제거하시겠습니까?",
                                                   "코르발트포스 사우나 프로그램 제거가 완료되었습니다."}))
            << folder;
        EXPECT_FALSE(local.files.FileExists(std::string(folder) + "CorvaltSauna.exe")) << folder;
      } else {
        EXPECT_EQ(texts.size(), 1u);
        EXPECT_TRUE(local.files.FileExists(std::string(folder) + "CorvaltSauna.exe")) << folder;
      }
    }
  }
}

TEST_F(StartupTest, NetworkMarkerRefusesTheSetup) {
  struct Case {
    int32_t marker;
    const char* network;
  } cases[] = {{0, "DAOU (다우데이타)"}, {3, "KCP (NHN한국사이버결제)"}, {12, "SPC네트웍스"}};
  for (const Case& c : cases) {
    sim::SimPc local;
    local.registry.SetInteger(RegRoot::LocalMachine, kSnvKeyPath, "SNV", c.marker);
    SetRealWindows(local, 10, 0, 0);
    bool idle = false;
    // Replaces nothing but a flag: it must stay false, because the form has to show its box and
    // close itself before the user gets a turn.
    local.desktop.userScript = [&](TSetupMainForm&) { idle = true; };
    Platform p = local.platform();
    RunSetup(p);
    EXPECT_FALSE(idle) << c.marker;
    ASSERT_EQ(local.desktop.boxes.size(), 1u) << c.marker;
    EXPECT_EQ(local.desktop.boxes[0].text, std::string(c.network) +
                                               " 전용 프로그램이 설치된 POS입니다.\r해당 VAN 전용 설치 프로그램을 "
                                               "실행하여 주십시오.");
    EXPECT_EQ(local.desktop.boxes[0].flags, 0x10u);
    EXPECT_TRUE(local.desktop.windowClosed);
  }
}

// The range runs from 6.0 up to 6.3, and neither 5.1 nor 10.0 may be touched. The mark is a value
// in the current user's Layers key, named after the full path of the setup program.
TEST_F(StartupTest, CompatibilityMarkOnlyOnVistaTo81) {
  const char* layers = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";
  struct Case {
    uint32_t major, minor, sp;
    bool marked;
  } cases[] = {{5, 1, 2, false}, {6, 0, 2, true}, {6, 1, 1, true}, {6, 3, 0, true}, {10, 0, 0, false}};
  for (const Case& c : cases) {
    sim::SimPc local;
    SetRealWindows(local, c.major, c.minor, c.sp);
    Platform p = local.platform();
    RunSetup(p);
    // Has to hold before the mark is looked at: in a run that was refused early, a missing mark
    // would prove nothing.
    ASSERT_TRUE(local.desktop.windowShown) << c.major << "." << c.minor;
    EXPECT_EQ(local.registry.Get(RegRoot::CurrentUser, layers, local.system.moduleFileName).has_value(), c.marked)
        << c.major << "." << c.minor;
  }
}

// A marker counts when it is an integer, not negative and in the view that is read. Each row
// breaks one of these conditions, and the start-up must then go on without a box.
TEST_F(StartupTest, NetworkMarkerThatIsNoIndexStartsNormally) {
  struct Case {
    const char* what;
    std::function<void(sim::SimRegistry&)> set;
  } cases[] = {
      {"minus one", [](sim::SimRegistry& r) { r.SetInteger(RegRoot::LocalMachine, kSnvKeyPath, "SNV", -1); }},
      {"missing value", [](sim::SimRegistry& r) { r.SetInteger(RegRoot::LocalMachine, kSnvKeyPath, "Other", 3); }},
      {"text value", [](sim::SimRegistry& r) { r.SetString(RegRoot::LocalMachine, kSnvKeyPath, "SNV", "3"); }},
      // the marker is read in the 32-bit view only
      {"64-bit view",
       [](sim::SimRegistry& r) { r.SetInteger(RegRoot::LocalMachine, kSnvKeyPath, "SNV", 3, RegView::Wow64_64); }},
  };
  for (const Case& c : cases) {
    sim::SimPc local;
    c.set(local.registry);
    SetRealWindows(local, 10, 0, 0);
    Platform p = local.platform();
    RunSetup(p);
    EXPECT_TRUE(local.desktop.windowShown) << c.what;
    EXPECT_TRUE(local.desktop.boxes.empty()) << c.what;
  }
}

// The list ends at index 12, so 13 has no name to put in front. The text then begins directly with
// the general wording, and the refusal still holds. Comparing rfind(text, 0) with 0 is a test for
// how the string begins.
TEST_F(StartupTest, MarkerBeyondTheCatalogueStillRefuses) {
  pc.registry.SetInteger(RegRoot::LocalMachine, kSnvKeyPath, "SNV", 13);
  Run();
  EXPECT_FALSE(seen.shown);
  ASSERT_EQ(pc.desktop.boxes.size(), 1u);
  EXPECT_EQ(pc.desktop.boxes[0].text.rfind("VAN 전용 프로그램이 설치된 POS입니다.", 0), 0u);
}

TEST_F(StartupTest, SetupPackageFolderFromFirstArgument) {
  // Creates C:\Pkg along with the file. No SaunaSetup.exe is put there, so the expected path comes
  // from the folder alone and does not depend on the package being present.
  pc.files.Put("C:\\Pkg\\x.txt", "1");
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{"C:\\Pkg"}, "C:\\Pkg\\SaunaSetup.exe"},
      {{"C:\\Pkg\\"}, "C:\\Pkg\\SaunaSetup.exe"},
      {{"C:\\Pkg\\x.txt"}, ""},
      {{"C:\\Missing"}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    pc.system.arguments = c.args;
    // The same PC is run several times. Without the reset, a run that never reached the user
    // script would be judged by the path left over from the row before.
    seen = Seen{};
    Run();
    EXPECT_EQ(seen.sevenZip, c.expected) << (c.args.empty() ? "(none)" : c.args[0]);
  }
}

TEST_F(StartupTest, CompatibilityModeOnWindows10WarnsAndGoesOn) {
  // Only the told version changes; kernel32.dll still says 10.0 from the constructor. The
  // difference between the two is what the program takes for compatibility mode.
  pc.system.SetWindows(6, 1, 1);  // what the program is told
  Run();
  ASSERT_TRUE(seen.shown);
  ASSERT_EQ(pc.desktop.boxes.size(), 1u);
  EXPECT_EQ(pc.desktop.boxes[0].text.rfind("Windows 10 보안폴더(루트, 시스템 폴더 등)에서 실행 중입니다.\r", 0), 0u);
  // Two entries belong to Windows 10; the told 6.1 SP1 would have given four.
  EXPECT_EQ(seen.engines.size(), 2u);  // the list follows the real version
}

TEST_F(StartupTest, DestroyRemovesOnlyAWorkingFolderOfItsOwn) {
  Platform p = pc.platform();
  TApplication app(p);
  TSetupMainForm f(p, app, DefaultSettings());
  pc.desktop.AttachForm(f);
  const std::string temp = pc.system.tempPath;
  pc.files.Put(temp + "other-program.tmp", "x");
  pc.files.Put("C:\\Setup\\keep.txt", "x");
  // SourceFolder is still empty here, and an empty path must not lead to deleting anything.
  f.FormDestroy();  // no working folder yet
  EXPECT_TRUE(pc.files.FileExists("C:\\Setup\\keep.txt"));

  const std::string base = "C:\\ProgramData\\CorvaltPOS Setup\\";
  // Makes the first free numbered folder, 7ZipSfx.000, below the private folder and stores its
  // path in SourceFolder. FormDestroy relies on that path to know what belongs to this run.
  f.GetSourceFolder();
  ASSERT_EQ(f.SourceFolder, base + "7ZipSfx.000\\");
  pc.files.Put(f.SourceFolder + "pkg.7z", "x");
  f.FormDestroy();
  EXPECT_FALSE(pc.files.DirectoryExists(base + "7ZipSfx.000"));
  EXPECT_FALSE(pc.files.DirectoryExists(base));  // left empty: it goes too
  EXPECT_TRUE(pc.files.FileExists(temp + "other-program.tmp"));
  f.GetSourceFolder();
  // Stands for a second setup running at the same time. Its folder keeps the private folder from
  // being empty, so this run may remove its own 000 and nothing above it.
  pc.files.Put(base + "7ZipSfx.001\\CorvaltSauna.exe", "another setup's");
  f.FormDestroy();
  EXPECT_FALSE(pc.files.DirectoryExists(base + "7ZipSfx.000"));
  EXPECT_TRUE(pc.files.FileExists(base + "7ZipSfx.001\\CorvaltSauna.exe"));  // not empty: stays
  // Clears the other folder away so that the loop below can put a plain file under each of the
  // thousand names, 001 included.
  pc.files.ShellDelete(base + "7ZipSfx.001");

  // No numbered folder can be made (each name is taken by a file): the
  // packages go to the private folder itself, which stays when the program ends.
  for (int n = 0; n <= 999; ++n) {
    // The longest name, 7ZipSfx.999, takes 11 characters and the terminating zero, so 16 is
    // enough.
    char name[16];
    std::snprintf(name, sizeof name, "7ZipSfx.%03d", n);
    pc.files.Put(base + name, "x");
  }
  f.GetSourceFolder();
  ASSERT_EQ(f.SourceFolder, base);
  // SourceFolder is now the private folder itself, not a numbered one made by this run. Deleting
  // it would take everything inside along, so FormDestroy has to leave it.
  f.FormDestroy();
  EXPECT_TRUE(pc.files.DirectoryExists(base));
  EXPECT_TRUE(pc.files.FileExists(base + "7ZipSfx.999"));
}

// No private working folder can be had (no folder can be made where only
// administrators write): the window says so and closes; the setup never
// works in the temporary folder, and nothing runs.
TEST_F(StartupTest, NoPrivateWorkingFolderStopsWithABoxAndRunsNothing) {
  // The folder exists before writing is denied, so the failure under test is that nothing can be
  // created inside it, not that it is missing.
  pc.files.ForceDirectories("C:\\ProgramData");
  pc.files.DenyWritesIn("C:\\ProgramData");
  const std::string temp = pc.system.tempPath;
  // The temporary folder exists and can be written to. That it is empty afterwards shows the setup
  // did not fall back to it.
  pc.files.ForceDirectories(temp);
  Run();
  EXPECT_FALSE(seen.shown);  // the user never got to the setup button
  ASSERT_EQ(pc.desktop.boxes.size(), 1u);
  EXPECT_EQ(pc.desktop.boxes[0].text.rfind("관리자 전용 작업 폴더를 만들 수 없어 설치를 중단합니다.\r", 0), 0u)
      << pc.desktop.boxes[0].text;
  EXPECT_TRUE(pc.processes.started.empty());
  EXPECT_TRUE(pc.files.ListDirectory(temp).empty());
  for (const DirEntry& e : pc.files.ListDirectory("C:\\ProgramData"))
    EXPECT_EQ(e.name.find("CorvaltPOS"), std::string::npos) << e.name;
}

// On a disabled button Click does nothing: neither the tag nor the closed state changes. Code that
// disables the button during work can therefore count on the window staying open against it.
TEST_F(StartupTest, CloseButtonWorksOnlyWhenEnabled) {
  Platform p = pc.platform();
  TApplication app(p);
  TSetupMainForm f(p, app, DefaultSettings());
  pc.desktop.AttachForm(f);
  f.CloseButton.SetEnabled(false);
  f.CloseButton.Click();
  EXPECT_FALSE(f.Closed());
  EXPECT_EQ(f.Tag, 0);
  f.CloseButton.SetEnabled(true);
  f.CloseButton.Click();
  EXPECT_TRUE(f.Closed());
  EXPECT_EQ(f.Tag, 1);
  EXPECT_TRUE(pc.desktop.windowClosed);
}

TEST_F(StartupTest, UncaughtErrorInHandlerShowsStandardBoxAndGoesOn) {
  Platform p = pc.platform();
  TApplication app(p);
  app.Title = kApplicationTitle;
  bool after = false;
  // The exception must end inside Dispatch. Its text gets a full stop added in the box, and the
  // box caption comes from the application title set above.
  app.Dispatch([] { throw std::runtime_error("디스크 오류"); });
  // A second handler has to run normally, so the caught error may leave no state behind that stops
  // the application.
  app.Dispatch([&] { after = true; });
  EXPECT_TRUE(after);
  ASSERT_EQ(pc.desktop.boxes.size(), 1u);
  EXPECT_EQ(pc.desktop.boxes[0].text, "디스크 오류.");
  EXPECT_EQ(pc.desktop.boxes[0].caption, "CorvaltPOS Setup");
  EXPECT_EQ(pc.desktop.boxes[0].flags, 0x10u);
}

// Checks the lookups in both directions. VanByCode compares the whole code and its letter case, so
// neither "kcp" nor the longer "KCP_IC2" finds KCP; an unknown code gives nullopt instead of some
// default network.
TEST(VanCatalogue, CodesNamesAndNumbers) {
  EXPECT_STREQ(VanCode(TVanType::vanDaou), "Daou");
  EXPECT_STREQ(VanDisplayName(TVanType::vanKCP), "KCP (NHN한국사이버결제)");
  EXPECT_STREQ(VanNumericCode(TVanType::vanKOCES), "0");
  EXPECT_STREQ(VanNumericCode(TVanType::vanSPC), "12");
  EXPECT_STREQ(VanCode(TVanType::vanSmartro), "SMARTRO");
  EXPECT_EQ(VanByCode("KCP"), TVanType::vanKCP);
  EXPECT_EQ(VanByCode("kcp"), std::nullopt);  // letter case counts
  EXPECT_EQ(VanByCode("KCP_IC2"), std::nullopt);
  // Numeric codes are a permutation of 0..12.
  std::set<int> numbers;
  // The cast relies on the enumerators running from 0 without gaps. A set drops duplicates, so two
  // networks sharing a code would leave 12 entries instead of 13.
  for (int i = 0; i < kVanCount; ++i) numbers.insert(std::stoi(VanNumericCode(static_cast<TVanType>(i))));
  EXPECT_EQ(numbers.size(), 13u);
  EXPECT_EQ(*numbers.rbegin(), 12);
}

// The environment is read at each call of LoadSettings, so the variables set after the first call
// show up in the second result alone. The default host is checked just for not being empty, which
// lets it change without touching this test.
TEST(SettingsTest, DefaultsAndEnvironment) {
  sim::SimPc pc;
  sim::SimSystem& sys = pc.system;
  Settings d = LoadSettings(pc.registry, sys);
  EXPECT_EQ(d.DatabasePassword, "ruvokel");
  EXPECT_EQ(d.SaPassword, "ruvokel");
  EXPECT_FALSE(d.UpdateServerHost.empty());
  sys.environment[kEnvUpdateServerHost] = "127.0.0.1:8084";
  sys.environment[kEnvSaPassword] = "s3cret";
  sys.environment[kEnvDatabasePassword] = "";  // empty keeps the default
  Settings s = LoadSettings(pc.registry, sys);
  EXPECT_EQ(s.UpdateServerHost, "127.0.0.1:8084");
  EXPECT_EQ(s.SaPassword, "s3cret");
  EXPECT_EQ(s.DatabasePassword, "ruvokel");
}

// Zero in the second column means that the text is turned down and the default applies. Accepted
// are plain whole numbers from 1 to 86400: "86400" stays, "86401" falls back, and so do a sign, a
// fraction, a leading space and a number too large for 32 bits.
TEST(SettingsTest, StatementTimeOutsAreWholeSecondsUpToADay) {
  struct Case {
    const char* text;  // nullptr: unset
    uint32_t seconds;
  } cases[] = {{nullptr, 0}, {"", 0}, {"3", 3}, {"86400", 86400}, {"86401", 0}, {"0", 0},
               {"-5", 0},    {"2.5", 0}, {" 7", 0}, {"999999999999", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "unset");
    sim::SimPc pc;
    sim::SimSystem& sys = pc.system;
    if (c.text) {
      // Both variables get the same text, so each row shows that they follow one rule and differ
      // only in the default, 10 seconds for the version query and 600 for other statements.
      sys.environment[kEnvVersionQueryTimeout] = c.text;
      sys.environment[kEnvStatementTimeout] = c.text;
    }
    const Settings s = LoadSettings(pc.registry, sys);
    EXPECT_EQ(s.VersionQueryTimeout, c.seconds ? c.seconds : 10u);
    EXPECT_EQ(s.StatementTimeout, c.seconds ? c.seconds : 600u);
  }
}

// No setting switches the floor off, and its window is at most five minutes:
// a floor of 0 or a longer window would let a crawling transfer hold a run.
TEST(SettingsTest, TransferSpeedFloorDefaultsToOneKibPerSecondOverAMinute) {
  // Speed and window are judged separately. Speed may go up to 1073741824, window up to 300. In
  // the row "1" and "301" the speed 1 is kept and the window falls back to 60, and in the row
  // "1073741825" and "0" both fall back, to 1024 and 60.
  struct Case {
    const char* speed;   // nullptr: unset
    const char* window;  // nullptr: unset
    uint32_t bytesPerSecond, seconds;
  } cases[] = {{nullptr, nullptr, 1024, 60}, {"0", nullptr, 1024, 60},      {"4096", "30", 4096, 30},
               {"1073741824", "300", 1073741824, 300},                      {"1073741825", "0", 1024, 60},
               {"1", "301", 1, 60},           {"2048", "86400", 2048, 60},  {"-1", "-1", 1024, 60},
               {"1k", "1.5", 1024, 60},       {"", "", 1024, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.speed ? c.speed : "unset") + "/" + (c.window ? c.window : "unset"));
    sim::SimPc pc;
    sim::SimSystem& sys = pc.system;
    // A null pointer leaves the variable unset, while the last row sets it to an empty text; both
    // have to end in the default.
    if (c.speed) sys.environment[kEnvMinTransferSpeed] = c.speed;
    if (c.window) sys.environment[kEnvMinTransferWindow] = c.window;
    const Settings s = LoadSettings(pc.registry, sys);
    EXPECT_EQ(s.MinTransferSpeed, c.bytesPerSecond);
    EXPECT_EQ(s.MinTransferWindow, c.seconds);
  }
}

}  // namespace
}  // namespace corvalt::testing
