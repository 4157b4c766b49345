// The download service against a real HTTP server on loopback.
#include "TestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include "platform/Unicode.h"
#include "platform/sim/CurlHttpClient.h"
#include "services/Manifest.h"
#include "services/Sha256.h"
#include "services/Signature.h"
#include "tests/support/TestHttpServer.h"

namespace corvalt::testing {
namespace {

constexpr const char* kWork = "C:\\Temp\\7ZipSfx.000\\";
constexpr const char* kProduct = "/FTP/Update/Sauna/Setup/";
constexpr const char* kCommon = "/FTP/Update/Common/Setup/";
constexpr int64_t kServerTime = 1753250709;  // 2025-07-23 05:05:09 UTC, an odd second

class DownloadsTest : public SimFormTest {
 protected:
  // The mechanics of transfers are tested both with a folder's list and
  // without one: the setting that accepts folders without lists is on here
  // (the signature rules have their own tests); every list served is signed.
  void SetUp() override {
    pc.system.environment[kEnvAcceptServerWithoutLists] = "1";
    pc.system.environment[kEnvUpdateServerHost] = "127.0.0.1:" + std::to_string(server.Port());
    pc.network.client = &curl;
    PrepareForm();
  }
  void PrepareForm() {
    auto& f = formWithFolder();
    f.SourceFolder = kWork;
    f.SQLDBFileLabel.SetCaption("코르발트포스 사우나 데이터베이스 파일");
  }
  // A later run of the program: a new window, which fetches the lists anew.
  void NextRun() {
    NewRun();
    PrepareForm();
  }
  // A list of sums is served with the serial and expiry lines (Fresh) and signed.
  void Serve(const std::string& entry, const std::string& body, std::optional<int64_t> modified = kServerTime,
             const char* folder = kProduct) {
    const std::string served = entry == kManifestName ? Fresh(body) : body;
    server.Route(std::string(folder) + entry, TestRoute::File(served, modified));
    if (entry == kManifestName)
      server.Route(std::string(folder) + kSignatureName, TestRoute::File(SignList(folder, served)));
  }
  // Files fetched (the list of sums aside).
  std::vector<std::string> Gets(bool withManifest = false) {
    std::vector<std::string> out;
    for (const auto& r : server.Requests())
      if (r.method == "GET" && (withManifest || (!EndsWith(r.path, "/SHA256SUMS") && !EndsWith(r.path, ".sig"))))
        out.push_back(r.path);
    return out;
  }
  std::string Log() { return pc.system.FromAnsi(pc.files.Get(kLogFile)); }
  size_t LogCount(const std::string& part) {
    const std::string log = Log();
    size_t n = 0;
    for (size_t p = log.find(part); p != std::string::npos; p = log.find(part, p + 1)) ++n;
    return n;
  }
  THTTPResult Download(std::vector<std::string> entries, bool onlyIfNewer = true, const std::string& display = "") {
    THTTPResult results;
    form().HTTPDownload("InstallProgram", display, entries, onlyIfNewer, "", "", results);
    return results;
  }
  int64_t Mtime(const std::string& path) { return pc.files.GetModifiedTime(path).value_or(-1); }

  TestHttpServer server;
  sim::CurlHttpClient curl;
};

TEST_F(DownloadsTest, FreshnessDecidesWhetherPresentFilesAreFetched) {
  const std::string w = kWork;
  Serve("fresh.bin", "new");
  Serve("stale.bin", "new");
  Serve("absent.bin", "new");
  pc.files.Put(w + "fresh.bin", "old");
  pc.files.SetModifiedTime(w + "fresh.bin", kServerTime - 1);  // same two-second step as the server's time
  pc.files.Put(w + "stale.bin", "old");
  pc.files.SetModifiedTime(w + "stale.bin", kServerTime - 3600);

  EXPECT_EQ(Download({"fresh.bin", "stale.bin", "absent.bin"}), (THTTPResult{true, true, true}));
  EXPECT_EQ(Gets(), (std::vector<std::string>{std::string(kProduct) + "stale.bin", std::string(kProduct) + "absent.bin"}));
  EXPECT_EQ(pc.files.Get(w + "fresh.bin"), "old");
  EXPECT_EQ(pc.files.Get(w + "stale.bin"), "new");
  // Saved files carry the server's time as a DOS time: two-second steps.
  EXPECT_EQ(Mtime(w + "absent.bin"), kServerTime - 1);
  EXPECT_EQ(LogCount("fresh.bin 다운로드 중..."), 0u);
  EXPECT_EQ(LogCount("absent.bin 다운로드 중..."), 1u);

  // Fetching everything again: nothing is newer now, and nothing is fetched.
  EXPECT_EQ(Download({"fresh.bin", "stale.bin", "absent.bin"}), (THTTPResult{true, true, true}));
  EXPECT_EQ(Gets().size(), 2u);
  // Without only-if-newer every file is fetched.
  EXPECT_EQ(Download({"fresh.bin"}, false), (THTTPResult{true}));
  EXPECT_EQ(pc.files.Get(w + "fresh.bin"), "new");
}

TEST_F(DownloadsTest, DatabaseFilesKeepTheirSaveTime) {
  Serve("Sauna.7z", "db");
  const int64_t before = std::time(nullptr) - 5;
  EXPECT_EQ(Download({"Sauna.7z"}, true, "코르발트포스 사우나 데이터베이스 파일"), (THTTPResult{true}));
  EXPECT_GE(Mtime(std::string(kWork) + "Sauna.7z"), before);
  EXPECT_NE(LogCount("코르발트포스 사우나 데이터베이스 파일 다운로드 중..."), 0u);
}

TEST_F(DownloadsTest, WithoutLastModifiedPresentFilesStay) {
  const std::string w = kWork;
  Serve("a.bin", "new", std::nullopt);
  Serve("b.bin", "new", std::nullopt);
  server.Route(std::string(kProduct) + "c.bin", [] {
    TestRoute r = TestRoute::File("new");
    r.lastModifiedText = "yesterday-ish";  // unreadable: counts as missing
    return r;
  }());
  pc.files.Put(w + "a.bin", "old");
  pc.files.Put(w + "c.bin", "old");
  const int64_t before = std::time(nullptr) - 5;
  EXPECT_EQ(Download({"a.bin", "b.bin", "c.bin"}), (THTTPResult{true, true, true}));
  EXPECT_EQ(Gets(), std::vector<std::string>{std::string(kProduct) + "b.bin"});
  EXPECT_EQ(pc.files.Get(w + "a.bin"), "old");
  EXPECT_GE(Mtime(w + "b.bin"), before);  // keeps the time it was saved at
}

TEST_F(DownloadsTest, NotFoundInTheMiddleStopsTheCall) {
  const std::string w = kWork;
  Serve("one.bin", "1");
  Serve("three.bin", "3");
  pc.files.Put(w + "three.bin", "present before");
  pc.files.SetModifiedTime(w + "three.bin", kServerTime - 3600);
  pc.system.lastError = 0;
  EXPECT_EQ(Download({"one.bin", "two.bin", "three.bin"}), (THTTPResult{true, false, true}));
  EXPECT_EQ(pc.system.lastError, kErrorFileNotFound);
  EXPECT_EQ(Gets(), std::vector<std::string>{std::string(kProduct) + "one.bin"});
  EXPECT_EQ(pc.files.Get(w + "three.bin"), "present before");
  // The 404, and the warning for one.bin, which no list checked.
  EXPECT_EQ(LogCount("Err 2025-07-23_14:05:09.123 <InstallProgram-HTTPDownload"), 2u);
}

// Without a server, a file in the working folder counts as in place only
// when the list kept from the server (signature, serial and expiry checked
// as the server's) names it with its sum.
TEST_F(DownloadsTest, WithoutAServerOnlyWhatTheKeptListVouchesForIsUsed) {
  const std::string w = kWork;
  const std::string kept = w + "lists\\FTP\\Update\\Sauna\\Setup\\";
  Serve("a.bin", "a");
  Serve("b.bin", "b");
  Serve(kManifestName, Listed("a.bin", "a") + Listed("b.bin", "b"));
  EXPECT_EQ(Download({"a.bin", "b.bin"}), (THTTPResult{true, true}));
  ASSERT_TRUE(pc.files.FileExists(kept + "SHA256SUMS"));
  ASSERT_TRUE(pc.files.FileExists(kept + "SHA256SUMS.sig"));
  const std::string list = pc.files.Get(kept + "SHA256SUMS"), signature = pc.files.Get(kept + "SHA256SUMS.sig");
  const std::string unreachable = "127.0.0.1:" + std::to_string(TestHttpServer::UnusedPort());

  struct Case {
    const char* what;
    std::function<void()> change;
    THTTPResult results;
    const char* logged;
  } cases[] = {
      {"the kept list vouches for both; a file it does not name is not used", [] {}, {true, true, false},
       "c.bin: 폴더에 있지만 서명된 목록으로 확인되지 않아 쓰지 않습니다"},
      {"a file changed since", [&] { pc.files.Put(w + "b.bin", "B"); }, {true, false, false},
       "b.bin: 폴더에 있지만 서명된 목록으로 확인되지 않아 쓰지 않습니다"},
      {"the kept list changed without a new signature",
       [&] { pc.files.Put(kept + "SHA256SUMS", list + Listed("c.bin", "c")); }, {false, false, false},
       "서명 검증 실패"},
      {"no kept signature", [&] { pc.files.DeleteFile(kept + "SHA256SUMS.sig"); }, {false, false, false},
       "SHA256SUMS.sig 없음"},
      {"a serial below the one this PC accepted",
       [&] {
         pc.registry.CreateKey(RegRoot::LocalMachine, kListSerialsKey, RegView::Default)
             ->WriteString(kProduct, "2");
       },
       {false, false, false}, "보다 낮음"},
      {"no kept list", [&] { pc.files.ShellDelete(w + "lists"); }, {false, false, false},
       "a.bin: 폴더에 있지만 서명된 목록으로 확인되지 않아 쓰지 않습니다"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pc.files.Put(w + "a.bin", "a");
    pc.files.Put(w + "b.bin", "b");
    pc.files.Put(w + "c.bin", "c");
    pc.files.Put(kept + "SHA256SUMS", list);
    pc.files.Put(kept + "SHA256SUMS.sig", signature);
    pc.registry.CreateKey(RegRoot::LocalMachine, kListSerialsKey, RegView::Default)->WriteString(kProduct, "1");
    pc.files.DeleteFile(kLogFile);
    c.change();
    pc.system.environment[kEnvUpdateServerHost] = unreachable;
    Platform p = pc.platform();
    TSetupMainForm offline(p, app, LoadSettings(pc.registry, pc.system));  // a new window reads the setting
    offline.SetupFolderEdit.SetText("C:\\CorvaltPOS\\Sauna\\");
    offline.SourceFolder = kWork;
    THTTPResult results;
    pc.system.lastError = 0;
    offline.HTTPDownload("InstallFont", "", {"a.bin", "b.bin", "c.bin"}, true, "", "", results);
    EXPECT_EQ(results, c.results);
    EXPECT_EQ(pc.system.lastError, 59u);
    EXPECT_TRUE(Contains(Log(), c.logged)) << Log();
    // Nothing the list does not vouch for was deleted: it is only not used.
    EXPECT_TRUE(pc.files.FileExists(w + "c.bin"));
  }
}

TEST_F(DownloadsTest, ShortDiskFailsTheProbeThreeTimes) {
  Serve("big.bin", std::string(4096, 'x'));
  pc.files.SetFreeBytes('C', 1000);
  EXPECT_EQ(Download({"big.bin"}), (THTTPResult{false}));
  EXPECT_EQ(pc.system.lastError, 59u);
  EXPECT_EQ(LogCount("C:드라이브 용량이 부족합니다"), 3u);
  EXPECT_TRUE(pc.desktop.boxes.empty());
  EXPECT_TRUE(Gets().empty());
}

TEST_F(DownloadsTest, CutTransferLeavesNoFileUnderItsName) {
  TestRoute cut = TestRoute::Generated(200000, kServerTime);
  cut.cutAfter = 50000;
  server.Route(std::string(kProduct) + "cut.bin", cut);
  pc.files.Put(std::string(kWork) + "other.txt", "x");
  EXPECT_EQ(Download({"cut.bin"}, false), (THTTPResult{false}));
  EXPECT_EQ(pc.system.lastError, 59u);
  EXPECT_EQ(Gets().size(), 3u);
  // Without a list that could check a continued file, nothing stays.
  std::vector<std::string> names;
  for (const auto& e : pc.files.ListDirectory(kWork))
    if (!(e.isDirectory && e.name == kKeptListsFolder)) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"other.txt"}));
  // With one naming the file (a later run), the part stays, with its identity, for a later run to continue.
  NextRun();
  Serve("SHA256SUMS", Listed("cut.bin", TestHttpServer::GeneratedBody(200000)));
  EXPECT_EQ(Download({"cut.bin"}, false), (THTTPResult{false}));
  names.clear();
  for (const auto& e : pc.files.ListDirectory(kWork))
    if (!(e.isDirectory && e.name == kKeptListsFolder)) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"cut.bin.part", "cut.bin.part.id", "other.txt"}));
  EXPECT_TRUE(pc.files.Get(std::string(kWork) + "cut.bin.part") == TestHttpServer::GeneratedBody(50000));
}

