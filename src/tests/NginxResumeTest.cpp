// Resuming a broken download against nginx, the update server of the
// sample content (scripts/update-server.sh): Range with If-Range on its
// Last-Modified (it sends no ETag).
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "TestSupport.h"

#include <ctime>
#include "platform/Unicode.h"
#include "platform/sim/CurlHttpClient.h"
#include "services/Sha256.h"
#include "tests/support/TestHttpServer.h"

namespace corvalt::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kWork = "C:\\Temp\\Setup\\";
constexpr int64_t kSize = 3 * 1024 * 1024 + 17;
constexpr int64_t kCutAt = 1024 * 1024;

// The libcurl client, with the first `cuts` GETs of the package broken after
// kCutAt bytes as a dropped connection would break them.
class BreakingClient : public IHttpClient {
 public:
  HttpHeadReply Head(const std::string& url, uint32_t connect, uint32_t read, const Progress& progress) override {
    return curl.Head(url, connect, read, progress);
  }
  HttpGetReply Get(const std::string& url, uint32_t connect, uint32_t read, const Sink& sink,
                   const Progress& progress, HttpRange* range, int64_t fileLength) override {
    if (url.size() < 9 || url.compare(url.size() - 9, 9, "engine.7z") != 0)  // the list of sums
      return curl.Get(url, connect, read, sink, progress, range, fileLength);
    ranges.push_back(range != nullptr ? range->from : -1);
    if (cuts <= 0) return curl.Get(url, connect, read, sink, progress, range, fileLength);
    --cuts;
    int64_t passed = 0;
    try {
      return curl.Get(
          url, connect, read,
          [&](const char* data, size_t size) {
            const size_t allowed = static_cast<size_t>(std::min<int64_t>(size, kCutAt - passed));
            if (allowed > 0) sink(data, allowed);
            passed += static_cast<int64_t>(allowed);
            if (passed >= kCutAt) throw HttpError("Connection reset by peer", 200);
          },
          progress, range, fileLength);
    } catch (const HttpError&) {
      if (afterCut) afterCut();
      throw;
    }
  }
  sim::CurlHttpClient curl;
  int cuts = 0;
  std::vector<int64_t> ranges;  // `from` of each GET, -1 without a range
  std::function<void()> afterCut;  // run once a GET was cut, before the caller hears of it
};

class NginxResumeTest : public SimFormTest {
 protected:
  void SetUp() override {
    if (::access("/usr/sbin/nginx", X_OK) != 0) GTEST_SKIP() << "nginx is not installed";
    root_ = fs::temp_directory_path() / ("corvalt-nginx-" + std::to_string(::getpid()));
    fs::create_directories(root_ / "content/FTP/Update/Sauna/Setup");
    body_ = TestHttpServer::GeneratedBody(kSize);
    file_ = root_ / "content/FTP/Update/Sauna/Setup/engine.7z";
    std::ofstream(file_, std::ios::binary) << body_;
    // The list, signed with the maker's script and the TEST-ONLY key.
    const std::string sign = "bash '" + std::string(CORVALT_SOURCE_DIR) + "/scripts/make-manifest.sh' '" +
                             (root_ / "content").string() + "' '" + CORVALT_SOURCE_DIR +
                             "/src/tests/keys/TEST-ONLY-signing-key.pem' >/dev/null";
    ASSERT_EQ(std::system(sign.c_str()), 0) << "make-manifest.sh failed";
    port_ = TestHttpServer::UnusedPort();
    ASSERT_TRUE(StartServer()) << "nginx did not start";
    started_ = true;
    pc.system.environment[kEnvUpdateServerHost] = "127.0.0.1:" + std::to_string(port_);
    // The maker's script dates the list by the real clock; so does this PC.
    pc.system.clock = pc.system.UtcToLocal(static_cast<int64_t>(std::time(nullptr)));
    pc.network.client = &http;
    formWithFolder().SourceFolder = kWork;
  }
  void TearDown() override {
    if (started_) {
      EXPECT_TRUE(StopServer());
    }
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }
  // nginx on port_, started and stopped by the project's script (stop waits until it is gone).
  bool StartServer() {
    const std::string start = "bash '" + std::string(CORVALT_SOURCE_DIR) + "/scripts/update-server.sh' start '" +
                              (root_ / "content").string() + "' " + std::to_string(port_) + " '" +
                              (root_ / "state").string() + "' >/dev/null";
    return std::system(start.c_str()) == 0;
  }
  bool StopServer() {
    const std::string stop = "bash '" + std::string(CORVALT_SOURCE_DIR) + "/scripts/update-server.sh' stop '" +
                             (root_ / "state").string() + "' >/dev/null";
    return std::system(stop.c_str()) == 0;
  }
  bool Download() {
    return form().DownloadFile("InstallSQL", "엔진", "engine.7z", false, "", "");
  }
  // The log of this PC's day (its clock is the real one here).
  std::string Log() {
    const LocalTime& t = pc.system.clock;
    char name[32];
    std::snprintf(name, sizeof name, "Setup_%04d%02d%02d.log", t.year, t.month, t.day);
    return pc.system.FromAnsi(pc.files.Get(std::string("C:\\CorvaltPOS\\Sauna\\Log\\") + name));
  }

