// Fetching the next packages while an installer runs: the worker on its
// own (what it puts in place, what it refuses, how a cancel ends it) and the
// setup run with it on the simulated PC (order, overlap, waits, stops).
#include <algorithm>
#include <chrono>
#include <set>

#include "TestSupport.h"
#include "platform/Worker.h"
#include "install/database/DatabaseStatements.h"
#include "install/database/SqlServerSetup.h"
#include "install/payment/VanCatalogue.h"
#include "install/payment/VanRuntimes.h"
#include "install/program/ProgramFileList.h"
#include "platform/Unicode.h"
#include "services/Manifest.h"
#include "support/HeldHttp.h"

namespace corvalt::testing {
namespace {

constexpr const char* kCommon = "http://update.corvaltpos.co.kr:84/FTP/Update/Common/Setup/";
constexpr const char* kProduct = "http://update.corvaltpos.co.kr:84/FTP/Update/Sauna/Setup/";
constexpr const char* kWork = "C:\\Temp\\7ZipSfx.000\\";
constexpr const char* kTarget = "D:\\CorvaltPOS\\Sauna\\";

// Distinct bytes of a length, so that a wrong file shows.
std::string Bytes(const std::string& tag, size_t length) {
  std::string out;
  for (size_t i = 0; out.size() < length; ++i) out += tag + std::to_string(i) + ",";
  out.resize(length);
  return out;
}

// ------------------------------------------------------------- the worker

class FetchAheadWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override { pc.files.ForceDirectories(kWork); }

  // A job for a file of the common folder, with the catalogue's sum and length.
  TAheadJob Job(const std::string& name, const std::string& body) {
    server.catalogue.files[kCommon + name] = {body};
    return {kCommon + name, std::string(kWork) + name, Sha256Hex(body), static_cast<int64_t>(body.size())};
  }
  bool WaitAll(TFetchAhead& ahead, const std::vector<TAheadJob>& jobs) {
    for (const TAheadJob& job : jobs)
      if (!ahead.WaitFor(job.target, 5000)) return false;
    return true;
  }
  std::vector<std::string> Entries() {
    std::vector<std::string> names;
    for (const DirEntry& e : pc.files.ListDirectory(kWork)) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
  }