TEST_F(DownloadsTest, LargeFileStreamsIntact) {
  const int64_t size = 8 * 1024 * 1024 + 123;
  server.Route(std::string(kProduct) + "big.bin", TestRoute::Generated(size, kServerTime));
  EXPECT_EQ(Download({"big.bin"}), (THTTPResult{true}));
  EXPECT_EQ(pc.files.Get(std::string(kWork) + "big.bin"), TestHttpServer::GeneratedBody(size));
  EXPECT_EQ(form().ProgressBar.Max(), size);
}

TEST_F(DownloadsTest, CancelDuringAGetKeepsNothingAndStops) {
  Serve("one.bin", std::string(100000, '1'));
  Serve("two.bin", "2");
  // The user closes the window while the first file arrives: its GET ends
  // there, and the second file is not asked for.
  pc.desktop.pendingEvents.push_back([&] { form().Close(); });
  EXPECT_EQ(Download({"one.bin", "two.bin"}), (THTTPResult{false, false}));
  EXPECT_EQ(Gets(), std::vector<std::string>{std::string(kProduct) + "one.bin"});
  EXPECT_TRUE(pc.files.ListDirectory(kWork).empty());
}

TEST_F(DownloadsTest, OwnProgramFileIsPresentAndUpdatesBesideIt) {
  pc.files.Put(pc.system.moduleFileName, "running");
  pc.files.SetModifiedTime(pc.system.moduleFileName, kServerTime - 86400);
  Serve("SaunaSetup.exe", "newer setup");
  EXPECT_EQ(Download({"SaunaSetup.exe"}), (THTTPResult{true}));
  EXPECT_EQ(pc.files.Get(std::string(kWork) + "Update_SaunaSetup.exe"), "newer setup");
  EXPECT_FALSE(pc.files.FileExists(std::string(kWork) + "SaunaSetup.exe"));
  EXPECT_EQ(pc.files.Get(pc.system.moduleFileName), "running");
  // Not newer: nothing fetched, still counts as present.
  pc.files.SetModifiedTime(pc.system.moduleFileName, kServerTime + 86400);
  EXPECT_EQ(Download({"saunasetup.EXE"}), (THTTPResult{true}));
  EXPECT_EQ(Gets().size(), 1u);
}

TEST_F(DownloadsTest, EntryWithFolderIsSavedUnderItsName) {
  Serve("Data/X.cfg", "cfg");
  EXPECT_EQ(Download({"Data/X.cfg"}), (THTTPResult{true}));
  EXPECT_EQ(Gets(), std::vector<std::string>{std::string(kProduct) + "Data/X.cfg"});
  EXPECT_EQ(pc.files.Get(std::string(kWork) + "X.cfg"), "cfg");
}

TEST_F(DownloadsTest, EntriesThatWouldLeaveTheFolderAreRefused) {
  Serve("ok.bin", "ok");
  const std::vector<std::string> entries = {"Data/../../evil.exe", "a/b/c.exe", "Data/x\\y.exe", "C:evil.exe", "",
                                            "Data/",               "..",        "Data/..",       "ok.bin"};
  const THTTPResult results = Download(entries);
  EXPECT_EQ(results, (THTTPResult{false, false, false, false, false, false, false, false, true}));
  EXPECT_EQ(Gets(), std::vector<std::string>{std::string(kProduct) + "ok.bin"});
  EXPECT_EQ(LogCount("허용되지 않는 파일 이름"), 8u);
  EXPECT_FALSE(pc.files.FileExists("C:\\Temp\\evil.exe"));
  EXPECT_FALSE(pc.files.FileExists("C:\\evil.exe"));
}

TEST_F(DownloadsTest, ManifestChecksWhatItLists) {
  const std::string good = "the real package", bad = "a corrupted package";
  Serve("good.bin", good);
  Serve("bad.bin", bad);
  Serve("extra.bin", "not listed");
  // The list names bad.bin with the length it has, but another sum.
  Serve("SHA256SUMS", Listed("good.bin", good) + Sha256Hex("the real other package") + "  bad.bin\n# size: " +
                          std::to_string(bad.size()) + " bad.bin\n");
  EXPECT_EQ(Download({"good.bin", "bad.bin"}, false), (THTTPResult{true, false}));
  EXPECT_EQ(pc.system.lastError, 59u);
  EXPECT_EQ(LogCount("bad.bin 파일 검증 실패"), 3u);
  // A file the signed list does not name is not fetched at all.
  EXPECT_EQ(Download({"extra.bin"}, false), (THTTPResult{false}));
  EXPECT_EQ(pc.system.lastError, 59u);
  EXPECT_EQ(LogCount("extra.bin: 서명된 SHA256SUMS에 없는 파일, 받지 않습니다"), 3u);
  EXPECT_FALSE(pc.files.FileExists(std::string(kWork) + "extra.bin"));
  for (const auto& g : Gets()) EXPECT_NE(g, std::string(kProduct) + "extra.bin");
  EXPECT_FALSE(pc.files.FileExists(std::string(kWork) + "bad.bin"));
  EXPECT_EQ(pc.files.Get(std::string(kWork) + "good.bin"), good);
}

TEST_F(DownloadsTest, ServerWithoutManifestIsAcceptedByTheSettingWithOneWarningPerFile) {
  Serve("a.bin", "a");
  Serve("b.bin", "b");
  EXPECT_EQ(Download({"a.bin", "b.bin"}), (THTTPResult{true, true}));
  EXPECT_EQ(LogCount("Err 2025-07-23_14:05:09.123 <" + PadOrCut("InstallProgram-HTTPDownload", 40) +
                     "> 경고: a.bin: 서버에 SHA256SUMS 없음, 설정에 따라 검증 없이 사용"),
            1u);
  EXPECT_EQ(LogCount("서버에 SHA256SUMS 없음"), 2u);
  // The list is fetched once per call.
  size_t manifestGets = 0;
  for (const auto& g : Gets(true)) manifestGets += g == std::string(kProduct) + "SHA256SUMS";
  EXPECT_EQ(manifestGets, 1u);
}

TEST_F(DownloadsTest, WindowStateDuringAndAfterTheCall) {
  auto& f = form();
  Serve("a.bin", "a");
  bool seen = false;
  pc.desktop.pendingEvents.push_back([&] {
    seen = f.CloseButton.Enabled() && f.CloseButton.Caption() == "취소" && f.SystemMenu && f.ProgressBar.Visible();
  });
  f.CloseButton.SetCaption("닫기");
  EXPECT_EQ(Download({"a.bin"}, false), (THTTPResult{true}));
  EXPECT_TRUE(seen);
  EXPECT_FALSE(f.CloseButton.Enabled());
  EXPECT_EQ(f.CloseButton.Caption(), "닫기");
  EXPECT_FALSE(f.SystemMenu);
  EXPECT_FALSE(f.ProgressBar.Visible());

  // An empty list toggles the state all the same.
  f.CloseButton.SetEnabled(true);
  f.SetSystemMenu(true);
  EXPECT_TRUE(Download({}).empty());
  EXPECT_FALSE(f.CloseButton.Enabled());
  EXPECT_FALSE(f.SystemMenu);
}

