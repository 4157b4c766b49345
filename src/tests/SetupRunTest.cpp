#include <set>

#include "TestSupport.h"
#include "support/FakeHttp.h"

namespace corvalt::testing {
namespace {

constexpr const char* kCommon = "http://update.corvaltpos.co.kr:84/FTP/Update/Common/Setup/";
constexpr const char* kTarget = "D:\\CorvaltPOS\\Sauna\\";

// The window as it stands after showing on Windows 10 with drive D, the
// licence on the update server, and a chain of recording installers.
class SetupRunTest : public SimFormTest {
 protected:
  void SetUp() override {
    pc.files.AddDrive('D');
    pc.network.client = &http;
    http.files[std::string(kCommon) + "sqllicense.rtf"] = {"{\\rtf1 Licence terms}", 1700000000};
    http.files[std::string(kCommon) + "SHA256SUMS"] = {"", 1700000000};
    auto& f = form();
    f.WindowsFolder = "C:\\Windows\\";
    f.SystemFolder = "C:\\Windows\\SysWOW64\\";
    f.ProgramFilesFolder = "C:\\Program Files (x86)\\";
    f.SourceFolder = "C:\\Temp\\7ZipSfx.000\\";
    f.SetCaption(WindowCaption());
    f.SetupFolderLabel.SetCaption("설치 폴더");
    f.SetupButton.SetCaption("설치");
    f.CloseButton.SetCaption("닫기");
    for (int i = 0; i < 13; ++i) f.VanModuleComboBox.AddItem("van" + std::to_string(i));
    for (const auto& e : EngineListFor(10, 0, 0)) f.SQLEngineComboBox.AddItem(e);
    f.SQLEngineComboBox.SetItemIndex(0);
    f.SetupFolderEdit.SetText(kTarget);
    f.PowerShellVersion = {5, 10};
    for (const char* name : {"InstallInstaller", "InstallPowerShell", "InstallSQL"}) {
      f.Installers.push_back({name, [this, name] {
                                calls.push_back(name);
                                Snapshot();
                                return !failAt.count(name);
                              }});
    }
  }

  void Snapshot() {
    auto& f = form();
    seenLocked = !f.MainPanel.Enabled() && !f.SetupButton.Enabled() && !f.CloseButton.Enabled() &&
                 !f.SystemMenu && f.ProgressPanel.Visible() && pc.desktop.cursor == CursorShape::HourGlass;
  }

  void ExpectRestored() {
    auto& f = form();
    EXPECT_TRUE(f.MainPanel.Enabled());
    EXPECT_FALSE(f.SetupFolderEdit.Enabled());
    EXPECT_FALSE(f.SetupButton.Enabled());
    EXPECT_TRUE(f.CloseButton.Enabled());
    EXPECT_TRUE(f.SystemMenu);
    EXPECT_EQ(pc.desktop.cursor, CursorShape::Default);
    EXPECT_FALSE(f.ProgressPanel.Visible());
    EXPECT_FALSE(f.Running());
  }

  std::vector<std::string> BoxTexts() {
    std::vector<std::string> out;
    for (const auto& b : pc.desktop.boxes) out.push_back(b.text);
    return out;
  }

  FakeHttp http;
  std::vector<std::string> calls;
  std::set<std::string> failAt;
  bool seenLocked = false;
};

TEST_F(SetupRunTest, SuccessfulRunLocksRunsInOrderAndEnds) {
  auto& f = form();
  f.ProgramPosCheckBox.UserClick();
  f.SetupButton.UserClick();
  EXPECT_EQ(calls, (std::vector<std::string>{"InstallInstaller", "InstallPowerShell", "InstallSQL"}));
  EXPECT_TRUE(seenLocked);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"코르발트포스 사우나 설치가 완료 되었습니다."});
  EXPECT_TRUE(f.Closed());
  EXPECT_TRUE(pc.files.DirectoryExists(kTarget));
}

