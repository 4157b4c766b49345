// What lies in a folder runs only when this run checked it: a package
// planted in the working folder is never started when the folder's list
// does not count, nothing starts once the window has begun to close, and
// what the setup copies into the product folder (where ordinary users may
// write) is run, registered or imported only while it still has the sum it
// was checked with.
#include "TestSupport.h"
#include "platform/Unicode.h"
#include "services/Sha256.h"
#include "support/FakeHttp.h"

namespace corvalt::testing {
namespace {

constexpr const char* kCommon = "http://update.corvaltpos.co.kr:84/FTP/Update/Common/Setup/";
constexpr const char* kCommonPath = "/FTP/Update/Common/Setup/";
constexpr const char* kWork = "C:\\Temp\\7ZipSfx.000\\";
constexpr const char* kPackage = "NetFx20SP2_x86.exe";
constexpr const char* kPublished = "MZ the published package";
constexpr const char* kPlanted = "MZ a planted program";

// The fake server, with a folder's list failing in one of the ways a list
// can fail, and a user beside it who may press 취소 at a given request.
struct FailingHttp : FakeHttp {
  enum class ListFault { None, Status500, NoReply };
  ListFault listFault = ListFault::None;
  // Before this request (HEAD or GET of a URL ending so), the user's press
  // is queued; the request's progress call then runs the window's messages.
  std::string closeAt;
  std::string closeMethod;  // "HEAD" or "GET"
  std::function<void()> press;

  bool Pressed(const std::string& method, const std::string& url, const Progress& progress) {
    if (closeAt.empty() || method != closeMethod || !EndsWith(url, closeAt) || !press) return false;
    closeAt.clear();
    press();
    if (progress) progress(0);
    return true;
  }
  void ListFailure(const std::string& url) {
    if (!EndsWith(url, "/SHA256SUMS") && !EndsWith(url, "/SHA256SUMS.sig")) return;
    if (listFault == ListFault::Status500) throw HttpError("HTTP/1.1 500 Internal Server Error", 500);
    if (listFault == ListFault::NoReply) throw HttpError("연결할 수 없음", 0);
  }
  HttpHeadReply Head(const std::string& url, uint32_t c, uint32_t r, const Progress& progress) override {
    Pressed("HEAD", url, progress);
    return FakeHttp::Head(url, c, r, progress);
  }
  HttpGetReply Get(const std::string& url, uint32_t c, uint32_t r, const Sink& sink, const Progress& progress,
                   HttpRange* range, int64_t fileLength) override {
    Pressed("GET", url, progress);
    ListFailure(url);
    return FakeHttp::Get(url, c, r, sink, progress, range, fileLength);
  }
};

class FailClosedTest : public SimFormTest {
 protected:
  void SetUp() override {
    pc.network.client = &http;
    pc.files.AddDrive('D');
    auto& f = formWithFolder("D:\\Shop\\");
    f.SourceFolder = kWork;
    f.SystemFolder = "C:\\Windows\\System32\\";
    f.WindowsMajorVersion = 5;
    f.WindowsMinorVersion = 1;
    f.WindowsServicePack = 3;
    http.files[std::string(kCommon) + kPackage] = {kPublished, 1700000000};
    http.press = [this] { pc.desktop.pendingEvents.push_back([this] { form().CloseButtonClick(form().CloseButton); }); };
  }
  std::string Work(const std::string& name) { return std::string(kWork) + name; }
  // A PC of its own for a table case: Windows XP SP3, the working folder set.
  TSetupMainForm& OnXp(SimWindow& w) {
    w.pc.network.client = &http;
    TSetupMainForm& f = w.form;
    f.SourceFolder = kWork;
    f.WindowsFolder = "C:\\Windows\\";
    f.WindowsMajorVersion = 5;
    f.WindowsMinorVersion = 1;
    f.WindowsServicePack = 3;
    return f;
  }
  // Whether any program was started from this path.
  bool Started(const std::string& path) {
    for (const auto& s : pc.processes.started)
      if (LowerCase(s.file) == LowerCase(path)) return true;
    return false;
  }
  std::string Log() { return pc.system.FromAnsi(pc.files.Get(kLogFile)); }

