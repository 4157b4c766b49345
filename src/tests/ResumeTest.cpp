/*
 * Checks that setup can go on after a Windows restart: the choices on the form are packed into a
 * short text in the registry, next to the target folder and a RunOnce entry, and the following
 * start reads them back. SaveSetupOption writes the values; LoadSetupOption restores and deletes
 * them, so they serve one start. The fixture's cases drive the form directly and need its lists
 * filled first, because the text holds positions in those lists. The ResumeStartup cases run the
 * whole of RunSetup on a prepared registry with a fake server and a scripted user.
 */
#include "TestSupport.h"
#include "install/database/DBConfigForm.h"
#include "app/ProgramEntry.h"
#include "support/FakeHttp.h"
#include "platform/Unicode.h"

namespace corvalt::testing {
namespace {

// Windows runs the entries of this key once at the next logon, which is how setup comes back after
// a restart.
constexpr const char* kRunOnceKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

class ResumeTest : public SimFormTest {
 protected:
  // A stored index can be selected only if the list has that many items, so the lists are filled
  // before each case: van0 to van12, and the engines EngineListFor gives for these arguments.
  void SetUp() override {
    auto& f = form();
    for (int i = 0; i < 13; ++i) f.VanModuleComboBox.AddItem("van" + std::to_string(i));
    for (const auto& e : EngineListFor(6, 1, 1)) f.SQLEngineComboBox.AddItem(e);
    f.SQLEngineComboBox.SetItemIndex(0);
  }
  // The marker keeps a deleted value apart from one that is present but empty.
  std::string Stored(const char* name) {
    auto v = pc.registry.Get(RegRoot::LocalMachine, kProductKey, name);
    return v ? v->text : "<missing>";
  }
};

TEST_F(ResumeTest, SetupOptionText) {
  auto& f = form();
  // Fields go by position: flags for ProgramBack, ProgramPos and VanModule, two characters for the
  // network index, a 0, the engine flag, one character for the engine index, the database file
  // flag and a tail of four. An index is left blank while its box is unchecked, even if the list
  // has a selection.
  EXPECT_EQ(f.SetupOptionText(), "000  00 0  00");
  f.ProgramBackCheckBox.SetChecked(true);
  f.ProgramPosCheckBox.SetChecked(true);
  f.VanModuleCheckBox.SetChecked(true);
  f.VanModuleComboBox.SetItemIndex(9);
  f.SQLEngineCheckBox.SetChecked(true);
  f.SQLEngineComboBox.SetItemIndex(1);
  f.SQLDBFileCheckBox.SetChecked(true);
  // Index 9 is written as 09, so the fields after it keep their places. The 111 that follows the
  // single 0 is engine on, engine index 1 and database file on.
  EXPECT_EQ(f.SetupOptionText(), "111090111  00");
}

TEST_F(ResumeTest, SaveWritesRunOnceAndChoices) {
  auto& f = form();
  // The key has to exist beforehand, since SaveSetupOption writes into it but does not create it.
  pc.registry.CreateKey(RegRoot::LocalMachine, kRunOnceKey, RegView::Default);
  f.ProgramPosCheckBox.SetChecked(true);
  f.VanModuleCheckBox.SetChecked(true);
  f.VanModuleComboBox.SetItemIndex(9);
  f.SQLEngineCheckBox.SetChecked(true);
  f.SQLEngineComboBox.SetItemIndex(1);
  f.SQLDBFileCheckBox.SetChecked(true);
  f.SetupFolderEdit.SetText("D:\\CorvaltPOS\\Sauna\\");
  f.SaveSetupOption();
  EXPECT_EQ(Stored("SetupOption"), std::string("0110901") + "1" + "1" + "  00");
  EXPECT_EQ(Stored("SetupOption").size(), 13u);
  EXPECT_EQ(Stored("SetupFolder"), "D:\\CorvaltPOS\\Sauna\\");
  auto runOnce = pc.registry.Get(RegRoot::LocalMachine, kRunOnceKey, "CorvaltPOS Setup");
  ASSERT_TRUE(runOnce);
  // The entry is run as a command line, so the quotes keep a path with blanks in one piece.
  EXPECT_EQ(runOnce->text, "\"C:\\Setup\\SaunaSetup.exe\"");

  // With a package file set, the restart must lead back to the package. The entry keeps its name,
  // so the second save replaces the first.
  f.SevenZipSetupFile = "D:\\Pkg\\SaunaSetup.exe";
  f.SaveSetupOption();
  EXPECT_EQ(pc.registry.Get(RegRoot::LocalMachine, kRunOnceKey, "CorvaltPOS Setup")->text,
            "\"D:\\Pkg\\SaunaSetup.exe\"");
}

TEST_F(ResumeTest, RunOnceKeyIsNeverCreated) {
  // Without the RunOnce key only the automatic start is lost; the choices are stored all the same.
  form().SaveSetupOption();
  EXPECT_FALSE(pc.registry.KeyExists(RegRoot::LocalMachine, kRunOnceKey));
  EXPECT_EQ(Stored("SetupOption"), "000  00 0  00");
}

TEST_F(ResumeTest, LoadRestoresInOrderAndConsumesTheValues) {
  auto& f = form();
  pc.registry.SetString(RegRoot::LocalMachine, kProductKey, "SetupOption", "0110901" "11" "  00");
  pc.registry.SetString(RegRoot::LocalMachine, kProductKey, "SetupFolder", "E:\\Shop\\");
  f.SetupFolderEdit.SetText("D:\\Proposed\\");
  EXPECT_TRUE(f.LoadSetupOption());
  EXPECT_FALSE(f.ProgramBackCheckBox.Checked());
  // A program that was not chosen comes back disabled as well as unchecked.
  EXPECT_FALSE(f.ProgramBackCheckBox.Enabled());
  EXPECT_TRUE(f.ProgramPosCheckBox.Checked() && f.ProgramPosCheckBox.Enabled());
  EXPECT_TRUE(f.VanModuleCheckBox.Checked() && f.VanModuleComboBox.Enabled());
  EXPECT_EQ(f.VanModuleComboBox.ItemIndex(), 9);
  EXPECT_TRUE(f.SQLEngineCheckBox.Checked());
  EXPECT_EQ(f.SQLEngineComboBox.ItemIndex(), 1);
  EXPECT_TRUE(f.SQLDBFileCheckBox.Checked());
  // The stored folder wins over the one already proposed in the edit field.
  EXPECT_EQ(f.SetupFolderEdit.Text(), "E:\\Shop\\");
  EXPECT_EQ(Stored("SetupOption"), "<missing>");
  EXPECT_EQ(Stored("SetupFolder"), "<missing>");
  EXPECT_FALSE(f.LoadSetupOption());  // used once
}

TEST_F(ResumeTest, RoundTripThroughARestart) {
  auto& f = form();
  f.ProgramBackCheckBox.SetChecked(true);
  f.VanModuleCheckBox.SetChecked(true);  // first network chosen by its rule
  f.SQLEngineCheckBox.SetChecked(true);
  f.SQLEngineComboBox.SetItemIndex(2);
  f.SQLDBFileCheckBox.SetChecked(false);
  f.SetupFolderEdit.SetText("D:\\CorvaltPOS\\Sauna\\");
  f.SaveSetupOption();

  sim::SimPc& same = pc;  // the registry survives the restart
  Platform p = same.platform();
  TApplication app2(p);
  // This second form stands for the start after the restart. It shares only the simulated PC with
  // f, so its lists must be filled again before LoadSetupOption can select in them.
  TSetupMainForm g(p, app2, DefaultSettings());
  for (int i = 0; i < 13; ++i) g.VanModuleComboBox.AddItem("van" + std::to_string(i));
  for (const auto& e : EngineListFor(6, 1, 1)) g.SQLEngineComboBox.AddItem(e);
  ASSERT_TRUE(g.LoadSetupOption());
  EXPECT_TRUE(g.ProgramBackCheckBox.Checked());
  EXPECT_FALSE(g.ProgramPosCheckBox.Checked() || g.ProgramPosCheckBox.Enabled());
  EXPECT_EQ(g.VanModuleComboBox.ItemIndex(), 0);
  EXPECT_EQ(g.SQLEngineComboBox.ItemIndex(), 2);
  EXPECT_FALSE(g.SQLDBFileCheckBox.Checked());  // set last, keeps the stored value
  EXPECT_EQ(g.SetupFolderEdit.Text(), "D:\\CorvaltPOS\\Sauna\\");
  // Both texts begin with 101000120: ProgramBack on, ProgramPos off, network on with index 00, the
  // 0, engine on with index 2, database file off.
  EXPECT_EQ(g.SetupOptionText(), f.SetupOptionText());
}

TEST_F(ResumeTest, GarbageNeverCrashesAndIsConsumed) {
  // Some literals are split so that an escape ends where it should; joined, the characters after
  // it would be read as part of its number. The length 9 is passed because the string would
  // otherwise end at the zero byte.
  const std::string cases[] = {"", "12345678", "xxxxxxxxx", "1\xED\x95\x9C" "1ab?c1z1", "111-1*1-1111111111111",
                               std::string("1\0" "1 9 1 1", 9), "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"};
  for (const std::string& c : cases) {
    pc.registry.SetString(RegRoot::LocalMachine, kProductKey, "SetupOption", c);
    const bool restored = form().LoadSetupOption();
    // Nine UTF-16 units reach just as far as the database file flag, the least that is accepted.
    // 12345678 has 8 and fails, while the last case passes with 10 units, though it is only five
    // characters in 20 bytes.
    EXPECT_EQ(restored, Utf8ToUtf16(c).size() >= 9) << c;
    EXPECT_EQ(Stored("SetupOption"), "<missing>");
    // -1 means no selection, and 13 items allow 0 to 12. Whatever the text holds, the index must
    // stay within that range.
    EXPECT_GE(form().VanModuleComboBox.ItemIndex(), -1);
    EXPECT_LT(form().VanModuleComboBox.ItemIndex(), 13);
  }
  // A value of another type holds nothing.
  pc.registry.SetInteger(RegRoot::LocalMachine, kProductKey, "SetupOption", 1111111111);
  EXPECT_FALSE(form().LoadSetupOption());
}

TEST_F(ResumeTest, NonNumericIndexesGiveZero) {
  // In this nine-character text, xy stands in the place of the network index and z in that of the
  // engine index.
  pc.registry.SetString(RegRoot::LocalMachine, kProductKey, "SetupOption", "001xy01z1");
  auto& f = form();
  EXPECT_TRUE(f.LoadSetupOption());
  EXPECT_EQ(f.VanModuleComboBox.ItemIndex(), 0);
  EXPECT_EQ(f.SQLEngineComboBox.ItemIndex(), 0);
}

TEST(ResumeStartup, StoredChoicesStartTheRunWithoutInventoryOrVersionCheck) {
  sim::SimPc pc;
  pc.files.AddDrive('D');
  pc.files.Put("C:\\Windows\\SysWOW64\\kernel32.dll", "MZ");
  // The upper 16 bits hold the major version, so 10u << 16 reads as 10.0.
  pc.files.SetVersion("C:\\Windows\\SysWOW64\\kernel32.dll", FixedFileVersion{10u << 16, 0});
  pc.registry.SetString(RegRoot::LocalMachine, kProductKey, "SetupOption", "0100  0 0  00");
  pc.registry.SetString(RegRoot::LocalMachine, kProductKey, "SetupFolder", "D:\\CorvaltPOS\\Sauna\\");
  // The stored choice is the POS program: the server holds its one file.
  FakeHttp http;
  const std::string product = "http://update.corvaltpos.co.kr:84/FTP/Update/Sauna/Setup/";
  http.files[product + "COrvaltSetup.ini"] = {"[POS]\r\nRudivEVI.exe=APP\r\n"};
  http.files[product + "RudivEVI.exe"] = {"MZ POS"};
  pc.network.client = &http;
  pc.system.environment[kEnvSigningKeys] = kTestOnlyPublicKey;
  // No database is reachable: the configuration asks for the server, and the
  // user closes that dialog, keeping the defaults.
  pc.desktop.dbConfigScript = [&](TSetupDBConfigForm&) { pc.desktop.answers.push_back(kIdYes); };
  Platform p = pc.platform();
  RunSetup(p);
  ASSERT_EQ(pc.desktop.boxes.size(), 2u);
  EXPECT_EQ(pc.desktop.dbConfigShown, 1);
  EXPECT_EQ(pc.desktop.boxes[1].text, "코르발트포스 사우나 설치가 완료 되었습니다.");
  EXPECT_TRUE(pc.desktop.windowVisible);  // the run is seen and can be cancelled
  // No request for the setup version went out before (or after) the run.
  for (const std::string& r : pc.network.requests) EXPECT_EQ(r.find("SetupVersion.ini"), std::string::npos) << r;
  EXPECT_TRUE(pc.files.DirectoryExists("D:\\CorvaltPOS\\Sauna"));
  EXPECT_TRUE(pc.files.FileExists("D:\\CorvaltPOS\\Sauna\\RudivEVI.exe"));
}

// The resumed start knows what the run before the restart installed: .NET
// Framework 3.5 found then is not fetched and run again; one not found is.
TEST(ResumeStartup, TheResumedRunSkipsPrerequisitesAlreadyInstalled) {
  struct Case {
    const char* what;
    bool dotNet35Installed;
  } cases[] = {{".NET 3.5 installed before the restart", true}, {".NET 3.5 missing", false}};
  // Each case builds its own SimPc, so the requests and registry values of one cannot count in the
  // other.
  for (const Case& c : cases) {
    sim::SimPc pc;
    pc.files.AddDrive('D');
    pc.files.Put("C:\\Windows\\SysWOW64\\kernel32.dll", "MZ");
    pc.files.SetVersion("C:\\Windows\\SysWOW64\\kernel32.dll", FixedFileVersion{10u << 16, 0});
    // The engine of Windows 10's list (item 1: SQL Server 2014), which needs .NET 3.5.
    pc.registry.SetString(RegRoot::LocalMachine, kProductKey, "SetupOption", "000  0110  00");
    pc.registry.SetString(RegRoot::LocalMachine, kProductKey, "SetupFolder", "D:\\CorvaltPOS\\Sauna\\");
    if (c.dotNet35Installed) {
      // The key is put in both the default and the 64-bit view, so the outcome does not depend on
      // which one is searched.
      for (RegView view : {RegView::Default, RegView::Wow64_64})
        pc.registry.CreateKey(RegRoot::LocalMachine, "SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v3.5", view);
      pc.files.Put("C:\\Windows\\Microsoft.NET\\Framework\\v3.5\\Microsoft.Build.Tasks.v3.5.dll", "MZ");
    }
    // The engine's licence, agreed to again.
    FakeHttp http;
    http.files["http://update.corvaltpos.co.kr:84/FTP/Update/Common/Setup/sqllicense.rtf"] = {"{\\rtf1 x}",
                                                                                          1700000000};
    pc.desktop.licenceAnswers.push_back(ModalResult::Ok);
    pc.network.client = &http;
    pc.system.environment[kEnvSigningKeys] = kTestOnlyPublicKey;
    Platform p = pc.platform();
    RunSetup(p);
    bool fetched = false;
    // The request alone shows that the installer was wanted, as the fake server has no such file
    // to give.
    for (const std::string& r : pc.network.requests) fetched = fetched || Contains(r, "dotnetfx35.exe");
    std::string boxes;
    for (const auto& b : pc.desktop.boxes) boxes += b.text + "\n";
    EXPECT_EQ(fetched, !c.dotNet35Installed) << c.what << "\n" << boxes;
    // This holds in both cases: with .NET 3.5 present the installer is not asked for, and without
    // it the download brings nothing to start.
    for (const auto& s : pc.processes.started) EXPECT_FALSE(Contains(s.file, "dotnetfx35")) << c.what;
  }
}

}  // namespace
}  // namespace corvalt::testing
