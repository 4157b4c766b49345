/*
 * Runs the setup window's SelfUpdate against a fake web server and checks when it announces a
 * newer version. Told publishes a version list, starts a new run, sets the window's own version
 * and reports whether a message box appeared, so the comparison cases reduce to one call each. The
 * other tests arrange the window or the network themselves, to read the message text and to see
 * what happens with no HTTP client. The fixture shares one simulated PC and one fake server, so
 * boxes are cleared between calls.
 */
#include "TestSupport.h"
#include "support/FakeHttp.h"

namespace corvalt::testing {
namespace {

constexpr const char* kVersionUrl = "http://update.corvaltpos.co.kr:84/FTP/Update/Common/Setup/SetupVersion.ini";

class SelfUpdateTest : public SimFormTest {
 protected:
  void SetUp() override {
    pc.network.client = &http;
    PrepareForm();
  }
  void PrepareForm() {
    auto& f = formWithFolder();
    f.SourceFolder = "C:\\Temp\\7ZipSfx.000\\";
    f.SetCaption(WindowCaption());
    f.VersionLabel.SetCaption("2025.07.23.9");
  }
  // Each case a run of its own (a run keeps the server's first list).
  bool Told(const std::string& serverBytes, const std::string& ownVersion = "2025.07.23.9") {
    http.files[kVersionUrl] = {serverBytes, 1700000000 + 10 * ++bump};  // newer each time
    // The list is published before the run starts, and the window is prepared again after it
    // because the new run needs its folder, caption and label set. The label is then overwritten
    // with the version under test.
    NewRun();
    PrepareForm();
    form().VersionLabel.SetCaption(ownVersion);
    // Boxes from an earlier case would otherwise count as this call's answer.
    pc.desktop.boxes.clear();
    form().SelfUpdate();
    return !pc.desktop.boxes.empty();
  }
  FakeHttp http;
  int bump = 0;
};

// Characters are compared from the left: "2025.07.24.1" beats the default "2025.07.23.9" at the
// tenth character, 4 over 3, and the last part no longer matters.
TEST_F(SelfUpdateTest, TextualComparisonOfTheFirstLine) {
  struct Case {
    const char* server;
    bool told;
  } cases[] = {
      {"2025.07.24.1\r\n", true},
      {"2025.07.23.9", false},                    // equal
      {"2025.07.23.10\r\n", false},               // textual: 10 ranks below 9
      {"2025.07.15.3", false},
      {"\r\n2099.01.01.1\r\n", false},           // only the first line counts, and it is empty
      {"2026.01.01.1\n2000.01.01.1\n", true},
      {"\xEF\xBB\xBF" "2026.01.01.1", true},     // a mark selects the encoding
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Told(c.server), c.told) << c.server;
    EXPECT_TRUE(form().CloseButton.Enabled()) << c.server;
    EXPECT_FALSE(form().SystemMenu) << c.server;
  }
}

TEST_F(SelfUpdateTest, NewerVersionTellsAndEnds) {
  // Set before the window is built, because LoadSettings reads the variable in the constructor
  // call and the address has to turn up in the message.
  pc.system.environment[kEnvHomepageAddress] = "www.example.kr";
  Platform p = pc.platform();
  TSetupMainForm f(p, app, LoadSettings(pc.registry, pc.system));
  pc.desktop.AttachForm(f);
  f.SetCaption(WindowCaption());
  f.SourceFolder = "C:\\Temp\\7ZipSfx.000\\";
  f.VersionLabel.SetCaption("2025.07.15.3");
  http.files[kVersionUrl] = {"2025.07.23.1\r\n", 1700000000};
  f.SelfUpdate();
  ASSERT_EQ(pc.desktop.boxes.size(), 1u);
  EXPECT_EQ(pc.desktop.boxes[0].text,
            "CorvaltPOS Sauna Setup 새 버전이 등록되었습니다.\r코르발트포스 홈페이지(www.example.kr)에서 새 버전을 "
            "다운로드 받은 후 설치 하십시오.");
  EXPECT_EQ(pc.desktop.boxes[0].flags, 0x40u);
  EXPECT_TRUE(f.Closed());
}

TEST_F(SelfUpdateTest, EmptyOwnVersionMakesAnyServerLineNewer) {
  EXPECT_TRUE(Told("0", ""));
}

TEST_F(SelfUpdateTest, NoServerNoMessage) {
  // SetUp connected the fake server, so it is taken away here. SelfUpdate must then return
  // quietly, with the window open and its close button usable.
  pc.network.client = nullptr;
  form().SelfUpdate();
  EXPECT_TRUE(pc.desktop.boxes.empty());
  EXPECT_TRUE(form().CloseButton.Enabled());
  EXPECT_FALSE(form().Closed());
}

}  // namespace
}  // namespace corvalt::testing