TEST_F(DownloadsTest, DownloadFolderThatCannotBeMadeLeavesResultsAlone) {
  THTTPResult results{true};
  form().HTTPDownload("T", "", {"a.bin"}, true, "", "Q:\\Nowhere", results);
  EXPECT_EQ(results, (THTTPResult{true}));
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(DownloadsTest, DownloadFileUsesTheCommonFolderWhenAsked) {
  Serve("7za.exe", "7z", kServerTime, kCommon);
  auto& f = form();
  EXPECT_TRUE(f.DownloadFile("InstallSQL", "7-Zip", "7za.exe", true, f.CommonBaseUrl(), "C:\\Pkg"));
  EXPECT_EQ(pc.files.Get("C:\\Pkg\\7za.exe"), "7z");
  EXPECT_FALSE(f.DownloadFile("InstallSQL", "7-Zip", "7zz.exe", true, f.CommonBaseUrl(), "C:\\Pkg"));
}

// ---------------------------------------------------------------- a server that misbehaves

// The file lands under its name only when its length equals the probe's and,
// where the list names it, its sum matches.
TEST_F(DownloadsTest, BodiesShorterOrOtherThanAnnouncedAreNotSaved) {
  const std::string html = "<html>Maintenance!</html>\r\n";
  ASSERT_EQ(html.size(), 27u);
  struct Case {
    const char* name;
    TestRoute head, get;
  };
  TestRoute chunkedCut = TestRoute::Generated(100000, kServerTime);
  chunkedCut.chunked = true;
  chunkedCut.cutAfter = 40000;
  TestRoute unannouncedCut = TestRoute::Generated(100000, kServerTime);
  unannouncedCut.sendContentLength = false;
  unannouncedCut.cutAfter = 40000;
  TestRoute page = TestRoute::File(html, kServerTime);
  const std::vector<Case> cases = {
      {"chunked-cut.bin", TestRoute::Generated(100000, kServerTime), chunkedCut},
      {"no-length-cut.bin", TestRoute::Generated(100000, kServerTime), unannouncedCut},
      {"html-page.bin", TestRoute::Generated(100000, kServerTime), page},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.Route("HEAD", std::string(kProduct) + c.name, c.head);
    server.Route("GET", std::string(kProduct) + c.name, c.get);
    pc.system.lastError = 0;
    EXPECT_EQ(Download({c.name}, false), (THTTPResult{false}));
    EXPECT_EQ(pc.system.lastError, 59u);
    EXPECT_FALSE(pc.files.FileExists(std::string(kWork) + c.name));
    EXPECT_EQ(LogCount(std::string(c.name) + " 다운로드 중..."), 3u);
  }
  EXPECT_EQ(LogCount("html-page.bin: 받은 크기(27)가 알린 크기(100000)와 다릅니다"), 3u);
  // A chunked body that is whole is a good file.
  TestRoute chunked = TestRoute::Generated(100000, kServerTime);
  chunked.chunked = true;
  server.Route("GET", std::string(kProduct) + "chunked.bin", chunked);
  server.Route("HEAD", std::string(kProduct) + "chunked.bin", TestRoute::Generated(100000, kServerTime));
  EXPECT_EQ(Download({"chunked.bin"}, false), (THTTPResult{true}));
  EXPECT_EQ(pc.files.Get(std::string(kWork) + "chunked.bin"), TestHttpServer::GeneratedBody(100000));
}

// Only a 200, after any redirects, delivers the file.
TEST_F(DownloadsTest, RepliesOtherThanOkDeliverNothing) {
  struct Case {
    const char* name;
    std::optional<TestRoute> head;  // the same reply for both methods when unset
    TestRoute get;
  };
  const std::vector<Case> cases = {
      {"moved.bin", std::nullopt, TestRoute::Status(301)},  // without Location
      {"found.bin", std::nullopt, TestRoute::Status(302)},
      {"no-content.bin", TestRoute::File("", kServerTime), TestRoute::Status(204)},
      {"not-modified.bin", TestRoute::File("", kServerTime), TestRoute::Status(304)},
      {"loop.bin", std::nullopt, TestRoute::Redirect(std::string(kProduct) + "loop.bin")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string(kProduct) + c.name;
    if (c.head) {
      server.Route("HEAD", path, *c.head);
      server.Route("GET", path, c.get);
    } else {
      server.Route(path, c.get);
    }
    pc.system.lastError = 0;
    EXPECT_EQ(Download({c.name}, false), (THTTPResult{false}));
    EXPECT_EQ(pc.system.lastError, 59u);
    EXPECT_FALSE(pc.files.FileExists(std::string(kWork) + c.name));
  }
  // The loop ends at the redirect limit: three probes of at most 11 requests.
  size_t loops = 0;
  for (const auto& r : server.Requests()) loops += r.path == std::string(kProduct) + "loop.bin";
  EXPECT_LE(loops, 33u);
  // A redirect to the file is followed.
  Serve("real.bin", "the file");
  server.Route(std::string(kProduct) + "moved-on.bin", TestRoute::Redirect(std::string(kProduct) + "real.bin"));
  EXPECT_EQ(Download({"moved-on.bin"}, false), (THTTPResult{true}));
  EXPECT_EQ(pc.files.Get(std::string(kWork) + "moved-on.bin"), "the file");
}

// After the third failed transfer the caller sees code 59, whatever the
// clean-up touched afterwards.
TEST_F(DownloadsTest, AnAbortKeepsItsErrorCode) {
  Serve("a.bin", "a");
  server.Route(std::string(kProduct) + "SHA256SUMS", TestRoute::Status(500));
  pc.system.lastError = 0;
  EXPECT_EQ(Download({"a.bin"}, false), (THTTPResult{false}));
  EXPECT_EQ(pc.system.lastError, 59u);

  TestRoute cutList = TestRoute::File(Listed("a.bin", "a") + std::string(100, '#'), kServerTime);
  cutList.cutAfter = 70;
  server.Route(std::string(kProduct) + "SHA256SUMS", cutList);
  pc.system.lastError = 0;
  EXPECT_EQ(Download({"a.bin"}, false), (THTTPResult{false}));
  EXPECT_EQ(pc.system.lastError, 59u);

  // A folder where the file cannot be written.
  server.Route(std::string(kProduct) + "SHA256SUMS", TestRoute::Status(404));
  pc.files.Lock(std::string(kWork) + "a.bin.part");
  pc.system.lastError = 0;
  EXPECT_EQ(Download({"a.bin"}, false), (THTTPResult{false}));
  EXPECT_EQ(pc.system.lastError, 59u);
  EXPECT_FALSE(pc.files.FileExists(std::string(kWork) + "a.bin"));
}

// A list that is there but is not sha256sum output fails the attempt.
TEST_F(DownloadsTest, AMalformedListFailsTheAttempt) {
  const std::string sum = Sha256Hex("a");
  const std::vector<std::pair<const char*, std::string>> lists = {
      {"bad hex", sum.substr(0, 63) + "g  a.bin\n"},
      {"BSD format", "SHA256 (a.bin) = " + sum + "\n"},
      {"tab", sum + "\ta.bin\n"},
      {"trailing blank", sum + "  a.bin \n"},
      {"HTML page", "<!DOCTYPE html>\n<html><body>Welcome</body></html>\n"},
  };
  Serve("a.bin", "a");
  for (const auto& [name, list] : lists) {
    SCOPED_TRACE(name);
    Serve("SHA256SUMS", list);
    pc.system.lastError = 0;
    EXPECT_EQ(Download({"a.bin"}, false), (THTTPResult{false}));
    EXPECT_EQ(pc.system.lastError, 59u);
    EXPECT_FALSE(pc.files.FileExists(std::string(kWork) + "a.bin"));
  }
  EXPECT_EQ(LogCount("SHA256SUMS 형식 오류"), 15u);
  EXPECT_EQ(LogCount("검증 없이 사용"), 0u);
  // The same list well formed checks the file.
  Serve("SHA256SUMS", Listed("a.bin", "a"));
  EXPECT_EQ(Download({"a.bin"}, false), (THTTPResult{true}));
}

TEST_F(DownloadsTest, NamesWithDotsAreTakenDeviceNamesRefused) {
  Serve("Data/any..v2.bin", "v2");
  Serve("..hidden", "h");
  const std::vector<std::string> entries = {"Data/any..v2.bin", "..hidden", "NUL",    "COM1.bin", "aux.txt",
                                            "Data/con",         "lpt9.log", "PRN .x", "Data/./a.bin", "./x.bin"};
  EXPECT_EQ(Download(entries, false),
            (THTTPResult{true, true, false, false, false, false, false, false, false, false}));
  EXPECT_EQ(Gets(), (std::vector<std::string>{std::string(kProduct) + "Data/any..v2.bin",
                                              std::string(kProduct) + "..hidden"}));
  EXPECT_EQ(pc.files.Get(std::string(kWork) + "any..v2.bin"), "v2");
  EXPECT_EQ(LogCount("허용되지 않는 파일 이름"), 8u);
}

// Ports count from 0, and Windows takes the superscript digits ¹ ² ³ as
// port numbers too; other numbers are plain names.
TEST_F(DownloadsTest, PortsZeroAndSuperscriptOneToThreeAreDevices) {
  Serve("COM10.bin", "10");
  server.Route(std::string(kProduct) + "COM%E2%81%B4.bin", TestRoute::File("4", kServerTime));  // "COM⁴.bin"
  const std::vector<std::string> entries = {"COM0", "lpt0.txt", "COM¹", "Data/LPT².bin", "com³.x",
                                            "LPT³ .log", "lpt¹", "COM10.bin", "COM⁴.bin"};
  EXPECT_EQ(Download(entries, false), (THTTPResult{false, false, false, false, false, false, false, true, true}));
  EXPECT_EQ(Gets(), (std::vector<std::string>{std::string(kProduct) + "COM10.bin",
                                              std::string(kProduct) + "COM%E2%81%B4.bin"}));
  EXPECT_EQ(pc.files.Get(std::string(kWork) + "COM⁴.bin"), "4");
  EXPECT_EQ(LogCount("허용되지 않는 파일 이름"), 7u);
}

TEST_F(DownloadsTest, ADateBeyondDosTimesIsLaterThanAnyFile) {
  const int64_t year2150 = 5680281600;  // 2150-01-01 00:00:00 UTC
  Serve("future.bin", "new", year2150);
  pc.files.Put(std::string(kWork) + "future.bin", "old");
  EXPECT_EQ(Download({"future.bin"}), (THTTPResult{true}));
  EXPECT_EQ(pc.files.Get(std::string(kWork) + "future.bin"), "new");
}

TEST_F(DownloadsTest, KoreanNamesWithBlanksGoOutEscaped) {
  // "설치 파일.7z" in UTF-8, escaped as WinINet sends it.
  server.Route(std::string(kProduct) + "Data/%EC%84%A4%EC%B9%98%20%ED%8C%8C%EC%9D%BC.7z",
               TestRoute::File("7z", kServerTime));
  EXPECT_EQ(Download({"Data/설치 파일.7z"}, false), (THTTPResult{true}));
  EXPECT_EQ(pc.files.Get(std::string(kWork) + "설치 파일.7z"), "7z");
}

// ---------------------------------------------------------------- the signed length

// Where the signed list gives a file's length, that length rules over what
// the server says: a probe or a reply announcing another is refused before
// a byte is written; a body that runs past it is stopped at its first byte
// beyond, never written, and its connection dropped at once; a folder
// without room for it (and the margin) fails the file before any transfer.
TEST_F(DownloadsTest, TheSignedLengthRulesOverWhatTheServerSays) {
  const std::string file = "ten bytes!";
  ASSERT_EQ(file.size(), 10u);
  constexpr int64_t kOffered = 64 * 1024 * 1024;  // what a body that runs on offers
  constexpr int64_t kMargin = 4 * 1024 * 1024;    // the room kept beyond the file
  constexpr int64_t kPlenty = int64_t(100) << 30;
  const TestRoute published = TestRoute::File(file, kServerTime);
  auto with = [&](TestRoute route, const std::function<void(TestRoute&)>& change) {
    change(route);
    return route;
  };
  TestRoute runsOn = TestRoute::Generated(kOffered, kServerTime);
  runsOn.sendBuffer = 64 * 1024;
  struct Case {
    const char* name;
    TestRoute head, get;
    bool lands;
    std::string reason;           // logged by each failed attempt
    bool fetched = true;          // the file's GET is sent at all
    bool runsOn = false;          // the GET offers kOffered bytes
    int64_t freeBytes = kPlenty;  // on drive C
  };
  const std::vector<Case> cases = {
      {"chunked-past.bin", published, with(runsOn, [](TestRoute& r) { r.chunked = true; }), false,
       "chunked-past.bin: 받은 크기가 서명된 목록의 크기(10)를 넘습니다", true, true},
      {"closed-past.bin", published, with(runsOn, [](TestRoute& r) { r.sendContentLength = false; }), false,
       "closed-past.bin: 받은 크기가 서명된 목록의 크기(10)를 넘습니다", true, true},
      {"get-says-more.bin", published, runsOn, false,
       "응답의 Content-Length(67108864)가 파일의 크기(10)와 다릅니다", true, true},
      {"get-says-less.bin", published, with(published, [](TestRoute& r) { r.contentLength = 9; }), false,
       "응답의 Content-Length(9)가 파일의 크기(10)와 다릅니다"},
      // The GET's length is the signed one, and more bytes follow it on the
      // connection: they are not its body, and never read.
      {"get-sends-more.bin", published,
       with(TestRoute::File(file + std::string(1024 * 1024, '+'), kServerTime),
            [](TestRoute& r) { r.contentLength = 10; }),
       true, ""},
      {"head-says-more.bin", with(published, [](TestRoute& r) { r.contentLength = 11; }), published, false,
       "head-says-more.bin: 서버가 알린 크기(11)가 서명된 목록의 크기(10)와 다릅니다, 받지 않습니다", false},
      {"head-says-less.bin", with(published, [](TestRoute& r) { r.contentLength = 9; }), published, false,
       "head-says-less.bin: 서버가 알린 크기(9)가 서명된 목록의 크기(10)와 다릅니다, 받지 않습니다", false},
      {"no-room.bin", published, published, false,
       "no-room.bin: C:드라이브 용량이 부족합니다 (C:\\Temp\\7ZipSfx.000\\에 받을 10바이트와 여유 4,194,304바이트가 "
       "필요하나 남은 공간은 4,194,313바이트)",
       false, false, 10 + kMargin - 1},
      {"just-room.bin", published, published, true, "", true, false, 10 + kMargin},
      {"exact.bin", published, published, true, ""},
      {"exact-chunked.bin", published, with(published, [](TestRoute& r) { r.chunked = true; }), true, ""},
  };
  std::string sums;
  for (const Case& c : cases)
    sums += Sha256Hex(file) + "  " + c.name + "\n# size: 10 " + c.name + "\n";
  Serve("SHA256SUMS", sums);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string(kProduct) + c.name;
    const std::string target = std::string(kWork) + c.name;
    server.Route("HEAD", path, c.head);
    server.Route("GET", path, c.get);
    pc.files.SetFreeBytes('C', c.freeBytes);
    const size_t requestsBefore = server.Requests().size();
    pc.system.lastError = 0;
    EXPECT_EQ(Download({c.name}, false), (THTTPResult{c.lands}));
    pc.files.SetFreeBytes('C', kPlenty);
    if (c.lands) {
      EXPECT_EQ(pc.files.Get(target), file);
    } else {
      EXPECT_EQ(pc.system.lastError, 59u);
      EXPECT_FALSE(pc.files.FileExists(target));
      EXPECT_EQ(LogCount(c.reason), 3u) << c.reason;
    }
    EXPECT_FALSE(pc.files.FileExists(target + ".part"));
    EXPECT_FALSE(pc.files.FileExists(target + ".part.id"));
    // Never a byte past the signed length on the disk.
    EXPECT_LE(pc.files.LongestWritten(target + ".part"), 10);
    EXPECT_LE(pc.files.LongestWritten(target), 10);

    ASSERT_TRUE(server.WaitUntilAnswered(std::chrono::seconds(20)));
    std::vector<TestRequest> gets;
    const std::vector<TestRequest> requests = server.Requests();
    for (size_t r = requestsBefore; r < requests.size(); ++r)
      if (requests[r].method == "GET" && requests[r].path == path) gets.push_back(requests[r]);
    EXPECT_EQ(gets.size(), c.fetched ? (c.lands ? 1u : 3u) : 0u);
    // A body that runs on is dropped at once: the server sees the client
    // go after a small part of what it offered.
    for (const TestRequest& get : gets) {
      if (!c.runsOn) continue;
      EXPECT_FALSE(get.bodyWhole);
      EXPECT_LT(get.bodySent, 1024 * 1024) << "the body was read on";
      std::printf("  %s: the server got %lld of %lld bytes out before the client went\n", c.name,
                  static_cast<long long>(get.bodySent), static_cast<long long>(kOffered));
    }
  }
}

// ---------------------------------------------------------------- resuming broken transfers

class BrokenTransferTest : public DownloadsTest {
 protected:
  static constexpr int64_t kSize = 1000000;
  static constexpr int64_t kHalf = 400000;
  // A file cut at kHalf by its first `cuts` GETs, served with Range support.
  TestRoute Cut(int cuts, std::optional<std::string> etag = "\"5f1-f4240\"") {
    TestRoute route = TestRoute::Generated(kSize, kServerTime);
    route.etag = etag;
    route.acceptRanges = true;
    route.cutAfter = kHalf;
    route.cutCount = cuts;
    return route;
  }
  void ListTheSum() { Serve("SHA256SUMS", Listed("big.bin", TestHttpServer::GeneratedBody(kSize))); }
  std::vector<TestRequest> BigGets() {
    std::vector<TestRequest> out;
    for (const auto& r : server.Requests())
      if (r.method == "GET" && r.path == std::string(kProduct) + "big.bin") out.push_back(r);
    return out;
  }
  std::vector<std::string> Folder() {
    std::vector<std::string> names;
    for (const auto& e : pc.files.ListDirectory(kWork))
      if (!(e.isDirectory && e.name == kKeptListsFolder)) names.push_back(e.name);  // the lists kept
    return names;
  }
  const std::string big = std::string(kWork) + "big.bin";
};

TEST_F(BrokenTransferTest, TheNextAttemptAsksForTheRestAndChecksTheWholeFile) {
  ListTheSum();
  for (const std::optional<std::string>& etag : {std::optional<std::string>("\"5f1-f4240\""),
                                                 std::optional<std::string>()}) {
    SCOPED_TRACE(etag.value_or("Last-Modified"));
    server.Route(std::string(kProduct) + "big.bin", Cut(1, etag));
    const size_t before = BigGets().size();
    EXPECT_EQ(Download({"big.bin"}, false), (THTTPResult{true}));
    EXPECT_EQ(pc.files.Get(big), TestHttpServer::GeneratedBody(kSize));
    const std::vector<TestRequest> gets = BigGets();
    ASSERT_EQ(gets.size(), before + 2);
    EXPECT_EQ(gets[before].Header("range"), "");
    EXPECT_EQ(gets[before + 1].Header("range"), "bytes=400000-");
    // If-Range: the ETag, or the Last-Modified where there is none.
    EXPECT_EQ(gets[before + 1].Header("if-range"), etag.value_or(TestHttpServer::HttpDate(kServerTime)));
    EXPECT_EQ(Folder(), std::vector<std::string>{"big.bin"});
  }
  EXPECT_EQ(LogCount("big.bin: 400000바이트부터 이어 받기"), 2u);
  EXPECT_EQ(form().ProgressBar.Position(), kSize);
}

// The room a transfer needs is what is still to come: a kept part counts
// as room already taken. Too little room fails each attempt before anything
// is asked for, and leaves the kept part as it was.
TEST_F(BrokenTransferTest, TheRoomNeededIsWhatIsStillToCome) {
  constexpr int64_t kMargin = 4 * 1024 * 1024;
  Serve("SHA256SUMS", Sha256Hex(TestHttpServer::GeneratedBody(kSize)) + "  big.bin\n# size: " +
                          std::to_string(kSize) + " big.bin\n");
  server.Route(std::string(kProduct) + "big.bin", Cut(3));
  EXPECT_EQ(Download({"big.bin"}, false), (THTTPResult{false}));
  ASSERT_EQ(Folder(), (std::vector<std::string>{"big.bin.part", "big.bin.part.id"}));

  server.Route(std::string(kProduct) + "big.bin", Cut(0));
  const size_t gets = BigGets().size();
  pc.files.SetFreeBytes('C', kSize - kHalf + kMargin - 1);
  EXPECT_EQ(Download({"big.bin"}, false), (THTTPResult{false}));
  EXPECT_EQ(LogCount("big.bin: C:드라이브 용량이 부족합니다 (C:\\Temp\\7ZipSfx.000\\에 받을 600,000바이트와 "
                     "여유 4,194,304바이트가 필요하나 남은 공간은 4,794,303바이트)"),
            3u);
  EXPECT_EQ(BigGets().size(), gets);
  EXPECT_EQ(pc.files.Get(big + ".part"), TestHttpServer::GeneratedBody(kHalf));

  // One byte more, and the rest is asked for and lands.
  pc.files.SetFreeBytes('C', kSize - kHalf + kMargin);
  EXPECT_EQ(Download({"big.bin"}, false), (THTTPResult{true}));
  EXPECT_EQ(BigGets().back().Header("range"), "bytes=400000-");
  EXPECT_EQ(pc.files.Get(big), TestHttpServer::GeneratedBody(kSize));
}

TEST_F(BrokenTransferTest, AServerWithoutRangesOrWithAChangedFileStartsOver) {
  ListTheSum();
  // No Range support: the whole file comes again and replaces the part.
  TestRoute noRanges = Cut(1);
  noRanges.acceptRanges = false;
  server.Route(std::string(kProduct) + "big.bin", noRanges);
  EXPECT_EQ(Download({"big.bin"}, false), (THTTPResult{true}));
  EXPECT_EQ(pc.files.Get(big), TestHttpServer::GeneratedBody(kSize));
  EXPECT_EQ(BigGets().back().Header("range"), "bytes=400000-");
  EXPECT_EQ(LogCount("이어 받기"), 0u);

  // The file changed on the server after the probe: If-Range names the
  // probe's version, the server sends its new file whole.
  pc.files.ShellDelete(big);
  const std::string other(kSize, 'n');
  TestRoute head = Cut(0, "\"old\"");
  TestRoute changed = TestRoute::File(other, kServerTime + 10);
  changed.etag = "\"new\"";
  changed.acceptRanges = true;
  changed.cutAfter = kHalf;
  changed.cutCount = 1;
  server.Route("HEAD", std::string(kProduct) + "big.bin", head);
  server.Route("GET", std::string(kProduct) + "big.bin", changed);
  NextRun();  // the server's new list counts from the next run on
  Serve("SHA256SUMS", Listed("big.bin", other));
  EXPECT_EQ(Download({"big.bin"}, false), (THTTPResult{true}));
  EXPECT_EQ(pc.files.Get(big), other);
  EXPECT_EQ(BigGets().back().Header("if-range"), "\"old\"");
  EXPECT_EQ(LogCount("이어 받기"), 0u);
}

TEST_F(BrokenTransferTest, APartOfAnEarlierRunIsContinuedOnlyForTheSameFile) {
  ListTheSum();
  server.Route(std::string(kProduct) + "big.bin", Cut(3));
  EXPECT_EQ(Download({"big.bin"}, false), (THTTPResult{false}));
  EXPECT_EQ(Folder(), (std::vector<std::string>{"big.bin.part", "big.bin.part.id"}));

  // The next run: the same file on the server, the rest is asked for.
  server.Route(std::string(kProduct) + "big.bin", Cut(0));
  EXPECT_EQ(Download({"big.bin"}, false), (THTTPResult{true}));
  EXPECT_EQ(BigGets().back().Header("range"), "bytes=400000-");
  EXPECT_EQ(pc.files.Get(big), TestHttpServer::GeneratedBody(kSize));
  EXPECT_EQ(Folder(), std::vector<std::string>{"big.bin"});

  // A part whose file changed on the server since (another ETag): started over.
  pc.files.ShellDelete(big);
  server.Route(std::string(kProduct) + "big.bin", Cut(3));
  EXPECT_EQ(Download({"big.bin"}, false), (THTTPResult{false}));
  server.Route(std::string(kProduct) + "big.bin", Cut(0, "\"changed\""));
  EXPECT_EQ(Download({"big.bin"}, false), (THTTPResult{true}));
  EXPECT_EQ(BigGets().back().Header("range"), "");

  // A part without its identity is no part of a known file.
  pc.files.ShellDelete(big);
  pc.files.Put(big + ".part", std::string(kHalf, 'x'));
  EXPECT_EQ(Download({"big.bin"}, false), (THTTPResult{true}));
  EXPECT_EQ(BigGets().back().Header("range"), "");
  EXPECT_EQ(pc.files.Get(big), TestHttpServer::GeneratedBody(kSize));
}

TEST_F(BrokenTransferTest, AKeptPartWithWrongBytesFailsItsSumAndIsDropped) {
  ListTheSum();
  server.Route(std::string(kProduct) + "big.bin", Cut(3));
  EXPECT_EQ(Download({"big.bin"}, false), (THTTPResult{false}));
  // Something spoilt the kept bytes; the server confirms the file, sends the rest.
  pc.files.Put(big + ".part", std::string(kHalf, 'x'));
  server.Route(std::string(kProduct) + "big.bin", Cut(0));
  EXPECT_EQ(Download({"big.bin"}, false), (THTTPResult{true}));
  const std::vector<TestRequest> gets = BigGets();
  EXPECT_EQ(gets[gets.size() - 2].Header("range"), "bytes=400000-");
  EXPECT_EQ(gets.back().Header("range"), "");  // the part went with the failed sum
  EXPECT_EQ(LogCount("big.bin 파일 검증 실패"), 1u);
  EXPECT_EQ(pc.files.Get(big), TestHttpServer::GeneratedBody(kSize));

  // A server that refuses the range (416) drops the part: the next attempt starts over.
  pc.files.ShellDelete(big);
  server.Route(std::string(kProduct) + "big.bin", Cut(3));
  EXPECT_EQ(Download({"big.bin"}, false), (THTTPResult{false}));
  server.Route("GET", std::string(kProduct) + "big.bin", TestRoute::Status(416));
  EXPECT_EQ(Download({"big.bin"}, false), (THTTPResult{false}));
  EXPECT_EQ(BigGets().back().Header("range"), "");
  EXPECT_FALSE(pc.files.FileExists(big + ".part.id"));
}

// Bytes that reach the part from anything but the transfer (here appended
// just after the body ended) are never hashed, so the sum alone cannot see
// them: the part must be exactly the announced length, or it goes.
TEST_F(BrokenTransferTest, BytesAddedToThePartAfterTheTransferNeverLand) {
  struct Appending : IHttpClient {
    Appending(IHttpClient& real, sim::SimFileSystem& files, std::string part)
        : real(real), files(files), part(std::move(part)) {}
    HttpHeadReply Head(const std::string& url, uint32_t c, uint32_t r, const Progress& p) override {
      return real.Head(url, c, r, p);
    }
    HttpGetReply Get(const std::string& url, uint32_t c, uint32_t r, const Sink& sink, const Progress& p,
                     HttpRange* range, int64_t fileLength) override {
      HttpGetReply reply = real.Get(url, c, r, sink, p, range, fileLength);
      if (url.find("big.bin") != std::string::npos) {
        std::ofstream(files.HostPath(part), std::ios::binary | std::ios::app) << "!";
      }
      return reply;
    }
    IHttpClient& real;
    sim::SimFileSystem& files;
    std::string part;
  } appending(curl, pc.files, big + ".part");
  ListTheSum();
  server.Route(std::string(kProduct) + "big.bin", Cut(0));
  pc.network.client = &appending;
  EXPECT_EQ(Download({"big.bin"}, false), (THTTPResult{false}));
  EXPECT_FALSE(pc.files.FileExists(big));
  EXPECT_EQ(LogCount("big.bin.part: 받은 뒤 크기가 바뀌었습니다"), 3u);
  EXPECT_EQ(Folder(), std::vector<std::string>{});  // no part kept either

  pc.network.client = &curl;
  EXPECT_EQ(Download({"big.bin"}, false), (THTTPResult{true}));
  EXPECT_EQ(pc.files.Get(big), TestHttpServer::GeneratedBody(kSize));
}

// ---------------------------------------------------------------- a Range request that gets no reply

// A Range request that fails at the connection level, before any reply (the
// connection reset, or refused): the server said nothing about the kept
// bytes, so the part and its identity stay exactly as they were, and the
// next attempt (or run) asks for the rest again. Only a reply may drop them.
class RangeWithoutReplyTest : public BrokenTransferTest {
 protected:
  // The identity the first attempt wrote: the ETag, the length, the address.
  std::string Identity() { return "\"5f1-f4240\"\n" + std::to_string(kSize) + "\n" + server.Url(path) + "\n"; }
  void ExpectThePartKept() {
    EXPECT_EQ(Folder(), (std::vector<std::string>{"big.bin.part", "big.bin.part.id"}));
    // The kept bytes by their length and sum (a failure does not print 400 000 bytes).
    const std::string part = pc.files.FileExists(big + ".part") ? pc.files.Get(big + ".part") : "";
    EXPECT_EQ(part.size(), static_cast<size_t>(kHalf));
    EXPECT_EQ(Sha256Hex(part), Sha256Hex(TestHttpServer::GeneratedBody(kHalf)));
    EXPECT_EQ(pc.files.FileExists(big + ".part.id") ? pc.files.Get(big + ".part.id") : "(none)", Identity());
  }
  std::vector<std::string> Ranges(size_t from = 0) {
    std::vector<std::string> out;
    const std::vector<TestRequest> gets = BigGets();
    for (size_t g = from; g < gets.size(); ++g) out.push_back(gets[g].Header("range"));
    return out;
  }
  const std::string path = std::string(kProduct) + "big.bin";
};

TEST_F(RangeWithoutReplyTest, AResetConnectionKeepsThePartAndTheNextAttemptAsksForTheRest) {
  ListTheSum();
  // In one call: the first attempt breaks at kHalf, the second's Range
  // request is reset, the third asks for the rest again and completes.
  TestRoute route = Cut(1);
  route.resetRangeRequests = 1;
  server.Route(path, route);
  EXPECT_EQ(Download({"big.bin"}, false), (THTTPResult{true}));
  EXPECT_EQ(Ranges(), (std::vector<std::string>{"", "bytes=400000-", "bytes=400000-"}));
  std::vector<TestRequest> gets = BigGets();
  ASSERT_EQ(gets.size(), 3u);
  EXPECT_TRUE(gets[1].reset);
  EXPECT_EQ(gets[2].Header("if-range"), "\"5f1-f4240\"");
  EXPECT_EQ(pc.files.Get(big), TestHttpServer::GeneratedBody(kSize));
  EXPECT_EQ(Folder(), std::vector<std::string>{"big.bin"});
  EXPECT_EQ(LogCount("big.bin: 400000바이트부터 이어 받기"), 1u);
  EXPECT_EQ(LogCount("이어 받기 거부"), 0u);
  // curl's words for a receive that failed (a reset; an orderly close would be "Server returned nothing").
  EXPECT_EQ(LogCount("Failure when receiving data from the peer"), 1u) << Log();

  // Every Range request reset: the call fails, the part and its identity
  // stay as the first attempt left them; the next run asks for the rest.
  pc.files.ShellDelete(big);
  route = Cut(1);
  route.resetRangeRequests = 2;
  server.Route(path, route);
  const size_t before = BigGets().size();
  EXPECT_EQ(Download({"big.bin"}, false), (THTTPResult{false}));
  EXPECT_EQ(Ranges(before), (std::vector<std::string>{"", "bytes=400000-", "bytes=400000-"}));
  ExpectThePartKept();
  EXPECT_EQ(LogCount("이어 받기 거부"), 0u);
  NextRun();
  ListTheSum();
  server.Route(path, Cut(0));
  const size_t later = BigGets().size();
  EXPECT_EQ(Download({"big.bin"}, false), (THTTPResult{true}));
  EXPECT_EQ(Ranges(later), std::vector<std::string>{"bytes=400000-"});
  EXPECT_EQ(pc.files.Get(big), TestHttpServer::GeneratedBody(kSize));
  EXPECT_EQ(Folder(), std::vector<std::string>{"big.bin"});
}

TEST_F(RangeWithoutReplyTest, ARefusedConnectionKeepsThePartAndTheNextAttemptAsksForTheRest) {
  ListTheSum();
  // The server goes down once the first GET broke at kHalf: the next two
  // attempts find nothing listening, and the call fails.
  TestRoute route = Cut(1);
  route.refuseAfterGets = 1;
  server.Route(path, route);
  EXPECT_EQ(Download({"big.bin"}, false), (THTTPResult{false}));
  EXPECT_FALSE(server.Listening());
  EXPECT_EQ(Ranges(), std::vector<std::string>{""});  // the refused requests never reached it
  ExpectThePartKept();
  EXPECT_EQ(LogCount("Couldn't connect to server"), 2u) << Log();
  EXPECT_EQ(LogCount("이어 받기 거부"), 0u);

  // The server is back: the rest is asked for, in the same run.
  server.Listen();
  server.Route(path, Cut(0));
  EXPECT_EQ(Download({"big.bin"}, false), (THTTPResult{true}));
  EXPECT_EQ(Ranges(), (std::vector<std::string>{"", "bytes=400000-"}));
  EXPECT_EQ(BigGets().back().Header("if-range"), "\"5f1-f4240\"");
  EXPECT_EQ(pc.files.Get(big), TestHttpServer::GeneratedBody(kSize));
  EXPECT_EQ(Folder(), std::vector<std::string>{"big.bin"});
  EXPECT_EQ(LogCount("big.bin: 400000바이트부터 이어 받기"), 1u);
}

// The test server's failures are those of a real connection: the reset
// request arrived whole and got not one byte back but a TCP reset (RST, not
// an orderly close); the refused one never arrived, its connect was refused.
// A plain socket sees exactly that, and so does curl on its own.
TEST_F(RangeWithoutReplyTest, TheServersFailuresAreThoseOfARealConnection) {
  TestRoute route = TestRoute::Generated(kSize, kServerTime);
  route.acceptRanges = true;
  route.resetRangeRequests = 2;
  route.refuseAfterGets = 2;
  server.Route(path, route);
  auto connect = [&] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(server.Port());
    errno = 0;
    const int result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return std::make_pair(fd, result == 0 ? 0 : errno);
  };
  // A plain socket: the request goes out whole, the answer is ECONNRESET, not a byte.
  {
    const auto [fd, error] = connect();
    ASSERT_EQ(error, 0) << std::strerror(error);
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=400000-\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    char buffer[256];
    errno = 0;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    const int received = errno;
    ::close(fd);
    EXPECT_EQ(got, -1);
    EXPECT_EQ(received, ECONNRESET) << std::strerror(received);
  }
  // curl: an error without a status, nothing delivered, the range not taken.
  HttpRange range;
  range.from = kHalf;
  range.validator = TestHttpServer::HttpDate(kServerTime);
  std::string got;
  auto sink = [&](const char* d, size_t n) { got.append(d, n); };
  try {
    curl.Get(server.Url(path), 2000, 5000, sink, nullptr, &range);
    ADD_FAILURE() << "the reset request got a reply";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.Status(), 0) << e.what();
    EXPECT_STREQ(e.what(), "Failure when receiving data from the peer");
  }
  EXPECT_TRUE(got.empty());
  EXPECT_FALSE(range.partial);
  // A plain GET is answered, and so is the next Range request; after it the port closes.
  curl.Get(server.Url(path), 2000, 5000, sink, nullptr);
  EXPECT_EQ(got, TestHttpServer::GeneratedBody(kSize));
  got.clear();
  range = HttpRange();
  range.from = kHalf;
  range.validator = TestHttpServer::HttpDate(kServerTime);
  curl.Get(server.Url(path), 2000, 5000, sink, nullptr, &range);
  EXPECT_TRUE(range.partial);
  EXPECT_EQ(got, TestHttpServer::GeneratedBody(kSize).substr(kHalf));
  ASSERT_TRUE(server.WaitUntilAnswered(std::chrono::seconds(5)));
  EXPECT_FALSE(server.Listening());
  // Refused: the connect itself fails, for a plain socket and for curl.
  {
    const auto [fd, error] = connect();
    ::close(fd);
    EXPECT_EQ(error, ECONNREFUSED) << std::strerror(error);
  }
  try {
    curl.Head(server.Url(path), 2000, 5000, nullptr);
    ADD_FAILURE() << "a connection was accepted";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.Status(), 0) << e.what();
    EXPECT_STREQ(e.what(), "Couldn't connect to server");
  }
  const std::vector<TestRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 4u);  // the refused connections never reached it
  for (size_t r : {0u, 1u}) {
    EXPECT_TRUE(requests[r].reset) << r;
    EXPECT_EQ(requests[r].Header("range"), "bytes=400000-") << r;
    EXPECT_EQ(requests[r].bodySent, 0) << r;
  }
  EXPECT_FALSE(requests[2].reset);
  EXPECT_TRUE(requests[3].bodyWhole);
  // Listening again, on the same port.
  server.Listen();
  EXPECT_TRUE(server.Listening());
  EXPECT_EQ(curl.Head(server.Url(path), 2000, 5000, nullptr).contentLength, kSize);
}

