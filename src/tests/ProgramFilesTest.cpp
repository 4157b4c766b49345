/*
 * Runs the form's program install step on a simulated computer with a fake web server, then checks
 * the files, requests, message boxes, registrations and log it leaves. A typical test serves a
 * list and its files, ticks the program boxes with Choose and calls InstallProgram. The step makes
 * its folders, downloads what the list names, and only then copies and registers. Loops share one
 * simulated computer, so they clear by hand what an earlier case would leave behind. Where fetched
 * lists must not carry over, NextRun supplies a new form, and Choose has to follow it.
 */
#include "TestSupport.h"
#include "platform/Unicode.h"
#include "support/FakeHttp.h"

namespace corvalt::testing {
namespace {

constexpr const char* kProductUrl = "http://update.corvaltpos.co.kr:84/FTP/Update/Sauna/Setup/";
constexpr const char* kCommonUrl = "http://update.corvaltpos.co.kr:84/FTP/Update/Common/Setup/";
constexpr const char* kTarget = "D:\\Shop\\";
constexpr const char* kSource = "C:\\Temp\\Setup\\";
constexpr const char* kSystem = "C:\\Windows\\SysWOW64\\";
constexpr const char* kDataAccessKey = "SOFTWARE\\Microsoft\\DataAccess";

// The name between the brackets is the list, file or key at fault. With an empty name the brackets
// stay empty, as for a list that names no files.
std::string ListFailure(const std::string& name) {
  return "코르발트포스 사우나 파일(" + name + ")을 다운로드 하지 못해 설치를 진행할 수 없습니다.";
}

class ProgramFilesTest : public SimFormTest {
 protected:
  void SetUp() override {
    pc.files.AddDrive('D');
    pc.network.client = &http;
    pc.files.ForceDirectories(kSystem);
    PrepareForm();
    pc.files.ForceDirectories(kTarget);
  }
  // These values are set by hand so that each form starts from the same machine. 64-bit Windows
  // also keeps MDAC out of the way: the tests that do not concern it need not serve it.
  void PrepareForm() {
    auto& f = formWithFolder(kTarget);
    f.SystemFolder = kSystem;
    f.SourceFolder = kSource;
    f.Windows64bit = true;
  }
  // A later run of the program: a new window, which fetches the server's lists anew.
  void NextRun() {
    NewRun();
    PrepareForm();
  }
  // The path is relative to the product folder, and serving the same path again replaces the
  // earlier body.
  void Serve(const std::string& path, const std::string& body) { http.files[kProductUrl + path] = {body}; }
  // Acts on the current form, and a failed step unticks both boxes, so it is called again before a
  // further run.
  void Choose(bool pos, bool back) {
    form().ProgramPosCheckBox.SetChecked(pos);
    form().ProgramBackCheckBox.SetChecked(back);
  }
  // The sample product: every folder code, a server path, a control and the help file.
  void ServeProduct() {
    // CorvaltSauna.exe has no code and readme.txt has the unknown code BIN; both end in the target
    // folder. The mixed case of the other codes must make no difference.
    Serve("COrvaltSetup.ini",
          "[POS]\r\nRudivEVI.exe=APP\r\nSign.ocx=sys\r\n"
          "[BACK]\r\nCorvaltSauna.exe\r\nFORM/Receipt.frm=Pop\r\nVan.dll=DLL\r\nreadme.txt=BIN\r\n"
          "[COMMON]\r\nUpdater.exe=APP\r\nPatch.exe=download\r\nCorvaltFont.dll=WIN\r\nmanual.chm=APP\r\n");
    // Each body repeats its server path, so the content of a copied file tells which download it
    // came from.
    for (const char* name : {"RudivEVI.exe", "CorvaltSauna.exe", "FORM/Receipt.frm", "Van.dll", "readme.txt",
                             "Updater.exe", "Patch.exe", "CorvaltFont.dll", "manual.chm"})
      Serve(name, std::string("MZ ") + name);
    Serve("Sign.ocx", "MZ control");
  }
  // Gives empty text when there is no log yet, so a search in it simply finds nothing. The log is
  // stored in the ANSI code page and converted here to match the Korean literals.
  std::string Log() {
    const std::string log = std::string(kTarget) + "Log\\Setup_20250723.log";
    return pc.files.FileExists(log) ? pc.system.FromAnsi(pc.files.Get(log)) : std::string();
  }
  std::vector<std::string> BoxTexts() {
    std::vector<std::string> out;
    for (const auto& b : pc.desktop.boxes) out.push_back(b.text);
    return out;
  }
  // Each failing run in these tests must leave both boxes unticked, also when only one was ticked
  // before.
  void ExpectProgramsUnchosen() {
    EXPECT_FALSE(form().ProgramPosCheckBox.Checked());
    EXPECT_FALSE(form().ProgramBackCheckBox.Checked());
  }

