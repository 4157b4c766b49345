#include <filesystem>
#include <fstream>

#include "TestSupport.h"
#include "install/database/DBConfigForm.h"
#include "platform/Unicode.h"
#include "services/Sha256.h"

namespace corvalt::testing {
namespace {

constexpr const char* kTarget = "D:\\Shop's & 100% 매장\\";
constexpr const char* kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\CorvaltSauna";
constexpr const char* kDesktop = "C:\\Users\\Public\\Desktop\\";
constexpr const char* kGroup = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\코르발트포스\\코르발트포스 사우나\\";
constexpr const char* kUninstaller = "C:\\Windows\\SaunaSetup.exe";

class ConfigTest : public SimFormTest {
 protected:
  void SetUp() override {
    pc.files.AddDrive('D');
    pc.files.Put("C:\\Setup\\SaunaSetup.exe", "MZ setup");
    // The copy in the Windows folder carries the version resource.
    pc.files.SetVersion(kUninstaller, FixedFileVersion{(2026u << 16) | 12u, (15u << 16) | 1u});
    pc.files.ForceDirectories("C:\\Windows");
    auto& f = formWithFolder(kTarget);
    f.SystemFolder = "C:\\Windows\\SysWOW64\\";
    f.WindowsMajorVersion = 10;
    f.SQLPort = "4171";
    f.SQLEngineComboBox.AddItem(kEngine2014);
    f.SQLEngineComboBox.SetItemIndex(0);
    f.ProxyNameEdit.SetText("이름");
    f.ProxyPhoneEdit.SetText("전화");
    pc.files.ForceDirectories(kTarget);
    // The window's start holds the program's own file, which the uninstaller is copied from.
    f.HoldOwnImage();
    // The database server dialog: the values it opens with are recorded;
    // with an answer the user types it and confirms (the test connection to
    // it fails here, and the user applies the values all the same).
    pc.desktop.dbConfigScript = [this](TSetupDBConfigForm& d) {
      dialogOpenedWith.push_back(d.DBIPText() + "|" + d.DBNameText());
      if (!dialogAnswer) {
        pc.desktop.answers.push_back(kIdYes);  // closes it: "설정을 하지 않고 종료하시겠습니까?" Yes
        return;
      }
      d.SetDBIPText(dialogAnswer->first);
      d.SetDBNameText(dialogAnswer->second);
      pc.desktop.answers.push_back(kIdYes);
      d.OKButtonClick();
    };
  }
  // The local engine as the product's login finds it.
  void LocalEngine(bool reachable) {
    pc.database.servers.erase("127.0.0.1,4171");
    if (!reachable) return;
    sim::SimDatabase::Server engine;
    engine.logins["vudore"] = "ruvokel";
    engine.databases.insert("corvaltsauna");
    pc.database.servers["127.0.0.1,4171"] = engine;
  }
  // The boxes of the setup window (the dialog's questions carry its own caption).
  std::vector<sim::SimDesktop::Box> MainBoxes() const {
    std::vector<sim::SimDesktop::Box> out;
    for (const auto& b : pc.desktop.boxes)
      if (b.caption == WindowCaption()) out.push_back(b);
    return out;
  }
  // Connections the configuration opened with the product's login to the local engine.
  int Probes() const {
    int n = 0;
    for (const auto& cs : pc.database.connectionStrings)
      n += cs.find("127.0.0.1,4171") != std::string::npos && cs.find("vudore") != std::string::npos;
    return n;
  }
  void Programs(bool back, bool pos) {
    form().ProgramBackCheckBox.SetChecked(back);
    form().ProgramPosCheckBox.SetChecked(pos);
    if (back) pc.files.Put(std::string(kTarget) + "CorvaltSauna.exe", "MZ");
    if (pos) pc.files.Put(std::string(kTarget) + "RudivEVI.exe", "MZ");
  }
  std::string Config() { return std::string(kTarget) + "Config.ini"; }
  std::string Value(const char* section, const char* key) { return pc.files.ReadIniString(Config(), section, key); }
  bool Has(const char* section, const char* key) {
    for (const auto& k : pc.profiles.SectionKeys(Config(), section))
      if (LowerCase(k) == LowerCase(key)) return true;
    return false;
  }
  void PutConfig(const std::string& text, const char* name = "Config.ini") {
    pc.files.Put(std::string(kTarget) + name, pc.system.ToAnsi(text));
  }
  std::string Reg(const char* key, const char* name) {
    auto v = pc.registry.Get(RegRoot::LocalMachine, key, name);
    if (!v) return "<missing>";
    return v->type == sim::SimRegistry::Value::Integer ? "dword:" + std::to_string(v->number) : v->text;
  }
  std::string Log() {
    const std::string log = std::string(kTarget) + "Log\\Setup_20250723.log";
    return pc.files.FileExists(log) ? pc.system.FromAnsi(pc.files.Get(log)) : std::string();
  }