// ---------------------------------------------------------------- a server that answers Range wrongly

// Each case: a file whose first GET breaks at kHalf, then a server (or a
// proxy) that answers the Range request of the next attempt in its own wrong
// way, while its plain GETs work. With a list naming the file, the part is
// continued only by a 206 that agrees in every point; any other reply drops
// it and the same attempt fetches the whole file. Without a list nothing is
// ever continued.
struct RangeCase {
  const char* name;
  std::function<void(TestRoute&)> misbehave;
  bool honest;  // the 206 is right: the part is continued
};

std::vector<RangeCase> RangeCases() {
  return {
      {"honest", [](TestRoute&) {}, true},
      {"other-etag",  // ignores If-Range, sends another version
       [](TestRoute& r) {
         r.ignoreIfRange = true;
         r.partialEtag = "\"v2\"";
       },
       false},
      {"older-date",  // no ETag: If-Range is the Last-Modified, ignored
       [](TestRoute& r) {
         r.etag.reset();
         r.ignoreIfRange = true;
         r.partialLastModified = TestHttpServer::HttpDate(kServerTime - 3600);
       },
       false},
      {"no-validator", [](TestRoute& r) { r.partialEtag = ""; }, false},
      {"other-total", [](TestRoute& r) { r.contentRange = "bytes 400000-999999/1200000"; }, false},
      {"other-start", [](TestRoute& r) { r.contentRange = "bytes 400001-999999/1000000"; }, false},
      {"other-end", [](TestRoute& r) { r.contentRange = "bytes 400000-899999/1000000"; }, false},
      {"unknown-total", [](TestRoute& r) { r.contentRange = "bytes 400000-999999/*"; }, false},
      {"status-416", [](TestRoute& r) { r.rangeStatus = 416; }, false},
      {"status-503", [](TestRoute& r) { r.rangeStatus = 503; }, false},
  };
}