  sim::SimPc pc;
  HeldServer server;
  HeldClient client{server};
};

// Each file lands under its name with the listed bytes, in the order queued,
// through the client made for the worker.
TEST_F(FetchAheadWorkerTest, FetchesInOrderAndPutsEachFileInPlace) {
  const std::vector<TAheadJob> jobs = {Job("b.exe", Bytes("b", 200000)), Job("a.exe", Bytes("a", 10)),
                                       Job("c.7z", Bytes("c", 70000))};
  TFetchAhead ahead;
  ASSERT_TRUE(ahead.Start(client.NewClient(), pc.files, jobs));
  ASSERT_TRUE(WaitAll(ahead, jobs));
  ahead.Stop();
  EXPECT_EQ(server.Gets(true), (std::vector<std::string>{jobs[0].url, jobs[1].url, jobs[2].url}));
  EXPECT_TRUE(server.Files(false).empty());
  for (const TAheadJob& job : jobs) {
    EXPECT_EQ(ahead.StateOf(job.target), TAheadState::Done) << job.target;
    EXPECT_EQ(Sha256Hex(pc.files.Get(job.target)), job.sum) << job.target;
  }
  EXPECT_EQ(Entries(), (std::vector<std::string>{"a.exe", "b.exe", "c.7z"}));
  EXPECT_EQ(ahead.StateOf(std::string(kWork) + "B.EXE"), TAheadState::Done);  // letter case ignored
  EXPECT_FALSE(ahead.StateOf(std::string(kWork) + "d.exe").has_value());
  bool named = false;
  for (const TAheadLogLine& line : ahead.TakeLog()) named = named || line.text.rfind("c.7z: 미리 받음", 0) == 0;
  EXPECT_TRUE(named);
}

// What the server sends that is not the listed file never lands: no file
// under the name, no temporary file, the job failed (its step fetches it).
TEST_F(FetchAheadWorkerTest, RefusesWhatTheListDoesNotVouchFor) {
  struct Case {
    const char* what;
    std::string body;  // sent to the worker
    bool missing;      // the server has no such file
  } cases[] = {
      {"other bytes of the same length", Bytes("x", 5000), false},
      {"shorter", Bytes("p", 4000), false},
      {"longer", Bytes("p", 6000), false},
      {"not on the server", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeldServer s;
    HeldClient cl{s};
    const std::string body = Bytes("p", 5000);
    const TAheadJob job{kCommon + std::string("p.exe"), std::string(kWork) + "p.exe", Sha256Hex(body), 5000};
    if (!c.missing) {
      s.catalogue.files[job.url] = {body};
      s.aheadBodies[job.url] = c.body;
    }
    const TAheadJob next = {kCommon + std::string("n.exe"), std::string(kWork) + "n.exe", Sha256Hex("n"), 1};
    s.catalogue.files[next.url] = {"n"};
    TFetchAhead ahead;
    ASSERT_TRUE(ahead.Start(cl.NewClient(), pc.files, {job, next}));
    ASSERT_TRUE(ahead.WaitFor(next.target, 5000));
    ahead.Stop();
    EXPECT_EQ(ahead.StateOf(job.target), TAheadState::Failed);
    EXPECT_EQ(ahead.StateOf(next.target), TAheadState::Done);  // the next job goes on
    EXPECT_EQ(Entries(), std::vector<std::string>{"n.exe"});
    bool logged = false;
    for (const TAheadLogLine& line : ahead.TakeLog())
      logged = logged || (line.error && line.text.rfind("p.exe: 미리 받지 못함", 0) == 0);
    EXPECT_TRUE(logged);
    pc.files.DeleteFile(next.target);
  }
}

// A server that gives no reply at all (no line, the host out of reach) ends
// the rest at once: no job waits for its own connect time-out, and the
// steps that wait for them go on to the working folder or a medium.
TEST_F(FetchAheadWorkerTest, AServerThatDoesNotAnswerEndsTheRest) {
  const std::vector<TAheadJob> jobs = {Job("a.exe", "a"), Job("b.exe", "b"), Job("c.7z", "c")};
  server.silent.insert(jobs[0].url);
  TFetchAhead ahead;
  ASSERT_TRUE(ahead.Start(client.NewClient(), pc.files, jobs));
  ASSERT_TRUE(WaitAll(ahead, jobs));
  ahead.Stop();
  EXPECT_EQ(server.Gets(true), std::vector<std::string>{jobs[0].url});
  for (const TAheadJob& job : jobs) EXPECT_EQ(ahead.StateOf(job.target), TAheadState::Failed) << job.target;
  EXPECT_TRUE(Entries().empty());
  bool said = false;
  for (const TAheadLogLine& line : ahead.TakeLog())
    said = said || line.text == "a.exe: 서버가 답하지 않아 다음 파일들은 미리 받지 않습니다";
  EXPECT_TRUE(said);
}

// A file present before the worker comes to it stays untouched.
TEST_F(FetchAheadWorkerTest, LeavesAPresentFileAlone) {
  const TAheadJob job = Job("a.exe", "server");
  pc.files.Put(job.target, "mine");
  TFetchAhead ahead;
  ASSERT_TRUE(ahead.Start(client.NewClient(), pc.files, {job}));
  ASSERT_TRUE(ahead.WaitFor(job.target, 5000));
  ahead.Stop();
  EXPECT_EQ(ahead.StateOf(job.target), TAheadState::Failed);
  EXPECT_EQ(pc.files.Get(job.target), "mine");
  EXPECT_TRUE(server.Gets(true).empty());
}

// A cancel ends the transfer under way within a second and starts nothing
// more: the held GET is cancelled by the client's progress, and nothing
// of it or of the later jobs is left.
TEST_F(FetchAheadWorkerTest, CancelEndsTheTransferAndTheRest) {
  const std::vector<TAheadJob> jobs = {Job("a.exe", "a"), Job("big.7z", Bytes("big", 300000)), Job("c.exe", "c")};
  server.Hold(jobs[1].url);
  TFetchAhead ahead;
  ASSERT_TRUE(ahead.Start(client.NewClient(), pc.files, jobs));
  ASSERT_TRUE(server.WaitHeldRequest(jobs[1].url, 5000));
  EXPECT_EQ(ahead.StateOf(jobs[1].target), TAheadState::Running);
  EXPECT_EQ(ahead.Current(), "big.7z");
  const auto start = std::chrono::steady_clock::now();
  ahead.Stop();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(2));  // the hold would last 10 s
  EXPECT_EQ(server.Cancelled(), std::vector<std::string>{jobs[1].url});
  EXPECT_EQ(server.HoldTimeouts(), 0);
  EXPECT_EQ(server.Gets(true), (std::vector<std::string>{jobs[0].url, jobs[1].url}));
  EXPECT_EQ(ahead.StateOf(jobs[1].target), TAheadState::Failed);
  EXPECT_EQ(ahead.StateOf(jobs[2].target), TAheadState::Failed);
  EXPECT_EQ(Entries(), std::vector<std::string>{"a.exe"});
  EXPECT_EQ(ahead.Current(), "");
}

// ---------------------------------------------------------- the setup run

// Windows 7 SP1 64-bit without .NET 3.5, the 2014 engine with the database
// files, POS and KCP's module chosen, the update server holding every
// package of the plan and the product's file list. The chain's steps fetch
// their packages as the real steps do (DownloadFile/HTTPDownload), the .NET
// step runs its installer and the programs' step is the real one.
class FetchAheadRunTest : public SimFormTest {
 protected:
  void SetUp() override {
    plan.clear();
    dotNet.clear();
    extras.clear();
    pc.files.AddDrive('D');
    for (const char* folder : {"C:\\Windows\\SysWOW64", "C:\\Program Files (x86)"}) pc.files.ForceDirectories(folder);
    pc.network.client = &client;
    pc.desktop.licenceAnswers = {ModalResult::Ok};
    server.catalogue.files[std::string(kCommon) + "sqllicense.rtf"] = {"{\\rtf1 Licence terms}"};
    auto& f = form();
    f.WindowsFolder = "C:\\Windows\\";
    f.SystemFolder = "C:\\Windows\\SysWOW64\\";
    f.ProgramFilesFolder = "C:\\Program Files (x86)\\";
    f.SourceFolder = kWork;
    f.WindowsMajorVersion = 6;
    f.WindowsMinorVersion = 1;
    f.Windows64bit = true;
    f.InstallerVersion = {5, 0};
    f.PowerShellVersion = {2, 0};
    f.SetCaption(WindowCaption());
    f.SetupButton.SetCaption("설치");
    f.CloseButton.SetCaption("닫기");
    for (const auto& e : EngineListFor(6, 1, 1)) f.SQLEngineComboBox.AddItem(e);
    f.SQLEngineComboBox.SetItemIndex(1);  // 2014
    f.SQLEngineCheckBox.SetChecked(true);
    f.SQLDBFileCheckBox.SetChecked(true);
    f.ProgramPosCheckBox.SetChecked(true);
    for (int i = 0; i < kVanCount; ++i) f.VanModuleComboBox.AddItem(VanDisplayName(static_cast<TVanType>(i)));
    f.VanModuleComboBox.SetItemIndex(static_cast<int>(TVanType::vanKCP));
    f.VanModuleCheckBox.SetChecked(true);
    f.SetupFolderEdit.SetText(kTarget);
    server.catalogue.files[std::string(kProduct) + kProgramFileList] = {kList};

    plan = f.AheadPackages(std::string(kList));
    engine = EnginePackages(TSqlEngine::Sql2014, true);
    database = DatabasePackage(SqlEngineTarget(TSqlEngine::Sql2014));
    for (const TRunPackage& p : plan) server.catalogue.files[Url(p)] = {Bytes(p.name, 100000)};
    for (const TRunPackage& p : plan) {
      if (std::find(engine.begin(), engine.end(), p.name) != engine.end()) break;
      dotNet.push_back(p.name);
    }
    for (const TRunPackage& p : plan)
      if (std::find(dotNet.begin(), dotNet.end(), p.name) == dotNet.end() &&
          std::find(engine.begin(), engine.end(), p.name) == engine.end() && p.name != database &&
          !p.productFolder && p.name != kModule && p.name != "7za.exe")
        extras.push_back(p.name);

    for (auto& installer : f.Installers) installer.run = [this, name = installer.name] { return Step(name); };
    pc.processes.programs[LowerCase(std::string(kWork) + "dotnetfx35.exe")].runMilliseconds = 3000;
  }