TEST_F(SetupRunTest, FailingInstallerStopsTheChainAndRestores) {
  auto& f = form();
  failAt = {"InstallPowerShell"};
  f.ProgramBackCheckBox.UserClick();
  f.SetupButton.UserClick();
  EXPECT_EQ(calls, (std::vector<std::string>{"InstallInstaller", "InstallPowerShell"}));
  EXPECT_TRUE(pc.desktop.boxes.empty());
  EXPECT_FALSE(f.Closed());
  ExpectRestored();
}

TEST_F(SetupRunTest, RaisingInstallerRestoresThenShowsTheStandardBox) {
  auto& f = form();
  f.Installers[1].run = [] () -> bool { throw PlatformError("서비스를 시작할 수 없습니다"); };
  f.ProgramBackCheckBox.UserClick();
  app.Dispatch([&] { f.SetupButton.UserClick(); });
  ExpectRestored();
  ASSERT_EQ(pc.desktop.boxes.size(), 1u);
  EXPECT_EQ(pc.desktop.boxes[0].text, "서비스를 시작할 수 없습니다.");
  EXPECT_EQ(pc.desktop.boxes[0].flags, 0x10u);
}

TEST_F(SetupRunTest, LicenceDeclinedDropsEngineAndDatabaseOnly) {
  auto& f = form();
  f.SQLEngineCheckBox.UserClick();
  f.SQLEngineComboBox.UserSelect(1);  // 2014, ticks the database box
  ASSERT_TRUE(f.SQLDBFileCheckBox.Checked());
  pc.desktop.licenceAnswers = {ModalResult::Cancel};
  f.SetupFolderEdit.SetText("");  // a folder check would complain about this
  f.SetupButton.UserClick();
  ASSERT_EQ(pc.desktop.licences.size(), 1u);
  EXPECT_EQ(pc.desktop.licences[0].caption, "Microsoft SQL Server 소프트웨어 사용권 계약서");
  EXPECT_EQ(pc.desktop.licences[0].richText, "{\\rtf1 Licence terms}");
  EXPECT_EQ(pc.desktop.licences[0].agree, "동의");
  EXPECT_EQ(pc.desktop.licences[0].disagree, "동의 안 함");
  EXPECT_FALSE(f.SQLEngineCheckBox.Checked());
  EXPECT_FALSE(f.SQLDBFileCheckBox.Checked());
  // Nothing needs a folder now; no restart warning; the chain still runs.
  EXPECT_EQ(calls.size(), 3u);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"코르발트포스 사우나 설치가 완료 되었습니다."});
}

TEST_F(SetupRunTest, LicenceAgreedKeepsEngineAndWarnsAboutRestart) {
  auto& f = form();
  f.PowerShellVersion = {1, 0};
  f.SQLEngineCheckBox.UserClick();
  f.SQLEngineComboBox.UserSelect(1);
  pc.desktop.licenceAnswers = {ModalResult::Ok};
  f.SetupButton.UserClick();
  EXPECT_TRUE(f.SQLEngineCheckBox.Checked());
  ASSERT_GE(pc.desktop.boxes.size(), 1u);
  EXPECT_EQ(pc.desktop.boxes[0].text,
            "'Microsoft SQL Server 2014 (SP3) Express' 설치에 필요한\r'Microsoft Windows PowerShell'을 설치하는 도중 "
            "시스템이 재부팅됩니다.\r재부팅 후 설치 프로그램이 자동으로 실행되지 않으면 다시 실행하십시오.");
  EXPECT_TRUE(pc.files.DirectoryExists(kTarget));  // database files need the folder
}

TEST_F(SetupRunTest, LicenceThatCannotBeFetchedDropsEngine) {
  auto& f = form();
  http.files.erase(std::string(kCommon) + "sqllicense.rtf");
  f.SQLEngineCheckBox.UserClick();
  f.SQLEngineComboBox.UserSelect(1);
  f.SetupButton.UserClick();
  EXPECT_TRUE(pc.desktop.licences.empty());
  EXPECT_FALSE(f.SQLEngineCheckBox.Checked());
}

