// InstallVanModule on the simulated PC: the runtime steps per Windows and
// network, the archive name from the setup file, the three unpackings, the
// per-entry actions, the driver installers, VANList.ini and the marker, and
// every failure of the step.
#include <functional>
#include <map>

#include "TestSupport.h"
#include "install/payment/VanCatalogue.h"
#include "install/payment/VanModule.h"
#include "install/payment/VanRuntimes.h"
#include "platform/Unicode.h"
#include "services/SharedFiles.h"
#include "services/TextRules.h"
#include "support/FakeHttp.h"

namespace corvalt::testing {
namespace {

// The folder and server constants close with a separator because the tests append a file name to
// them directly. Runtimes, the unpacker and the module archives are served under kCommon, the
// setup file under kProduct.
constexpr const char* kCommon = "http://update.corvaltpos.co.kr:84/FTP/Update/Common/Setup/";
constexpr const char* kProduct = "http://update.corvaltpos.co.kr:84/FTP/Update/Sauna/Setup/";
constexpr const char* kWork = "C:\\Temp\\Work\\";
constexpr const char* kSys = "C:\\Windows\\SysWOW64\\";
constexpr const char* kTarget = "D:\\Shop\\";
// The list lies in the system folder itself, next to the files it names, so a test that looks for
// leftovers there has to ask for it separately.
constexpr const char* kVanList = "C:\\Windows\\SysWOW64\\CorvaltSaunaVANList.ini";
constexpr const char* kProducts = "SOFTWARE\\Classes\\Installer\\Products\\";
constexpr const char* kKcpTitle = "KCP (NHN한국사이버결제) VAN 모듈";

// Packed product codes are the key names under kProducts. Install creates such a key and Uninstall
// deletes it, which is how a test makes a runtime present or missing.
constexpr const char* kVc2005Sp1 = "c1c4f01781cc94c4c8fb1542c0981a2a";
constexpr const char* kVc2005 = "F942F94A19C0F79468FD2B85E5E8677B";
constexpr const char* kVc2008 = "D20352A90C039D93DBF6126ECE614057";
constexpr const char* kVc2015 = "47BCE44836B9C5D359C803DB321FE94E";

// A module archive of the simulated 7-Zip: one entry per line, folders with
// "\" inside the path; executables and libraries begin with "MZ".
const char* const kKcpArchive =
    "KcpPay.dll\nKcpSign.ocx\nkcp.REG\nInterop.KcpLib.dll\nVANDriver\\KcpUsb.exe\nVANDriver\\readme.txt\n";

// A system message as the boxes show it: without the closing blanks and full stop.
std::string Trimmed(std::string text) {
  while (!text.empty() && std::string(" \r\n.").find(text.back()) != std::string::npos) text.pop_back();
  // A text made up of these characters alone comes back empty.
  return text;
}

// The minor number of Windows 6.x picks the update's name, and the package names do not simply
// repeat it: minor 2 on a 64-bit system gives "Windows8.0-KB2999226-x64.msu" and minor 3 gives
// "Windows8.1", while 0 and 1 stay "Windows6.0" and "Windows6.1".
TEST(VanRuntimeStepTest, UniversalCrtUpdateNamePerWindows) {
  struct Case {
    int minor;
    bool x64;
    const char* name;
  } cases[] = {{0, false, "Windows6.0-KB2999226-x86.msu"}, {1, true, "Windows6.1-KB2999226-x64.msu"},
               {2, true, "Windows8.0-KB2999226-x64.msu"},  {3, false, "Windows8.1-KB2999226-x86.msu"}};
  for (const Case& c : cases) EXPECT_EQ(UniversalCrtUpdateName(c.minor, c.x64), c.name) << c.minor;
}

TEST(VanModuleRulesTest, PlainFileNames) {
  // Dots inside a name, inner blanks and Hangul are allowed: "a..b" passes although ".." alone
  // does not.
  for (const char* good : {"KCP", "KCP_IC2", "kcp v2", "한국.모듈", "a..b"}) EXPECT_TRUE(PlainFileName(good)) << good;
  // Refused are the empty name, the two folder names, anything with a separator or a colon (so the
  // drive-relative "C:KCP" too), wildcards, quotes, angle brackets, bars, control characters, and
  // a blank at either end.
  for (const char* bad : {"", ".", "..", "..\\KCP", "C:KCP", "C:\\Temp\\KCP", "\\\\host\\share\\KCP", "a/b", "a\\b",
                          "KCP*", "KCP?", "a\"b", "a<b", "a|b", " KCP", "KCP ", "a\tb", "a\nb"})
    EXPECT_FALSE(PlainFileName(bad)) << bad;
}

// Holds a PC on which a KCP installation succeeds without further preparation: drives and folders
// exist, the four runtimes are registered, and the server offers the unpacker, one archive and a
// setup file. A test then takes away or breaks one thing and calls InstallVanModule. The programs
// the step starts are simulated through hooks: runtime packages write their registry key, updates
// place ucrtbase.dll, and 7za.exe runs Unpack7z, so that the step finds real results on the
// simulated disk and registry.
class InstallVanModuleTest : public SimFormTest {
 protected:
  void SetUp() override {
    pc.files.AddDrive('D');
    pc.network.client = &http;
    pc.files.ForceDirectories(kWork);
    pc.files.ForceDirectories(kSys);
    pc.files.ForceDirectories(kTarget);
    PrepareForm();
    // With all four runtimes present no package is run, so the tests of the module itself see only
    // the unpackings, the import and the driver installers among the started processes.
    for (const char* code : {kVc2005Sp1, kVc2005, kVc2008, kVc2015}) Install(code);
    Serve(kCommon, "7za.exe", "MZ 7-Zip");
    Serve(kCommon, "KCP.7z", kKcpArchive);
    // There is no "VAN" section here, so the archive name falls back to the network code: KCP
    // gives KCP.7z.
    Serve(kProduct, "COrvaltSetup.ini", "[POS]\r\nCorvaltSauna.exe=APP\r\n");
    // Each runtime package registers its product as Windows Installer does.
    const std::pair<const char*, const char*> runtimes[] = {{"vcredist2005_x86.exe", kVc2005},
                                                            {"vcredist2005sp1_x86.exe", kVc2005Sp1},
                                                            {"vcredist2008_x86.exe", kVc2008},
                                                            {"vcredist2015_x86.exe", kVc2015}};
    for (const auto& [file, code] : runtimes) {
      Serve(kCommon, file, "MZ");
      // The hook runs long after this loop has ended, so it keeps a string of its own. A
      // structured binding also cannot be captured by a lambda in C++17.
      const std::string packed = code;
      // Programs are keyed by their full path in lower case; a test that changes one has to build
      // the key in the same way.
      pc.processes.programs[LowerCase(std::string(kWork) + file)].onStart = [this, packed] { Install(packed); };
    }
    // The update brings the Universal C Runtime into the system folder.
    for (const char* update : {"Windows6.0-KB2999226-x86.msu", "Windows6.1-KB2999226-x64.msu",
                               "Windows8.0-KB2999226-x64.msu", "Windows8.1-KB2999226-x86.msu"}) {
      Serve(kCommon, update, "MSCF");
      // The hook leaves the file in place after the run. A test that checks for a missing runtime
      // has to delete ucrtbase.dll before each case.
      pc.processes.programs[LowerCase(std::string(kWork) + update)].onStart = [this] {
        pc.files.Put(std::string(kSys) + "ucrtbase.dll", "MZ ucrt");
      };
    }
    // The exit code is computed when the process starts, because Unpack7z reads the command line
    // of the process just started and writes the files before the step looks for them.
    pc.processes.programs[LowerCase(std::string(kWork) + "7za.exe")].exitCodeAtStart = [this] { return Unpack7z(); };
  }