  FakeHttp http;
};

TEST_F(ProgramFilesTest, NothingChosenDoesNothing) {
  Choose(false, false);
  EXPECT_TRUE(form().InstallProgram());
  EXPECT_TRUE(pc.network.requests.empty());
  // Even the subfolders of the target are not made when no program is chosen.
  EXPECT_FALSE(pc.files.DirectoryExists(std::string(kTarget) + "DLL"));
  // A disabled box counts as not chosen.
  Choose(true, false);
  form().ProgramPosCheckBox.SetEnabled(false);
  EXPECT_TRUE(form().InstallProgram());
  EXPECT_TRUE(pc.network.requests.empty());
}

TEST_F(ProgramFilesTest, BothProgramsPutEveryFileInItsFolder) {
  ServeProduct();
  Choose(true, true);
  ASSERT_TRUE(form().InstallProgram()) << Log();
  const std::string t = kTarget;
  // Ten served files give eleven places, because the help file is stored under two names.
  const std::vector<std::pair<std::string, std::string>> placed = {
      {t + "RudivEVI.exe", "MZ RudivEVI.exe"},
      {std::string(kSystem) + "Sign.ocx", "MZ control"},
      {t + "CorvaltSauna.exe", "MZ CorvaltSauna.exe"},
      {t + "POP\\FORM\\Receipt.frm", "MZ FORM/Receipt.frm"},
      {t + "DLL\\Van.dll", "MZ Van.dll"},
      {t + "readme.txt", "MZ readme.txt"},
      {t + "Updater.exe", "MZ Updater.exe"},
      {t + "Download\\Patch.exe", "MZ Patch.exe"},
      {"C:\\Windows\\CorvaltFont.dll", "MZ CorvaltFont.dll"},
      {t + "manual.chm", "MZ manual.chm"},
      {t + "매뉴얼.chm", "MZ manual.chm"},  // the help file under its Korean name
  };
  for (const auto& [path, body] : placed) {
    // Stops the test at a missing file, before its content is read.
    ASSERT_TRUE(pc.files.FileExists(path)) << path;
    EXPECT_EQ(pc.files.Get(path), body) << path;
  }
  // The server path was fetched; the file lies under its own name in the setup files folder.
  EXPECT_NE(std::find(pc.network.requests.begin(), pc.network.requests.end(),
                      std::string("GET ") + kProductUrl + "FORM/Receipt.frm"),
            pc.network.requests.end());
  EXPECT_TRUE(pc.files.FileExists(std::string(kSource) + "Receipt.frm"));
  // The control alone is registered, right where it was copied.
  EXPECT_EQ(pc.shell.registered, std::vector<std::string>{std::string(kSystem) + "Sign.ocx"});
  // The message is built only when the check fails, and then there is at least one box to take the
  // text from.
  EXPECT_TRUE(pc.desktop.boxes.empty()) << BoxTexts()[0];
  // Success keeps the tick; only a failure removes it.
  EXPECT_TRUE(form().ProgramPosCheckBox.Checked());
  EXPECT_NE(Log().find("> 코르발트포스 사우나 복사 중..."), std::string::npos);
  EXPECT_EQ(std::count(pc.desktop.repaints.begin(), pc.desktop.repaints.end(), &form().ProgressLabel) > 0, true);
}

// The registry files the package puts into the target folder itself are
// noted for the extras step, each once however often the step runs; one in
// a subfolder, and any .reg that was there before, are not.
TEST_F(ProgramFilesTest, RegistryFilesOfThePackageAreNotedForTheExtras) {
  // Settings.reg goes to the target folder itself and is noted, while Sub.reg goes to its DLL
  // subfolder and is not.
  Serve("COrvaltSetup.ini", "[POS]\r\nRudivEVI.exe=APP\r\nSettings.reg=APP\r\nSub.reg=DLL\r\n");
  for (const char* name : {"RudivEVI.exe", "Settings.reg", "Sub.reg"}) Serve(name, "REGEDIT4");
  pc.files.Put(std::string(kTarget) + "backup.reg", "REGEDIT4");
  Choose(true, false);
  ASSERT_TRUE(form().InstallProgram()) << Log();
  // The second run uses the same form, so a file noted without a check for duplicates would appear
  // twice.
  ASSERT_TRUE(form().InstallProgram()) << Log();
  EXPECT_EQ(form().DeliveredRegFiles, std::vector<std::string>{std::string(kTarget) + "Settings.reg"});
  EXPECT_TRUE(pc.files.FileExists(std::string(kTarget) + "DLL\\Sub.reg"));
}

TEST_F(ProgramFilesTest, TheListIsFetchedAnewAndFilesOnlyWhenNewer) {
  ServeProduct();
  Choose(true, true);
  ASSERT_TRUE(form().InstallProgram());
  // Drops the first run's requests, so that the comparison below sees the second run alone.
  pc.network.requests.clear();
  Serve("COrvaltSetup.ini", "[POS]\r\nRudivEVI.exe=APP\r\n");
  NextRun();  // a run uses the lists of sums it fetched first; the next run sees the change
  Choose(true, true);
  ASSERT_TRUE(form().InstallProgram());
  auto gets = [this] {
    std::vector<std::string> out;
    for (const std::string& r : pc.network.requests)
      if (StartsWith(r, "GET ") && !EndsWith(r, "SHA256SUMS") && !EndsWith(r, "SHA256SUMS.sig")) out.push_back(r.substr(4));
    return out;
  };
  // The list came again; the program file, not newer on the server, did not.
  EXPECT_EQ(gets(), std::vector<std::string>{std::string(kProductUrl) + "COrvaltSetup.ini"});
}

TEST_F(ProgramFilesTest, OnlyTheBackOfficeReadsBackAndCommon) {
  ServeProduct();
  Choose(false, true);
  ASSERT_TRUE(form().InstallProgram());
  EXPECT_FALSE(pc.files.FileExists(std::string(kTarget) + "RudivEVI.exe"));
  EXPECT_FALSE(pc.files.FileExists(std::string(kSystem) + "Sign.ocx"));
  EXPECT_TRUE(pc.files.FileExists(std::string(kTarget) + "CorvaltSauna.exe"));
  EXPECT_TRUE(pc.files.FileExists(std::string(kTarget) + "Updater.exe"));
  // Sign.ocx, the only control of the sample product, is listed under POS, so nothing is
  // registered.
  EXPECT_TRUE(pc.shell.registered.empty());
}

TEST_F(ProgramFilesTest, ListFailuresStopWithTheDownloadMessage) {
  struct Case {
    const char* what;
    // A missing list and an empty one differ: the first names the list file in the message, the
    // second names nothing.
    std::optional<std::string> list;  // nullopt: not on the server
    std::string named;
  };
  const std::vector<Case> cases = {
      {"list missing on the server", std::nullopt, "COrvaltSetup.ini"},
      {"empty list", "", ""},
      {"sections empty", "[POS]\r\n[BACK]\r\n[COMMON]\r\n", ""},
      {"only an unknown section", "[VAN]\r\nKCP=1\r\n", ""},
      {"a listed file missing on the server", "[POS]\r\nRudivEVI.exe=APP\r\nGone.dll=DLL\r\nLater.exe\r\n",
       "Gone.dll"},
  };
  for (const Case& c : cases) {
    NextRun();  // each case's server in a run of its own
    http.files.clear();
    pc.desktop.boxes.clear();
    // Empties the setup files folder, so that a file fetched by an earlier case cannot stand in
    // for a download.
    pc.files.ShellDelete(std::string(kSource) + "*.*");
    if (c.list) Serve("COrvaltSetup.ini", *c.list);
    Serve("RudivEVI.exe", "MZ");
    Serve("Later.exe", "MZ");
    Choose(true, true);
    EXPECT_FALSE(form().InstallProgram()) << c.what;
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{ListFailure(c.named)}) << c.what;
    EXPECT_EQ(pc.desktop.boxes[0].flags, kMbOk | kMbIconError);
    ExpectProgramsUnchosen();
    // In the last case RudivEVI.exe is listed before Gone.dll and can be fetched, yet it is not in
    // the target. Copying starts only after all downloads have succeeded.
    EXPECT_FALSE(pc.files.FileExists(std::string(kTarget) + "RudivEVI.exe")) << c.what << ": nothing copied";
  }
  EXPECT_NE(Log().find("<InstallProgram-ErrBox"), std::string::npos);
}

TEST_F(ProgramFilesTest, KeysLeavingTheirFolderAreRefusedBeforeAnythingIsCopied) {
  for (const std::string bad : {"../Common/Setup/Evil.exe", "a/../../Evil.exe", "/Evil.exe", "C:Evil.exe",
                                 "Evil.exe:payload", "x/y/Evil.exe", "..\\Evil.exe"}) {
    NextRun();  // each case's server in a run of its own
    http.files.clear();
    pc.desktop.boxes.clear();
    pc.network.requests.clear();
    // The bad key stands between two good ones, with the code WIN. One bad key refuses the whole
    // list, and the Windows folder is where its file would otherwise land.
    Serve("COrvaltSetup.ini", "[POS]\r\nRudivEVI.exe=APP\r\n" + bad + "=WIN\r\n[COMMON]\r\nUpdater.exe=APP\r\n");
    Serve("RudivEVI.exe", "MZ");
    Serve("Updater.exe", "MZ");
    http.files[std::string(kCommonUrl) + "Evil.exe"] = {"MZ evil"};
    Choose(true, false);
    EXPECT_FALSE(form().InstallProgram()) << bad;
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{ListFailure(bad)}) << bad;
    // The refusal comes before the download: no request may carry the name, not just no copy.
    for (const std::string& r : pc.network.requests) EXPECT_EQ(r.find("Evil"), std::string::npos) << r;
    EXPECT_FALSE(pc.files.FileExists(std::string(kTarget) + "RudivEVI.exe")) << bad;
    EXPECT_FALSE(pc.files.FileExists("C:\\Windows\\Evil.exe")) << bad;
    EXPECT_NE(Log().find("허용되지 않는 파일 이름: " + bad), std::string::npos) << bad;
  }
}