TEST_F(BrokenTransferTest, ARangeAnsweredWronglyNeverSplicesAFile) {
  const std::string body = TestHttpServer::GeneratedBody(kSize);
  for (const bool listed : {true, false}) {
    std::string sums;
    for (const RangeCase& c : RangeCases()) sums += Listed(std::string(c.name) + ".bin", body);
    NextRun();  // with and without a list: runs of their own
    if (listed) Serve("SHA256SUMS", sums);
    else server.Route(std::string(kProduct) + "SHA256SUMS", TestRoute::Status(404));
    for (const RangeCase& c : RangeCases()) {
      SCOPED_TRACE(std::string(c.name) + (listed ? " with a list" : " without a list"));
      const std::string name = std::string(c.name) + ".bin";
      const std::string path = std::string(kProduct) + name;
      TestRoute route = Cut(1);
      c.misbehave(route);
      server.Route(path, route);
      const size_t logBefore = Log().size();
      const size_t requestsBefore = server.Requests().size();
      EXPECT_EQ(Download({name}, false), (THTTPResult{true}));
      EXPECT_EQ(pc.files.Get(std::string(kWork) + name), body);
      std::vector<std::string> ranges;
      const std::vector<TestRequest> requests = server.Requests();
      for (size_t r = requestsBefore; r < requests.size(); ++r)
        if (requests[r].method == "GET" && requests[r].path == path) ranges.push_back(requests[r].Header("range"));
      const std::string log = Log().substr(logBefore);
      auto count = [&](const std::string& part) {
        size_t n = 0;
        for (size_t p = log.find(part); p != std::string::npos; p = log.find(part, p + 1)) ++n;
        return n;
      };
      // Two attempts: the one that broke and the one that completed.
      EXPECT_EQ(count(name + " 다운로드 중..."), 2u);
      EXPECT_EQ(count("검증 실패"), 0u);
      if (!listed) {
        EXPECT_EQ(ranges, (std::vector<std::string>{"", ""}));
        EXPECT_EQ(count("이어 받기"), 0u);
      } else if (c.honest) {
        EXPECT_EQ(ranges, (std::vector<std::string>{"", "bytes=400000-"}));
        EXPECT_EQ(count(name + ": 400000바이트부터 이어 받기"), 1u);
      } else {
        // The wrong answer drops the part; the same attempt asks for the whole file.
        EXPECT_EQ(ranges, (std::vector<std::string>{"", "bytes=400000-", ""}));
        EXPECT_EQ(count(name + ": 이어 받기 거부"), 1u);
        EXPECT_EQ(count("바이트부터 이어 받기"), 0u);
      }
      std::vector<std::string> left;
      for (const std::string& n : Folder())
        if (StartsWith(n, name)) left.push_back(n);
      EXPECT_EQ(left, std::vector<std::string>{name});
    }
  }
}