  // Sets everything the step reads from the form. NextRun has to repeat it, since a new window
  // starts without these values.
  void PrepareForm() {
    auto& f = formWithFolder(kTarget);
    f.SourceFolder = kWork;
    f.SystemFolder = kSys;
    f.WindowsMajorVersion = 10;
    f.Windows64bit = true;
    f.VanModuleLabel.SetCaption("VAN 모듈");
    // Items are added in the order of TVanType, so an item's index equals the enum value.
    // SetItemIndex with a cast value and the check for index 3 after a KCP installation both rest
    // on this.
    for (int i = 0; i < kVanCount; ++i) f.VanModuleComboBox.AddItem(VanDisplayName(static_cast<TVanType>(i)));
    f.VanModuleCheckBox.SetChecked(true);
    f.VanModuleCheckBox.SetEnabled(true);
    f.VanModuleComboBox.SetItemIndex(static_cast<int>(TVanType::vanKCP));
  }
  // A later run of the program: a new window, which fetches the server's lists anew.
  void NextRun() {
    // The window is replaced first and filled afterwards. A reference obtained from form() before
    // this call must not be used after it.
    NewRun();
    PrepareForm();
  }
  // Serving the same file again replaces its body, which is how a test swaps the archive or setup
  // file that SetUp provided.
  void Serve(const char* base, const std::string& file, const std::string& body) {
    http.files[std::string(base) + file] = {body};
  }
  // The value's content does not matter to the tests; writing it creates the product's key, and
  // with it the sign that the runtime is present.
  void Install(const std::string& packedCode) {
    pc.registry.SetString(RegRoot::LocalMachine, kProducts + packedCode, "ProductName", "runtime");
  }
  // Removes the whole key, not just the value that Install wrote.
  void Uninstall(const std::string& packedCode) {
    pc.registry.DeleteKey(RegRoot::LocalMachine, kProducts + packedCode, RegView::Default);
  }

  // How the simulated 7za.exe ends when it unpacks into a folder: after that
  // many entries (a full disk), with that exit code.
  struct UnpackStop {
    // The count is of files written before the stop. {2, 2} writes two files and ends with code 2;
    // {3, 0} writes three and still reports success, as if an entry had been lost unnoticed.
    size_t entries;
    uint32_t exitCode;
  };
  // Keyed by the output folder in lower case with a closing backslash. A key without the backslash
  // would never match, because Unpack7z adds one before the lookup.
  std::map<std::string, UnpackStop> unpackStops;

  // The simulated 7za.exe: x -y -o"<folder>" "<archive>"; its exit code.
  std::optional<uint32_t> Unpack7z() {
    // The process being started is the last one recorded, so this has to run while that process
    // starts and not later.
    const std::string p = pc.processes.started.back().parameters;
    EXPECT_TRUE(StartsWith(p, "x -y -o\"")) << p;
    const size_t close = p.find('"', 8);
    std::string out = p.substr(8, close - 8);
    // Skips the closing quote, a blank and the opening quote, and drops the last quote. With the
    // quote at 16 and C:\Temp\Work\KCP.7z as the archive, the text is 39 characters long: the name
    // starts at 19 and has 39 - 16 - 4 = 19 characters.
    const std::string archive = p.substr(close + 3, p.size() - close - 4);
    // The staging folder is passed without a closing backslash, the system and target folders with
    // one. Without this step the staging entries would get names such as VANDriverKcpPay.dll.
    if (!EndsWith(out, "\\")) out += "\\";
    const auto stop = unpackStops.find(LowerCase(out));
    size_t unpacked = 0;
    std::string line;
    // The added line feed closes a last entry that has none. An archive that already ends with one
    // yields an empty line instead, which is skipped.
    for (char c : pc.files.Get(archive) + "\n") {
      if (c != '\n') {
        line += c;
        continue;
      }
      // Tested before the next entry is written, so with a limit of 2 the first two files exist
      // and the third does not. Blank lines do not count towards the limit.
      if (!line.empty() && stop != unpackStops.end() && unpacked == stop->second.entries) break;
      if (!line.empty()) {
        ++unpacked;
        const std::string name = ExtractFileName(line);
        // The body carries the bare file name, so files differ from one another. An entry with a
        // folder keeps it in the path: VANDriver\KcpUsb.exe lands below the output folder.
        pc.files.Put(out + line, EndsWith(LowerCase(name), ".exe") || EndsWith(LowerCase(name), ".dll") ||
                                         Contains(LowerCase(name), ".ocx")
                                     ? "MZ " + name
                                     : name);
      }
      line.clear();
    }
    // Without a stop for this folder the unpacking succeeds. With one its code is returned even
    // when the archive had fewer entries than the limit.
    return stop == unpackStops.end() ? 0u : stop->second.exitCode;
  }

  // One line for each started process, in order. A process without parameters ends in " | ", as
  // the expected driver line does, and blanks at the end of the parameters are kept.
  std::vector<std::string> Started() {
    std::vector<std::string> out;
    for (const auto& s : pc.processes.started) out.push_back(s.file + " | " + s.parameters);
    return out;
  }
  std::vector<std::string> BoxTexts() {
    std::vector<std::string> out;
    for (const auto& b : pc.desktop.boxes) out.push_back(b.text);
    return out;
  }
  // Log and list are stored in the ANSI code page, so they are converted before they are compared
  // with the UTF-8 literals of this file.
  std::string Log() { return pc.system.FromAnsi(pc.files.Get("D:\\Shop\\Log\\Setup_20250723.log")); }
  // Tests whose expected list is plain ASCII compare the raw bytes of the file instead, which also
  // pins the CR LF line ends.
  std::string VanListText() { return pc.system.FromAnsi(pc.files.Get(kVanList)); }
  // The shared-file count of a file of the system folder.
  std::optional<sim::SimRegistry::Value> CountOf(const std::string& name) {
    // The value is named by the file's full path, not by its bare name. An empty result means that
    // nobody is recorded as holding the file.
    return pc.registry.Get(RegRoot::LocalMachine, kSharedDllsKey, kSys + name);
  }
  // The marker of a finished installation. Tests expect -1 after success and no value after a
  // failure.
  std::optional<sim::SimRegistry::Value> Snv() {
    return pc.registry.Get(RegRoot::LocalMachine, kSnvKey, kSnvValue);
  }