TEST_F(ProgramFilesTest, ListsInCp949AndUtf8NameKoreanFiles) {
  const std::string list = "[POS]\r\n도움말.chm=APP\r\n";
  // The same list as CP949, as plain UTF-8 and as UTF-8 with a byte order mark. Each must decode
  // to the same Korean name, or the request would not match the served path.
  for (const std::string& bytes : {pc.system.ToAnsi(list), list, "\xEF\xBB\xBF" + list}) {
    http.files.clear();
    Serve("COrvaltSetup.ini", bytes);
    Serve("도움말.chm", "help");
    // Without this the copy from the previous encoding would satisfy the check below.
    pc.files.ShellDelete(std::string(kTarget) + "*.*");
    Choose(true, false);
    ASSERT_TRUE(form().InstallProgram()) << (BoxTexts().empty() ? "" : BoxTexts()[0]);
    EXPECT_TRUE(pc.files.FileExists(std::string(kTarget) + "도움말.chm"));
  }
}

TEST_F(ProgramFilesTest, AFileInUseIsAskedAboutThenRetriedOrSkipped) {
  Serve("COrvaltSetup.ini", "[POS]\r\nRudivEVI.exe=APP\r\n");
  Serve("RudivEVI.exe", "MZ new");
  const std::string target = std::string(kTarget) + "RudivEVI.exe";
  // The lines of the message are parted by a lone "\r", and the comparison is exact.
  const std::string question =
      "'RudivEVI.exe' 파일이 실행 중이거나 열려있어 설치할 수 없습니다.\r설치를 계속 하려면 해당 프로그램을 종료하고 "
      "'예'를 누르십시오.\r'아니요'를 누르면 설치가 중단됩니다.";

  // Yes after closing the program: the copy completes.
  pc.files.Put(target, "MZ old");
  pc.files.Lock(target);
  pc.desktop.answers = {kIdYes};
  // Frees the file while the question is open, as a user would by closing the program, so the
  // retry after Yes succeeds.
  pc.desktop.onBox = [&](const sim::SimDesktop::Box&) { pc.files.Unlock(target); };
  Choose(true, false);
  EXPECT_TRUE(form().InstallProgram());
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{question});
  EXPECT_EQ(pc.files.Get(target), "MZ new");

  // No (a read-only file stays as locked as a running one): the copy fails.
  pc.desktop.boxes.clear();
  pc.desktop.onBox = nullptr;
  // This time nothing unlocks the file, so the question is followed by a second box that reports
  // the failed copy.
  pc.files.Lock(target);
  EXPECT_FALSE(form().InstallProgram());
  ASSERT_EQ(pc.desktop.boxes.size(), 2u);
  EXPECT_EQ(pc.desktop.boxes[0].text, question);
  // Searching from position 0 and expecting 0 tests for a prefix; what follows the line break is
  // left open.
  EXPECT_EQ(pc.desktop.boxes[1].text.rfind("코르발트포스 사우나(RudivEVI.exe) 파일을 복사하지 못했습니다.\r", 0), 0u)
      << pc.desktop.boxes[1].text;
  ExpectProgramsUnchosen();
}