// A body in an encoding the client never asked for is not the file, even
// when its length is the one the probe announced.
TEST_F(BrokenTransferTest, AnEncodingNotAskedForFailsTheAttempt) {
  const std::string packed = "\x1f\x8b\x08\x00 pretend this is gzip";
  for (const bool listed : {true, false}) {
    SCOPED_TRACE(listed ? "with a list" : "without a list");
    NextRun();  // with and without a list: runs of their own
    if (listed)
      Serve("SHA256SUMS", Sha256Hex("the package") + "  packed.bin\n# size: " + std::to_string(packed.size()) +
                              " packed.bin\n");
    else server.Route(std::string(kProduct) + "SHA256SUMS", TestRoute::Status(404));
    TestRoute route = TestRoute::File(packed, kServerTime);
    route.contentEncoding = "gzip";
    server.Route(std::string(kProduct) + "packed.bin", route);
    const size_t before = LogCount("Content-Encoding \"gzip\" that was not asked for");
    pc.system.lastError = 0;
    EXPECT_EQ(Download({"packed.bin"}, false), (THTTPResult{false}));
    EXPECT_EQ(pc.system.lastError, 59u);
    EXPECT_EQ(LogCount("Content-Encoding \"gzip\" that was not asked for"), before + 3);
    EXPECT_TRUE(Folder().empty());
  }
  // "identity" is no encoding.
  server.Route(std::string(kProduct) + "SHA256SUMS", TestRoute::Status(404));
  TestRoute plain = TestRoute::File("the package", kServerTime);
  plain.contentEncoding = "identity";
  server.Route(std::string(kProduct) + "plain.bin", plain);
  EXPECT_EQ(Download({"plain.bin"}, false), (THTTPResult{true}));
}