  // The product's list: POS's files (one below a folder of the server),
  // the shared ones, and KCP's archive.
  static constexpr const char* kList =
      "[POS]\r\nPOS/SaunaPOS.exe=APP\r\n[COMMON]\r\nmanual.chm=APP\r\n[VAN]\r\nKCP=KcpPay\r\n";
  static constexpr const char* kModule = "KcpPay.7z";

  std::string Url(const TRunPackage& p) { return (p.productFolder ? std::string(kProduct) : std::string(kCommon)) + p.name; }
  std::string Url(const std::string& name) {
    for (const TRunPackage& p : plan)
      if (p.name == name) return Url(p);
    return std::string(kCommon) + name;
  }

  // One step: its packages, then (for .NET) its installer.
  bool Step(const std::string& name) {
    auto& f = form();
    steps.push_back(name);
    auto fetch = [&](const std::vector<std::string>& names) {
      THTTPResult results;
      const bool product = names.size() == 1 && names[0] == database;
      f.HTTPDownload(name, "", names, true, product ? f.ProductBaseUrl() : f.CommonBaseUrl(), "", results);
      bool all = results.size() == names.size();
      for (bool r : results) all = all && r;
      return all;
    };
    if (name == "InstallDotNetFx(3)") {
      return fetch(dotNet) && f.ExecuteProgram(name, std::string(kWork) + "dotnetfx35.exe", "/q", ".NET", false, true) &&
             dotNetResult;
    }
    if (name == "InstallSQL") {
      const bool ok = fetch(engine);
      if (onEngineFetched) onEngineFetched();
      return ok;
    }
    if (name == "InstallDBFile") return fetch({database});
    if (name == "InstallProgram") return f.InstallProgram();
    if (name == "InstallVanModule") return fetch({"7za.exe", kModule});
    if (name == "InstallEtc") return fetch(extras);
    return true;
  }