TEST_F(ProgramFilesTest, AControlThatCannotBeRegisteredEndsTheRun) {
  struct Case {
    const char* what;
    std::string body;
    bool exportsRegister;
    int32_t result;
  };
  // Each row fails for one reason alone. The first has a working export but a body without "MZ",
  // the second lacks the export, and the third returns an HRESULT that is negative as a signed
  // number, which COM counts as failure.
  const std::vector<Case> cases = {
      {"not a library", "not a library", true, 0},
      {"no DllRegisterServer", "MZ", false, 0},
      {"DllRegisterServer fails", "MZ", true, static_cast<int32_t>(0x80004005u)},
  };
  for (const Case& c : cases) {
    http.files.clear();
    Serve("COrvaltSetup.ini", "[POS]\r\nSign.ocx=APP\r\nRudivEVI.exe=APP\r\n");
    Serve("Sign.ocx", c.body);
    Serve("RudivEVI.exe", "MZ");
    pc.files.ShellDelete(std::string(kTarget) + "*.*");
    // The simulated shell looks controls up by full path in lower case.
    pc.shell.comServers[LowerCase(std::string(kTarget) + "Sign.ocx")] = {c.exportsRegister, c.result, nullptr};
    Choose(true, false);
    // Unlike a failed download or copy, a failed registration leaves the step as an exception, yet
    // the boxes must still be unticked.
    EXPECT_THROW(form().InstallProgram(), PlatformError) << c.what;
    ExpectProgramsUnchosen();
    // Sign.ocx is listed first, so a missing RudivEVI.exe shows that a control is registered right
    // after its own copy and not once all files are in place.
    EXPECT_FALSE(pc.files.FileExists(std::string(kTarget) + "RudivEVI.exe")) << c.what;
  }
}

