// InstallFont and InstallEtc on the simulated PC: the font list test, the
// font pack and collection, smoothing in both hives; themes, the remote
// support control, runtime libraries per Windows version, registry files and
// the TCP/IP values.
#include "TestSupport.h"
#include "install/prereq/Extras.h"
#include "platform/Unicode.h"
#include "services/Sha256.h"
#include "support/FakeHttp.h"

namespace corvalt::testing {
namespace {

// Runs the font step and the extras step of the setup form against a simulated PC and reads back
// what they left in its files, registry, process list and shell. A fake HTTP server, keyed by full
// address, supplies the packages, and the fixture prepares a 64-bit Windows 10 with one program
// box ticked, which the steps need before they do anything. Tests whose cases would disturb one
// another build a separate window with its own PC for each case. Most problems must leave the step
// returning true without a message box; a control that fails to register is the exception and
// throws.
constexpr const char* kCommon = "http://update.corvaltpos.co.kr:84/FTP/Update/Common/Setup/";
constexpr const char* kWork = "C:\\Temp\\7ZipSfx.000\\";
constexpr const char* kTarget = "D:\\Shop\\";
constexpr const char* kFontList = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
// The step registers the font collection in the font list under this value name, with the bare
// file name as data. Whether the font is already present is judged by the data, as the cases with
// a value named "x" show.
constexpr const char* kCollectionValue = "휴먼모음T & 휴먼엑스포 (TrueType)";
constexpr const char* kTcpip = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";
// The length is given because the text begins with a zero byte: four leading bytes and the seven
// of " glyphs" make 11. Without it the constructor would stop at the first byte and yield an empty
// string.
const std::string kTrueType("\0\1\0\0 glyphs", 11);

class PrereqExtrasTest : public SimFormTest {
 protected:
  // Both desktop keys are created here because the step writes the smoothing values into existing
  // keys and does not create them. The font list starts with Arial alone, so a test must add
  // malgun.ttf itself if it wants to keep the font pack out of play.
  void SetUp() override {
    pc.network.client = &http;
    pc.files.AddDrive('D');
    auto& f = formWithFolder(kTarget);
    f.SourceFolder = kWork;
    f.SystemFolder = "C:\\Windows\\SysWOW64\\";
    // On 10.0 the themes do not apply and the runtime libraries go to the Windows folder, not to
    // SystemFolder. Tests for other versions overwrite these fields before they call the step.
    f.WindowsMajorVersion = 10;
    f.Windows64bit = true;
    f.ProgramPosCheckBox.SetChecked(true);
    pc.files.ForceDirectories(kTarget);
    pc.files.ForceDirectories("C:\\Windows\\Fonts");
    pc.registry.CreateKey(RegRoot::CurrentUser, "Control Panel\\Desktop", RegView::Default);
    pc.registry.CreateKey(RegRoot::Users, ".DEFAULT\\Control Panel\\Desktop", RegView::Default);
    pc.registry.SetString(RegRoot::LocalMachine, kFontList, "Arial (TrueType)", "arial.ttf");
  }
  void Serve(const std::string& name, const std::string& body = "MZ") {
    http.files[std::string(kCommon) + name] = {body, 1700000000};
  }
  // Packs both smoothing values and the type of the second into one text, so a single comparison
  // covers them: text "2" with integer 2 gives "2/2i", and a FontSmoothingType stored as another
  // type ends in "?". If either value is missing the result is "none".
  std::string Smoothing(RegRoot root) {
    const char* key = root == RegRoot::Users ? ".DEFAULT\\Control Panel\\Desktop" : "Control Panel\\Desktop";
    auto text = pc.registry.Get(root, key, "FontSmoothing");
    auto type = pc.registry.Get(root, key, "FontSmoothingType");
    if (!text || !type) return "none";
    return text->text + "/" + std::to_string(type->number) + (type->type == sim::SimRegistry::Value::Integer ? "i" : "?");
  }
  // Joins file and parameters with "|" in start order, so that one comparison also catches an
  // extra or a misplaced run.
  std::vector<std::string> Started() {
    std::vector<std::string> runs;
    for (const auto& s : pc.processes.started) runs.push_back(s.file + "|" + s.parameters);
    return runs;
  }
  // An absent log gives an empty text, so a Contains check fails with a readable message. The file
  // is stored in the PC's ANSI code page and has to be converted before Hangul can be compared.
  std::string Log() {
    const std::string log = std::string(kTarget) + "Log\\Setup_20250723.log";
    return pc.files.FileExists(log) ? pc.system.FromAnsi(pc.files.Get(log)) : std::string();
  }
  // The simulated PC keeps a pointer to this object, so files served or erased in the middle of a
  // test take effect at the next download.
  FakeHttp http;
};

// ------------------------------------------------------------------ fonts

TEST_F(PrereqExtrasTest, FontListDecidesWhatIsInstalled) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> list;  // value -> data
    bool fontPack, collection, smoothing;
  } cases[] = {
      {"both present (any letter case)", {{"Malgun Gothic (TrueType)", "MALGUN.TTF"}, {"x", "HmFmMuEx.ttc"}}, false,
       false, false},
      {"only Malgun Gothic missing", {{"x", "hmfmmuex.ttc"}}, true, false, true},
      {"a path before malgun.ttf does not count", {{"m", "C:\\Windows\\Fonts\\malgun.ttf"}, {"x", "hmfmmuex.ttc"}},
       true, false, true},
      {"only the collection missing", {{"m", "malgun.ttf"}}, false, true, true},
  };
  for (const Case& c : cases) {
    SimWindow w;
    sim::SimPc& local = w.pc;
    TSetupMainForm& f = w.form;
    local.network.client = &http;
    f.SourceFolder = kWork;
    // A different program box from the fixture's: ticking this one alone is enough for the fonts
    // as well.
    f.ProgramBackCheckBox.SetChecked(true);
    local.files.ForceDirectories("C:\\Windows\\Fonts");
    local.registry.CreateKey(RegRoot::CurrentUser, "Control Panel\\Desktop", RegView::Default);
    local.registry.CreateKey(RegRoot::Users, ".DEFAULT\\Control Panel\\Desktop", RegView::Default);
    // An integer among the font list's values must be passed over; reading it as a file name must
    // not end the step.
    local.registry.SetInteger(RegRoot::LocalMachine, kFontList, "not a text", 7);
    for (const auto& [name, data] : c.list) local.registry.SetString(RegRoot::LocalMachine, kFontList, name, data);
    // Both files are on offer in all cases, so a package that is not fetched was left out by the
    // step's decision and not for want of a file.
    Serve("VistaFont_KOR.exe");
    Serve("hmfmmuex.ttc", kTrueType);
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(f.InstallFont());
    std::vector<std::string> runs;
    for (const auto& s : local.processes.started) runs.push_back(s.file + "|" + s.parameters);
    // The blank after /q belongs to the expected parameters. With Malgun Gothic present the list
    // of runs must be empty.
    EXPECT_EQ(runs, c.fontPack ? std::vector<std::string>{std::string(kWork) + "VistaFont_KOR.exe|/q "}
                               : std::vector<std::string>{});
    EXPECT_EQ(local.files.FileExists("C:\\Windows\\Fonts\\hmfmmuex.ttc"), c.collection);
    EXPECT_EQ(local.registry.Get(RegRoot::LocalMachine, kFontList, kCollectionValue).has_value(), c.collection);
    EXPECT_EQ(local.shell.fontsAdded.size(), c.collection ? 1u : 0u);
    EXPECT_EQ(local.shell.fontChangeBroadcasts, c.collection ? 1 : 0);
    EXPECT_EQ(local.registry.Get(RegRoot::CurrentUser, "Control Panel\\Desktop", "FontSmoothing").has_value(),
              c.smoothing);
    EXPECT_TRUE(local.desktop.boxes.empty());
  }
}