  // The files the window's client fetched, without the licence and the product's list.
  std::vector<std::string> StepFiles() {
    std::vector<std::string> files;
    for (const std::string& url : server.Files(false))
      if (url != std::string(kCommon) + "sqllicense.rtf" && url != std::string(kProduct) + kProgramFileList)
        files.push_back(url);
    return files;
  }
  // The run ended in the .NET step: the worker was joined, the held
  // transfer (the last one asked for) cancelled, and nothing of it is left.
  void ExpectTheHeldTransferEndedTheRun(const std::string& held) {
    EXPECT_FALSE(form().FetchAheadWorker().Started());
    EXPECT_EQ(server.Cancelled(), std::vector<std::string>{held});
    EXPECT_EQ(server.HoldTimeouts(), 0);
    ASSERT_FALSE(server.Gets(true).empty());
    EXPECT_EQ(server.Gets(true).back(), held);
    EXPECT_FALSE(InWork(engine.back()));
    EXPECT_FALSE(InWork(engine.back() + ".ahead"));
    EXPECT_EQ(steps, std::vector<std::string>{"InstallDotNetFx(3)"});
  }
  std::string Log() {
    const std::string log = std::string(kTarget) + "Log\\Setup_20250723.log";
    return pc.files.FileExists(log) ? pc.system.FromAnsi(pc.files.Get(log)) : std::string();
  }
  std::vector<std::string> WorkEntries() {
    std::vector<std::string> names;
    for (const DirEntry& e : pc.files.ListDirectory(kWork)) names.push_back(LowerCase(e.name));
    return names;
  }
  bool InWork(const std::string& name) {
    const std::vector<std::string> names = WorkEntries();
    return std::find(names.begin(), names.end(), LowerCase(name)) != names.end();
  }