TEST_F(ProgramFilesTest, MdacOnOlder32BitDesktopWindows) {
  struct Case {
    const char* what;
    bool is64bit, server;
    std::optional<std::string> version;  // nullopt: no DataAccess key
    bool installs;
  };
  // MDAC is installed when the version is below 2.81, too short to judge or absent, but not on
  // 64-bit or server Windows. The row 10.0.19041.1 guards against comparing as text, where "10.0"
  // would sort before "2.81" and pass for older.
  const std::vector<Case> cases = {
      {"2.81.1117.0", false, false, "2.81.1117.0", false},
      {"2.80.1022.0", false, false, "2.80.1022.0", true},
      {"6.1.7601.17514", false, false, "6.1.7601.17514", false},
      {"10.0.19041.1", false, false, "10.0.19041.1", false},
      {"2.8", false, false, "2.8", true},
      {"2.82", false, false, "2.82", true},  // four characters or fewer tell nothing
      {"no key", false, false, std::nullopt, true},
      {"64-bit Windows", true, false, std::nullopt, false},
      {"server edition", false, true, "2.50.4403.12", false},
  };
  for (const Case& c : cases) {
    http.files.clear();
    pc.processes.started.clear();
    pc.desktop.boxes.clear();
    pc.files.ShellDelete(std::string(kSource) + "*.*");
    // Removes the version of the previous row; otherwise the "no key" row would still find 2.82.
    pc.registry.DeleteKey(RegRoot::LocalMachine, kDataAccessKey, RegView::Default);
    if (c.version) pc.registry.SetString(RegRoot::LocalMachine, kDataAccessKey, "FullInstallVer", *c.version);
    http.files[std::string(kCommonUrl) + "MDAC_TYP.exe"] = {"MZ mdac"};
    Serve("COrvaltSetup.ini", "[POS]\r\nRudivEVI.exe=APP\r\n");
    Serve("RudivEVI.exe", "MZ");
    // The loop keeps one form, so both flags are set again for each row.
    form().Windows64bit = c.is64bit;
    form().WindowsServer = c.server;
    Choose(true, false);
    EXPECT_TRUE(form().InstallProgram()) << c.what;
    if (c.installs) {
      ASSERT_EQ(pc.processes.started.size(), 1u) << c.what;
      EXPECT_EQ(pc.processes.started[0].file, std::string(kSource) + "MDAC_TYP.exe");
      // The space after the switch is part of the expected parameters.
      EXPECT_EQ(pc.processes.started[0].parameters, "/q ");
      EXPECT_TRUE(pc.processes.started[0].showWindow);
    } else {
      EXPECT_TRUE(pc.processes.started.empty()) << c.what;
    }
  }

  // MDAC that cannot be fetched stops the step.
  http.files.clear();
  // The last row left version 2.50.4403.12 in the registry. With the server flag cleared below,
  // that version calls for MDAC, which neither the emptied folder nor the empty server can supply.
  pc.files.ShellDelete(std::string(kSource) + "*.*");
  form().Windows64bit = false;
  form().WindowsServer = false;
  Choose(true, false);
  EXPECT_FALSE(form().InstallProgram());
  ASSERT_EQ(pc.desktop.boxes.size(), 1u);
  EXPECT_EQ(pc.desktop.boxes[0].text.rfind("MDAC을(를) 설치하지 못했습니다.\r", 0), 0u) << pc.desktop.boxes[0].text;
  ExpectProgramsUnchosen();
}

