// InstallDotNetFx on the simulated PC: the packages per Windows version and
// width, the imaging component of embedded editions, success judged by a
// fresh inventory, the hotfixes and the failure reports.
#include "TestSupport.h"
#include "install/prereq/PrereqPackages.h"
#include "platform/Unicode.h"
#include "support/FakeHttp.h"

namespace corvalt::testing {
namespace {

// Exercises the choice and the running of the .NET packages without a real installer. Package-name
// functions are checked on their own first; then InstallDotNetFx runs against a fake HTTP server
// and a simulated PC whose started processes, message boxes, registry and files can be read back.
// A simulated package does nothing by itself: an onStart hook, set before the call, writes the
// registry key and the file that a real package would leave, and a main package without such a
// hook counts as failed. Table tests that run InstallDotNetFx build a new window and PC per row,
// so no row sees what an earlier one started or installed.
constexpr const char* kCommon = "http://update.corvaltpos.co.kr:84/FTP/Update/Common/Setup/";
// The closing backslash matters here and in kNdp and kSys, since file and key names are appended
// directly.
constexpr const char* kWork = "C:\\Temp\\7ZipSfx.000\\";
constexpr const char* kNdp = "SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\";
constexpr const char* kSys = "C:\\Windows\\SysWOW64\\";

// Each row fixes all four names for one Windows kind. 6.0 with 64 bits is the one row that names a
// package in vista35.
TEST(DotNetPackagesTest, PackagePerWindowsVersionAndWidth) {
  struct Case {
    int major, minor;
    bool is64;
    const char *net20, *hotfix20, *hotfix35, *vista35;
  } cases[] = {
      {5, 1, false, "NetFx20SP2_x86.exe", "NDP20SP2-KB958481-x86.exe", "NDP35SP1-KB958484-x86.exe", ""},
      {5, 2, true, "NetFx20SP2_x64.exe", "NDP20SP2-KB958481-x64.exe", "NDP35SP1-KB958484-x64.exe", ""},
      {6, 0, false, "NetFx20SP2_x86.exe", "Windows6.0-KB958481-x86.msu", "NDP35SP1-KB958484-x86.exe", ""},
      {6, 0, true, "NetFx20SP2_x64.exe", "Windows6.0-KB958481-x64.msu", "NDP35SP1-KB958484-x64.exe",
       "Windows6.0-KB967190-x64.msu"},
      {6, 1, true, "NetFx20SP2_x64.exe", "", "NDP35SP1-KB958484-x64.exe", ""},
      {10, 0, false, "NetFx20SP2_x86.exe", "", "NDP35SP1-KB958484-x86.exe", ""},
  };
  for (const Case& c : cases) {
    // The last field is false in every row, so the table says nothing about the names chosen when
    // it is set.
    const TWindowsKind w{c.major, c.minor, c.is64, false};
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + (c.is64 ? " x64" : " x86"));
    EXPECT_EQ(DotNet20Package(w), c.net20);
    EXPECT_EQ(DotNet20Hotfix(w), c.hotfix20);
    EXPECT_EQ(DotNet35Hotfix(w), c.hotfix35);
    EXPECT_EQ(DotNet35VistaHotfix(w), c.vista35);
  }
}

// Fixture for tests that use one PC. View, Installs, Runs and Boxes work on the fixture's own form
// and pc, so tests that create a SimWindow read their results from that window's PC instead;
// PackagesInOrderPerWindows borrows just the file server from here.
class InstallDotNetFxTest : public SimFormTest {
 protected:
  void SetUp() override {
    pc.network.client = &http;
    auto& f = formWithFolder();
    f.SourceFolder = kWork;
    f.SystemFolder = kSys;
    // Starting point is 6.1 with 64 bits. A test that needs another Windows must change version
    // and width together, as MissingHotfixDoesNotFail does, because both take part in choosing the
    // package.
    f.WindowsMajorVersion = 6;
    f.WindowsMinorVersion = 1;
    f.Windows64bit = true;
  }
  // Files are keyed by their whole URL. Leaving a name out is how a test makes its download fail.
  void Serve(const std::string& name) { http.files[std::string(kCommon) + name] = {"MZ package", 1700000000}; }
  // Packages of both widths and for all the versions tested are offered, so a wrong choice shows
  // up as a wrong entry among the runs and not as a failed download.
  void ServeAll() {
    for (const char* name : {"NetFx20SP2_x86.exe", "NetFx20SP2_x64.exe", "NDP20SP2-KB958481-x86.exe",
                             "NDP20SP2-KB958481-x64.exe", "Windows6.0-KB958481-x86.msu", "Windows6.0-KB958481-x64.msu",
                             "wic_x86_enu.exe", "dotnetfx35.exe", "NDP35SP1-KB958484-x86.exe",
                             "NDP35SP1-KB958484-x64.exe", "Windows6.0-KB967190-x64.msu"})
      Serve(name);
  }
  // On 64-bit Windows the key goes into the 64-bit registry view. Installs calls this inside its
  // hook, so the width that counts is the one set when the package starts, not when Installs was
  // called.
  RegView View() { return form().Windows64bit ? RegView::Wow64_64 : RegView::Default; }
  // The package leaves what the inventory reads for its version.
  void Installs(const std::string& package, const char* version) {
    // Programs are keyed by the full path in lower case, for example
    // c:\temp\7zipsfx.000\netfx20sp2_x86.exe. The hook keeps the version pointer, not a copy of
    // the text, so pass a literal or something that outlives the installation.
    pc.processes.programs[LowerCase(std::string(kWork) + package)].onStart = [this, version] {
      // As a std::string it can be appended to kNdp and compared by content; two char pointers
      // would be compared by address.
      const std::string v = version;
      pc.registry.CreateKey(RegRoot::LocalMachine, kNdp + v, View());
      // Any version other than v3.5 gets the 2.0 file, so a further version needs its own branch
      // here.
      pc.files.Put(v == "v3.5" ? "C:\\Windows\\Microsoft.NET\\Framework\\v3.5\\Microsoft.Build.Tasks.v3.5.dll"
                               : "C:\\Windows\\Microsoft.NET\\Framework\\v2.0.50727\\mscorlib.dll",
                   "MZ");
    };
  }
  // One text per started process, in starting order: file name, a blank, then the parameters
  // untouched. The blank at the end of "/passive /norestart " therefore belongs to the parameters
  // and must stay in the expected texts.
  std::vector<std::string> Runs() {
    std::vector<std::string> runs;
    for (const auto& s : pc.processes.started) runs.push_back(ExtractFileName(s.file) + " " + s.parameters);
    return runs;
  }
  std::vector<std::string> Boxes() {
    std::vector<std::string> texts;
    for (const auto& b : pc.desktop.boxes) texts.push_back(b.text);
    return texts;
  }
  FakeHttp http;
};

// Who runs what, in order, for a successful installation.
TEST_F(InstallDotNetFxTest, PackagesInOrderPerWindows) {
  struct Case {
    int version, major, minor;
    bool is64, embedded;
    std::vector<std::string> runs;
  } cases[] = {
      {2, 5, 1, false, false,
       {"NetFx20SP2_x86.exe /passive /norestart /lang:KOR ", "NDP20SP2-KB958481-x86.exe /passive /norestart "}},
      {2, 5, 2, true, false,
       {"NetFx20SP2_x64.exe /passive /norestart /lang:KOR ", "NDP20SP2-KB958481-x64.exe /passive /norestart "}},
      {2, 6, 0, false, false,
       {"NetFx20SP2_x86.exe /passive /norestart /lang:KOR ", "Windows6.0-KB958481-x86.msu /passive /norestart "}},
      {2, 6, 1, true, false, {"NetFx20SP2_x64.exe /passive /norestart /lang:KOR "}},
      {3, 6, 0, true, false,
       {"dotnetfx35.exe /passive /norestart /lang:KOR ", "NDP35SP1-KB958484-x64.exe /passive /norestart ",
        "Windows6.0-KB967190-x64.msu /passive /norestart "}},
      {3, 6, 0, false, false,
       {"dotnetfx35.exe /passive /norestart /lang:KOR ", "NDP35SP1-KB958484-x86.exe /passive /norestart "}},
      {3, 6, 1, true, true,
       {"wic_x86_enu.exe /passive /norestart ", "dotnetfx35.exe /passive /norestart /lang:KOR ",
        "NDP35SP1-KB958484-x64.exe /passive /norestart "}},
  };
  for (const Case& c : cases) {
    // New for each row: the list of started processes, the boxes and the installed flags would
    // otherwise carry over and spoil the exact comparisons below.
    SimWindow w;
    sim::SimPc& local = w.pc;
    TSetupMainForm& f = w.form;
    local.network.client = &http;
    f.SourceFolder = kWork;
    f.SystemFolder = kSys;
    f.WindowsFolder = "C:\\Windows\\";
    f.WindowsMajorVersion = c.major;
    f.WindowsMinorVersion = c.minor;
    f.Windows64bit = c.is64;
    f.WindowsEmbedded = c.embedded;
    ServeAll();
    const RegView view = c.is64 ? RegView::Wow64_64 : RegView::Default;
    // The hook must sit on the package that will really run: 5.2 with 64 bits gives
    // NetFx20SP2_x64.exe. A wrong name from DotNet20Package is still caught, because the expected
    // runs are written out in the row.
    const std::string main = c.version == 2 ? DotNet20Package({c.major, c.minor, c.is64, false}) : "dotnetfx35.exe";
    // Holds references to this row and its PC, which is fine because the hook fires during the
    // InstallDotNetFx call of the same pass.
    local.processes.programs[LowerCase(std::string(kWork) + main)].onStart = [&local, &c, view] {
      const bool v35 = c.version == 3;
      local.registry.CreateKey(RegRoot::LocalMachine, std::string(kNdp) + (v35 ? "v3.5" : "v2.0.50727"), view);
      local.files.Put(v35 ? "C:\\Windows\\Microsoft.NET\\Framework\\v3.5\\Microsoft.Build.Tasks.v3.5.dll"
                          : "C:\\Windows\\Microsoft.NET\\Framework\\v2.0.50727\\mscorlib.dll",
                      "MZ");
    };
    SCOPED_TRACE(std::to_string(c.version) + " on " + std::to_string(c.major) + "." + std::to_string(c.minor));
    EXPECT_TRUE(f.InstallDotNetFx(c.version));
    std::vector<std::string> runs;
    for (const auto& s : local.processes.started) {
      EXPECT_EQ(s.file, kWork + ExtractFileName(s.file));  // run from the working folder
      EXPECT_TRUE(s.showWindow);
      runs.push_back(ExtractFileName(s.file) + " " + s.parameters);
    }
    // Comparing whole lists checks order, omissions and extra runs at once. In the embedded row
    // the imaging component must come first, and without /lang:KOR.
    EXPECT_EQ(runs, c.runs);
    EXPECT_TRUE(local.desktop.boxes.empty());
    EXPECT_TRUE(c.version == 2 ? f.DotNet20Installed : f.DotNet35Installed);
  }
}

TEST_F(InstallDotNetFxTest, PresentVersionOrOtherArgumentDoesNothing) {
  auto& f = form();
  f.DotNet20Installed = true;
  f.DotNet35Installed = true;
  // With both versions present, even 2 and 3 have nothing to do. The call still returns true.
  for (int version : {2, 3, 1, 4, 0}) EXPECT_TRUE(f.InstallDotNetFx(version)) << version;
  f.DotNet20Installed = false;
  f.DotNet35Installed = false;
  // Now nothing is installed, so 2 and 3 are left out as they would start an installation. 35 is
  // not taken for 3.5.
  for (int version : {1, 4, 35}) EXPECT_TRUE(f.InstallDotNetFx(version)) << version;
  // These lists gather over both loops, so one check at the end covers all the calls.
  EXPECT_TRUE(pc.network.requests.empty());
  EXPECT_TRUE(pc.processes.started.empty());
  EXPECT_TRUE(pc.desktop.boxes.empty());
}

// Failures: which report, with or without the system's text, and what is
// not attempted after them.
TEST_F(InstallDotNetFxTest, FailureReports) {
  const std::string net20 = "Microsoft .NET Framework 2.0 SP2을(를) 설치하지 못했습니다.\r";
  const std::string net35 = "Microsoft .NET Framework 3.5 SP1을(를) 설치하지 못했습니다.\r";
  const std::string wic = "Microsoft Windows Imaging Component을(를) 설치하지 못했습니다.\r";
  // The 3.5 package missing on the server is the one row whose box must equal the text exactly;
  // the others expect more text after the closing \r.
  struct Case {
    const char* what;
    int version;
    bool embedded;
    std::vector<std::string> missing;  // not on the server
    bool installs;                     // the main package changes the inventory
    std::string box;                   // the whole text, or its beginning when withSystemText
    bool withSystemText;
    std::vector<std::string> runs;     // file names started
  } cases[] = {
      {"2.0 package missing on the server", 2, false, {"NetFx20SP2_x64.exe"}, true, net20, true, {}},
      {"2.0 package ran, inventory unchanged", 2, false, {}, false, net20, true, {"NetFx20SP2_x64.exe"}},
      {"3.5 package missing on the server", 3, false, {"dotnetfx35.exe"}, true, net35, false, {}},
      {"3.5 package ran, inventory unchanged", 3, false, {}, false, net35, true, {"dotnetfx35.exe"}},
      {"imaging component missing: .NET 3.5 not attempted", 3, true, {"wic_x86_enu.exe"}, true, wic, true, {}},
  };
  for (const Case& c : cases) {
    // One server per row, because files offered for an earlier row would still be there when a
    // later row needs them missing.
    FakeHttp server;
    SimWindow w;
    sim::SimPc& local = w.pc;
    TSetupMainForm& f = w.form;
    local.network.client = &server;
    // The log is written below this folder, and the end of the loop reads it from there.
    f.SetupFolderEdit.SetText("C:\\Shop\\");
    f.SourceFolder = kWork;
    f.SystemFolder = kSys;
    f.WindowsFolder = "C:\\Windows\\";
    f.WindowsMajorVersion = 6;
    f.WindowsMinorVersion = 1;
    f.Windows64bit = true;
    f.WindowsEmbedded = c.embedded;
    // What 6.1 with 64 bits may ask for. The 3.5 hotfix is offered even where the main package
    // fails, so its absence from the runs shows that it was not tried.
    for (const char* name : {"NetFx20SP2_x64.exe", "wic_x86_enu.exe", "dotnetfx35.exe", "NDP35SP1-KB958484-x64.exe"})
      if (std::find(c.missing.begin(), c.missing.end(), name) == c.missing.end())
        server.files[std::string(kCommon) + name] = {"MZ", 1700000000};
    if (c.installs) {
      local.processes.programs[LowerCase(std::string(kWork) + "NetFx20SP2_x64.exe")].onStart = [&local] {
        local.registry.CreateKey(RegRoot::LocalMachine, std::string(kNdp) + "v2.0.50727", RegView::Wow64_64);
        local.files.Put("C:\\Windows\\Microsoft.NET\\Framework\\v2.0.50727\\mscorlib.dll", "MZ");
      };
    }
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(f.InstallDotNetFx(c.version));
    // Stops the test here unless there is exactly one box, since boxes[0] is read next.
    ASSERT_EQ(local.desktop.boxes.size(), 1u);
    const std::string text = local.desktop.boxes[0].text;
    if (c.withSystemText) {
      ASSERT_TRUE(StartsWith(text, c.box)) << text;
      // The expected beginning ends in \r, so a box with nothing after it would pass the check for
      // a final period; the length check rules that out.
      EXPECT_GT(text.size(), c.box.size()) << "the system's text follows";
      EXPECT_NE(text.back(), '.');
    } else {
      EXPECT_EQ(text, c.box);
    }
    // Tests just the icon bits; other flags of the box may vary.
    EXPECT_EQ(local.desktop.boxes[0].flags & kMbIconError, kMbIconError);
    std::vector<std::string> runs;
    for (const auto& s : local.processes.started) runs.push_back(ExtractFileName(s.file));
    EXPECT_EQ(runs, c.runs);
    // The log holds text in the system's ANSI code page and is converted before searching. Without
    // a log the text is empty, and the check below fails with a readable message.
    const std::string log = local.files.FileExists("C:\\Shop\\Log\\Setup_20250723.log")
                                ? local.system.FromAnsi(local.files.Get("C:\\Shop\\Log\\Setup_20250723.log"))
                                : "";
    EXPECT_TRUE(Contains(log, "InstallDotNetFx-ErrBox")) << log;
  }
}

// A hotfix that cannot be fetched is passed over without a word.
TEST_F(InstallDotNetFxTest, MissingHotfixDoesNotFail) {
  auto& f = form();
  // 5.1 is chosen because .NET 2.0 has a hotfix there; on the fixture's 6.1 no hotfix would be
  // asked for and the test would prove nothing.
  f.WindowsMajorVersion = 5;
  f.WindowsMinorVersion = 1;
  f.Windows64bit = false;
  Serve("NetFx20SP2_x86.exe");
  Installs("NetFx20SP2_x86.exe", "v2.0.50727");
  EXPECT_TRUE(f.InstallDotNetFx(2));
  EXPECT_EQ(Runs(), std::vector<std::string>{"NetFx20SP2_x86.exe /passive /norestart /lang:KOR "});
  EXPECT_TRUE(Boxes().empty());
  // The last request being the hotfix shows that it was tried and failed, not skipped. Lower case
  // on both sides keeps the comparison independent of the spelling in the URL.
  EXPECT_TRUE(Contains(LowerCase(pc.network.requests.back()), "ndp20sp2-kb958481-x86.exe"));
}

// Embedded editions: the old codec is unregistered and deleted once the
// imaging component's package is in hand, before it runs; without the
// package the codec stays.
TEST_F(InstallDotNetFxTest, EmbeddedEditionReplacesTheCodec) {
  const std::string codec = std::string(kSys) + "wmphoto.dll";
  // Unregistering and deleting are judged apart: a codec that does not load is not unregistered,
  // yet is still deleted.
  struct Case {
    const char* what;
    const char* codecContent;  // empty: no codec
    bool served;               // the imaging component's package on the server
    bool unregistered, codecAfter, wicRuns;
  } cases[] = {
      {"codec that loads", "MZ codec", true, true, false, true},
      {"codec that does not load", "not a library", true, false, false, true},
      {"no codec", "", true, false, false, true},
      {"package not on the server", "MZ codec", false, false, true, false},
  };
  for (const Case& c : cases) {
    SimWindow w;
    sim::SimPc& local = w.pc;
    TSetupMainForm& g = w.form;
    FakeHttp server;
    local.network.client = &server;
    g.SourceFolder = kWork;
    g.SystemFolder = kSys;
    g.WindowsMajorVersion = 6;
    g.WindowsMinorVersion = 1;
    g.WindowsEmbedded = true;
    for (const char* name : {"wic_x86_enu.exe", "dotnetfx35.exe", "NDP35SP1-KB958484-x86.exe"})
      if (c.served || std::string(name) != "wic_x86_enu.exe") server.files[std::string(kCommon) + name] = {"MZ package", 1700000000};
    // Looks at the first character, so the row with an empty text puts no file there.
    if (*c.codecContent) local.files.Put(codec, c.codecContent);
    // Three outcomes: no value means the imaging component never started; otherwise it tells
    // whether the codec was still there at that moment. Looking after the call could not show the
    // order.
    std::optional<bool> codecAtWic;
    local.processes.programs[LowerCase(std::string(kWork) + "wic_x86_enu.exe")].onStart = [&] {
      codecAtWic = local.files.FileExists(codec);
    };
    // dotnetfx35.exe has no hook here and so leaves the inventory unchanged. The result is
    // therefore checked just where the imaging component could not be fetched.
    const bool result = g.InstallDotNetFx(3);
    EXPECT_EQ(local.shell.unregistered, c.unregistered ? std::vector<std::string>{codec} : std::vector<std::string>{})
        << c.what;
    EXPECT_EQ(local.files.FileExists(codec), c.codecAfter) << c.what;
    EXPECT_EQ(codecAtWic.has_value(), c.wicRuns) << c.what;
    if (c.wicRuns) {
      EXPECT_FALSE(*codecAtWic) << c.what;
      ASSERT_FALSE(local.processes.started.empty()) << c.what;
      EXPECT_EQ(ExtractFileName(local.processes.started[0].file), "wic_x86_enu.exe") << c.what;
    } else {
      EXPECT_FALSE(result) << c.what;
      // Without its package, neither the imaging component nor .NET 3.5 may start, although
      // dotnetfx35.exe is on the server.
      EXPECT_TRUE(local.processes.started.empty()) << c.what;
      ASSERT_EQ(local.desktop.boxes.size(), 1u) << c.what;
      EXPECT_TRUE(StartsWith(local.desktop.boxes[0].text,
                             "Microsoft Windows Imaging Component을(를) 설치하지 못했습니다.\r"))
          << c.what;
    }
  }
}

}  // namespace
}  // namespace corvalt::testing