  HeldServer server;
  HeldClient client{server};
  std::vector<TRunPackage> plan;
  std::vector<std::string> dotNet, engine, extras;
  std::string database;
  std::vector<std::string> steps;
  bool dotNetResult = true;
  std::function<void()> onEngineFetched;
};

// The plan of this PC: the .NET packages, the engine's, the database, the
// programs' files and the module's archive as the product's list names
// them, and the extras, in the chain's order, without the product's file
// list, MDAC, the fonts and the module's runtime libraries; each once.
TEST_F(FetchAheadRunTest, ThePlanFollowsTheChainAndLeavesOutWhatStepsFetchThemselves) {
  ASSERT_FALSE(dotNet.empty());
  EXPECT_EQ(dotNet[0], "dotnetfx35.exe");
  ASSERT_GE(plan.size(), dotNet.size() + engine.size() + 4);
  for (size_t i = 0; i < engine.size(); ++i) EXPECT_EQ(plan[dotNet.size() + i].name, engine[i]);
  const size_t db = dotNet.size() + engine.size();
  EXPECT_EQ(plan[db].name, database);
  auto shown = [](const TRunPackage& p) { return (p.productFolder ? "product:" : "common:") + p.name; };
  EXPECT_EQ(shown(plan[db + 1]), "product:POS/SaunaPOS.exe");
  EXPECT_EQ(shown(plan[db + 2]), "product:manual.chm");
  EXPECT_EQ(shown(plan[db + 3]), std::string("common:") + kModule);
  std::set<std::string> runtimes;
  const TVanRuntimeTarget kcp{TVanType::vanKCP, 6, 1, true};
  for (int step = 0; step < kVanRuntimeSteps; ++step)
    if (const auto runtime = VanRuntimeStep(step, kcp, [](const std::string&) { return false; }))
      runtimes.insert(runtime->file);
  ASSERT_FALSE(runtimes.empty());
  std::set<std::string> names;
  for (const TRunPackage& p : plan) {
    EXPECT_TRUE(names.insert(LowerCase(p.name)).second) << p.name;
    EXPECT_NE(p.name, kProgramFileList);
    EXPECT_NE(p.name, "VistaFont_KOR.exe");
    EXPECT_EQ(runtimes.count(p.name), 0u) << p.name;
  }
  // Two keys of one name on this PC make one file: fetched once.
  size_t named = 0;
  for (const TRunPackage& p : form().AheadPackages(std::string("[POS]\r\nPOS/a.dll=APP\r\n[COMMON]\r\nBACK/A.dll=APP\r\n")))
    named += LowerCase(LocalEntryName(p.name)) == "a.dll" ? 1 : 0;
  EXPECT_EQ(named, 1u);
  // Without the product's list: neither the programs' files nor the module.
  for (const TRunPackage& p : form().AheadPackages()) {
    EXPECT_FALSE(p.productFolder && p.name != database) << p.name;
    EXPECT_NE(p.name, kModule);
  }
  // On Windows XP before SP3, which the module refuses: not its archive.
  form().WindowsMajorVersion = 5;
  form().WindowsServicePack = 2;
  for (const TRunPackage& p : form().AheadPackages(std::string(kList))) EXPECT_NE(p.name, kModule);
  form().WindowsMajorVersion = 6;
  // .NET present: none of its packages.
  form().DotNet35Installed = true;
  for (const TRunPackage& p : form().AheadPackages()) EXPECT_NE(p.name, "dotnetfx35.exe");
  // The 2008 R2 engine's package goes to the engine's folder: not fetched ahead.
  form().SQLEngineComboBox.SetItemIndex(2);
  for (const TRunPackage& p : form().AheadPackages())
    for (const std::string& e : EnginePackages(TSqlEngine::Sql2008R2, true)) EXPECT_NE(p.name, e);
}

// The worker fetches in the chain's order, and the engine's packages come
// while the .NET installer runs: its start waits until the server served
// the engine's last volume to the worker. Every step then finds its files
// in place and checked; no step fetches a package itself.
TEST_F(FetchAheadRunTest, FetchesInChainOrderWhileTheInstallerRuns) {
  bool overlapped = false;
  pc.processes.programs[LowerCase(std::string(kWork) + "dotnetfx35.exe")].onStart = [&] {
    overlapped = server.WaitServed(Url(engine.back()), 5000);
  };
  form().SetupButton.UserClick();
  EXPECT_TRUE(overlapped);
  EXPECT_EQ(form().RunResult, TRunResult::Done) << Log();
  std::vector<std::string> expected;
  for (const TRunPackage& p : plan) expected.push_back(Url(p.name));
  EXPECT_EQ(server.Gets(true), expected);
  // The window's client asked for the licence and the product's list (before
  // the worker started and in the programs' step) alone.
  const std::string list = std::string(kProduct) + kProgramFileList;
  EXPECT_EQ(server.Files(false), (std::vector<std::string>{std::string(kCommon) + "sqllicense.rtf", list, list}));
  for (const TRunPackage& p : plan)
    EXPECT_EQ(Sha256Hex(pc.files.Get(std::string(kWork) + LocalEntryName(p.name))), Sha256Hex(Bytes(p.name, 100000)))
        << p.name;
  // The programs' step placed what the worker fetched.
  EXPECT_EQ(pc.files.Get(std::string(kTarget) + "SaunaPOS.exe"), Bytes("POS/SaunaPOS.exe", 100000));
  EXPECT_FALSE(form().FetchAheadWorker().Started());
  EXPECT_NE(Log().find("dotnetfx35.exe: 미리 받음"), std::string::npos) << Log();
}

// A step waits for its own files only: with the database package held on
// the server, the engine's step ends (its volumes are in) while the
// package is still held; the database step then waits for it.
TEST_F(FetchAheadRunTest, AStepWaitsOnlyForItsOwnFiles) {
  const std::string held = Url(database);
  server.Hold(held);
  bool heldWhileEngineEnded = false;
  onEngineFetched = [&] {
    heldWhileEngineEnded = !server.Served(held) && server.WaitHeldRequest(held, 5000);
    server.Release(held);
  };
  form().SetupButton.UserClick();
  EXPECT_TRUE(heldWhileEngineEnded);
  EXPECT_EQ(form().RunResult, TRunResult::Done) << Log();
  const std::vector<std::string> ahead = server.Gets(true);
  EXPECT_EQ(std::count(ahead.begin(), ahead.end(), held), 1);
  EXPECT_TRUE(StepFiles().empty()) << "the steps fetched no package themselves";
  EXPECT_EQ(server.HoldTimeouts(), 0);
}

// An installer that fails ends the run and the fetching: the transfer under
// way is cancelled, no GET follows, the worker is joined.
TEST_F(FetchAheadRunTest, AFailedInstallerStopsTheFetching) {
  const std::string held = Url(engine.back());
  server.Hold(held);
  dotNetResult = false;
  size_t getsAtFailure = 0;
  pc.processes.programs[LowerCase(std::string(kWork) + "dotnetfx35.exe")].onStart = [&] {
    server.WaitHeldRequest(held, 5000);
    getsAtFailure = server.Gets(true).size();
  };
  form().SetupButton.UserClick();
  EXPECT_EQ(form().RunResult, TRunResult::Failed);
  EXPECT_EQ(server.Gets(true).size(), getsAtFailure);
  ExpectTheHeldTransferEndedTheRun(held);
}

// A close while the installer runs ends the background transfer within a
// second and leaves neither a temporary file nor anything under the name.
TEST_F(FetchAheadRunTest, ACloseEndsTheBackgroundTransfer) {
  const std::string held = Url(engine.back());
  server.Hold(held);
  std::chrono::steady_clock::time_point closedAt;
  pc.processes.programs[LowerCase(std::string(kWork) + "dotnetfx35.exe")].onStart = [&] {
    server.WaitHeldRequest(held, 5000);
    closedAt = std::chrono::steady_clock::now();
    form().Close();
  };
  form().SetupButton.UserClick();
  const auto took = std::chrono::steady_clock::now() - closedAt;
  EXPECT_LT(took, std::chrono::seconds(2));  // the hold would last 10 s
  EXPECT_TRUE(form().Closed());
  ExpectTheHeldTransferEndedTheRun(held);
}

// A close while an installer still runs (the setup waits for it to end)
// ends the background transfer then, not when the installer is done.
TEST_F(FetchAheadRunTest, ACloseDuringAnInstallerEndsTheTransferAtOnce) {
  const std::string held = Url(engine.back());
  server.Hold(held);
  pc.processes.programs[LowerCase(std::string(kWork) + "dotnetfx35.exe")].runMilliseconds = 600000;
  bool closed = false, ended = false;
  pc.desktop.beforeMessages = [&] {
    if (!closed) {
      if (!server.WaitHeldRequest(held, 5000)) return;
      form().Close();
      closed = true;
      // The installer goes on; the transfer ahead ends within a second or two.
      for (int i = 0; i < 200 && server.Cancelled().empty(); ++i) Worker::Nap(10);
      ended = !server.Cancelled().empty();
    }
  };
  form().SetupButton.UserClick();
  EXPECT_TRUE(closed);
  EXPECT_TRUE(ended);
  EXPECT_EQ(server.HoldTimeouts(), 0);
  EXPECT_FALSE(InWork(engine.back()));
}

// Bytes the worker got that are not the listed file are never used: the
// worker refuses them, the database step fetches the package itself and
// gets the listed bytes.
TEST_F(FetchAheadRunTest, WrongBytesFromTheServerAreNeverUsed) {
  const std::string url = Url(database);
  server.aheadBodies[url] = Bytes("not the database", 100000);
  form().SetupButton.UserClick();
  EXPECT_EQ(form().RunResult, TRunResult::Done) << Log();
  EXPECT_EQ(Sha256Hex(pc.files.Get(std::string(kWork) + database)), Sha256Hex(Bytes(database, 100000)));
  const std::vector<std::string> own = server.Files(false);
  EXPECT_NE(std::find(own.begin(), own.end(), url), own.end());
  EXPECT_NE(Log().find(database + ": 미리 받지 못함"), std::string::npos) << Log();
  EXPECT_FALSE(InWork(database + ".ahead"));
}

// Without the product's list the programs' files and the module's archive
// are not known: the rest is still fetched ahead, and the programs' step
// reports the list it could not fetch.
TEST_F(FetchAheadRunTest, WithoutTheProductListTheOtherPackagesStillComeAhead) {
  server.catalogue.files.erase(std::string(kProduct) + kProgramFileList);
  // The .NET installer runs until the worker has asked for every package it
  // can (counted, not timed: a loaded machine may be slow).
  size_t ahead = 0;
  for (const TRunPackage& p : plan)
    if (!(p.productFolder && p.name != database) && p.name != kModule) ++ahead;
  pc.processes.programs[LowerCase(std::string(kWork) + "dotnetfx35.exe")].runsUntil = [this, ahead] {
    return server.Gets(true).size() >= ahead;
  };
  form().SetupButton.UserClick();
  EXPECT_EQ(form().RunResult, TRunResult::Failed);
  EXPECT_NE(Log().find(kProgramFileList), std::string::npos) << Log();
  std::vector<std::string> expected;
  for (const TRunPackage& p : plan)
    if (!(p.productFolder && p.name != database) && p.name != kModule) expected.push_back(Url(p));
  EXPECT_EQ(server.Gets(true), expected);
  EXPECT_EQ(steps.back(), "InstallProgram");
}

// Off by the setting (or without a client for the worker): the run goes as
// before, every step fetching its own packages.
TEST_F(FetchAheadRunTest, OffByTheSettingTheStepsFetchEverything) {
  pc.system.environment[kEnvFetchAhead] = "0";
  NewRun();
  SetUp();
  form().SetupButton.UserClick();
  EXPECT_EQ(form().RunResult, TRunResult::Done) << Log();
  EXPECT_TRUE(server.Gets(true).empty());
  EXPECT_GE(server.Files(false).size(), plan.size());
}

}  // namespace
}  // namespace corvalt::testing