TEST_F(ProgramFilesTest, AnUnknownSystemFolderIsACopyFailureNotTheCurrentFolder) {
  Serve("COrvaltSetup.ini", "[POS]\r\nRudivEVI.exe=APP\r\nShared.dll=SYS\r\n");
  Serve("RudivEVI.exe", "MZ");
  Serve("Shared.dll", "MZ shared");
  form().SystemFolder = "";
  // With no system folder, the bare name Shared.dll would resolve against the current directory.
  // Pointing that at the target folder makes such a stray copy visible to the checks below.
  pc.system.currentDirectory = kTarget;
  Choose(true, false);
  EXPECT_FALSE(form().InstallProgram());
  ASSERT_EQ(pc.desktop.boxes.size(), 1u);
  // The part after the line break is the system's own text for a path that was not found.
  EXPECT_EQ(pc.desktop.boxes[0].text, "코르발트포스 사우나(Shared.dll) 파일을 복사하지 못했습니다.\r지정된 경로를 찾을 수 없습니다");
  EXPECT_FALSE(pc.files.FileExists("Shared.dll"));
  EXPECT_FALSE(pc.files.FileExists(std::string(kTarget) + "Shared.dll"));
  EXPECT_TRUE(pc.files.FileExists(std::string(kTarget) + "RudivEVI.exe"));  // copied before, stays
}