  FakeHttp http;
};

// The expected command lines of the three unpackings. They are spelled out rather than built from
// the constants, so they pin the exact quoting, including the closing backslash that the system
// and target folders have and the staging folder lacks.
const std::string kUnpackSys = "C:\\Temp\\Work\\7za.exe | x -y -o\"C:\\Windows\\SysWOW64\\\" \"C:\\Temp\\Work\\KCP.7z\"";
const std::string kUnpackTarget = "C:\\Temp\\Work\\7za.exe | x -y -o\"D:\\Shop\\\" \"C:\\Temp\\Work\\KCP.7z\"";
const std::string kUnpackStaging =
    "C:\\Temp\\Work\\7za.exe | x -y -o\"C:\\Temp\\Work\\VANDriver\" \"C:\\Temp\\Work\\KCP.7z\"";

TEST_F(InstallVanModuleTest, KcpModuleUnpackedRegisteredRecordedAndMarked) {
  auto& f = form();
  f.VanModuleCheckBox.SetChecked(true);
  // On failure the message shows the first box, which names the reason the step stopped. The
  // assertion ends the test here, as the checks below would tell nothing more.
  ASSERT_TRUE(f.InstallVanModule()) << (BoxTexts().empty() ? "" : BoxTexts()[0]);
  EXPECT_TRUE(pc.desktop.boxes.empty());
  // The staging copy first: its entries are listed before any is placed.
  EXPECT_EQ(Started(), (std::vector<std::string>{
                           kUnpackStaging, kUnpackSys, kUnpackTarget,
                           "reg.exe | import \"C:\\Windows\\SysWOW64\\kcp.REG\"",
                           "C:\\Windows\\SysWOW64\\VANDriver\\KcpUsb.exe | ",
                       }));
  // Unpacking hidden, the driver installer shown; all waited for.
  for (size_t i = 0; i < 4; ++i) EXPECT_FALSE(pc.processes.started[i].showWindow) << i;
  // The installer may need answers from the engineer, so its window is visible, unlike those of
  // the four processes before it.
  EXPECT_TRUE(pc.processes.started[4].showWindow);
  // Each process the step waited for must have its handle closed again.
  EXPECT_EQ(pc.processes.openHandles, 0);
  // The control also lies in the target folder, but only the copy in the system folder is
  // registered.
  EXPECT_EQ(pc.shell.registered, std::vector<std::string>{"C:\\Windows\\SysWOW64\\KcpSign.ocx"});
  // The interop file goes from the system and the target folder, stays in the staging copy.
  EXPECT_FALSE(pc.files.FileExists("C:\\Windows\\SysWOW64\\Interop.KcpLib.dll"));
  // Deleting the interop file from both folders does not take it off the list: the list follows
  // the staging copy, where the file remains.
  EXPECT_FALSE(pc.files.FileExists("D:\\Shop\\Interop.KcpLib.dll"));
  EXPECT_TRUE(pc.files.FileExists("C:\\Temp\\Work\\VANDriver\\Interop.KcpLib.dll"));
  for (const char* kept : {"C:\\Windows\\SysWOW64\\KcpPay.dll", "D:\\Shop\\KcpPay.dll", "D:\\Shop\\KcpSign.ocx",
                           "D:\\Shop\\VANDriver\\KcpUsb.exe"})
    EXPECT_TRUE(pc.files.FileExists(kept)) << kept;
  // The driver folder is needed in the system folder only while its installers run. The copy in
  // the target folder stays, as the check above shows.
  EXPECT_FALSE(pc.files.DirectoryExists("C:\\Windows\\SysWOW64\\VANDriver"));
  // The staging copy's top-level entries in listing order, ANSI with CR LF.
  EXPECT_EQ(pc.files.Get(kVanList), "[KCP]\r\nInterop.KcpLib.dll\r\nKcpPay.dll\r\nKcpSign.ocx\r\nVANDriver\r\nkcp.REG\r\n");
  // Each file the module leaves in the system folder is held once; the
  // interop file (gone again) and the driver folder are not.
  for (const char* name : {"KcpPay.dll", "KcpSign.ocx", "kcp.REG"}) {
    // Asserted rather than expected, because the lines below dereference the result.
    ASSERT_TRUE(CountOf(name)) << name;
    EXPECT_EQ(CountOf(name)->type, sim::SimRegistry::Value::Integer) << name;
    EXPECT_EQ(CountOf(name)->number, 1) << name;
  }
  EXPECT_FALSE(CountOf("Interop.KcpLib.dll"));
  EXPECT_FALSE(CountOf("VANDriver"));
  ASSERT_TRUE(Snv().has_value());
  EXPECT_EQ(Snv()->type, sim::SimRegistry::Value::Integer);
  EXPECT_EQ(Snv()->number, -1);
  // Disabled but still ticked, so that the network code step sees it.
  EXPECT_FALSE(f.VanModuleCheckBox.Enabled());
  EXPECT_TRUE(f.VanModuleCheckBox.Checked());
  EXPECT_FALSE(f.VanModuleComboBox.Enabled());
  EXPECT_EQ(f.VanModuleComboBox.ItemIndex(), 3);
  // All runtimes present: the setup file is the first thing fetched.
  ASSERT_FALSE(pc.network.requests.empty());
  // Removal of an earlier module and the runtime checks come before this request, but with nothing
  // to remove and nothing missing they cause no traffic.
  EXPECT_TRUE(Contains(pc.network.requests[0], "COrvaltSetup.ini")) << pc.network.requests[0];
  for (const std::string& r : pc.network.requests) EXPECT_FALSE(Contains(r, "vcredist")) << r;
}

TEST_F(InstallVanModuleTest, TheEarlierModuleGoesFirst) {
  // The list also names a VANDriver folder that is not on disk. Such an entry must not stop the
  // removal.
  pc.files.Put(kVanList, "[KIS]\r\nKisPay.dll\r\nVANDriver\r\n");
  pc.files.Put("C:\\Windows\\SysWOW64\\KisPay.dll", "MZ");
  // A count of 1 means the earlier module alone holds the file, so releasing it deletes both the
  // file and the count. The copy in the target folder goes as well.
  pc.registry.SetInteger(RegRoot::LocalMachine, kSharedDllsKey, "C:\\Windows\\SysWOW64\\KisPay.dll", 1);
  pc.files.Put("D:\\Shop\\KisPay.dll", "MZ");
  auto& f = form();
  EXPECT_TRUE(f.InstallVanModule());
  EXPECT_FALSE(pc.files.FileExists("C:\\Windows\\SysWOW64\\KisPay.dll"));
  EXPECT_FALSE(CountOf("KisPay.dll"));
  EXPECT_FALSE(pc.files.FileExists("D:\\Shop\\KisPay.dll"));
  // The list now belongs to the new module. Were the old section kept, a later removal would look
  // for files that are already gone.
  EXPECT_TRUE(StartsWith(pc.files.Get(kVanList), "[KCP]\r\n"));
}

TEST_F(InstallVanModuleTest, AnEarlierModuleInUseStopsBeforeAnythingIsFetched) {
  pc.files.Put(kVanList, "[KIS]\r\nKisPay.dll\r\n");
  pc.files.Put("C:\\Windows\\SysWOW64\\KisPay.dll", "MZ");
  pc.registry.SetInteger(RegRoot::LocalMachine, kSharedDllsKey, "C:\\Windows\\SysWOW64\\KisPay.dll", 1);
  // The lock makes deleting the file fail, as a program that still uses the module would.
  pc.files.Lock("C:\\Windows\\SysWOW64\\KisPay.dll");
  auto& f = form();
  EXPECT_FALSE(f.InstallVanModule());
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"기존 VAN 모듈이 사용 중이어서 새로 설치할 수 없습니다.\r재부팅 후 "
                                                 "다시 설치하여 주십시오."});
  // The old module is removed before the runtimes and the setup file are requested, so a module in
  // use costs no download.
  EXPECT_TRUE(pc.network.requests.empty());
  EXPECT_TRUE(pc.processes.started.empty());
  // This failure closes the window, because installing again makes sense only after a restart.
  EXPECT_TRUE(f.Closed());
  EXPECT_FALSE(Snv().has_value());
}

// Three conditions must hold together: a network is chosen, the box is ticked, and the box is
// enabled. If one is missing, the step returns True, so that the caller goes on with the
// installation.
TEST_F(InstallVanModuleTest, NothingChosenDoesNothing) {
  struct Case {
    const char* what;
    bool checked, enabled;
    int index;
  } cases[] = {{"no network", true, true, -1}, {"box not ticked", false, true, 3}, {"box disabled", true, false, 3}};
  // The same window serves all three cases, so each case sets all three controls and leaves
  // nothing to the case before it.
  for (const Case& c : cases) {
    auto& f = form();
    f.VanModuleCheckBox.SetChecked(c.checked);
    f.VanModuleCheckBox.SetEnabled(c.enabled);
    f.VanModuleComboBox.SetItemIndex(c.index);
    // An old module that would be removed first.
    pc.files.Put(kVanList, "[KCP]\r\nOld.dll\r\n");
    pc.files.Put("C:\\Windows\\SysWOW64\\Old.dll", "MZ");
    EXPECT_TRUE(f.InstallVanModule()) << c.what;
    EXPECT_TRUE(pc.processes.started.empty()) << c.what;
    EXPECT_TRUE(pc.network.requests.empty()) << c.what;
    // The old module must survive: the choice is tested before anything is removed. A step that
    // removed first would leave the PC without any module.
    EXPECT_TRUE(pc.files.FileExists("C:\\Windows\\SysWOW64\\Old.dll")) << c.what;
    EXPECT_EQ(pc.files.Get(kVanList), "[KCP]\r\nOld.dll\r\n") << c.what;
    EXPECT_FALSE(Snv().has_value()) << c.what;
  }
}