TEST_F(PrereqExtrasTest, CollectionCopiedRegisteredAndLoaded) {
  Serve("hmfmmuex.ttc", kTrueType);
  // The value name is the font's Korean name, yet the entry counts, because the data is the bare
  // name malgun.ttf. That leaves only the collection to install.
  pc.registry.SetString(RegRoot::LocalMachine, kFontList, "맑은 고딕 (TrueType)", "malgun.ttf");
  EXPECT_TRUE(form().InstallFont());
  EXPECT_EQ(pc.files.Get("C:\\Windows\\Fonts\\hmfmmuex.ttc"), kTrueType);
  const auto value = pc.registry.Get(RegRoot::LocalMachine, kFontList, kCollectionValue);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->text, "hmfmmuex.ttc");
  // Loaded by its bare name, as Windows loads the fonts of the font list:
  // GDI finds it in the fonts folder.
  EXPECT_EQ(pc.shell.fontsAdded, std::vector<std::string>{"hmfmmuex.ttc"});
  EXPECT_EQ(pc.shell.fontChangeBroadcasts, 1);
  // Text "2" and integer 2 must arrive in the current user's hive and in the default profile's.
  EXPECT_EQ(Smoothing(RegRoot::CurrentUser), "2/2i");
  EXPECT_EQ(Smoothing(RegRoot::Users), "2/2i");
  EXPECT_TRUE(Contains(Log(), "글꼴 복사 중...")) << Log();
  EXPECT_TRUE(Contains(Log(), "글꼴 설치 중...")) << Log();
}