TEST_F(SetupRunTest, InstalledEngineKeepsDatabaseFilesWithoutLicence) {
  auto& f = form();
  f.SQLEngineComboBox.ClearItems();
  f.SQLEngineComboBox.AddItem(kEngine2008R2);
  f.SQLEngineComboBox.SetItemIndex(0);
  f.SQLEngineCheckBox.SetEnabled(false);
  f.SQLEngineCheckBox.SetChecked(true);
  f.SQLEngineComboBox.SetEnabled(false);
  f.PowerShellVersion = {0, 0};
  f.SQLDBFileCheckBox.UserClick();
  f.SetupButton.UserClick();
  EXPECT_TRUE(pc.desktop.licences.empty());
  EXPECT_TRUE(f.SQLDBFileCheckBox.Checked());
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"코르발트포스 사우나 설치가 완료 되었습니다."});
}

TEST_F(SetupRunTest, FolderChecks) {
  struct Case {
    std::string folder;
    std::string message;  // empty: accepted
  } cases[] = {
      {"", "설치 폴더를 지정하십시오."},
      {"C:\\Windows", "C:\\Windows 폴더에는 설치할 수 없습니다."},
      {"c:\\WINDOWS\\", "c:\\WINDOWS\\ 폴더에는 설치할 수 없습니다."},
      {"C:\\Windows\\SysWOW64", "C:\\Windows\\SysWOW64 폴더에는 설치할 수 없습니다."},
      {"C:\\Program Files (x86)\\", "C:\\Program Files (x86)\\ 폴더에는 설치할 수 없습니다."},
      {"c:", "c: 폴더에는 설치할 수 없습니다."},
      {"Shop\\POS", "Shop\\POS 폴더에는 설치할 수 없습니다."},
      {"D:\\Shop|POS", "D:\\Shop|POS 폴더에는 설치할 수 없습니다."},
      {"D:\\Shop\\a:b", "D:\\Shop\\a:b 폴더에는 설치할 수 없습니다."},
      {"D:\\Shop?", "D:\\Shop? 폴더에는 설치할 수 없습니다."},
      {"C:\\Windows\\Shop", ""},
      {"D:\\", ""},
  };
  for (const Case& c : cases) {
    pc.desktop.boxes.clear();
    calls.clear();
    auto& f = form();
    f.ProgramPosCheckBox.SetChecked(true);
    f.SetupFolderEdit.SetText(c.folder);
    f.SetupButton.Click();
    if (c.message.empty()) {
      EXPECT_EQ(calls.size(), 3u) << c.folder;
      EXPECT_EQ(f.SetupFolderEdit.Text(), IncludeBackslash(c.folder));
    } else {
      EXPECT_EQ(BoxTexts(), std::vector<std::string>{c.message}) << c.folder;
      EXPECT_TRUE(calls.empty()) << c.folder;
      EXPECT_TRUE(f.CloseButton.Enabled()) << c.folder;
    }
  }
}

TEST_F(SetupRunTest, EarlierFolderQuestionComparesExactly) {
  auto& f = form();
  f.ProgramInstalledFolder = "D:\\CorvaltPOS\\Sauna\\";
  f.ProgramPosCheckBox.UserClick();
  f.SetupFolderEdit.SetText("d:\\corvaltpos\\sauna");
  pc.desktop.answers = {kIdNo};
  f.SetupButton.UserClick();
  ASSERT_EQ(pc.desktop.boxes.size(), 1u);
  EXPECT_EQ(pc.desktop.boxes[0].text,
            "코르발트포스 사우나 프로그램이 다음 폴더에 설치되어 있었습니다.\r(D:\\CorvaltPOS\\Sauna\\)\r\r설치 "
            "폴더를 변경하시겠습니까?");
  EXPECT_EQ(f.SetupFolderEdit.Text(), "D:\\CorvaltPOS\\Sauna\\");
  EXPECT_TRUE(calls.empty());
  // The same folder asks nothing.
  f.SetupButton.UserClick();
  EXPECT_EQ(pc.desktop.boxes.size(), 2u);  // only the completion message
  EXPECT_EQ(calls.size(), 3u);
}