// The runtime steps per Windows version and network: what is fetched and run
// before the module, with the product codes each package registers.
TEST_F(InstallVanModuleTest, RuntimeStepsPerWindowsAndNetwork) {
  struct Case {
    const char* what;
    TVanType van;
    int major, minor, sp;
    bool x64;
    // All four runtimes are registered before these codes are taken away, so a case lists only
    // what its PC lacks.
    std::vector<const char*> missing;
    std::vector<std::string> runs;
  };
  const std::string w = kWork;
  const std::string vc2005 = w + "vcredist2005_x86.exe | /q ", vc2005sp1 = w + "vcredist2005sp1_x86.exe | /q ",
                    vc2008 = w + "vcredist2008_x86.exe | /q ", vc2015 = w + "vcredist2015_x86.exe | /q ";
  // The closing blank is part of the parameters the step passes. Leaving it out here would make
  // every comparison fail.
  auto kb = [&](const char* name) { return w + name + " | /quiet /norestart "; };
  // KCP uses the 2005 and 2008 runtimes and ignores a missing 2015. The 2005 package runs only
  // when SP1 is missing too: with SP1 present and 2005 absent just 2008 is run. JTNet needs 2015,
  // on Windows 6.x preceded by the update that matches the minor number and bitness. Windows 10
  // and XP skip the update, and with 2015 present neither is run. The XP case shows that JTNet
  // checks 2008 as well, and does so first.
  const Case cases[] = {
      {"KCP, nothing installed", TVanType::vanKCP, 10, 0, 0, true, {kVc2005Sp1, kVc2005, kVc2008, kVc2015},
       {vc2005, vc2005sp1, vc2008}},
      {"KCP, 2005 without SP1", TVanType::vanKCP, 10, 0, 0, true, {kVc2005Sp1}, {vc2005sp1}},
      {"KCP, 2005 SP1 only", TVanType::vanKCP, 6, 1, 1, true, {kVc2005, kVc2008}, {vc2008}},
      {"KCP, 2015 missing on Windows 7", TVanType::vanKCP, 6, 1, 1, true, {kVc2015}, {}},
      {"JTNet, Windows 7 64-bit", TVanType::vanJTNET, 6, 1, 1, true, {kVc2015},
       {kb("Windows6.1-KB2999226-x64.msu"), vc2015}},
      {"JTNet, Vista 32-bit", TVanType::vanJTNET, 6, 0, 2, false, {kVc2015},
       {kb("Windows6.0-KB2999226-x86.msu"), vc2015}},
      {"JTNet, Windows 8", TVanType::vanJTNET, 6, 2, 0, true, {kVc2015}, {kb("Windows8.0-KB2999226-x64.msu"), vc2015}},
      {"JTNet, Windows 8.1 32-bit", TVanType::vanJTNET, 6, 3, 0, false, {kVc2015},
       {kb("Windows8.1-KB2999226-x86.msu"), vc2015}},
      {"JTNet, Windows 10", TVanType::vanJTNET, 10, 0, 0, true, {kVc2015}, {vc2015}},
      {"JTNet, XP SP3", TVanType::vanJTNET, 5, 1, 3, false, {kVc2015, kVc2008}, {vc2008, vc2015}},
      {"JTNet, 2015 present", TVanType::vanJTNET, 6, 1, 1, true, {}, {}},
  };
  for (const Case& c : cases) {
    NextRun();  // each case's server in a run of its own
    auto& f = form();
    f.WindowsMajorVersion = c.major;
    f.WindowsMinorVersion = c.minor;
    f.WindowsServicePack = c.sp;
    f.Windows64bit = c.x64;
    f.VanModuleCheckBox.SetEnabled(true);
    f.VanModuleCheckBox.SetChecked(true);
    f.VanModuleComboBox.SetEnabled(true);
    f.VanModuleComboBox.SetItemIndex(static_cast<int>(c.van));
    Serve(kCommon, std::string(VanCode(c.van)) + ".7z", "KcpPay.dll\n");
    // Earlier cases added and removed codes, partly through the start hooks. Restoring all four
    // first makes each case independent of the order of the table.
    for (const char* code : {kVc2005Sp1, kVc2005, kVc2008, kVc2015}) Install(code);
    for (const char* code : c.missing) Uninstall(code);
    // Dropped so that index 0 below is this case's first process.
    pc.processes.started.clear();
    EXPECT_TRUE(f.InstallVanModule()) << c.what;
    std::vector<std::string> runs = Started();
    // Cuts the staging, system and target unpackings off the end. JTNet on Windows 7 starts five
    // processes, which leaves the update and the 2015 package to compare.
    runs.resize(runs.size() - 3);  // the three unpackings follow
    EXPECT_EQ(runs, c.runs) << c.what;
    // Runtime packages show their window, whereas the unpackings after them are hidden.
    for (size_t i = 0; i < c.runs.size(); ++i) EXPECT_TRUE(pc.processes.started[i].showWindow) << c.what;
  }
}

TEST_F(InstallVanModuleTest, ARuntimeThatCannotBeFetchedOrStartedStops) {
  struct Case {
    const char* what;
    bool served, refuses;
    std::string system;
  } cases[] = {{"not on the server", false, false, pc.system.SystemErrorText(kErrorFileNotFound)},
               {"cannot be started", true, true, pc.system.SystemErrorText(1155)}};
  for (const Case& c : cases) {
    // Both cases use one window, so the box list is emptied and the check box ticked again: the
    // failure of the first case unticked it.
    auto& f = form();
    pc.desktop.boxes.clear();
    f.VanModuleCheckBox.SetChecked(true);
    Uninstall(kVc2008);
    if (c.served) {
      Serve(kCommon, "vcredist2008_x86.exe", "MZ");
    } else {
      // SetUp serves the package, so it has to be taken off the server to make the download fail.
      http.files.erase(std::string(kCommon) + "vcredist2008_x86.exe");
    }
    pc.processes.programs[LowerCase(std::string(kWork) + "vcredist2008_x86.exe")].refuses = c.refuses;
    EXPECT_FALSE(f.InstallVanModule()) << c.what;
    ASSERT_EQ(BoxTexts().size(), 1u) << c.what;
    std::string system = c.system;
    while (!system.empty() && std::string(" \r\n.").find(system.back()) != std::string::npos) system.pop_back();
    // The box joins the module's title, a carriage return and the system's own message, whose
    // closing blanks and full stop are cut off.
    EXPECT_EQ(BoxTexts()[0], std::string(kKcpTitle) + "을(를) 설치하지 못했습니다.\r" + system) << c.what;
    EXPECT_FALSE(f.VanModuleCheckBox.Checked()) << c.what;
    // Stopped before the archive name was known: no list is written.
    EXPECT_FALSE(pc.files.FileExists(kVanList)) << c.what;
    // Runtimes come before the setup file, so a stop at this point must leave the setup file
    // unrequested.
    for (const std::string& r : pc.network.requests) EXPECT_FALSE(Contains(r, "COrvaltSetup.ini")) << r;
  }
}

TEST_F(InstallVanModuleTest, XpBelowServicePack3IsRefusedAfterTheRuntimes) {
  auto& f = form();
  // 5.1 with service pack 2 is one service pack short. The table above shows that service pack 3
  // is accepted.
  f.WindowsMajorVersion = 5;
  f.WindowsMinorVersion = 1;
  f.WindowsServicePack = 2;
  f.Windows64bit = false;
  Uninstall(kVc2008);
  EXPECT_FALSE(f.InstallVanModule());
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"VAN 모듈은 'Microsoft Windows XP Service Pack 3' 이상에서 실행됩니다."});
  // A refusal because of the Windows version leaves the box ticked, in contrast to a failed
  // runtime or archive, which unticks it.
  EXPECT_TRUE(f.VanModuleCheckBox.Checked());
  // The version is checked after the runtimes, so the missing 2008 package has already run, but
  // nothing has been unpacked.
  EXPECT_EQ(Started(), std::vector<std::string>{std::string(kWork) + "vcredist2008_x86.exe | /q "});
  EXPECT_FALSE(pc.files.FileExists(kVanList));
}

