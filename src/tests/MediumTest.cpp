// The installation medium: made from the update server's signed folders,
// made again with only what changed, and installed from without a server.
#include "TestSupport.h"
#include "services/Sha256.h"
#include "platform/Unicode.h"
#include "support/FakeHttp.h"
#include "app/ProgramEntry.h"
#include "unattended/Options.h"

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
    if (!EndsWith(url, "/SHA256SUMS") && !EndsWith(url, ".sig")) fetched.push_back(url.substr(url.rfind('/') + 1));
    return FakeHttp::Get(url, connect, read, sink, progress, range, fileLength);
  }
  std::vector<std::string> fetched;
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
      Fresh(Sha256Hex("MZ 7-Zip") + "  7za.exe\n" + Sha256Hex("gone") + "  gone.7z\n"), 1700000000};
  EXPECT_EQ(Make(), TRunResult::Failed);
  EXPECT_TRUE(Contains(Log(), "gone.7z: 매체에 담지 못했습니다")) << Log();
  EXPECT_TRUE(Contains(Log(), "파일 3/4개, 미완성")) << Log();
  // A folder whose list cannot be trusted: nothing of it, and Failed.
  http.files[std::string(kHost) + kCommon + "SHA256SUMS.sig"] = {std::string(64, 'x'), 1700000000};
  EXPECT_EQ(Make(), TRunResult::Failed);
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
      {"\"C:\\Setup\\SaunaSetup.exe\" /layout=E:\\S /answers=a.ini", "E:\\S", true},
      {"\"C:\\Setup\\SaunaSetup.exe\" /layout=E:\\S /uninstall D:\\Shop", "E:\\S", true},
  };
  for (const Case& c : cases) {
    const TUnattendedOptions o = UnattendedOptionsOf(ProgramArguments(c.commandLine, program), "C:\\Work");
    EXPECT_EQ(o.layoutFolder, c.folder) << c.commandLine;
    EXPECT_EQ(!o.refusal.empty(), c.refused) << c.commandLine << ": " << o.refusal;
  }
}

}  // namespace
}  // namespace corvalt::testing