// Kept bytes are continued only where the list's sum will check the splice.
TEST_F(BrokenTransferTest, WithoutAListKeptBytesAreNeverContinued) {
  ListTheSum();
  server.Route(std::string(kProduct) + "big.bin", Cut(3));
  EXPECT_EQ(Download({"big.bin"}, false), (THTTPResult{false}));
  EXPECT_EQ(Folder(), (std::vector<std::string>{"big.bin.part", "big.bin.part.id"}));
  // The server loses its list (seen by the next run); something spoilt the kept bytes meanwhile.
  NextRun();
  server.Route(std::string(kProduct) + "SHA256SUMS", TestRoute::Status(404));
  pc.files.Put(big + ".part", std::string(kHalf, 'x'));
  server.Route(std::string(kProduct) + "big.bin", Cut(0));
  EXPECT_EQ(Download({"big.bin"}, false), (THTTPResult{true}));
  EXPECT_EQ(BigGets().back().Header("range"), "");
  EXPECT_EQ(pc.files.Get(big), TestHttpServer::GeneratedBody(kSize));
  EXPECT_EQ(Folder(), std::vector<std::string>{"big.bin"});

  // A transfer that breaks without a list leaves nothing to continue.
  pc.files.ShellDelete(big);
  server.Route(std::string(kProduct) + "big.bin", Cut(3));
  const size_t before = BigGets().size();
  EXPECT_EQ(Download({"big.bin"}, false), (THTTPResult{false}));
  EXPECT_TRUE(Folder().empty());
  const std::vector<TestRequest> gets = BigGets();
  ASSERT_EQ(gets.size(), before + 3);
  for (size_t g = before; g < gets.size(); ++g) EXPECT_EQ(gets[g].Header("range"), "") << "no Range without a list";
}