TEST_F(InstallVanModuleTest, AMissingSetupFileStopsWithTheBoxTicked) {
  // The runtimes are complete here, so the setup file is the first download and the only thing
  // that can stop the step.
  http.files.erase(std::string(kProduct) + "COrvaltSetup.ini");
  auto& f = form();
  EXPECT_FALSE(f.InstallVanModule());
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{
                            "코르발트포스 사우나 파일(COrvaltSetup.ini)을 다운로드 하지 못해 설치를 진행할 수 없습니다."});
  // The setup file serves the whole product and not just this module, so its failure gets a box of
  // its own and does not untick the module.
  EXPECT_TRUE(f.VanModuleCheckBox.Checked());
  EXPECT_FALSE(pc.files.FileExists(kVanList));
}

// The "VAN" section of the setup file names the archive; a name that is no
// plain file name is not used.
TEST_F(InstallVanModuleTest, ArchiveNameFromTheVanSection) {
  struct Case {
    const char* what;
    // Text appended to a setup file that has no other "VAN" section. A refused name must lead back
    // to the network code: a path could place or read the archive outside the work folder, and a
    // quote would end the quoted archive argument of 7za.exe.
    const char* section;
    const char* archive;
    // Only a name that was found and refused is logged. A missing section, an empty value or
    // entries for other networks fall back silently.
    bool logged;
  } cases[] = {
      {"no section", "", "KCP.7z", false},
      {"key in lower case", "[VAN]\r\nkcp=KCP_IC2\r\n", "KCP_IC2.7z", false},
      {"empty value", "[VAN]\r\nKCP=\r\nKIS=KIS2\r\n", "KCP.7z", false},
      {"other networks only", "[VAN]\r\nKIS=KIS2\r\nXYZ=KCP_X\r\n", "KCP.7z", false},
      {"parent folder", "[VAN]\r\nKCP=..\\..\\Windows\\evil\r\n", "KCP.7z", true},
      {"rooted path", "[VAN]\r\nKCP=C:\\Temp\\evil\r\n", "KCP.7z", true},
      {"forward slash", "[VAN]\r\nKCP=sub/evil\r\n", "KCP.7z", true},
      {"quote in the name", "[VAN]\r\nKCP=a\" -o\"C:\\x\r\n", "KCP.7z", true},
  };
  for (const Case& c : cases) {
    NextRun();  // each case's server in a run of its own
    auto& f = form();
    f.VanModuleCheckBox.SetEnabled(true);
    f.VanModuleCheckBox.SetChecked(true);
    f.VanModuleComboBox.SetEnabled(true);
    Serve(kProduct, "COrvaltSetup.ini", std::string("[POS]\r\nA.exe=APP\r\n") + c.section);
    // Replaces the larger archive of SetUp where the name is KCP.7z, so the expected list is a
    // single entry in every case.
    Serve(kCommon, c.archive, "KcpPay.dll\n");
    // Empties the log, so that a message from an earlier case cannot satisfy the check of this
    // one.
    pc.files.Put("D:\\Shop\\Log\\Setup_20250723.log", "");
    pc.processes.started.clear();
    EXPECT_TRUE(f.InstallVanModule()) << c.what;
    ASSERT_FALSE(pc.processes.started.empty()) << c.what;
    // The first process is the staging unpacking; its parameters end with the archive path and a
    // quote.
    EXPECT_TRUE(EndsWith(pc.processes.started[0].parameters, std::string("\\") + c.archive + "\"")) << c.what;
    // Cuts off ".7z": "KCP_IC2.7z" has 10 characters, of which the first 7 remain. The section is
    // named after the archive and not after the network code.
    const std::string base = std::string(c.archive).substr(0, std::string(c.archive).size() - 3);
    EXPECT_EQ(VanListText(), "[" + base + "]\r\nKcpPay.dll\r\n") << c.what;
    EXPECT_EQ(Contains(Log(), "VAN 모듈 파일 이름이 올바르지 않아 KCP을(를) 사용합니다"), c.logged) << c.what;
  }
}

TEST_F(InstallVanModuleTest, PackageFileNameSkipsTheLookupWhenTheListsDiffer) {
  auto& f = form();
  // The two lists are parallel: the position found in VANList gives the archive name in VANFile.
  // The comparison ignores case, so "DAOU" finds "Daou" at position 0, and a code that is not
  // listed is used as the name itself.
  f.VANList = {"Daou", "KCP"};
  f.VANFile = {"DaouPay", "KCP_IC2"};
  EXPECT_EQ(f.GetVanPackageFileName("KCP"), "KCP_IC2.7z");
  EXPECT_EQ(f.GetVanPackageFileName("DAOU"), "DaouPay.7z");
  EXPECT_EQ(f.GetVanPackageFileName("KIS"), "KIS.7z");
  // Now two codes face one file name and positions can no longer be relied on, so even KCP, which
  // is still listed, falls back to KCP.7z.
  f.VANFile.pop_back();
  EXPECT_EQ(f.GetVanPackageFileName("KCP"), "KCP.7z");
}

TEST_F(InstallVanModuleTest, AMissingArchiveLeavesOnlyTheSectionLine) {
  Serve(kProduct, "COrvaltSetup.ini", "[VAN]\r\nKCP=KCP_IC2\r\n");
  // The listed Old.dll is not on disk, so the removal succeeds and the old list makes way for the
  // new section line.
  pc.files.Put(kVanList, "[KCP]\r\nOld.dll\r\n");
  auto& f = form();
  EXPECT_FALSE(f.InstallVanModule());
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{std::string(kKcpTitle) +
                                                 " 파일(KCP_IC2.7z)을 다운로드 하지 못해 설치를 진행할 수 없습니다."});
  // The archive belongs to this module alone, so its absence unticks the box, while a missing
  // setup file leaves it ticked.
  EXPECT_FALSE(f.VanModuleCheckBox.Checked());
  // The section line is written before the archive is in hand and already carries the name from
  // the setup file.
  EXPECT_EQ(pc.files.Get(kVanList), "[KCP_IC2]\r\n");
  EXPECT_TRUE(pc.processes.started.empty());
  EXPECT_FALSE(Snv().has_value());
}

TEST_F(InstallVanModuleTest, AnUnpackerThatCannotStartStops) {
  pc.processes.programs[LowerCase(std::string(kWork) + "7za.exe")].refuses = true;
  pc.processes.programs[LowerCase(std::string(kWork) + "7za.exe")].error = kErrorBadExeFormat;
  auto& f = form();
  EXPECT_FALSE(f.InstallVanModule());
  std::string system = pc.system.SystemErrorText(kErrorBadExeFormat);
  while (!system.empty() && std::string(" \r\n.").find(system.back()) != std::string::npos) system.pop_back();
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{std::string(kKcpTitle) + "을(를) 설치하지 못했습니다.\r" + system});
  EXPECT_FALSE(f.VanModuleCheckBox.Checked());
  // The refused start is recorded as an attempt. No second unpacking is tried after it.
  EXPECT_EQ(Started(), std::vector<std::string>{kUnpackStaging});
  // The entries become known only from the staging copy, so a failure there leaves the section
  // line alone.
  EXPECT_EQ(pc.files.Get(kVanList), "[KCP]\r\n");
}