TEST_F(SetupRunTest, FolderThatCannotBeMadeEndsTheClick) {
  auto& f = form();
  f.ProgramPosCheckBox.UserClick();
  f.SetupFolderEdit.SetText("Q:\\Shop\\");
  f.SetupButton.UserClick();
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"설치 폴더를 만들 수 없습니다.\r지정된 경로를 찾을 수 없습니다"});
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(f.CloseButton.Enabled());
}

TEST_F(SetupRunTest, SettledListsAndNothingChosen) {
  auto& f = form();
  f.VanModuleCheckBox.SetChecked(true);
  f.VanModuleComboBox.SetItemIndex(-1);
  f.SQLEngineCheckBox.SetChecked(true);  // on item 0
  f.SetupButton.Click();
  EXPECT_FALSE(f.VanModuleCheckBox.Checked());
  EXPECT_FALSE(f.SQLEngineCheckBox.Checked());
  EXPECT_TRUE(pc.desktop.licences.empty());
  EXPECT_EQ(calls.size(), 3u);  // every installer decides for itself
}

TEST_F(SetupRunTest, ConfigIsSetAsideAndNeverLeftOnlyInTheBackup) {
  auto& f = form();
  const std::string t = kTarget;
  pc.files.Put(t + "Config.ini", "[Store]\r\nName=Sauna One\r\n");
  pc.files.Put(t + "_config_.bak", "old backup");
  bool setAside = false;
  f.Installers[2].run = [&] {
    setAside = !pc.files.FileExists(t + "Config.ini") && pc.files.Get(t + "_config_.bak") == "[Store]\r\nName=Sauna One\r\n";
    pc.files.Put(t + "Config.ini", "packaged default");  // a program package brings its own copy
    return false;                                          // ...and the run stops before the configuration step
  };
  f.ProgramPosCheckBox.UserClick();
  f.SetupButton.UserClick();
  EXPECT_TRUE(setAside);
  EXPECT_EQ(pc.files.Get(t + "Config.ini"), "[Store]\r\nName=Sauna One\r\n");
  EXPECT_FALSE(pc.files.FileExists(t + "_config_.bak"));

  // The next run sets the store's settings aside again, not a stale copy.
  f.Installers[2].run = [&] { return pc.files.Get(t + "_config_.bak") == "[Store]\r\nName=Sauna One\r\n"; };
  f.ProgramPosCheckBox.SetChecked(false);
  f.ProgramPosCheckBox.UserClick();
  f.SetupButton.UserClick();
  EXPECT_TRUE(f.Closed());  // all installers returned True
  EXPECT_EQ(pc.files.Get(t + "Config.ini"), "[Store]\r\nName=Sauna One\r\n");
}

TEST_F(SetupRunTest, SecondClickDuringRunStartsNothing) {
  auto& f = form();
  int nested = 0;
  f.Installers[0].run = [&] {
    f.SetupButton.Click();  // in code, whatever the button's state
    ++nested;
    return false;
  };
  f.SetupButton.UserClick();
  EXPECT_EQ(nested, 1);
  ExpectRestored();
}

TEST_F(SetupRunTest, ErrorBeforeLockLeavesCloseButtonUsable) {
  auto& f = form();
  f.SQLEngineCheckBox.UserClick();
  f.SQLEngineComboBox.UserSelect(1);
  pc.files.MakeUnreadable("C:\\Temp\\7ZipSfx.000\\sqllicense.rtf");
  app.Dispatch([&] { f.SetupButton.UserClick(); });
  ASSERT_EQ(pc.desktop.boxes.size(), 1u);  // the standard error box
  EXPECT_TRUE(f.CloseButton.Enabled());
  EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace corvalt::testing