  BreakingClient http;
  fs::path root_, file_;
  std::string body_;
  uint16_t port_ = 0;
  bool started_ = false;
};

TEST_F(NginxResumeTest, ABrokenTransferContinuesWhereItBroke) {
  http.cuts = 1;
  EXPECT_TRUE(Download());
  EXPECT_EQ(http.ranges, (std::vector<int64_t>{-1, kCutAt}));
  EXPECT_EQ(pc.files.Get(std::string(kWork) + "engine.7z"), body_);
  EXPECT_NE(Log().find("engine.7z: 1048576바이트부터 이어 받기"), std::string::npos);
}

TEST_F(NginxResumeTest, APartOfAnEarlierRunContinuesOnlyWhileTheFileIsTheSame) {
  // Each of the three attempts breaks, each continues the one before.
  http.cuts = 3;
  EXPECT_FALSE(Download());
  EXPECT_EQ(http.ranges, (std::vector<int64_t>{-1, kCutAt, 2 * kCutAt}));
  EXPECT_EQ(pc.files.Get(std::string(kWork) + "engine.7z.part"), body_.substr(0, 3 * kCutAt));
  // The next run, the same file: the rest only.
  http.ranges.clear();
  EXPECT_TRUE(Download());
  EXPECT_EQ(http.ranges, std::vector<int64_t>{3 * kCutAt});
  EXPECT_EQ(pc.files.Get(std::string(kWork) + "engine.7z"), body_);

  // The file is replaced on the server between two runs: started over.
  pc.files.ShellDelete(std::string(kWork) + "engine.7z");
  http.cuts = 3;
  EXPECT_FALSE(Download());
  fs::last_write_time(file_, fs::last_write_time(file_) + std::chrono::hours(1));
  http.ranges.clear();
  EXPECT_TRUE(Download());
  EXPECT_EQ(http.ranges, std::vector<int64_t>{-1});
  EXPECT_EQ(pc.files.Get(std::string(kWork) + "engine.7z"), body_);
}

// The server goes down just as the transfer breaks: the Range requests of
// the next attempts are refused by a port nothing listens on. No reply said
// anything about the kept bytes, so the part and its identity stay, and once
// nginx is back the next attempt asks for the rest.
TEST_F(NginxResumeTest, ARangeRequestRefusedWhileTheServerIsDownKeepsThePart) {
  http.cuts = 1;
  bool stopped = false;
  http.afterCut = [&] {
    stopped = StopServer();
    http.afterCut = nullptr;
  };
  EXPECT_FALSE(Download());
  ASSERT_TRUE(stopped);
  EXPECT_EQ(http.ranges, (std::vector<int64_t>{-1, kCutAt, kCutAt}));
  const std::string part = std::string(kWork) + "engine.7z.part";
  const std::string kept = pc.files.FileExists(part) ? pc.files.Get(part) : "";
  EXPECT_EQ(kept.size(), static_cast<size_t>(kCutAt));  // by length and sum: a failure does not print 1 MiB
  EXPECT_EQ(Sha256Hex(kept), Sha256Hex(body_.substr(0, kCutAt)));
  const std::string identity = pc.files.FileExists(part + ".id") ? pc.files.Get(part + ".id") : "";
  EXPECT_TRUE(Contains(identity, "\n" + std::to_string(kSize) + "\n" + form().ProductBaseUrl() + "engine.7z\n"))
      << identity;
  EXPECT_EQ(Log().find("이어 받기 거부"), std::string::npos) << Log();
  EXPECT_NE(Log().find("Couldn't connect to server"), std::string::npos) << Log();

  ASSERT_TRUE(StartServer()) << "nginx did not start again";
  http.ranges.clear();
  EXPECT_TRUE(Download());
  EXPECT_EQ(http.ranges, std::vector<int64_t>{kCutAt});
  EXPECT_EQ(pc.files.Get(std::string(kWork) + "engine.7z"), body_);
  EXPECT_NE(Log().find("engine.7z: 1048576바이트부터 이어 받기"), std::string::npos);
  EXPECT_FALSE(pc.files.FileExists(part));
  EXPECT_FALSE(pc.files.FileExists(part + ".id"));
}

// nginx itself: the rest while If-Range names its Last-Modified, the whole
// file otherwise.
TEST_F(NginxResumeTest, NginxAnswersIfRangeAsTheClientExpects) {
  const std::string url = form().ProductBaseUrl() + "engine.7z";
  const HttpHeadReply head = http.curl.Head(url, 1000, 5000, nullptr);
  ASSERT_FALSE(head.lastModifiedText.empty());
  for (const bool same : {true, false}) {
    HttpRange range;
    range.from = kCutAt;
    range.validator = same ? head.lastModifiedText : TestHttpServer::HttpDate(*head.lastModified - 3600);
    std::string got;
    const HttpGetReply reply =
        http.curl.Get(url, 1000, 5000, [&](const char* d, size_t n) { got.append(d, n); }, nullptr, &range);
    EXPECT_EQ(range.partial, same);
    EXPECT_EQ(reply.status, same ? 206 : 200);
    EXPECT_EQ(got, same ? body_.substr(kCutAt) : body_);
  }
}

}  // namespace
}  // namespace corvalt::testing