// Copying, registering and loading are expected separately because they can fail separately: a
// file that is no font is copied and registered but not loaded, while a read-only font list still
// lets the font be copied and loaded. InstallFont returns true throughout.
TEST_F(PrereqExtrasTest, FontProblemsNeverStopTheRun) {
  struct Case {
    const char* what;
    std::function<void(sim::SimPc&)> setUp;
    bool copied, value, loaded;
  } cases[] = {
      {"no network, no file in the working folder", [](sim::SimPc& p) { p.network.client = nullptr; }, false, false,
       false},
      {"fonts folder not writable: no value that would pass for an installed font",
       [](sim::SimPc& p) { p.files.DenyWritesIn("C:\\Windows\\Fonts"); }, false, false, false},
      {"fonts folder missing", [](sim::SimPc& p) { p.files.ShellDelete("C:\\Windows\\Fonts"); }, false, false, false},
      {"shell gives no fonts folder: the Windows folder's Fonts",
       [](sim::SimPc& p) {
         // With no answer from the shell the step has to build the folder from WindowsFolder,
         // which the loop sets to C:\Windows\, giving C:\Windows\Fonts.
         p.system.fontsDirectory = "";
         p.files.ForceDirectories("C:\\Windows\\Fonts");
       },
       true, true, false},
      {"file that is no font: copied and registered, not loaded", [](sim::SimPc&) {}, true, true, false},
      {"font list key not writable",
       [](sim::SimPc& p) {
         p.registry.readOnlyKeys.insert(sim::SimRegistry::KeyId(RegRoot::LocalMachine, kFontList, RegView::Default));
       },
       true, false, true},
  };
  // An index is needed because one case is picked out by its position further down.
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    FakeHttp server;
    SimWindow w;
    sim::SimPc& local = w.pc;
    TSetupMainForm& f = w.form;
    local.network.client = &server;
    f.SetupFolderEdit.SetText("C:\\Shop\\");
    f.SourceFolder = kWork;
    // The fallback for a missing fonts folder answer is built from this field.
    f.WindowsFolder = "C:\\Windows\\";
    f.ProgramPosCheckBox.SetChecked(true);
    local.files.ForceDirectories("C:\\Windows\\Fonts");
    local.registry.CreateKey(RegRoot::CurrentUser, "Control Panel\\Desktop", RegView::Default);
    // Malgun Gothic counts as installed here, so the font pack stays out and the collection is
    // what each case is about.
    local.registry.SetString(RegRoot::LocalMachine, kFontList, "m", "malgun.ttf");
    // Position 4 is the "file that is no font" case. Inserting or removing a case before it means
    // changing this number, or the wrong case is served the bad file.
    const bool notAFont = i == 4;
    server.files[std::string(kCommon) + "hmfmmuex.ttc"] = {notAFont ? "not a font" : kTrueType, 1700000000};
    // Has to come after the common preparation, since several cases undo part of it: one clears
    // the network client set above, another deletes the fonts folder just created.
    c.setUp(local);
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(f.InstallFont());
    EXPECT_EQ(local.files.FileExists("C:\\Windows\\Fonts\\hmfmmuex.ttc"), c.copied);
    EXPECT_EQ(local.registry.Get(RegRoot::LocalMachine, kFontList, kCollectionValue).has_value(), c.value);
    // The broadcast goes with a successful load, not with the copy or the registry value.
    EXPECT_EQ(local.shell.fontChangeBroadcasts, c.loaded ? 1 : 0);
    // Smoothing is switched on even where the font itself could not be installed.
    EXPECT_TRUE(local.registry.Get(RegRoot::CurrentUser, "Control Panel\\Desktop", "FontSmoothing").has_value());
    // The default profile's key is missing on this PC: not created.
    EXPECT_FALSE(local.registry.KeyExists(RegRoot::Users, ".DEFAULT\\Control Panel\\Desktop"));
    EXPECT_TRUE(local.desktop.boxes.empty());
  }
}