// A runtime package that ends without installing stops the module before
// anything of it is fetched: a restart pending, an error, a package that
// reports success without installing, an update this Windows does not take.
TEST_F(InstallVanModuleTest, ARuntimeThatEndsWithoutInstallingStops) {
  struct Case {
    const char* what;
    TVanType van;
    int major, minor;
    const char* file;
    bool installs;      // it registers its product (or brings ucrtbase.dll)
    uint32_t exitCode;
    const char* reason;  // the box's second part; empty: the module installs
  };
  // Exit code and result are judged together. 3010 stops the step even though the product is
  // registered; 0 stops it when the product or ucrtbase.dll is still absent; 0x00240006 passes
  // because the update is already there. Codes appear in decimal in the box, except for large ones
  // such as 0x80240017.
  const Case cases[] = {
      {"2008, restart needed", TVanType::vanKCP, 10, 0, "vcredist2008_x86.exe", true, 3010,
       "vcredist2008_x86.exe: 재부팅해야 설치가 끝납니다 (종료 코드 3010).\r재부팅 후 다시 설치하여 주십시오."},
      {"2008, fatal error", TVanType::vanKCP, 10, 0, "vcredist2008_x86.exe", false, 1603,
       "vcredist2008_x86.exe: 실패 (종료 코드 1603)"},
      {"2008, success without the product", TVanType::vanKCP, 10, 0, "vcredist2008_x86.exe", false, 0,
       "vcredist2008_x86.exe: 실행을 마쳤지만 설치되지 않았습니다."},
      {"2015, restart needed", TVanType::vanJTNET, 10, 0, "vcredist2015_x86.exe", true, 3010,
       "vcredist2015_x86.exe: 재부팅해야 설치가 끝납니다 (종료 코드 3010).\r재부팅 후 다시 설치하여 주십시오."},
      {"2015, success without the product", TVanType::vanJTNET, 10, 0, "vcredist2015_x86.exe", false, 0,
       "vcredist2015_x86.exe: 실행을 마쳤지만 설치되지 않았습니다."},
      {"update not for this Windows", TVanType::vanJTNET, 6, 1, "Windows6.1-KB2999226-x64.msu", false, 0x80240017,
       "Windows6.1-KB2999226-x64.msu: 실패 (종료 코드 0x80240017)"},
      {"update, restart needed", TVanType::vanJTNET, 6, 1, "Windows6.1-KB2999226-x64.msu", true, 3010,
       "Windows6.1-KB2999226-x64.msu: 재부팅해야 설치가 끝납니다 (종료 코드 3010).\r재부팅 후 다시 설치하여 주십시오."},
      {"update, success without the runtime", TVanType::vanJTNET, 6, 1, "Windows6.1-KB2999226-x64.msu", false, 0,
       "Windows6.1-KB2999226-x64.msu: 실행을 마쳤지만 설치되지 않았습니다."},
      {"update already installed", TVanType::vanJTNET, 6, 1, "Windows6.1-KB2999226-x64.msu", true, 0x00240006, ""},
  };
  for (const Case& c : cases) {
    NextRun();
    auto& f = form();
    f.WindowsMajorVersion = c.major;
    f.WindowsMinorVersion = c.minor;
    f.VanModuleComboBox.SetItemIndex(static_cast<int>(c.van));
    Serve(kCommon, std::string(VanCode(c.van)) + ".7z", "KcpPay.dll\n");
    // The hook of an earlier update case may have left this file, and then the case of success
    // without the runtime would find it and pass for the wrong reason.
    pc.files.DeleteFile(std::string(kSys) + "ucrtbase.dll");
    const bool update = EndsWith(std::string(c.file), ".msu");
    // The update is run only on the way to the 2015 runtime, so its cases remove 2015 and not some
    // product of the update itself.
    Uninstall(update || c.van == TVanType::vanJTNET ? kVc2015 : kVc2008);
    sim::SimProcesses::Program& program = pc.processes.programs[LowerCase(std::string(kWork) + c.file)];
    // Kept so that the package works normally again in later cases that need it.
    const auto installs = program.onStart;
    if (!c.installs) program.onStart = nullptr;
    program.exitCode = c.exitCode;
    // The result is stored and the program restored before any check, because the success case
    // leaves the loop body early through continue.
    const bool result = f.InstallVanModule();
    program.onStart = installs;
    program.exitCode = 0;
    if (!*c.reason) {
      EXPECT_TRUE(result) << c.what;
      EXPECT_TRUE(pc.desktop.boxes.empty()) << c.what;
      EXPECT_EQ(Snv()->number, -1) << c.what;
      continue;
    }
    EXPECT_FALSE(result) << c.what;
    // The title is built from the display name because the networks differ between cases; for KCP
    // it equals kKcpTitle.
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{std::string(VanDisplayName(c.van)) +
                                                   " VAN 모듈을(를) 설치하지 못했습니다.\r" + c.reason})
        << c.what;
    EXPECT_FALSE(f.VanModuleCheckBox.Checked()) << c.what;
    EXPECT_FALSE(Snv().has_value()) << c.what;
    // Nothing of the module was fetched, unpacked or listed.
    for (const std::string& r : pc.network.requests) EXPECT_FALSE(Contains(r, ".7z")) << c.what << " " << r;
    EXPECT_FALSE(pc.files.FileExists(kVanList)) << c.what;
    EXPECT_FALSE(pc.files.FileExists(std::string(kSys) + "KcpPay.dll")) << c.what;
    pc.desktop.boxes.clear();
  }
}