  FailingHttp http;
};

// Every way a folder's list can fail to count, with a program planted in
// the working folder under the package's name and the package's HEAD
// answering: the step never starts the planted bytes, and the call does
// not report the file in place.
TEST_F(FailClosedTest, APlantedPackageNeverRunsWhenTheListDoesNotCount) {
  const std::string sums = Sha256Hex(kPublished) + "  " + kPackage + "\n# size: " +
                           std::to_string(std::string(kPublished).size()) + " " + kPackage + "\n";
  struct Case {
    const char* name;
    std::function<void()> spoil;
  };
  const std::vector<Case> cases = {
      {"500 for the list", [&] { http.listFault = FailingHttp::ListFault::Status500; }},
      {"no reply for the list, no kept copy", [&] { http.listFault = FailingHttp::ListFault::NoReply; }},
      {"an expired list",
       [&] {
         const std::string list = Fresh(sums, 1, "2020-01-01T00:00:00Z");
         http.files[std::string(kCommon) + "SHA256SUMS"] = {list};
         http.files[std::string(kCommon) + "SHA256SUMS.sig"] = {SignList(kCommonPath, list)};
       }},
      {"a cut signature",
       [&] {
         const std::string list = Fresh(sums);
         http.files[std::string(kCommon) + "SHA256SUMS"] = {list};
         http.files[std::string(kCommon) + "SHA256SUMS.sig"] = {SignList(kCommonPath, list).substr(0, 40)};
       }},
      {"a serial below the one this PC accepted",
       [&] {
         pc.registry.CreateKey(RegRoot::LocalMachine, kListSerialsKey, RegView::Default)
             ->WriteString(kCommonPath, "9");
         const std::string list = Fresh(sums, 3);
         http.files[std::string(kCommon) + "SHA256SUMS"] = {list};
         http.files[std::string(kCommon) + "SHA256SUMS.sig"] = {SignList(kCommonPath, list)};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimWindow w;
    pc.registry.DeleteKey(RegRoot::LocalMachine, kListSerialsKey, RegView::Default);
    http.files.erase(std::string(kCommon) + "SHA256SUMS");
    http.files.erase(std::string(kCommon) + "SHA256SUMS.sig");
    http.listFault = FailingHttp::ListFault::None;
    c.spoil();
    // The case's PC: the serial memory as the case set it on the fixture's.
    if (auto key = pc.registry.OpenKey(RegRoot::LocalMachine, kListSerialsKey, RegView::Default))
      w.pc.registry.CreateKey(RegRoot::LocalMachine, kListSerialsKey, RegView::Default)
          ->WriteString(kCommonPath, key->ReadString(kCommonPath).value_or("0"));
    TSetupMainForm& f = OnXp(w);
    w.pc.files.Put(Work(kPackage), kPlanted);

    EXPECT_FALSE(f.DownloadFile("InstallDotNetFx", "", kPackage, true, f.CommonBaseUrl(), ""));
    EXPECT_FALSE(f.InstallDotNetFx(2));
    for (const auto& s : w.pc.processes.started) EXPECT_NE(LowerCase(s.file), LowerCase(Work(kPackage)));
    ASSERT_FALSE(w.pc.desktop.boxes.empty());
    EXPECT_TRUE(Contains(w.pc.desktop.boxes.back().text, "Microsoft .NET Framework 2.0 SP2을(를) 설치하지 못했습니다."))
        << w.pc.desktop.boxes.back().text;
  }
}

// 취소 at each point of a download, the listed package lying in the
// working folder already where the point comes after its check (so that,
// but for the close, it would be in place): the step starts nothing after
// the press. (A close during a medium's copy: MediumTest.)
TEST_F(FailClosedTest, NothingStartsAfterAClose) {
  struct Case {
    const char* name;
    const char* method;
    std::string closeAt;  // the request during which the user presses 취소
    bool present;         // the listed package lies in the working folder already
  };
  const std::vector<Case> cases = {
      {"during the HEAD", "HEAD", std::string("/") + kPackage, true},
      {"during the list's fetch of the present check", "GET", "/SHA256SUMS", true},
      {"during the GET", "GET", std::string("/") + kPackage, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimWindow w;
    TSetupMainForm& f = OnXp(w);
    http.press = [&w] { w.pc.desktop.pendingEvents.push_back([&w] { w.form.CloseButtonClick(w.form.CloseButton); }); };
    if (c.present) w.pc.files.Put(Work(kPackage), kPublished);
    // The press comes while the call runs: the close button is enabled only then.
    http.closeAt = c.closeAt;
    http.closeMethod = c.method;
    EXPECT_FALSE(f.InstallDotNetFx(2));
    EXPECT_TRUE(f.Closing());
    EXPECT_TRUE(http.closeAt.empty()) << "the press was never made";
    EXPECT_TRUE(w.pc.processes.started.empty());
    EXPECT_TRUE(w.pc.desktop.boxes.empty());  // a cancel needs no report
  }
  // After a close, a program that lies ready and checked is not started either.
  SimWindow w;
  w.pc.network.client = &http;
  w.form.SourceFolder = kWork;
  w.pc.files.Put(Work(kPackage), kPublished);
  ASSERT_TRUE(w.form.DownloadFile("InstallDotNetFx", "", kPackage, true, w.form.CommonBaseUrl(), ""));
  w.form.Close();
  EXPECT_FALSE(w.form.ExecuteProgram("InstallDotNetFx", Work(kPackage), "", "", true, true));
  EXPECT_EQ(w.pc.system.lastError, kErrorCancelled);
  // Nor a program of Windows by its name, nor a checked control.
  EXPECT_FALSE(w.form.ExecuteProgram("InstallSQL", "net", "start MSSQLSERVER", "", false, true));
  w.pc.shell.comServers[LowerCase(Work(kPackage))].exportsRegister = true;
  EXPECT_THROW(w.form.RegisterControl("InstallEtc", Work(kPackage)), PlatformError);
  EXPECT_TRUE(w.pc.shell.registered.empty());
  EXPECT_TRUE(w.pc.processes.started.empty());
}

// A file without a sum this run checked is not started, unpacked,
// imported or registered, wherever it lies; what this run's unpacking
// wrote into the private working folder or the Windows folder is.
TEST_F(FailClosedTest, OnlyCheckedFilesAreRunLoadedOrImported) {
  auto& f = form();
  f.WindowsFolder = "C:\\Windows\\";
  pc.files.Put(Work("planted.exe"), "MZ planted");
  pc.files.Put("D:\\Shop\\planted.reg", "Windows Registry Editor Version 5.00\r\n");
  pc.files.Put("D:\\Shop\\planted.ocx", "MZ control");
  pc.shell.comServers[LowerCase(std::string("D:\\Shop\\planted.ocx"))].exportsRegister = true;

  EXPECT_FALSE(f.ExecuteProgram("Test", Work("planted.exe"), "", "", false, true));
  EXPECT_EQ(pc.system.lastError, kErrorAccessDenied);
  std::optional<uint32_t> code;
  EXPECT_FALSE(f.ImportRegistryFile("Test", "D:\\Shop\\planted.reg", code));
  EXPECT_THROW(f.RegisterControl("Test", "D:\\Shop\\planted.ocx"), PlatformError);
  EXPECT_TRUE(pc.processes.started.empty());
  EXPECT_TRUE(pc.shell.registered.empty());
  // An archive without a checked sum is not unpacked.
  pc.files.Put(Work("7za.exe"), "MZ 7-Zip");
  f.RememberCheckedSum(Work("7za.exe"), Sha256Hex("MZ 7-Zip"));
  pc.files.Put(Work("planted.7z"), "7z planted");
  EXPECT_FALSE(f.Unpack("Test", kWork, "Out", kWork, "planted.7z"));
  EXPECT_TRUE(pc.processes.started.empty());

  // A checked archive unpacked into the working folder: what 7-Zip wrote
  // there runs; the same unpacked into the product folder does not.
  pc.files.Put(Work("engine.7z"), "7z engine");
  f.RememberCheckedSum(Work("engine.7z"), Sha256Hex("7z engine"));
  pc.processes.programs[LowerCase(Work("7za.exe"))].onStart = [this] {
    pc.files.Put(Work("Out\\Setup.exe"), "MZ setup");
    pc.files.Put("D:\\Shop\\Out\\Setup.exe", "MZ setup");
  };
  ASSERT_TRUE(f.Unpack("Test", kWork, "Out", kWork, "engine.7z"));
  EXPECT_TRUE(f.ExecuteProgram("Test", Work("Out\\Setup.exe"), "", "", false, true));
  ASSERT_TRUE(f.Unpack("Test", "D:\\Shop\\", "Out", kWork, "engine.7z"));
  EXPECT_FALSE(f.ExecuteProgram("Test", "D:\\Shop\\Out\\Setup.exe", "", "", false, true));
  EXPECT_FALSE(Started("D:\\Shop\\Out\\Setup.exe"));
  EXPECT_TRUE(Started(Work("Out\\Setup.exe")));
}

// What the setup copies into the product folder carries its source's sum:
// swapped between the copy and the use, it is not run, registered or
// imported; as copied, it is.
TEST_F(FailClosedTest, ACopySwappedInTheProductFolderIsNeverUsed) {
  auto& f = form();
  f.WindowsFolder = "C:\\Windows\\";
  struct Case {
    const char* name;
    const char* file;
    std::string bytes;
    std::function<bool()> use;
  };
  std::optional<uint32_t> code;
  const std::vector<Case> cases = {
      {"a program", "Updater.exe", "MZ updater",
       [&] { return f.ExecuteProgram("Test", "D:\\Shop\\Updater.exe", "", "", false, true); }},
      {"a registry file", "setup.reg", "Windows Registry Editor Version 5.00\r\n",
       [&] { return f.ImportRegistryFile("Test", "D:\\Shop\\setup.reg", code); }},
      {"a control", "Sign.ocx", "MZ control",
       [&] {
         try {
           f.RegisterControl("Test", "D:\\Shop\\Sign.ocx");
           return true;
         } catch (const PlatformError&) {
           return false;
         }
       }},
  };
  ASSERT_TRUE(pc.files.ForceDirectories("D:\\Shop"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = Work(c.file), target = std::string("D:\\Shop\\") + c.file;
    pc.shell.comServers[LowerCase(target)].exportsRegister = true;
    pc.files.Put(source, c.bytes);
    f.RememberCheckedSum(source, Sha256Hex(c.bytes));
    ASSERT_TRUE(f.CopyFile("Test", source, target)) << pc.system.lastError << Log();
    // A user's program swaps the copy before the setup uses it.
    pc.files.Put(target, "MZ the user's program");
    const size_t startedBefore = pc.processes.started.size();
    EXPECT_FALSE(c.use());
    EXPECT_EQ(pc.processes.started.size(), startedBefore);
    EXPECT_TRUE(pc.shell.registered.empty());
    // The copy as the setup made it is used.
    ASSERT_TRUE(f.CopyFile("Test", source, target));
    EXPECT_TRUE(c.use());
  }
  EXPECT_EQ(pc.shell.registered, std::vector<std::string>{"D:\\Shop\\Sign.ocx"});
}

}  // namespace
}  // namespace corvalt::testing