// The collection, both runtime libraries and the TCP/IP key are all in place, so the cleared
// program box alone explains why nothing is requested, started or written.
TEST_F(PrereqExtrasTest, FontsAndExtrasNeedAProgramBox) {
  form().ProgramPosCheckBox.SetChecked(false);
  Serve("hmfmmuex.ttc", kTrueType);
  Serve("MSVCP71.dll");
  Serve("MSVCR71.dll");
  pc.registry.CreateKey(RegRoot::LocalMachine, kTcpip, RegView::Default);
  pc.files.Put(std::string(kTarget) + "a.reg", "REGEDIT4");
  EXPECT_TRUE(form().InstallFont());
  EXPECT_TRUE(form().InstallEtc());
  EXPECT_TRUE(pc.network.requests.empty());
  EXPECT_TRUE(pc.processes.started.empty());
  EXPECT_EQ(Smoothing(RegRoot::CurrentUser), "none");
  EXPECT_FALSE(pc.registry.Get(RegRoot::LocalMachine, kTcpip, "MaxUserPort"));
}

// ----------------------------------------------------------------- extras

TEST(ExtrasRulesTest, ThemesAndRuntimeFolderPerWindows) {
  struct Case {
    int major, minor;
    bool server, themes;
    const char* folder;
  } cases[] = {
      {5, 1, false, true, "SYS"},   // XP
      {5, 1, true, false, "SYS"},   // a server edition on 5.1
      {5, 2, true, false, "SYS"},   // Server 2003
      {5, 2, false, false, "SYS"},  // XP x64
      {6, 0, false, false, "SYS"},  // Vista
      {6, 1, false, false, "WIN"},  // 7
      {6, 2, false, false, "SYS"},  // 8
      {6, 3, false, false, "SYS"},  // 8.1
      {10, 0, false, false, "WIN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    EXPECT_EQ(ThemesApply(c.major, c.minor, c.server), c.themes);
    EXPECT_EQ(RuntimeLibraryFolder(c.major, c.minor, "WIN", "SYS"), c.folder);
  }
}

TEST_F(PrereqExtrasTest, ThemesUnpackedOnXp) {
  auto& f = form();
  // The fixture's Windows 10 would skip the themes; 5.1 without the server flag is the combination
  // that gets them.
  f.WindowsMajorVersion = 5;
  f.WindowsMinorVersion = 1;
  Serve("7za.exe");
  Serve("Themes.7z");
  EXPECT_TRUE(f.InstallEtc());
  ASSERT_FALSE(pc.processes.started.empty());
  // In 7-Zip's syntax x unpacks with folders, -y answers its questions and -o takes the target
  // with no blank in between. Both paths are quoted in case a folder contains blanks.
  EXPECT_EQ(Started()[0], std::string(kWork) + "7za.exe|x -y -o\"C:\\Windows\\Resources\\Themes\" \"" + kWork +
                              "Themes.7z\"");
  EXPECT_FALSE(pc.processes.started[0].showWindow);
  EXPECT_TRUE(pc.files.DirectoryExists("C:\\Windows\\Resources\\Themes"));

  // A group with a file missing is passed over.
  http.files.erase(std::string(kCommon) + "Themes.7z");
  // The copy left in the working folder by the first pass has to go as well as the server's,
  // because a local file can stand in for a failed download.
  pc.files.DeleteFile(std::string(kWork) + "Themes.7z");
  pc.processes.started.clear();
  EXPECT_TRUE(f.InstallEtc());
  // 7za.exe is still served, yet it must not be started without its archive.
  EXPECT_TRUE(pc.processes.started.empty());
}

TEST_F(PrereqExtrasTest, RemoteSupportControlCopiedThenRegistered) {
  Serve("ezHelpClientCotrol.ocx");
  Serve("ezHelpClient.inf", "[Setup]");
  const std::string folder = "C:\\Windows\\Downloaded Program Files\\";
  EXPECT_TRUE(form().InstallEtc());
  EXPECT_EQ(pc.files.Get(folder + "ezHelpClient.inf"), "[Setup]");
  // The full path is registered, and once only.
  EXPECT_EQ(pc.shell.registered, std::vector<std::string>{folder + "ezHelpClientCotrol.ocx"});

  // The .inf cannot be copied: the control is not registered.
  SimWindow w;
  // A second PC is used because the first already holds both files from the pass above.
  sim::SimPc& local = w.pc;
  TSetupMainForm& g = w.form;
  local.network.client = &http;
  g.SourceFolder = kWork;
  g.WindowsFolder = "C:\\Windows\\";
  g.ProgramBackCheckBox.SetChecked(true);
  // The lock makes the copy of the .inf fail while the control itself can still be written, which
  // is why the .ocx is expected on disk but not registered.
  local.files.Lock(folder + "ezHelpClient.inf");
  EXPECT_TRUE(g.InstallEtc());
  EXPECT_TRUE(local.files.FileExists(folder + "ezHelpClientCotrol.ocx"));
  EXPECT_TRUE(local.shell.registered.empty());

  // A control that cannot be registered ends the run with its error.
  pc.shell.comServers[LowerCase(folder + "ezHelpClientCotrol.ocx")].result = static_cast<int32_t>(0x80004005);
  EXPECT_THROW(form().InstallEtc(), PlatformError);
}

// In each case one library is missing and the other is there with old content: the first must be
// filled from the server, the second must keep its bytes. The target folder follows the Windows
// version, so 6.3 uses the SystemFolder set by the fixture.
TEST_F(PrereqExtrasTest, RuntimeLibrariesNeverReplaced) {
  Serve("MSVCP71.dll", "MZ new p");
  Serve("MSVCR71.dll", "MZ new r");
  struct Case {
    int major, minor;
    const char* folder;
  } cases[] = {{6, 1, "C:\\Windows\\"}, {10, 0, "C:\\Windows\\"}, {6, 3, "C:\\Windows\\SysWOW64\\"}};
  for (const Case& c : cases) {
    form().WindowsMajorVersion = c.major;
    form().WindowsMinorVersion = c.minor;
    const std::string p = std::string(c.folder) + "MSVCP71.dll", r = std::string(c.folder) + "MSVCR71.dll";
    pc.files.DeleteFile(p);
    pc.files.Put(r, "MZ old r");
    EXPECT_TRUE(form().InstallEtc());
    EXPECT_EQ(pc.files.Get(p), "MZ new p") << c.folder;
    EXPECT_EQ(pc.files.Get(r), "MZ old r") << c.folder;
    // Two of the cases share C:\Windows\, so both files are removed before the next one starts.
    pc.files.DeleteFile(p);
    pc.files.DeleteFile(r);
  }
}

// Only the registry files this run's program package delivered are
// imported, each once; one the import rejected stays. Other .reg files of the
// folder (an owner's registry backup, the payment module's own file) are
// neither imported nor deleted.
TEST_F(PrereqExtrasTest, OnlyTheRegistryFilesThisRunDeliveredAreImported) {
  const std::string t = kTarget;
  for (const char* name : {"a.reg", "B.REG", "rejected.reg", "backup.reg", "kcp.reg"}) pc.files.Put(t + name, "REGEDIT4");
  // Delivered: three files that are there, one that is gone again; each
  // copied from a checked download.
  form().DeliveredRegFiles = {t + "a.reg", t + "B.REG", t + "rejected.reg", t + "gone.reg"};
  // The sum is taken over the same text that was put into the files, so it matches what is on
  // disk. It is recorded even for gone.reg, whose absence alone must keep it from being imported.
  for (const std::string& path : form().DeliveredRegFiles) form().RememberCheckedSum(path, Sha256Hex("REGEDIT4"));
  // Relies on the process being recorded before its exit code is asked for, so that started.back()
  // is the run in question. Exit code 1 stands for a rejected import, 0 for a good one.
  pc.processes.programs["reg.exe"].exitCodeAtStart = [this]() -> std::optional<uint32_t> {
    return Contains(pc.processes.started.back().parameters, "rejected.reg") ? 1u : 0u;
  };
  EXPECT_TRUE(form().InstallEtc());
  std::vector<std::string> runs;
  for (const auto& s : pc.processes.started) {
    EXPECT_EQ(s.file, "reg.exe");
    EXPECT_FALSE(s.showWindow);
    runs.push_back(s.parameters);
  }
  // The runs follow the order of DeliveredRegFiles. An upper-case extension makes no difference,
  // and gone.reg gets no run.
  EXPECT_EQ(runs, (std::vector<std::string>{"import \"D:\\Shop\\a.reg\"", "import \"D:\\Shop\\B.REG\"",
                                            "import \"D:\\Shop\\rejected.reg\""}));
  EXPECT_FALSE(pc.files.FileExists(t + "a.reg"));
  EXPECT_FALSE(pc.files.FileExists(t + "B.REG"));
  // The first is kept because its import returned 1, the other two because they were not in the
  // delivered list.
  for (const char* kept : {"rejected.reg", "backup.reg", "kcp.reg"})
    EXPECT_TRUE(pc.files.FileExists(t + kept)) << kept;
  EXPECT_TRUE(Contains(Log(), "D:\\Shop\\rejected.reg: 레지스트리 파일을 가져오지 못해 남겨 둡니다 (종료 코드 1)")) << Log();

  // Each once: a second pass of the step imports nothing again.
  pc.processes.started.clear();
  // rejected.reg is still in the folder, so the lack of a second try shows that the list is used
  // up by the first pass and does not depend on the file being deleted.
  EXPECT_TRUE(form().InstallEtc());
  EXPECT_TRUE(pc.processes.started.empty());

  // reg.exe that cannot be started: the file stays for the next run.
  pc.processes.programs["reg.exe"].refuses = true;
  pc.files.Put(t + "c.reg", "REGEDIT4");
  form().DeliveredRegFiles = {t + "c.reg"};
  EXPECT_TRUE(form().InstallEtc());
  EXPECT_TRUE(pc.files.FileExists(t + "c.reg"));
}

TEST_F(PrereqExtrasTest, TcpipValuesIntoTheExistingKeyOnly) {
  EXPECT_TRUE(form().InstallEtc());
  EXPECT_FALSE(pc.registry.KeyExists(RegRoot::LocalMachine, kTcpip));

  // Setting a value creates the key in the simulated registry, which is what lets the next pass
  // write. The presets are a wrong number and a wrong type: the text "240" must be replaced by the
  // integer 30, not merely changed in content.
  pc.registry.SetInteger(RegRoot::LocalMachine, kTcpip, "MaxUserPort", 5000);
  pc.registry.SetString(RegRoot::LocalMachine, kTcpip, "TcpTimedWaitDelay", "240");
  EXPECT_TRUE(form().InstallEtc());
  const std::pair<const char*, int32_t> expected[] = {
      {"MaxFreeTcbs", 2000}, {"MaxHashTableSize", 2048}, {"MaxUserPort", 65534}, {"TcpTimedWaitDelay", 30}};
  for (const auto& [name, data] : expected) {
    const auto v = pc.registry.Get(RegRoot::LocalMachine, kTcpip, name);
    ASSERT_TRUE(v) << name;
    EXPECT_EQ(v->type, sim::SimRegistry::Value::Integer) << name;
    EXPECT_EQ(v->number, data) << name;
  }

  // A key without write rights is passed over; the run goes on.
  pc.registry.readOnlyKeys.insert(sim::SimRegistry::KeyId(RegRoot::LocalMachine, kTcpip, RegView::Default));
  // Puts back a value the step would change. If 5000 is still there afterwards, the step did not
  // get past the read-only key, for a write would have left 65534.
  pc.registry.SetInteger(RegRoot::LocalMachine, kTcpip, "MaxUserPort", 5000);
  EXPECT_TRUE(form().InstallEtc());
  EXPECT_EQ(pc.registry.Get(RegRoot::LocalMachine, kTcpip, "MaxUserPort")->number, 5000);
}

}  // namespace
}  // namespace corvalt::testing