// Every point at which the module step can fail once its archive is in
// hand: the step ends False with the part named, no marker is written, the
// list names every entry that is on disk, and the removal of the module
// afterwards leaves none of the module's files in the system folder.
TEST_F(InstallVanModuleTest, AFailureAtAnyPointLeavesAListTheRemovalUses) {
  const std::string sys = kSys, work = kWork;
  const std::string staging = work + "VANDriver\\";
  // The complete list, sorted by character code: capitals come before small letters, which puts
  // kcp.REG after VANDriver.
  const std::string full = "[KCP]\r\nInterop.KcpLib.dll\r\nKcpPay.dll\r\nKcpSign.ocx\r\nVANDriver\r\nkcp.REG\r\n";
  // Driver installers run from the copy in the system folder, so the key is the lower-case path
  // there and not in the staging or target folder.
  const std::string driver = LowerCase(sys + "VANDriver\\KcpUsb.exe");
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string reason;  // the box's second part
    std::string list;    // VANList.ini afterwards; empty: none
  };
  // The cases follow the progress of the step: staging copy, list, system folder, target folder,
  // controls, registry files, drivers, marker. The list is complete before the first file is
  // placed, so from the system folder on every failure leaves the full list. With {2, 2} only
  // KcpPay.dll and KcpSign.ocx arrive, yet all five entries are listed. With {3, 0} 7za.exe
  // reports success, and the missing Interop.KcpLib.dll is found by checking the listed entries.
  const Case cases[] = {
      {"staging unpack fails", [&] { unpackStops[LowerCase(staging)] = {2, 2}; },
       "KCP.7z -> C:\\Temp\\Work\\VANDriver\r7za.exe: 실패 (종료 코드 2)", "[KCP]\r\n"},
      {"list cannot be written", [&] { pc.files.Lock(kVanList); },
       std::string(kVanList) + "\r" + Trimmed(pc.system.SystemErrorText(kErrorSharingViolation)), ""},
      {"system folder full part way", [&] { unpackStops[LowerCase(sys)] = {2, 2}; },
       "KCP.7z -> C:\\Windows\\SysWOW64\\\r7za.exe: 실패 (종료 코드 2)", full},
      {"an entry missing from the system folder", [&] { unpackStops[LowerCase(sys)] = {3, 0}; },
       "C:\\Windows\\SysWOW64\\Interop.KcpLib.dll 파일이 없습니다.", full},
      {"target folder unpack warns", [&] { unpackStops["d:\\shop\\"] = {1, 1}; },
       "KCP.7z -> D:\\Shop\\\r7za.exe: 실패 (종료 코드 1)", full},
      {"control fails to register",
       [&] { pc.shell.comServers[LowerCase(sys + "KcpSign.ocx")].result = static_cast<int32_t>(0x80070005); },
       "C:\\Windows\\SysWOW64\\KcpSign.ocx: DllRegisterServer 실패 (0x80070005)", full},
      {"registry file rejected", [&] { pc.processes.programs["reg.exe"].exitCode = 1; },
       "kcp.REG (reg.exe): 실패 (종료 코드 1)", full},
      {"driver installer fails", [&] { pc.processes.programs[driver].exitCode = 1603; },
       "KcpUsb.exe: 실패 (종료 코드 1603)", full},
      {"driver installer needs a restart", [&] { pc.processes.programs[driver].exitCode = 3010; },
       "KcpUsb.exe: 재부팅해야 설치가 끝납니다 (종료 코드 3010).\r재부팅 후 다시 설치하여 주십시오.", full},
      {"driver installer cannot start", [&] { pc.processes.programs[driver].refuses = true; },
       Trimmed(pc.system.SystemErrorText(1155)), full},
      // The registry takes no more writes once the last driver installer ran.
      {"marker cannot be written",
       [&] { pc.processes.programs[driver].onStart = [&] { pc.registry.denyWrites = true; }; },
       "SNV: Failed to create key SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Audio", full},
  };
  for (const Case& c : cases) {
    NextRun();
    // Every device a case can use is reset before arrange: stops, lock, controls, programs,
    // registry writes and marker. A new case that disturbs something else needs its own reset
    // here.
    unpackStops.clear();
    pc.files.Unlock(kVanList);
    pc.shell.comServers.clear();
    pc.processes.programs.erase("reg.exe");
    pc.processes.programs.erase(driver);
    pc.registry.denyWrites = false;
    // A marker left over from elsewhere would make the check for a missing marker meaningless.
    // Writes have to be allowed again before this line.
    pc.registry.DeleteKey(RegRoot::LocalMachine, kSnvKey, RegView::Default);
    pc.desktop.boxes.clear();
    // Runs after the resets, which would otherwise undo it, and before the step.
    c.arrange();
    auto& f = form();
    EXPECT_FALSE(f.InstallVanModule()) << c.what;
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{std::string(kKcpTitle) + "을(를) 설치하지 못했습니다.\r" + c.reason})
        << c.what;
    EXPECT_FALSE(f.VanModuleCheckBox.Checked()) << c.what;
    EXPECT_FALSE(Snv().has_value()) << c.what;
    // Also after a failure the driver folder must not stay behind in the system folder.
    EXPECT_FALSE(pc.files.DirectoryExists(sys + "VANDriver")) << c.what;
    if (c.list.empty()) {
      EXPECT_FALSE(pc.files.FileExists(kVanList)) << c.what;
    } else {
      EXPECT_EQ(pc.files.Get(kVanList), c.list) << c.what;
    }
    // Every entry on disk is named by the list.
    const std::string list = pc.files.FileExists(kVanList) ? VanListText() : std::string();
    // Both folders count, since a file left in either one needs its line in the list. The staging
    // copy is not considered.
    for (const char* name : {"Interop.KcpLib.dll", "KcpPay.dll", "KcpSign.ocx", "kcp.REG", "VANDriver"}) {
      const bool onDisk = pc.files.FileExists(sys + name) || pc.files.DirectoryExists(sys + name) ||
                          pc.files.FileExists(std::string(kTarget) + name) ||
                          pc.files.DirectoryExists(std::string(kTarget) + name);
      if (onDisk) {
        // The line ends around the name demand a whole line; a name that is merely part of a
        // longer one does not count.
        EXPECT_TRUE(Contains(list, std::string("\r\n") + name + "\r\n")) << c.what << " " << name;
      }
    }
    // The next removal of the module finds all of it.
    pc.files.Unlock(kVanList);
    // The marker case still refuses registry writes, but the removal has to lower and delete the
    // shared counts.
    pc.registry.denyWrites = false;
    pc.desktop.boxes.clear();
    EXPECT_TRUE(f.Uninstall(true)) << c.what;
    for (const char* name : {"Interop.KcpLib.dll", "KcpPay.dll", "KcpSign.ocx", "kcp.REG"}) {
      EXPECT_FALSE(pc.files.FileExists(sys + name)) << c.what << " " << name;
      EXPECT_FALSE(pc.files.FileExists(std::string(kTarget) + name)) << c.what << " " << name;
      // A count left behind would keep a later installation from being the sole holder of the
      // file.
      EXPECT_FALSE(CountOf(name)) << c.what << " " << name;
    }
    EXPECT_FALSE(pc.files.FileExists(kVanList)) << c.what;
  }
}

// The staging folder holds this run's module only: entries an earlier run
// left there, and the first network's entries when the engineer picks
// another network in the same window, are neither acted on nor listed.
TEST_F(InstallVanModuleTest, EveryUnpackingStartsFromAnEmptyStagingFolder) {
  const std::string sys = kSys;
  // Leftovers in two places: a control and a registry file in the staging folder, which would be
  // listed and processed, and a driver in the system folder, which would be started.
  pc.files.Put(std::string(kWork) + "VANDriver\\Stale.ocx", "MZ stale");
  pc.files.Put(std::string(kWork) + "VANDriver\\stale.reg", "REGEDIT4");
  pc.files.Put(sys + "VANDriver\\StaleDriver.exe", "MZ stale");
  // The first attempt fails at its control, after all its files are placed, so the second attempt
  // in this window has a half-installed module to remove.
  pc.shell.comServers[LowerCase(sys + "KcpSign.ocx")].result = static_cast<int32_t>(0x80070005);
  Serve(kCommon, "KIS.7z", "KisPay.dll\nkis.reg\n");
  auto& f = form();
  EXPECT_FALSE(f.InstallVanModule());
  EXPECT_EQ(pc.files.Get(kVanList), "[KCP]\r\nInterop.KcpLib.dll\r\nKcpPay.dll\r\nKcpSign.ocx\r\nVANDriver\r\nkcp.REG\r\n");
  EXPECT_FALSE(pc.files.FileExists(std::string(kWork) + "VANDriver\\Stale.ocx"));
  for (const std::string& s : Started()) EXPECT_FALSE(Contains(LowerCase(s), "stale")) << s;

  // The same window, another network.
  pc.processes.started.clear();
  pc.desktop.boxes.clear();
  // The failed attempt unticked the box, and without a tick the step would do nothing and return
  // True.
  f.VanModuleCheckBox.SetChecked(true);
  f.VanModuleComboBox.SetItemIndex(static_cast<int>(TVanType::vanKIS));
  ASSERT_TRUE(f.InstallVanModule()) << (BoxTexts().empty() ? "" : BoxTexts()[0]);
  EXPECT_EQ(pc.files.Get(kVanList), "[KIS]\r\nKisPay.dll\r\nkis.reg\r\n");
  // The first network's control failed to register and the second archive holds none, so nothing
  // may be registered.
  EXPECT_TRUE(pc.shell.registered.empty());
  std::vector<std::string> imports;
  for (const std::string& s : Started()) {
    EXPECT_FALSE(Contains(LowerCase(s), "stale")) << s;
    if (StartsWith(s, "reg.exe")) imports.push_back(s);
  }
  // Exactly one import, from the new module: neither the stale file nor the kcp.REG of the first
  // network is imported again.
  EXPECT_EQ(imports, std::vector<std::string>{"reg.exe | import \"C:\\Windows\\SysWOW64\\kis.reg\""});
  // The first network's module went with its list.
  for (const char* name : {"KcpPay.dll", "KcpSign.ocx", "kcp.REG"}) EXPECT_FALSE(pc.files.FileExists(sys + name)) << name;
  EXPECT_TRUE(pc.files.FileExists(sys + "KisPay.dll"));
  EXPECT_EQ(Snv()->number, -1);
}

