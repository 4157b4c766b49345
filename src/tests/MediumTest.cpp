// The installation medium: made from the update server's signed folders,
// made again with only what changed, and installed from without a server.
#include <filesystem>
#include <set>

#include "TestSupport.h"
#include "services/Sha256.h"
#include "platform/Unicode.h"
#include "support/FakeHttp.h"
#include "app/ProgramEntry.h"
#include "unattended/Options.h"
#include "unattended/Run.h"

namespace corvalt::testing {
namespace {

constexpr const char* kHost = "http://update.corvaltpos.co.kr:84";
constexpr const char* kProduct = "/FTP/Update/Sauna/Setup/";
constexpr const char* kCommon = "/FTP/Update/Common/Setup/";
constexpr const char* kMedium = "E:\\Store 12\\";

// Counts the bodies fetched (lists and signatures aside).
class CountingHttp : public FakeHttp {
 public:
  HttpGetReply Get(const std::string& url, uint32_t connect, uint32_t read, const Sink& sink, const Progress& progress,
                   HttpRange* range, int64_t fileLength) override {
    if (!EndsWith(url, "/SHA256SUMS") && !EndsWith(url, ".sig")) {
      const std::string name = url.substr(url.rfind('/') + 1);
      if (failing.count(name) != 0) throw HttpError("HTTP/1.1 500 Internal Server Error", 500);
      fetched.push_back(name);
      if (onBody) onBody();
    }
    return FakeHttp::Get(url, connect, read, sink, progress, range, fileLength);
  }
  std::vector<std::string> fetched;
  std::function<void()> onBody;  // as a body is about to be sent
  std::set<std::string> failing;  // listed, but every GET of them fails
};

class MediumTest : public SimFormTest {
 protected:
  void SetUp() override {
    pc.files.AddDrive('D');
    pc.files.AddDrive('E', DriveType::Removable);
    pc.network.client = &http;
    pc.files.Put(pc.system.moduleFileName, "MZ this setup");
    Serve(kProduct, "CorvaltSauna.7z", "the programs");
    Serve(kProduct, "COrvaltSetup.ini", "[POS]\r\n");
    Serve(kCommon, "7za.exe", "MZ 7-Zip");
    Serve(kCommon, "SQL2014.7z.001", "engine part 1");
    Serve(kCommon, "SaunaSetup.exe", "MZ the server's setup");
  }
  void Serve(const char* folder, const std::string& name, const std::string& body) {
    http.files[std::string(kHost) + folder + name] = {body, 1700000000};
  }
  TRunResult Make() {
    NewRun();
    return formWithFolder().MakeMedium(kMedium);
  }
  std::string Log() {
    const std::string log = "C:\\CorvaltPOS\\Sauna\\Log\\Setup_20250723.log";
    return pc.files.FileExists(log) ? pc.system.FromAnsi(pc.files.Get(log)) : std::string();
  }
  CountingHttp http;
};

TEST_F(MediumTest, HoldsTheSetupEveryPublishedFileAndTheLists) {
  ASSERT_EQ(Make(), TRunResult::Done) << Log();
  const std::string m = kMedium;
  EXPECT_EQ(pc.files.Get(m + "SaunaSetup.exe"), "MZ this setup");  // this program, not the server's copy
  EXPECT_EQ(pc.files.Get(m + "CorvaltSauna.7z"), "the programs");
  EXPECT_EQ(pc.files.Get(m + "COrvaltSetup.ini"), "[POS]\r\n");
  EXPECT_EQ(pc.files.Get(m + "7za.exe"), "MZ 7-Zip");
  EXPECT_EQ(pc.files.Get(m + "SQL2014.7z.001"), "engine part 1");
  for (const char* folder : {"lists\\FTP\\Update\\Sauna\\Setup\\", "lists\\FTP\\Update\\Common\\Setup\\"}) {
    EXPECT_TRUE(pc.files.FileExists(m + folder + "SHA256SUMS")) << folder;
    EXPECT_TRUE(pc.files.FileExists(m + folder + "SHA256SUMS.sig")) << folder;
  }
  EXPECT_EQ(http.fetched.size(), 4u);

  // Made again: nothing fetched; one file changed on the server: only it.
  http.fetched.clear();
  EXPECT_EQ(Make(), TRunResult::Done);
  EXPECT_TRUE(http.fetched.empty());
  Serve(kCommon, "SQL2014.7z.001", "engine part 1, fixed");
  EXPECT_EQ(Make(), TRunResult::Done);
  EXPECT_EQ(http.fetched, std::vector<std::string>{"SQL2014.7z.001"});
  EXPECT_EQ(pc.files.Get(m + "SQL2014.7z.001"), "engine part 1, fixed");

  // Installed from, on a PC with no server: the steps get checked copies.
  pc.network.client = nullptr;
  pc.system.moduleFileName = m + "SaunaSetup.exe";
  NewRun();
  auto& f = formWithFolder();
  f.GetSourceFolder();
  THTTPResult results;
  f.HTTPDownload("InstallSQL", "", {"7za.exe", "SQL2014.7z.001"}, true, f.CommonBaseUrl(), "", results);
  EXPECT_EQ(results, (THTTPResult{true, true}));
  EXPECT_EQ(pc.files.Get(f.SourceFolder + "SQL2014.7z.001"), "engine part 1, fixed");
  // A file changed on the medium after it was made is not used.
  pc.files.Put(m + "CorvaltSauna.7z", "changed on the stick");
  f.HTTPDownload("InstallProgram", "", {"CorvaltSauna.7z"}, true, "", "", results);
  EXPECT_EQ(results, THTTPResult{false});
}

TEST_F(MediumTest, AFileTheServerCannotDeliverLeavesItIncomplete) {
  // Listed but gone from the server: the medium is not complete.
  http.files[std::string(kHost) + kCommon + "SHA256SUMS"] = {
      Fresh(Listed("7za.exe", "MZ 7-Zip") + Listed("gone.7z", "gone")), 1700000000};
  EXPECT_EQ(Make(), TRunResult::Failed);
  EXPECT_TRUE(Contains(Log(), "gone.7z: 매체에 담지 못했습니다")) << Log();
  EXPECT_TRUE(Contains(Log(), "파일 3/4개, 미완성")) << Log();
  // A folder whose list cannot be trusted: nothing of it, and Failed.
  http.files[std::string(kHost) + kCommon + "SHA256SUMS.sig"] = {std::string(64, 'x'), 1700000000};
  EXPECT_EQ(Make(), TRunResult::Failed);
}

// A medium goes anywhere (a stick's root too) but into Windows' folders,
// however the path names them: there its files would replace Windows' own.
TEST_F(MediumTest, WindowsFoldersNeverHoldAMedium) {
  pc.files.ForceDirectories("C:\\Windows\\System32");
  pc.files.Put("C:\\Windows\\System32\\7za.exe", "Windows' own");
  pc.files.SetShortName("C:\\Windows", "WINDOW~1");
  pc.files.Subst('S', "C:\\Windows");
  std::filesystem::create_directory_symlink(pc.files.HostPath("C:\\Windows"), pc.files.HostPath("D:\\Win"));
  const struct {
    std::string folder;
    bool made;
  } cases[] = {
      {"C:\\Windows\\System32\\", false}, {"c:\\WINDOWS\\", false}, {"C:\\WINDOW~1\\System32\\", false},
      {"D:\\Win\\System32\\", false},     {"S:\\", false},          {"C:\\Windows\\Temp\\Store 12\\", false},
      {"E:\\", true},                     {"D:\\Stores\\12\\", true},
  };
  auto refusals = [this] {
    const std::string log = Log(), line = "설치 매체 폴더로 쓸 수 없습니다";
    size_t n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  };
  for (const auto& c : cases) {
    NewRun();
    const size_t before = refusals();
    const TRunResult result = formWithFolder().MakeMedium(c.folder);
    EXPECT_EQ(result, c.made ? TRunResult::Done : TRunResult::Failed) << c.folder << "\n" << Log();
    // This setup's copy is the medium's first file.
    EXPECT_EQ(pc.files.FileExists(c.folder + ExtractFileName(pc.system.moduleFileName)), c.made) << c.folder;
    EXPECT_EQ(refusals() - before, c.made ? 0u : 1u) << c.folder;
  }
  EXPECT_EQ(pc.files.Get("C:\\Windows\\System32\\7za.exe"), "Windows' own");
  EXPECT_FALSE(pc.files.FileExists("C:\\Windows\\Temp\\Store 12"));
}

// A medium is made only where nothing but a medium is: never where the path
// cannot be told to lead (a volume's or a device's name for the Windows
// folder), nor in the installed product's folder or any folder with other
// files; an existing medium is made again. The log goes beside the medium
// only once its folder is accepted.
TEST_F(MediumTest, OnlyAnEmptyFolderOrAMediumTakesAMedium) {
  pc.files.ForceDirectories("C:\\Windows\\System32");
  pc.files.Put("C:\\Windows\\System32\\7za.exe", "Windows' own");
  pc.files.AddVolumeName("\\\\?\\Volume{2f1a6c3e-0d4b-11ef-9a51-806e6f6e6963}", 'C');
  pc.files.AddVolumeName("\\\\?\\GLOBALROOT\\Device\\HarddiskVolume2", 'C');
  // The installed product: its folder, its key, the store's settings.
  Serve(kProduct, "Config.ini", "the packaged settings");
  pc.files.Put("D:\\Shop\\CorvaltSauna.exe", "MZ");
  pc.files.Put("D:\\Shop\\Config.ini", "the store's settings");
  pc.registry.SetString(RegRoot::LocalMachine, kProductKey, "SaunaPath", "D:\\Shop\\");
  pc.files.Put("D:\\Docs\\장부 2025.xlsx", "ledger");
  pc.files.ForceDirectories("E:\\Empty");
  ASSERT_EQ(Make(), TRunResult::Done);  // an existing medium in kMedium
  struct Case {
    std::string folder;
    int exitCode;
    std::vector<std::string> unchanged;  // file -> content kept
  } cases[] = {
      {"\\\\?\\Volume{2f1a6c3e-0d4b-11ef-9a51-806e6f6e6963}\\Windows\\System32\\", 1603, {}},
      {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume2\\Windows\\System32\\", 1603, {}},
      {"D:\\Shop\\", 1603, {"D:\\Shop\\Config.ini"}},
      {"D:\\Docs\\", 1603, {"D:\\Docs\\장부 2025.xlsx"}},
      {"E:\\Empty\\", 0, {}},
      {kMedium, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    std::map<std::string, std::string> before;
    for (const std::string& file : c.unchanged) before[file] = pc.files.Get(file);
    pc.system.commandLine = "\"C:\\Setup\\SaunaSetup.exe\" /silent \"/layout=" + c.folder + "\"";
    Platform p = pc.platform();
    EXPECT_EQ(RunSetup(p), c.exitCode);
    const bool made = c.exitCode == 0;
    EXPECT_EQ(pc.files.FileExists(c.folder + "layout.log"), made);
    EXPECT_EQ(pc.files.FileExists(c.folder + "SaunaSetup.exe"), made);
    for (const auto& file : before) EXPECT_EQ(pc.files.Get(file.first), file.second) << file.first;
  }
  EXPECT_EQ(pc.files.Get("C:\\Windows\\System32\\7za.exe"), "Windows' own");
  EXPECT_FALSE(pc.files.FileExists("C:\\Windows\\System32\\layout.log"));
  EXPECT_FALSE(pc.files.FileExists("C:\\Windows\\System32\\SaunaSetup.exe"));
}

// A package of several MiB copied from the medium with no server: in pieces,
// the bar and label of a download showing it, the window answering after
// each piece. A close of the window (close box or 취소) ends the copy where
// it is: nothing under the package's name, no part, no next copy.
TEST_F(MediumTest, APackageIsCopiedInPiecesWithTheWindowAnsweringAndACloseEndsIt) {
  const int64_t size = 5 * 1024 * 1024 + 123;
  std::string big(static_cast<size_t>(size), '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 8);
  Serve(kCommon, "SQL2014.7z.001", big);
  ASSERT_EQ(Make(), TRunResult::Done) << Log();
  const std::string m = kMedium;
  pc.network.client = nullptr;
  pc.system.moduleFileName = m + "SaunaSetup.exe";

  enum class User { Watches, ClosesTheWindow, PressesCancel };
  struct Case {
    const char* name;
    User user;
    bool copied;
  } cases[] = {
      {"watched to the end", User::Watches, true},
      {"the close box at 2 MiB", User::ClosesTheWindow, false},
      {"취소 at 2 MiB", User::PressesCancel, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewRun();
    auto& f = formWithFolder();
    f.GetSourceFolder();
    const std::string target = f.SourceFolder + "SQL2014.7z.001";
    std::vector<int64_t> positions;
    bool labelled = true, pressed = false;
    pc.desktop.beforeMessages = [&] {
      if (f.ProgressBar.Max() != size) return;  // not the package's copy
      positions.push_back(f.ProgressBar.Position());
      labelled = labelled && f.ProgressLabel.Caption() == "SQL2014.7z.001 설치 매체에서 복사 중..." &&
                 f.ProgressBar.Visible() && f.CloseButton.Enabled() && f.CloseButton.Caption() == "취소";
      if (pressed || c.user == User::Watches || f.ProgressBar.Position() < 2 * 1024 * 1024) return;
      pressed = true;
      // Nothing under the package's name while it is copied.
      EXPECT_FALSE(pc.files.FileExists(target));
      if (c.user == User::ClosesTheWindow) pc.desktop.pendingEvents.push_back([&] { f.Close(); });
      if (c.user == User::PressesCancel) pc.desktop.pendingEvents.push_back([&] { f.CloseButtonClick(f.CloseButton); });
    };
    const size_t logBefore = Log().size();
    THTTPResult results;
    f.HTTPDownload("InstallSQL", "", {"SQL2014.7z.001", "7za.exe"}, true, f.CommonBaseUrl(), "", results);
    pc.desktop.beforeMessages = nullptr;
    const std::string log = Log().substr(logBefore);

    // The window looked at its messages after every piece (1 MiB), the bar counting the bytes.
    ASSERT_GE(positions.size(), c.user == User::Watches ? 6u : 2u);
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_TRUE(labelled);
    EXPECT_EQ(positions.back() == size, c.copied);
    EXPECT_EQ(pc.files.FileExists(target), c.copied);
    EXPECT_FALSE(pc.files.FileExists(target + ".part"));
    if (c.copied) {
      EXPECT_EQ(pc.files.Get(target), big);
      EXPECT_EQ(results, (THTTPResult{true, true}));
    } else {
      // Closed: the next package's copy does not begin.
      EXPECT_TRUE(f.Closing());
      EXPECT_EQ(results, (THTTPResult{false, false}));
      EXPECT_FALSE(pc.files.FileExists(f.SourceFolder + "7za.exe"));
      EXPECT_FALSE(Contains(log, "7za.exe 설치 매체에서 복사 중")) << log;
    }
    EXPECT_FALSE(f.ProgressBar.Visible());
    EXPECT_FALSE(f.CloseButton.Enabled());
  }
}

TEST(MediumOptionsTest, LayoutTakesAFolderAndGoesAlone) {
  const std::string program = "C:\\Setup\\SaunaSetup.exe";
  struct Case {
    const char* commandLine;
    const char* folder;
    bool refused;
  } cases[] = {
      {"\"C:\\Setup\\SaunaSetup.exe\" /layout=E:\\Store", "E:\\Store", false},
      {"\"C:\\Setup\\SaunaSetup.exe\" \"/layout=E:\\Store 12\" /log=m.log", "E:\\Store 12", false},
      {"\"C:\\Setup\\SaunaSetup.exe\" /LAYOUT=medium", "C:\\Work\\medium", false},
      {"\"C:\\Setup\\SaunaSetup.exe\" /layout=", "", true},
      {"\"C:\\Setup\\SaunaSetup.exe\" /layout=E:\\S /answers=a.ini", "E:\\S", false},
      {"\"C:\\Setup\\SaunaSetup.exe\" \"/layout=E:\\Store 12\\\" /answers=a.ini", "E:\\Store 12\\", false},
      {"\"C:\\Setup\\SaunaSetup.exe\" /layout=E:\\S /answers=", "E:\\S", true},
      {"\"C:\\Setup\\SaunaSetup.exe\" /layout=E:\\S /windows=xp,7-x64,10", "E:\\S", false},
      {"\"C:\\Setup\\SaunaSetup.exe\" /layout=E:\\S /windows=7-arm", "E:\\S", true},
      {"\"C:\\Setup\\SaunaSetup.exe\" /layout=E:\\S /windows=", "E:\\S", true},
      {"\"C:\\Setup\\SaunaSetup.exe\" /silent /answers=a.ini /windows=7", "", true},
      {"\"C:\\Setup\\SaunaSetup.exe\" /layout=E:\\S /uninstall D:\\Shop", "E:\\S", true},
      // A medium for every component needs no answer file, silent or not.
      {"\"C:\\Setup\\SaunaSetup.exe\" /silent /layout=E:\\S", "E:\\S", false},
  };
  for (const Case& c : cases) {
    const TUnattendedOptions o = UnattendedOptionsOf(ProgramArguments(c.commandLine, program), "C:\\Work");
    EXPECT_EQ(o.layoutFolder, c.folder) << c.commandLine;
    EXPECT_EQ(!o.refusal.empty(), c.refused) << c.commandLine << ": " << o.refusal;
  }
}

}  // namespace
}  // namespace corvalt::testing

namespace corvalt::testing {
namespace {

TEST(MediumWindowsTest, NamesWidthsAndEditions) {
  const auto seven = MediumWindowsOf("7-x64");
  ASSERT_TRUE(seven);
  ASSERT_EQ(seven->size(), 2u);  // desktop and embedded
  for (const TMediumWindows& w : *seven) {
    EXPECT_EQ(w.kind.major, 6);
    EXPECT_EQ(w.kind.minor, 1);
    EXPECT_TRUE(w.kind.is64bit);
    EXPECT_FALSE(w.server);
  }
  EXPECT_NE((*seven)[0].kind.embedded, (*seven)[1].kind.embedded);
  // Both widths without a suffix; a name given twice counts once; case and blanks do not matter.
  EXPECT_EQ(MediumWindowsOf("XP, xp-x86 ,2003")->size(), 8u);
  EXPECT_TRUE(MediumWindowsOf("2003")->front().server);
  EXPECT_EQ(MediumWindowsOf("10,11")->size(), 4u);
  for (const char* bad : {"", "7,", "95", "7-x32", "seven", "7 x64"}) EXPECT_FALSE(MediumWindowsOf(bad)) << bad;
  EXPECT_EQ(EveryMediumWindows().size(), 32u);  // 2003 and 2008 are servers of xp's and vista's numbers
}

// This setup, 2025.07.23.9, as the server's version file has it.
constexpr FixedFileVersion kThisVersion{(2025u << 16) | 7u, (23u << 16) | 9u};

// A server that publishes the packages of every Windows and every choice.
class NarrowedMediumTest : public MediumTest {
 protected:
  void SetUp() override {
    MediumTest::SetUp();
    pc.files.SetVersion(pc.system.moduleFileName, kThisVersion);
    Serve(kProduct, "COrvaltSetup.ini",
          "[POS]\r\nRudivEVI.exe=APP\r\n[BACK]\r\nCorvaltSauna.exe=APP\r\n[COMMON]\r\nBin/Common.dll=DLL\r\n"
          "[VAN]\r\nKCP=KcpPay\r\n");
    for (const char* name : {"RudivEVI.exe", "CorvaltSauna.exe", "Bin/Common.dll", "DB.7z", "DB2008.7z"})
      Serve(kProduct, name, std::string("MZ product ") + name);
    for (const char* name :
         {"7za.exe", "sqllicense.rtf", "dotnetfx35.exe", "wic_x86_enu.exe",
          "NDP35SP1-KB958484-x86.exe", "NDP35SP1-KB958484-x64.exe", "NetFx20SP2_x86.exe", "NetFx20SP2_x64.exe",
          "NDP20SP2-KB958481-x86.exe", "WindowsXP-KB942288-v3-x86.exe", "SQLEXPRWT2014_x64_KOR.7z.001",
          "SQLEXPRWT2014_x64_KOR.7z.002", "SQLEXPRWT2014_x86_KOR.7z.001", "SQLEXPRWT2014_x86_KOR.7z.002",
          "SQLEXPR_ADV_KOR.exe", "SQLEXPRWT_x86_KOR.exe", "vcredist2005_x86.exe", "vcredist2005sp1_x86.exe",
          "vcredist2008_x86.exe", "vcredist2015_x86.exe", "KcpPay.7z", "KCP.7z", "VistaFont_KOR.exe",
          "hmfmmuex.ttc", "ezHelpClientCotrol.ocx", "ezHelpClient.inf", "MSVCP71.dll", "MSVCR71.dll", "Themes.7z",
          "MDAC_TYP.exe", "SQL2000SP4.7z", "SQL2000Tool.7z", "WindowsXP-KB926140-v5-x86-KOR.exe",
          "WindowsXP-KB926139-v2-x86-ENU.exe"})
      Serve(kCommon, name, std::string("MZ common ") + name);
    Serve(kCommon, "SetupVersion.ini", "2025.07.23.9\r\n");  // not newer than this setup
    // Every other network's module under its own code.
    for (int i = 0; i < kVanCount; ++i) Serve(kCommon, std::string(VanCode(static_cast<TVanType>(i))) + ".7z", "module");
  }
  std::string LayoutLog() {
    const std::string log = std::string(kMedium) + "layout.log";
    return pc.files.FileExists(log) ? pc.system.FromAnsi(pc.files.Get(log)) : std::string();
  }
  int Layout(const std::string& options, const std::string& answers = "") {
    if (!answers.empty()) pc.files.Put("C:\\Setup\\store.ini", pc.system.ToAnsi(answers));
    pc.system.commandLine = "\"C:\\Setup\\SaunaSetup.exe\" \"/layout=" + std::string(kMedium) + "\" " + options;
    pc.system.environment[kEnvSigningKeys] = kTestOnlyPublicKey;
    Platform p = pc.platform();
    return RunSetup(p);
  }
};

TEST_F(NarrowedMediumTest, HoldsWhatTheChosenRunFetchesOnTheNamedWindowsAndNothingElse) {
  const std::string posKcp2014 =
      "[Setup]\r\nBackOffice=no\r\nPOS=yes\r\nNetwork=KCP\r\nEngine=Microsoft SQL Server 2014 (SP3) Express\r\n"
      "DatabaseFiles=yes\r\nLicenseAgreed=yes\r\nFolder=D:\\CorvaltPOS\\Sauna\\\r\n";
  const std::string backOnly =
      "[Setup]\r\nBackOffice=yes\r\nPOS=no\r\nNetwork=none\r\nEngine=none\r\nDatabaseFiles=no\r\n"
      "Folder=D:\\CorvaltPOS\\Sauna\\\r\n";
  struct Case {
    const char* name;
    std::string options, answers;
    std::vector<std::string> in, out;
  } cases[] = {
      {"POS, KCP, 2014 and the database on 64-bit Windows 10", "/answers=C:\\Setup\\store.ini /windows=10-x64",
       posKcp2014,
       {"COrvaltSetup.ini", "RudivEVI.exe", "Common.dll", "DB2008.7z", "7za.exe", "SQLEXPRWT2014_x64_KOR.7z.001",
        "SQLEXPRWT2014_x64_KOR.7z.002", "dotnetfx35.exe", "NDP35SP1-KB958484-x64.exe", "wic_x86_enu.exe",
        "KcpPay.7z", "vcredist2005_x86.exe", "vcredist2005sp1_x86.exe", "vcredist2008_x86.exe", "VistaFont_KOR.exe",
        "hmfmmuex.ttc", "ezHelpClientCotrol.ocx", "ezHelpClient.inf", "MSVCP71.dll", "MSVCR71.dll",
        "sqllicense.rtf", "SetupVersion.ini", "SaunaSetup.exe"},
       {"CorvaltSauna.exe", "DB.7z", "SQLEXPRWT2014_x86_KOR.7z.001", "NDP35SP1-KB958484-x86.exe",
        "SQLEXPR_ADV_KOR.exe", "NetFx20SP2_x86.exe", "WindowsXP-KB942288-v3-x86.exe", "Themes.7z", "MDAC_TYP.exe",
        "vcredist2015_x86.exe", "KCP.7z", "SQLEXPRWT_x86_KOR.exe"}},
      {"every component on 32-bit XP", "/windows=xp-x86", "",
       {"CorvaltSauna.exe", "RudivEVI.exe", "DB.7z", "DB2008.7z", "NetFx20SP2_x86.exe", "NDP20SP2-KB958481-x86.exe",
        "WindowsXP-KB942288-v3-x86.exe", "SQLEXPR_ADV_KOR.exe", "SQLEXPRWT_x86_KOR.exe",
        "SQLEXPRWT2014_x86_KOR.7z.001", "Themes.7z", "MDAC_TYP.exe", "vcredist2015_x86.exe", "KcpPay.7z"},
       {"SQLEXPRWT2014_x64_KOR.7z.001", "NDP35SP1-KB958484-x64.exe", "NetFx20SP2_x64.exe"}},
      {"the back office alone on every Windows", "/answers=C:\\Setup\\store.ini", backOnly,
       {"CorvaltSauna.exe", "Common.dll", "MDAC_TYP.exe", "Themes.7z", "7za.exe", "hmfmmuex.ttc"},
       {"RudivEVI.exe", "DB.7z", "DB2008.7z", "KcpPay.7z", "vcredist2005_x86.exe", "dotnetfx35.exe",
        "sqllicense.rtf", "SQLEXPRWT2014_x64_KOR.7z.001"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(pc.files.HostPath(kMedium));
    EXPECT_EQ(Layout(c.options, c.answers), kExitDone) << LayoutLog();
    EXPECT_TRUE(Contains(LayoutLog(), "개, 완성")) << LayoutLog();
    for (const std::string& name : c.in) EXPECT_TRUE(pc.files.FileExists(kMedium + name)) << name;
    for (const std::string& name : c.out) EXPECT_FALSE(pc.files.FileExists(kMedium + name)) << name;
  }
  // A file the choices need that the server lists but does not deliver
  // leaves the medium incomplete; one it does not publish at all is left
  // out, as the run would go without it.
  http.failing = {"KcpPay.7z"};
  http.files.erase(std::string(kHost) + kCommon + "hmfmmuex.ttc");
  std::filesystem::remove_all(pc.files.HostPath(kMedium));
  EXPECT_EQ(Layout(cases[0].options, cases[0].answers), kExitFailed);
  EXPECT_TRUE(Contains(LayoutLog(), "KcpPay.7z: 매체에 담지 못했습니다")) << LayoutLog();
  EXPECT_TRUE(Contains(LayoutLog(), "hmfmmuex.ttc: 서버 목록에 없는 파일이라 매체에 담지 않습니다")) << LayoutLog();
  EXPECT_FALSE(Contains(LayoutLog(), "hmfmmuex.ttc: 매체에 담지 못했습니다")) << LayoutLog();
  http.failing.clear();
  EXPECT_EQ(Layout(cases[0].options, cases[0].answers), kExitDone) << LayoutLog();
  // An answer file that would be refused at the store is refused here.
  EXPECT_EQ(Layout("/answers=C:\\Setup\\store.ini", "[Setup]\r\nPOS=maybe\r\n"), kExitRefused);
}

// What the run itself fetches is what the plan says: a POS run online on
// Windows 10, every name it asks the server for, then the same run from a
// medium made for it with no server at all.
TEST_F(NarrowedMediumTest, TheRunAsksOnlyForWhatAMediumForItHolds) {
  const std::string answers =
      "[Setup]\r\nBackOffice=no\r\nPOS=yes\r\nNetwork=none\r\nEngine=none\r\nDatabaseFiles=no\r\n"
      "Folder=D:\\CorvaltPOS\\Sauna\\\r\n";
  pc.system.SetWindows(10, 0, 0);
  pc.files.Put("C:\\Windows\\SysWOW64\\kernel32.dll", "MZ");
  pc.files.SetVersion("C:\\Windows\\SysWOW64\\kernel32.dll", FixedFileVersion{10u << 16, 0});
  pc.system.environment[kEnvSigningKeys] = kTestOnlyPublicKey;
  pc.files.Put("C:\\Setup\\store.ini", pc.system.ToAnsi(answers));
  auto install = [&] {
    Platform p = pc.platform();
    return RunSetup(p);
  };
  auto runLog = [&] { return pc.system.FromAnsi(pc.files.Get("C:\\Setup\\run.log")); };
  pc.system.commandLine = "\"C:\\Setup\\SaunaSetup.exe\" /silent /answers=C:\\Setup\\store.ini /log=C:\\Setup\\run.log";
  ASSERT_EQ(install(), kExitDone) << runLog();
  const std::vector<std::string> asked = http.fetched;
  ASSERT_FALSE(asked.empty());

  http.fetched.clear();
  ASSERT_EQ(Layout("/answers=C:\\Setup\\store.ini /windows=10-x64", answers), kExitDone) << LayoutLog();
  for (const std::string& name : asked)
    EXPECT_TRUE(pc.files.FileExists(kMedium + name)) << name << " was fetched by the run, not put on the medium";

  // At the store: a fresh PC, no server, the setup started from the medium.
  pc.files.DeleteFile("D:\\CorvaltPOS\\Sauna\\RudivEVI.exe");
  pc.network.client = nullptr;
  pc.system.moduleFileName = std::string(kMedium) + "SaunaSetup.exe";
  pc.files.SetVersion(pc.system.moduleFileName, kThisVersion);
  pc.system.commandLine =
      "\"" + pc.system.moduleFileName + "\" /silent /answers=C:\\Setup\\store.ini /log=C:\\Setup\\run.log";
  EXPECT_EQ(install(), kExitDone) << runLog();
  EXPECT_EQ(pc.files.Get("D:\\CorvaltPOS\\Sauna\\RudivEVI.exe"), "MZ product RudivEVI.exe");
  const std::string day = pc.system.FromAnsi(pc.files.Get("D:\\CorvaltPOS\\Sauna\\Log\\Setup_20250723.log"));
  EXPECT_TRUE(Contains(day, "RudivEVI.exe 설치 매체에서 복사 중")) << day;
}

// Without /silent the medium is made in the window: the progress panel
// names each file and its place in the whole, a box gives the summary, and
// 취소 during a transfer ends it with what is there kept.
TEST_F(NarrowedMediumTest, MadeInTheWindowWithEachFilesPlaceAndCancelledBy취소) {
  const std::string answers =
      "[Setup]\r\nBackOffice=no\r\nPOS=yes\r\nNetwork=none\r\nEngine=none\r\nDatabaseFiles=no\r\n"
      "Folder=D:\\CorvaltPOS\\Sauna\\\r\n";
  std::vector<std::string> shown;
  http.onBody = [&] {
    TSetupMainForm* form = pc.desktop.AttachedForm();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->ProgressPanel.Visible());
    EXPECT_TRUE(pc.desktop.windowVisible);
    shown.push_back(form->ProgressLabel.Caption());
  };
  auto run = [&] {
    pc.files.Put("C:\\Setup\\store.ini", pc.system.ToAnsi(answers));
    pc.system.commandLine = "\"C:\\Setup\\SaunaSetup.exe\" /layout=E:\\Store /answers=C:\\Setup\\store.ini";
    pc.system.environment[kEnvSigningKeys] = kTestOnlyPublicKey;
    Platform p = pc.platform();
    return RunSetup(p);
  };
  ASSERT_EQ(run(), kExitDone);
  ASSERT_FALSE(pc.desktop.boxes.empty());
  EXPECT_TRUE(Contains(pc.desktop.boxes.back().text, "설치 매체 E:\\Store\\: 파일 ")) << pc.desktop.boxes.back().text;
  EXPECT_TRUE(Contains(pc.desktop.boxes.back().text, "개, 완성, 0.0 MB")) << pc.desktop.boxes.back().text;
  // Every file fetched showed its place in the whole. The product's list,
  // which the plan needs first, is fetched before the count is known and is
  // the first file, already in place when its turn comes.
  ASSERT_GE(shown.size(), 3u);
  const std::string total = std::to_string(shown.size());
  EXPECT_EQ(shown[0], "COrvaltSetup.ini 다운로드 중...");
  for (size_t i = 1; i < shown.size(); ++i)
    EXPECT_TRUE(StartsWith(shown[i], "설치 매체 파일 " + std::to_string(i + 1) + "/" + total + ": ")) << shown[i];

  // Made again into an empty folder, 취소 pressed during the third file.
  std::filesystem::remove_all(pc.files.HostPath("E:\\Store"));
  pc.desktop.boxes.clear();
  http.fetched.clear();
  http.onBody = [&] {
    if (http.fetched.size() != 3) return;
    TSetupMainForm* form = pc.desktop.AttachedForm();
    pc.desktop.pendingEvents.push_back([form] { form->CloseButton.UserClick(); });
  };
  EXPECT_EQ(run(), kExitRefused);
  EXPECT_EQ(http.fetched.size(), 3u);
  EXPECT_FALSE(pc.files.FileExists("E:\\Store\\" + http.fetched[2]));
  EXPECT_TRUE(pc.files.FileExists("E:\\Store\\" + http.fetched[1]));
  for (const auto& box : pc.desktop.boxes) EXPECT_FALSE(Contains(box.text, "개, 완성")) << box.text;
}

}  // namespace
}  // namespace corvalt::testing