TEST_F(ProgramFilesTest, ClosingTheWindowDuringTheDownloadsStopsWithoutABox) {
  // The user closes the window while a program file arrives.
  struct ClosingHttp : FakeHttp {
    // Runs before the reply is given, so a test can change the form in the middle of a download;
    // the request itself is then answered as usual.
    std::function<void(const std::string&)> onGet;
    HttpGetReply Get(const std::string& url, uint32_t c, uint32_t r, const Sink& sink, const Progress& progress,
                     HttpRange* range, int64_t fileLength) override {
      if (onGet) onGet(url);
      return FakeHttp::Get(url, c, r, sink, progress, range, fileLength);
    }
  } closing;
  closing.files[std::string(kProductUrl) + "COrvaltSetup.ini"] = {"[POS]\r\nRudivEVI.exe=APP\r\n"};
  closing.files[std::string(kProductUrl) + "RudivEVI.exe"] = {"MZ"};
  // The list arrives undisturbed. Only the request for the program file sets Tag, which marks the
  // form as closing, so the step has to notice this after a download that itself succeeds.
  closing.onGet = [this](const std::string& url) {
    if (EndsWith(url, "RudivEVI.exe")) form().Tag = 1;
  };
  pc.network.client = &closing;
  Choose(true, false);
  EXPECT_FALSE(form().InstallProgram());
  EXPECT_TRUE(pc.desktop.boxes.empty()) << BoxTexts()[0];
  EXPECT_FALSE(pc.files.FileExists(std::string(kTarget) + "RudivEVI.exe"));
  ExpectProgramsUnchosen();
}

TEST_F(ProgramFilesTest, FoldersThatCannotBeMadeStopTheStep) {
  ServeProduct();
  // A plain file named DLL keeps the folder of that name from being made.
  pc.files.Put(std::string(kTarget) + "DLL", "a file in the way");
  Choose(true, true);
  EXPECT_FALSE(form().InstallProgram());
  ASSERT_EQ(pc.desktop.boxes.size(), 1u);
  EXPECT_EQ(pc.desktop.boxes[0].text.rfind("코르발트포스 사우나 폴더를 만들 수 없습니다.\r", 0), 0u);
  // Folders are made before the first download, so this failure costs no network traffic.
  EXPECT_TRUE(pc.network.requests.empty());
  ExpectProgramsUnchosen();
}

TEST_F(ProgramFilesTest, TheChainRunsTheStepAndStopsAtItsFailure) {
  // The chain's own Program step, without a server: the run stops there and
  // the configuration step is not reached.
  auto& f = form();
  std::vector<std::string> calls;
  // Replaces only the configuration step with a recorder; the Program step stays the real one.
  f.InstallerOf(TChainStep::Config).run = [&] {
    calls.push_back("config");
    return true;
  };
  Choose(true, false);
  // Enabled by hand, so that the click starts the chain without the earlier pages being filled in.
  f.SetupButton.SetEnabled(true);
  f.SetupButton.UserClick();
  EXPECT_TRUE(calls.empty());
  ASSERT_FALSE(pc.desktop.boxes.empty());
  // Nothing was served, so the list itself is the file named. Only the last box is compared.
  EXPECT_EQ(pc.desktop.boxes.back().text, ListFailure("COrvaltSetup.ini"));
  // A stopped chain leaves the window open.
  EXPECT_FALSE(f.Closed());
}

}  // namespace
}  // namespace corvalt::testing