TEST_F(InstallVanModuleTest, WithoutDriverFolderNoDriverRunsAndAnOldMarkerIsReplaced) {
  Serve(kCommon, "KCP.7z", "KcpPay.dll\nKCP.reg\n");
  // The old value must be overwritten; keeping a marker that already exists would leave 3 instead
  // of -1.
  pc.registry.SetInteger(RegRoot::LocalMachine, kSnvKey, kSnvValue, 3);
  // A list of an earlier module without its files is replaced.
  pc.files.Put(kVanList, "[KIS]\r\nKisPay.dll\r\n");
  auto& f = form();
  EXPECT_TRUE(f.InstallVanModule());
  // Without a VANDriver folder the import is the last process. The extension is matched in small
  // letters here and in capitals in the KCP archive above.
  EXPECT_EQ(Started(), (std::vector<std::string>{kUnpackStaging, kUnpackSys, kUnpackTarget,
                                                 "reg.exe | import \"C:\\Windows\\SysWOW64\\KCP.reg\""}));
  // KCP.reg precedes KcpPay.dll because the order is by character code and a capital C comes
  // before a small c.
  EXPECT_EQ(pc.files.Get(kVanList), "[KCP]\r\nKCP.reg\r\nKcpPay.dll\r\n");
  EXPECT_EQ(Snv()->number, -1);
}

// The module's hold on each of its files in the system folder, and what the
// removal of the module afterwards leaves of a file another program placed.
TEST_F(InstallVanModuleTest, SharedCountsHoldTheFilesOfOtherProgramsToo) {
  // The state of KcpPay.dll before the installation: no file, a file without a count, a file
  // counted twice, or a file whose count is a string.
  enum Before { Absent, Uncounted, Counted, WrongType };
  struct Case {
    const char* what;
    Before before;
    int32_t installed;  // the count after the installation
    bool staysAfterRemoval;
    std::optional<int32_t> afterRemoval;
  };
  // An existing file without a usable count is credited to its unknown owner first: 1 for the
  // owner and 1 for the module makes 2, and the removal goes back to 1 and keeps the file. A valid
  // count of 2 becomes 3 and returns to 2. The string "2" is not read as a number and is treated
  // like no count. A fresh file goes from 1 to nothing and is deleted.
  const Case cases[] = {
      {"a fresh file", Absent, 1, false, std::nullopt},
      {"there before, without a count", Uncounted, 2, true, 1},
      {"there before, held by two programs", Counted, 3, true, 2},
      {"there before, with a count of another type", WrongType, 2, true, 1},
  };
  // The earlier owner wrote its count in its own letter case.
  const std::string other = "c:\\windows\\syswow64\\kcppay.dll";
  for (const Case& c : cases) {
    // All counts go, so that KcpSign.ocx starts from nothing in each case as well.
    pc.registry.DeleteKey(RegRoot::LocalMachine, kSharedDllsKey, RegView::Default);
    pc.files.DeleteFile(kVanList);
    pc.files.DeleteFile(std::string(kSys) + "KcpPay.dll");
    // Written in another letter case than the archive's entry, so the step must recognise the
    // existing file regardless of case, just as it must find the count under the lower-case path.
    if (c.before != Absent) pc.files.Put(std::string(kSys) + "kcppay.DLL", "MZ other");
    if (c.before == Counted) pc.registry.SetInteger(RegRoot::LocalMachine, kSharedDllsKey, other, 2);
    if (c.before == WrongType) pc.registry.SetString(RegRoot::LocalMachine, kSharedDllsKey, other, "2");
    auto& f = form();
    // A successful installation disables and thereby closes the choice, so the box is enabled
    // again for the next case in the same window.
    f.VanModuleCheckBox.SetEnabled(true);
    f.VanModuleCheckBox.SetChecked(true);
    ASSERT_TRUE(f.InstallVanModule()) << c.what;
    ASSERT_TRUE(CountOf("KcpPay.dll")) << c.what;
    EXPECT_EQ(CountOf("KcpPay.dll")->type, sim::SimRegistry::Value::Integer) << c.what;
    EXPECT_EQ(CountOf("KcpPay.dll")->number, c.installed) << c.what;
    // The module's own new file is its alone.
    EXPECT_EQ(CountOf("KcpSign.ocx")->number, 1) << c.what;

    EXPECT_TRUE(f.Uninstall(true)) << c.what;
    EXPECT_EQ(pc.files.FileExists(std::string(kSys) + "KcpPay.dll"), c.staysAfterRemoval) << c.what;
    EXPECT_FALSE(pc.files.FileExists(std::string(kSys) + "KcpSign.ocx")) << c.what;
    EXPECT_FALSE(CountOf("KcpSign.ocx")) << c.what;
    // A kept file must keep its owner's count too; a deleted file must leave no count behind.
    if (c.afterRemoval) {
      ASSERT_TRUE(CountOf("KcpPay.dll")) << c.what;
      EXPECT_EQ(CountOf("KcpPay.dll")->number, *c.afterRemoval) << c.what;
    } else {
      EXPECT_FALSE(CountOf("KcpPay.dll")) << c.what;
    }
  }
}

// A name code page 949 cannot hold would be listed as another name: the
// module is refused before anything of it is placed or listed.
TEST_F(InstallVanModuleTest, NamesTheListCannotHoldAreRefusedBeforeAnythingIsPlaced) {
  struct Case {
    const char* what;
    const char* setupFile;
    const char* archive;
    const char* contents;
    const char* name;
    // Entry names are known only after the staging unpacking, hence 1. The archive's name is known
    // from the setup file, so it is refused before any process starts, hence 0.
    size_t unpackings;  // before the refusal: the staging copy at most
  } cases[] = {
      {"an entry", "[VAN]\r\n", "KCP.7z", "KcpPay.dll\nPay\xF0\x9F\x92\xB3.dll\n", "Pay\xF0\x9F\x92\xB3.dll", 1},
      {"the archive's name", "[VAN]\r\nKCP=KCP\xE0\xB8\x81\r\n", "KCP\xE0\xB8\x81.7z", "KcpPay.dll\n",
       "KCP\xE0\xB8\x81", 0},
  };
  for (const Case& c : cases) {
    NextRun();
    Serve(kProduct, "COrvaltSetup.ini", c.setupFile);
    Serve(kCommon, c.archive, c.contents);
    pc.processes.started.clear();
    pc.desktop.boxes.clear();
    auto& f = form();
    EXPECT_FALSE(f.InstallVanModule()) << c.what;
    // The box quotes the name as it is in UTF-8. For the archive it is the name without ".7z".
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{std::string(kKcpTitle) + "을(를) 설치하지 못했습니다.\r'" + c.name +
                                                   "' 이름에 코드 페이지 949(한국어)로 쓸 수 없는 문자가 있습니다."})
        << c.what;
    // At most the staging copy was made; nothing is placed or listed.
    EXPECT_EQ(Started().size(), c.unpackings) << c.what;
    // Not even the section line remains, unlike after an unpacking that failed.
    EXPECT_FALSE(pc.files.FileExists(kVanList)) << c.what;
    EXPECT_FALSE(pc.files.FileExists(std::string(kSys) + "KcpPay.dll")) << c.what;
    EXPECT_FALSE(pc.files.FileExists(std::string(kTarget) + "KcpPay.dll")) << c.what;
    EXPECT_FALSE(Snv().has_value()) << c.what;
  }
}

TEST_F(InstallVanModuleTest, HangulEntriesAreListedInTheAnsiCodePage) {
  Serve(kCommon, "KCP.7z", "결제모듈.dll\n");
  auto& f = form();
  EXPECT_TRUE(f.InstallVanModule());
  // Compares raw bytes, since decoding the file first would hide a wrong encoding.
  EXPECT_EQ(pc.files.Get(kVanList), pc.system.ToAnsi("[KCP]\r\n결제모듈.dll\r\n"));
  // Makes sure the conversion changes the text at all; otherwise the check above would also accept
  // a list written in UTF-8.
  EXPECT_NE(pc.files.Get(kVanList), "[KCP]\r\n결제모듈.dll\r\n");
}

}  // namespace
}  // namespace corvalt::testing