  std::vector<std::string> dialogOpenedWith;
  std::optional<std::pair<std::string, std::string>> dialogAnswer;
};

TEST_F(ConfigTest, NeitherProgramRunsOnlyTheFirewall) {
  form().SQLEngineCheckBox.SetChecked(true);
  EXPECT_TRUE(form().InstallConfig());
  ASSERT_EQ(pc.processes.started.size(), 2u);  // the engine's port, in and out
  EXPECT_EQ(pc.processes.started[0].file, "netsh");
  EXPECT_FALSE(pc.files.FileExists(Config()));
  EXPECT_FALSE(pc.files.FileExists(kUninstaller));
  EXPECT_FALSE(pc.registry.KeyExists(RegRoot::LocalMachine, kUninstallKey));
  EXPECT_TRUE(MainBoxes().empty());
}

TEST_F(ConfigTest, UninstallEntryAndProductKey) {
  Programs(true, true);
  dialogAnswer.reset();
  ASSERT_TRUE(form().InstallConfig()) << Log();
  EXPECT_EQ(pc.files.Get(kUninstaller), "MZ setup");
  const std::string folder = kTarget;
  const std::vector<std::pair<const char*, std::string>> values = {
      {"DisplayName", "코르발트포스 사우나"},
      {"UninstallString", std::string(kUninstaller) + " /uninstall \"" + folder + "\" Sauna"},
      {"QuietUninstallString", std::string(kUninstaller) + " /silent /uninstall \"" + folder + "\" Sauna"},
      {"DisplayIcon", kUninstaller},
      {"DisplayVersion", "2026.12"},
      {"Publisher", "코르발트포스"},
      {"NoModify", "dword:1"},
      {"NoRepair", "dword:1"},
  };
  for (const auto& [name, value] : values) EXPECT_EQ(Reg(kUninstallKey, name), value) << name;
  EXPECT_EQ(Reg(kProductKey, "SaunaPath"), folder);
  EXPECT_EQ(Reg(kProductKey, "Path"), folder);
  EXPECT_NE(Log().find("> 환경 설정 중..."), std::string::npos);
}

TEST_F(ConfigTest, StartedFromTheUninstallerItselfNothingIsCopied) {
  pc.files.Put(kUninstaller, "MZ setup");
  pc.files.Lock(kUninstaller);  // it is running
  pc.system.moduleFileName = "c:\\windows\\SaunaSetup.exe";
  Programs(false, true);
  ASSERT_TRUE(form().InstallConfig());
  EXPECT_TRUE(MainBoxes().empty());  // no question about the running file
  EXPECT_EQ(Reg(kUninstallKey, "DisplayVersion"), "2026.12");
}

TEST_F(ConfigTest, AMissingUninstallerLeavesTheVersionEmpty) {
  // The program's file could not be held when the window started (gone):
  // nothing is copied by its path, the rest is configured, and the step fails.
  pc.system.moduleFileName = "C:\\Setup\\Gone\\SaunaSetup.exe";
  form().HoldOwnImage();
  Programs(false, true);
  EXPECT_FALSE(form().InstallConfig());
  EXPECT_FALSE(pc.files.FileExists(kUninstaller));
  EXPECT_TRUE(Contains(Log(), "설치 프로그램 파일을 열어 두지 못해 제거 프로그램을 복사하지 않습니다: C:\\Setup\\Gone\\SaunaSetup.exe"))
      << Log();
  ASSERT_EQ(MainBoxes().size(), 1u);
  EXPECT_EQ(MainBoxes()[0].text, "제거 프로그램(C:\\Windows\\SaunaSetup.exe)을 복사하지 못했습니다.");
  EXPECT_EQ(Value("FTP", "UPDATE"), "1");  // the rest goes on
  EXPECT_EQ(Reg(kUninstallKey, "DisplayVersion"), "");
  // No uninstaller, no uninstall shortcut.
  EXPECT_FALSE(pc.files.FileExists(std::string(kGroup) + "코르발트포스 사우나 제거.lnk"));
}

// The uninstaller is the program that started, whatever lies under its
// name by the time the configuration runs: a program of the user's may try
// to rename the started file and put another in its place.
TEST_F(ConfigTest, TheUninstallerIsTheProgramThatStarted) {
  const std::string self = "C:\\Setup\\SaunaSetup.exe";
  Programs(false, true);
  // Through the file system, as Windows would do it for that program:
  // the held file cannot be renamed, so nothing else gets its name.
  const bool renamed = pc.files.ReplaceFile(self, "C:\\Setup\\renamed.exe");
  if (renamed) pc.files.Put(self, "MZ another program");
  EXPECT_FALSE(renamed);
  ASSERT_TRUE(form().InstallConfig()) << Log();
  EXPECT_EQ(pc.files.Get(kUninstaller), "MZ setup");

  // Even a name swapped below the hold (on the disk itself) does not
  // change what is copied: the copy comes from the held file, not its path.
  std::filesystem::rename(pc.files.HostPath(self), pc.files.HostPath("C:\\Setup\\renamed.exe"));
  { std::ofstream(pc.files.HostPath(self), std::ios::binary) << "MZ another program"; }
  pc.files.DeleteFile(kUninstaller);
  ASSERT_TRUE(form().InstallConfig()) << Log();
  EXPECT_EQ(pc.files.Get(kUninstaller), "MZ setup");
  EXPECT_FALSE(pc.files.FileExists(std::string(kUninstaller) + ".new"));
}

// Started from the uninstaller itself (named any way that leads to it):
// nothing is copied, the file stays as it is.
TEST_F(ConfigTest, StartedFromTheUninstallerNothingIsCopied) {
  pc.files.Put(kUninstaller, "MZ installed uninstaller");
  pc.files.Subst('S', "C:\\Windows");
  for (const char* started : {"C:\\Windows\\SaunaSetup.exe", "S:\\SaunaSetup.exe", "C:\\Setup\\..\\Windows\\SaunaSetup.exe"}) {
    SCOPED_TRACE(started);
    NewRun();
    SetUp();
    pc.system.moduleFileName = started;
    form().HoldOwnImage();
    Programs(false, true);
    ASSERT_TRUE(form().InstallConfig()) << Log();
    EXPECT_EQ(pc.files.Get(kUninstaller), "MZ installed uninstaller");
    EXPECT_FALSE(pc.files.FileExists(std::string(kUninstaller) + ".new"));
  }
}

TEST_F(ConfigTest, KeysThatCannotBeOpenedAreSkipped) {
  Programs(false, true);
  pc.registry.denyWrites = true;
  EXPECT_TRUE(form().InstallConfig());
  EXPECT_FALSE(pc.registry.KeyExists(RegRoot::LocalMachine, kUninstallKey));
  EXPECT_TRUE(MainBoxes().empty());
  EXPECT_EQ(Value("FTP", "UPDATE"), "1");  // the rest goes on
  // A key that opens but refuses its values stops the step.
  pc.registry.denyWrites = false;
  pc.registry.SetString(RegRoot::LocalMachine, kUninstallKey, "DisplayName", "earlier");
  pc.registry.denyWrites = true;
  EXPECT_FALSE(form().InstallConfig());
  EXPECT_NE(Log().find("<" + PadOrCut("InstallConfig", 40) + "> Failed to set data"), std::string::npos) << Log();
}

TEST_F(ConfigTest, DatabaseKeysByFileProbeOrDialog) {
  struct Case {
    const char* what;
    std::string file;  // Config.ini before; empty: none
    bool engine;
    bool probe;
    std::optional<std::pair<std::string, std::string>> dialog;
    int probes;
    std::vector<std::string> dialogOpenedWith;
    std::map<std::string, std::optional<std::string>> keys;  // key of 공통 -> value, nullopt: missing
  };
  const std::vector<Case> cases = {
      {"all three present: nothing asked, nothing changed",
       "[공통]\r\nDB_IP=10.1.1.1\r\nDB_PORT=1433\r\nDB_NAME=Store\r\nDATABASE=old\r\n", true, true, std::nullopt, 0, {},
       {{"DB_IP", "10.1.1.1"}, {"DB_PORT", "1433"}, {"DB_NAME", "Store"}, {"DB_USER", std::nullopt},
        {"DATABASE", "old"}}},
      {"probe succeeds", "", true, true, std::nullopt, 1, {},
       {{"DB_IP", "127.0.0.1"}, {"DB_PORT", "4171"}, {"DB_NAME", "CorvaltSauna"}, {"DB_USER", std::nullopt}}},
      {"engine not ticked: no probe, the dialog confirmed", "[공통]\r\nDB_IP=10.1.1.1\r\nDATABASE=old\r\n", false, true,
       std::make_pair(std::string("192.168.0.10"), std::string("Shop")), 0, {"10.1.1.1|CorvaltSauna"},
       {{"DB_IP", "192.168.0.10"}, {"DB_PORT", "4171"}, {"DB_NAME", "Shop"}, {"DB_USER", "vudore"},
        {"DATABASE", std::nullopt}}},
      {"probe fails, dialog cancelled: only missing keys", "[공통]\r\nDB_IP=10.1.1.1\r\nDB_PORT=\r\n", true, false,
       std::nullopt, 1, {"10.1.1.1|CorvaltSauna"},
       {{"DB_IP", "10.1.1.1"}, {"DB_PORT", ""}, {"DB_NAME", "CorvaltSauna"}, {"DB_USER", "vudore"}}},
      {"empty port with a working probe rewrites all three", "[공통]\r\nDB_IP=10.1.1.1\r\nDB_PORT=\r\nDB_NAME=X\r\n",
       true, true, std::nullopt, 1, {},
       {{"DB_IP", "127.0.0.1"}, {"DB_PORT", "4171"}, {"DB_NAME", "CorvaltSauna"}}},
      {"server present but empty: the dialog opens with it empty, the missing name with its default",
       "[공통]\r\nDB_IP=\r\nDB_PORT=1433\r\n", false, false, std::nullopt, 0, {"|CorvaltSauna"},
       {{"DB_IP", ""}, {"DB_PORT", "1433"}, {"DB_NAME", "CorvaltSauna"}, {"DB_USER", "vudore"}}},
      {"no file, dialog cancelled: the defaults", "", false, false, std::nullopt, 0, {"127.0.0.1|CorvaltSauna"},
       {{"DB_IP", "127.0.0.1"}, {"DB_PORT", "4171"}, {"DB_NAME", "CorvaltSauna"}, {"DB_USER", "vudore"}}},
  };
  for (const Case& c : cases) {
    pc.files.DeleteFile(Config());
    if (!c.file.empty()) PutConfig(c.file);
    form().DisconnectDB("T");  // a probe's connection stays open
    const int probesBefore = Probes();
    dialogOpenedWith.clear();
    LocalEngine(c.probe);
    dialogAnswer = c.dialog;
    form().SQLEngineCheckBox.SetChecked(c.engine);
    Programs(true, false);
    ASSERT_TRUE(form().InstallConfig()) << c.what;
    EXPECT_EQ(Probes() - probesBefore, c.probes) << c.what;
    EXPECT_EQ(dialogOpenedWith, c.dialogOpenedWith) << c.what;
    for (const auto& [key, value] : c.keys) {
      if (value) {
        EXPECT_TRUE(Has("공통", key.c_str())) << c.what << ": " << key;
        EXPECT_EQ(Value("공통", key.c_str()), *value) << c.what << ": " << key;
      } else {
        EXPECT_FALSE(Has("공통", key.c_str())) << c.what << ": " << key;
      }
    }
  }
}

TEST_F(ConfigTest, TheProbeUsesTheProductLoginAndStaysOpen) {
  LocalEngine(true);
  form().SQLEngineCheckBox.SetChecked(true);
  Programs(true, false);
  ASSERT_TRUE(form().InstallConfig());
  ASSERT_EQ(Probes(), 1);
  const auto fields = sim::SimDatabase::ParseConnectionString(pc.database.connectionStrings.back());
  EXPECT_EQ(fields.at("uid"), "vudore");
  EXPECT_EQ(fields.at("database"), "CorvaltSauna");
  EXPECT_TRUE(form().DBConnection.Connected());
  EXPECT_EQ(Log().find("ruvokel"), std::string::npos);
}

TEST_F(ConfigTest, DefaultsOnlyWhereKeysAreMissing) {
  PutConfig("[공통]\r\nDB_IP=a\r\nDB_PORT=b\r\nDB_NAME=c\r\n매장코드=\r\n[pos]\r\npos_ip=10.0.0.9\r\n");
  Programs(true, true);
  ASSERT_TRUE(form().InstallConfig());
  EXPECT_EQ(Value("공통", "매장코드"), "");  // present, though empty
  EXPECT_EQ(Value("POS", "POS_IP"), "10.0.0.9");
  EXPECT_EQ(Value("MAIN", "OKCASHBAG"), "0");
  EXPECT_EQ(Value("FTP", "UPDATE"), "1");
  // Written in the ANSI code page, as the profile functions do.
  EXPECT_NE(pc.files.Get(Config()).find(pc.system.ToAnsi("[공통]")), std::string::npos);
}

TEST_F(ConfigTest, AgencyValue) {
  struct Case {
    const char* name;
    const char* phone;
    std::optional<std::string> value;  // nullopt: the file's value stays
  };
  const std::vector<Case> cases = {
      {"대리점", "02-123-4567", "02-123-4567|대리점"},
      {"이름", "02-123-4567", "02-123-4567"},
      {"  대리점 ", "전화", "|  대리점 "},
      {"이름", "전화", std::nullopt},
      {"   ", "", std::nullopt},
  };
  for (const Case& c : cases) {
    PutConfig("[공통]\r\nDB_IP=a\r\nDB_PORT=b\r\nDB_NAME=c\r\n설치대리점=earlier\r\n");
    form().ProxyNameEdit.SetText(c.name);
    form().ProxyPhoneEdit.SetText(c.phone);
    Programs(false, true);
    ASSERT_TRUE(form().InstallConfig());
    // The file holds the value as written (reading it back would trim its blanks).
    const std::string text = pc.system.FromAnsi(pc.files.Get(Config()));
    EXPECT_NE(text.find("\r\n설치대리점=" + c.value.value_or("earlier") + "\r\n"), std::string::npos)
        << c.name << "/" << c.phone << "\n" << text;
  }
}

TEST_F(ConfigTest, TheStoresConfigReplacesThePackagedOne) {
  PutConfig("[공통]\r\nDB_IP=packaged\r\n");
  PutConfig("[공통]\r\nDB_IP=192.168.0.7\r\nDB_PORT=1433\r\nDB_NAME=Store\r\n매장코드=0042\r\n", "_config_.bak");
  Programs(true, true);
  ASSERT_TRUE(form().InstallConfig());
  EXPECT_FALSE(pc.files.FileExists(std::string(kTarget) + "_config_.bak"));
  EXPECT_EQ(Value("공통", "DB_IP"), "192.168.0.7");
  EXPECT_EQ(Value("공통", "매장코드"), "0042");
  EXPECT_EQ(Value("FTP", "UPDATE"), "1");
  EXPECT_TRUE(dialogOpenedWith.empty());
}

TEST_F(ConfigTest, AStoresConfigThatCannotBePutBackStaysAside) {
  PutConfig("[공통]\r\nDB_IP=packaged\r\n");
  PutConfig("[공통]\r\nDB_IP=store\r\n", "_config_.bak");
  pc.files.Lock(std::string(kTarget) + "_config_.bak");
  Programs(true, false);
  EXPECT_TRUE(form().InstallConfig());
  pc.files.Unlock(std::string(kTarget) + "_config_.bak");
  EXPECT_EQ(pc.system.FromAnsi(pc.files.Get(std::string(kTarget) + "_config_.bak")), "[공통]\r\nDB_IP=store\r\n");
  EXPECT_NE(Log().find("_config_.bak: "), std::string::npos) << Log();
}

TEST_F(ConfigTest, UpdaterAndShortcuts) {
  Programs(true, true);
  pc.files.Put(std::string(kTarget) + "Updater.exe", "MZ");
  // As the program step's copy of the checked download leaves it.
  form().RememberCheckedSum(std::string(kTarget) + "Updater.exe", Sha256Hex("MZ"));
  ASSERT_TRUE(form().InstallConfig());
  std::vector<sim::SimProcesses::Started> updater;
  for (const auto& s : pc.processes.started)
    if (s.file != "netsh") updater.push_back(s);
  ASSERT_EQ(updater.size(), 1u);
  EXPECT_EQ(updater[0].file, std::string(kTarget) + "Updater.exe");
  EXPECT_EQ(updater[0].parameters, "saunasetup");
  EXPECT_FALSE(updater[0].showWindow);
  EXPECT_EQ(pc.processes.openHandles, 0);

  struct Link {
    std::string file, target, arguments;
  };
  const std::string t = kTarget;
  const std::vector<Link> links = {
      {std::string(kDesktop) + "코르발트포스 사우나 관리.lnk", t + "CorvaltSauna.exe", ""},
      {std::string(kGroup) + "코르발트포스 사우나 관리.lnk", t + "CorvaltSauna.exe", ""},
      {std::string(kDesktop) + "코르발트포스 사우나 POS.lnk", t + "RudivEVI.exe", ""},
      {std::string(kGroup) + "코르발트포스 사우나 POS.lnk", t + "RudivEVI.exe", ""},
      {std::string(kGroup) + "코르발트포스 사우나 제거.lnk", kUninstaller, "/uninstall \"" + t + "\""},
  };
  for (const Link& l : links) {
    const auto link = pc.shell.ReadLink(l.file);
    ASSERT_TRUE(link) << l.file;
    EXPECT_EQ(link->target, l.target);
    EXPECT_EQ(link->arguments, l.arguments);
  }
  EXPECT_FALSE(pc.files.FileExists(std::string(kDesktop) + "코르발트포스 사우나 제거.lnk"));
  EXPECT_TRUE(MainBoxes().empty());
}

TEST_F(ConfigTest, OnlyThePosProgramSkipsTheBackOfficeShortcut) {
  Programs(false, true);
  ASSERT_TRUE(form().InstallConfig());
  EXPECT_FALSE(pc.files.FileExists(std::string(kDesktop) + "코르발트포스 사우나 관리.lnk"));
  EXPECT_TRUE(pc.files.FileExists(std::string(kDesktop) + "코르발트포스 사우나 POS.lnk"));
  EXPECT_TRUE(pc.files.FileExists(std::string(kGroup) + "코르발트포스 사우나 제거.lnk"));
  // The updater is missing: logged, and the step goes on.
  EXPECT_NE(Log().find("<InstallConfig-ExecuteProgram"), std::string::npos);
}

TEST_F(ConfigTest, AFailedShortcutStopsTheOthersAndIsReportedOnce) {
  Programs(true, true);
  pc.shell.linkObjectFails = true;
  EXPECT_TRUE(form().InstallConfig());
  ASSERT_EQ(MainBoxes().size(), 1u);
  EXPECT_EQ(MainBoxes()[0].text, "바로가기를 만들지 못했습니다.");
  EXPECT_FALSE(pc.files.FileExists(std::string(kDesktop) + "코르발트포스 사우나 POS.lnk"));
  EXPECT_NE(Log().find("<InstallConfig-ErrBox"), std::string::npos);
}

TEST_F(ConfigTest, AConfigThatCannotBeWrittenStopsTheRun) {
  PutConfig("[공통]\r\nDB_IP=a\r\n");
  pc.files.Lock(Config());
  Programs(true, false);
  EXPECT_FALSE(form().InstallConfig());
  EXPECT_NE(Log().find("<" + PadOrCut("InstallConfig", 40) + "> "), std::string::npos) << Log();
}

TEST_F(ConfigTest, RunsKeepTheStoresConfigWhicheverStepStops) {
  auto& f = form();
  f.ProgramFilesFolder = "C:\\Program Files (x86)\\";
  const std::string store = "[공통]\r\nDB_IP=192.168.0.7\r\nDB_PORT=1433\r\nDB_NAME=Store\r\n매장코드=0042\r\n";
  struct Case {
    const char* what;
    bool programFails;  // the program files step stops the run before the configuration
  };
  // The full run last: it ends the program.
  for (const Case c : {Case{"stopped before the configuration", true}, Case{"full run", false}}) {
    PutConfig(store);
    // The program files step brings the packaged Config.ini.
    bool copied = false;
    f.InstallerOf(TChainStep::Program).run = [this, c, &copied] {
      EXPECT_FALSE(pc.files.FileExists(Config())) << "set aside before the chain";
      PutConfig("[공통]\r\nDB_IP=packaged\r\n");
      copied = true;
      return !c.programFails;
    };
    f.MainPanel.SetEnabled(true);
    f.ProgramPosCheckBox.SetEnabled(true);
    Programs(false, true);
    f.SetupFolderEdit.SetEnabled(true);
    f.SetupButton.SetEnabled(true);
    f.SetupButton.UserClick();
    EXPECT_FALSE(pc.files.FileExists(std::string(kTarget) + "_config_.bak")) << c.what;
    const std::string text = pc.system.FromAnsi(pc.files.Get(Config()));
    EXPECT_EQ(text.rfind(store, 0), 0u) << c.what << "\n" << text;  // the store's settings, unchanged, first
    EXPECT_EQ(Value("FTP", "UPDATE"), c.programFails ? "" : "1") << c.what;
    EXPECT_TRUE(copied) << c.what;
    EXPECT_EQ(f.Closed(), !c.programFails) << c.what;
  }
}

}  // namespace
}  // namespace corvalt::testing