// The identity of a part is a few lines of text: anything else is no
// identity, and goes with its part.
TEST_F(BrokenTransferTest, AnIdentityThatIsNoSmallTextGoesWithItsPart) {
  ListTheSum();
  const struct {
    const char* name;
    std::function<void(const std::string& id)> spoil;
  } cases[] = {
      {"larger than a few KiB", [&](const std::string& id) { pc.files.Put(id, std::string(64 * 1024, 'i')); }},
      {"empty", [&](const std::string& id) { pc.files.Put(id, ""); }},
      {"unreadable", [&](const std::string& id) { pc.files.MakeUnreadable(id); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pc.files.ShellDelete(big);
    server.Route(std::string(kProduct) + "big.bin", Cut(3));
    EXPECT_EQ(Download({"big.bin"}, false), (THTTPResult{false}));
    ASSERT_EQ(Folder(), (std::vector<std::string>{"big.bin.part", "big.bin.part.id"}));
    c.spoil(big + ".part.id");
    server.Route(std::string(kProduct) + "big.bin", Cut(0));
    const int64_t read = pc.files.bytesRead;
    EXPECT_EQ(Download({"big.bin"}, false), (THTTPResult{true}));
    EXPECT_LE(pc.files.bytesRead - read, 4096);  // the identity is never read whole
    EXPECT_EQ(BigGets().back().Header("range"), "");
    EXPECT_EQ(pc.files.Get(big), TestHttpServer::GeneratedBody(kSize));
    EXPECT_EQ(Folder(), std::vector<std::string>{"big.bin"});
  }
}

// A folder where the part or its identity goes: each attempt fails with the
// reason, and the kept part is left as it was.
TEST_F(BrokenTransferTest, AFolderInTheWayFailsWithoutTouchingTheKeptPart) {
  for (const bool listed : {true, false}) {
    for (const char* suffix : {".part.id", ".part"}) {
      SCOPED_TRACE(std::string(suffix) + (listed ? " with a list" : " without a list"));
      pc.files.ShellDelete(std::string(kWork) + "*.*");
      ListTheSum();
      server.Route(std::string(kProduct) + "big.bin", Cut(3));
      if (std::string(suffix) == ".part.id") {
        // A part kept by an earlier run, with a folder where its identity was.
        EXPECT_EQ(Download({"big.bin"}, false), (THTTPResult{false}));
        pc.files.DeleteFile(big + ".part.id");
      }
      ASSERT_TRUE(pc.files.ForceDirectories(big + suffix));
      if (!listed) server.Route(std::string(kProduct) + "SHA256SUMS", TestRoute::Status(404));
      server.Route(std::string(kProduct) + "big.bin", Cut(0));
      const size_t gets = BigGets().size();
      const size_t before = LogCount("같은 이름의 폴더가 있어 받을 수 없습니다");
      pc.system.lastError = 0;
      EXPECT_EQ(Download({"big.bin"}, false), (THTTPResult{false}));
      EXPECT_EQ(pc.system.lastError, 59u);
      EXPECT_EQ(LogCount("같은 이름의 폴더가 있어 받을 수 없습니다"), before + 3);
      EXPECT_EQ(BigGets().size(), gets);  // nothing asked for
      EXPECT_TRUE(pc.files.DirectoryExists(big + suffix));
      if (std::string(suffix) == ".part.id") {
        EXPECT_EQ(pc.files.Get(big + ".part"), TestHttpServer::GeneratedBody(kHalf));
      }
    }
  }
}

// A package that lies in the download folder from an earlier run, whose
// fresh copy fails (its sum, or its transfer): the earlier copy stays
// untouched and counts as in place, as a package present while the server
// cannot be reached does; the call still ends with code 59.
TEST_F(DownloadsTest, AnEarlierCopyStaysInPlaceWhenItsFreshCopyFails) {
  const std::string w = kWork;
  struct Case {
    const char* name;
    std::function<void()> serve;
  };
  // (Where the folder has a signed list, an earlier copy counts only when
  // the list names its sum: PresentFilesCountOnlyWithTheListsSum.)
  const std::vector<Case> cases = {
      {"transfer", [&] {
         TestRoute cut = TestRoute::Generated(100000, kServerTime);
         cut.cutAfter = 1000;
         server.Route(std::string(kProduct) + "pkg.bin", cut);
         server.Route(std::string(kProduct) + "SHA256SUMS", TestRoute::Status(404));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NextRun();  // each case a run of its own, as its server differs
    c.serve();
    pc.files.Put(w + "pkg.bin", "the earlier package");
    pc.files.SetModifiedTime(w + "pkg.bin", kServerTime - 86400);  // older than the server's
    pc.system.lastError = 0;
    EXPECT_TRUE(form().DownloadFile("InstallEtc", "", "pkg.bin", true, "", ""));
    EXPECT_EQ(pc.system.lastError, 59u);
    EXPECT_EQ(pc.files.Get(w + "pkg.bin"), "the earlier package");
    EXPECT_EQ(Mtime(w + "pkg.bin"), kServerTime - 86400);
    std::vector<std::string> names;
    for (const auto& e : pc.files.ListDirectory(kWork)) names.push_back(e.name);
    EXPECT_EQ(names, std::vector<std::string>{"pkg.bin"});
    // Absent before, the same failure leaves the entry False.
    pc.files.DeleteFile(w + "pkg.bin");
    EXPECT_FALSE(form().DownloadFile("InstallEtc", "", "pkg.bin", true, "", ""));
  }
}

TEST_F(DownloadsTest, PresentFilesCountOnlyWithTheListsSum) {
  const std::string w = kWork;
  const std::string listed = "the published package";
  Serve("pkg.bin", listed);
  Serve("SHA256SUMS", Listed("pkg.bin", listed));

  // Planted by someone who can write into the folder, with a later time
  // stamp than the server's: "only if newer" would have kept it.
  pc.files.Put(w + "pkg.bin", "a planted program");
  pc.files.SetModifiedTime(w + "pkg.bin", kServerTime + 86400);
  EXPECT_EQ(Download({"pkg.bin"}), (THTTPResult{true}));
  EXPECT_EQ(pc.files.Get(w + "pkg.bin"), listed);
  EXPECT_EQ(Gets(), (std::vector<std::string>{std::string(kProduct) + "pkg.bin"}));
  EXPECT_EQ(LogCount("pkg.bin: 폴더에 있는 파일이 서명된 목록과 다릅니다, 다시 받습니다"), 1u);

  // The listed file from an earlier run, however old its time stamp: in
  // place without a transfer.
  const size_t fetched = Gets().size();
  pc.files.SetModifiedTime(w + "pkg.bin", kServerTime - 86400 * 30);
  EXPECT_EQ(Download({"pkg.bin"}), (THTTPResult{true}));
  EXPECT_EQ(Gets().size(), fetched);
  EXPECT_EQ(pc.files.Get(w + "pkg.bin"), listed);

  // A copy that is not the listed one and whose fresh copy fails is not in
  // place: the entry is False; the copy is left as it was, unused.
  Serve("pkg.bin", "the published package, spoilt on the way");
  pc.files.Put(w + "pkg.bin", "an earlier package");
  pc.files.SetModifiedTime(w + "pkg.bin", kServerTime - 86400);
  EXPECT_EQ(Download({"pkg.bin"}), (THTTPResult{false}));
  EXPECT_EQ(pc.files.Get(w + "pkg.bin"), "an earlier package");
}

// ---------------------------------------------------------------- a close during a request

// The user presses "취소" or the window's close box while a request runs:
// the request ends within a second of the press, whatever the server's pace,
// and the call returns as for a close after the GET (nothing under the
// file's name, no last-error code). Each server below would take 20 s or more
// to finish what the press interrupts, so a request that is not ended there
// fails the time limit; a fast body that would end within the second anyway
// fails the check that the server never got the whole body out.
class CloseDuringARequestTest : public DownloadsTest {
 protected:
  using Clock = std::chrono::steady_clock;
  // The libcurl client, with a user beside it: before each progress call
  // (which runs the window's messages) the user may queue a press.
  struct WatchedClient : IHttpClient {
    explicit WatchedClient(IHttpClient& inner) : inner(inner) {}
    Progress Watched(const Progress& progress) {
      return [this, &progress](int64_t bytes) {
        if (beforeMessages) beforeMessages();
        if (progress) progress(bytes);
      };
    }
    HttpHeadReply Head(const std::string& url, uint32_t connectMs, uint32_t readMs, const Progress& progress) override {
      inner.SetSpeedFloor(speedFloor_);
      return inner.Head(url, connectMs, readMs, Watched(progress));
    }
    HttpGetReply Get(const std::string& url, uint32_t connectMs, uint32_t readMs, const Sink& sink,
                     const Progress& progress, HttpRange* range, int64_t fileLength) override {
      inner.SetSpeedFloor(speedFloor_);
      return inner.Get(url, connectMs, readMs, sink, Watched(progress), range, fileLength);
    }
    IHttpClient& inner;
    std::function<void()> beforeMessages;
  };
  void SetUp() override {
    DownloadsTest::SetUp();
    pc.network.client = &watched;
  }
  WatchedClient watched{curl};
  struct Case {
    const char* name;
    const char* pace;  // for the printed timing: "slow" or "fast"
    TestRoute route;
    // When the user presses: at this many seconds into the call (the click
    // then waits for the window's next look at its messages), or else once
    // the body's bytes so far reach `atBytes` (seen as they come).
    double atSeconds;
    int64_t atBytes;
    bool closeBox;  // the close box; else "취소"
    bool listed;    // the signed list names the file (its part is kept for resuming)
    bool getSent;   // the GET of the file was sent before the press
  };

  static constexpr uint32_t kBefore = 1234;  // set at the press: a code the call never sets
  static double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

  void Run(const Case& c) {
    SCOPED_TRACE(c.name);
    NextRun();
    for (const char* name : {"file.bin", "file.bin.part", "file.bin.part.id"}) pc.files.DeleteFile(std::string(kWork) + name);
    const int64_t size = *c.route.generatedSize;
    server.Route(std::string(kProduct) + "file.bin", c.route);
    if (c.listed) {
      Serve("SHA256SUMS", Listed("file.bin", TestHttpServer::GeneratedBody(size)));
    } else {
      server.Route(std::string(kProduct) + "SHA256SUMS", TestRoute::Status(404));
    }
    const size_t requestsBefore = server.Requests().size();

    const Clock::time_point start = Clock::now();
    std::optional<Clock::time_point> pressed;
    int64_t bytesAtPress = -1;
    size_t requestsAtPress = 0;
    watched.beforeMessages = [&] {
      const int64_t bytes = form().ProgressBar.Position();
      if (pressed || (c.atSeconds > 0 ? Since(start) < c.atSeconds : bytes < c.atBytes)) return;
      pressed = c.atSeconds > 0 ? start + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(c.atSeconds))
                                : Clock::now();
      bytesAtPress = bytes;
      pc.system.lastError = kBefore;  // what the call leaves from here on is its own
      requestsAtPress = server.Requests().size();
      if (c.closeBox) {
        pc.desktop.pendingEvents.push_back([&] { form().Close(); });
      } else {
        pc.desktop.pendingEvents.push_back([&] { form().CloseButtonClick(form().CloseButton); });
      }
    };
    const THTTPResult results = Download({"file.bin"}, false);
    const Clock::time_point returned = Clock::now();
    watched.beforeMessages = nullptr;

    ASSERT_TRUE(pressed.has_value()) << "no press: the call ended first";
    const double afterPress = std::chrono::duration<double>(returned - *pressed).count();
    std::printf("  libcurl, %s server, %s: pressed after %.2f s at %lld bytes of %lld, the call ended %.3f s later\n",
                c.pace, c.name, std::chrono::duration<double>(*pressed - start).count(),
                static_cast<long long>(bytesAtPress), static_cast<long long>(size), afterPress);
    EXPECT_LT(afterPress, 1.0);
    EXPECT_EQ(results, (THTTPResult{false}));
    EXPECT_EQ(pc.system.lastError, kBefore) << "the call set a last-error code after the press";
    EXPECT_TRUE(form().Closing());
    EXPECT_FALSE(form().CloseButton.Enabled());
    EXPECT_FALSE(form().ProgressBar.Visible());

    // Nothing under the file's name; a part only where the list names the file.
    const std::string target = std::string(kWork) + "file.bin";
    EXPECT_FALSE(pc.files.FileExists(target));
    const bool partKept = pc.files.FileExists(target + ".part");
    EXPECT_EQ(partKept, c.listed && c.getSent);
    EXPECT_EQ(pc.files.FileExists(target + ".part.id"), partKept);
    if (partKept) {
      const std::string part = pc.files.Get(target + ".part");
      EXPECT_GE(static_cast<int64_t>(part.size()), bytesAtPress);
      EXPECT_LT(static_cast<int64_t>(part.size()), size);
      EXPECT_TRUE(part == TestHttpServer::GeneratedBody(static_cast<int64_t>(part.size())));
    }

    // No request after the press; the file's own requests, and what the server got out of them.
    ASSERT_TRUE(server.WaitUntilAnswered(std::chrono::seconds(10)));
    const std::vector<TestRequest> requests = server.Requests();
    EXPECT_EQ(requests.size(), requestsAtPress);
    std::vector<TestRequest> own;
    for (size_t r = requestsBefore; r < requests.size(); ++r)
      if (requests[r].path == std::string(kProduct) + "file.bin") own.push_back(requests[r]);
    ASSERT_EQ(own.size(), c.getSent ? 2u : 1u);
    EXPECT_EQ(own[0].method, "HEAD");
    if (c.getSent) {
      EXPECT_EQ(own[1].method, "GET");
      EXPECT_FALSE(own[1].bodyWhole);
      EXPECT_LT(own[1].bodySent, size);
    }
  }
};

TEST_F(CloseDuringARequestTest, EndsTheRequestWithinASecondOfThePress) {
  constexpr int64_t kKiB = 1024, kMiB = 1024 * 1024;
  // Slow: the head, a line every quarter second for 30 s.
  TestRoute slowHead = TestRoute::Generated(kMiB, kServerTime);
  slowHead.headLineEvery = std::chrono::milliseconds(250);
  slowHead.fillerLines = 120;
  // Slow: 64 KiB at once, then 4 KiB every 50 ms (80 KiB/s, 50 s for the rest).
  TestRoute slowEarly = TestRoute::Generated(4 * kMiB, kServerTime);
  slowEarly.trickleAfter = 64 * kKiB;
  slowEarly.trickleBytes = 4 * kKiB;
  slowEarly.trickleEvery = std::chrono::milliseconds(50);
  // Slow: all but 512 KiB at once, then 1 KiB every 50 ms (20 KiB/s, 25 s for the rest).
  TestRoute slowLate = TestRoute::Generated(8 * kMiB, kServerTime);
  slowLate.trickleAfter = 8 * kMiB - 512 * kKiB;
  slowLate.trickleBytes = kKiB;
  slowLate.trickleEvery = std::chrono::milliseconds(50);
  // Fast: as fast as loopback goes, through a small send buffer, so that
  // what the server got out is close to what the client took.
  TestRoute fast = TestRoute::Generated(kMiB * 1024, kServerTime);
  fast.sendBuffer = 64 * 1024;
  TestRoute fastLate = TestRoute::Generated(kMiB * 128, kServerTime);
  fastLate.sendBuffer = 64 * 1024;

  const Case cases[] = {
      {"during the HEAD", "slow", slowHead, 0.3, 0, false, false, false},
      {"during the HEAD (close box)", "slow", slowHead, 0.3, 0, true, true, false},
      {"early in the body", "slow", slowEarly, 0, 64 * kKiB, false, false, true},
      {"early in the body (listed)", "slow", slowEarly, 0, 64 * kKiB, true, true,
       true},
      {"late in the body", "slow", slowLate, 0, 8 * kMiB - 508 * kKiB, true,
       false, true},
      {"late in the body (listed)", "slow", slowLate, 0, 8 * kMiB - 508 * kKiB,
       false, true, true},
      {"early in the body", "fast", fast, 0, 16 * kMiB, false, false, true},
      {"late in the body (listed)", "fast", fastLate, 0, 112 * kMiB, true, true,
       true},
  };
  for (const Case& c : cases) Run(c);
}

TEST(BaseUrls, PortEightyFourUnlessTheSettingNamesOne) {
  sim::SimPc pc;
  Platform p = pc.platform();
  TApplication app(p);
  Settings s = DefaultSettings();
  s.UpdateServerHost = "update.example";
  TSetupMainForm f(p, app, s);
  EXPECT_EQ(f.ProductBaseUrl(), "http://update.example:84/FTP/Update/Sauna/Setup/");
  EXPECT_EQ(f.CommonBaseUrl(), "http://update.example:84/FTP/Update/Common/Setup/");
  s.UpdateServerHost = "127.0.0.1:8084";
  TSetupMainForm g(p, app, s);
  EXPECT_EQ(g.CommonBaseUrl(), "http://127.0.0.1:8084/FTP/Update/Common/Setup/");
}

}  // namespace
}  // namespace corvalt::testing
