/*
 * Checks the netsh commands that SetFirewall starts, as exact text and in order, for old and new
 * Windows versions. The simulated PC records each started process instead of running it, and
 * Commands turns that record into a list to compare. Major version 5 uses the older "firewall"
 * syntax and first checks a system library and the Path value, which may lead to a repair or a
 * warning; versions 6 and 10 use "advfirewall". The record and the message boxes pile up within a
 * test, so tests that call SetFirewall repeatedly clear them in between.
 */
#include "TestSupport.h"

namespace corvalt::testing {
namespace {

constexpr const char* kTarget = "D:\\Shop\\";
constexpr const char* kEnvironmentKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
// Must match the form's text exactly, including the \r that breaks the line in the box.
constexpr const char* kDamaged =
    "Microsoft Windows 방화벽 환경이 잘못되어 방화벽 해제를 할 수 없습니다.\r프로그램과 데이터베이스가 한 PC에서 "
    "돌아가는 경우가 아니라면 Windows 방화벽을 해제하여 주십시오.";

class FirewallTest : public SimFormTest {
 protected:
  void SetUp() override {
    // The drive has to exist before formWithFolder is given a folder on it.
    pc.files.AddDrive('D');
    auto& f = formWithFolder(kTarget);
    f.SystemFolder = "C:\\Windows\\system32\\";
    f.WindowsMajorVersion = 6;
    // The selected engine's name becomes the name of the port rule, so an item must be chosen.
    f.SQLEngineComboBox.AddItem(kEngine2008R2);
    f.SQLEngineComboBox.SetItemIndex(0);
    f.SQLPort = "4171";
  }
  // Passing false for a file only skips creating it; a file put there by an earlier call stays. A
  // test that needs the files missing must therefore ask for that before they are first created.
  void Programs(bool back, bool pos, bool backFile = true, bool posFile = true) {
    form().ProgramBackCheckBox.SetChecked(back);
    form().ProgramPosCheckBox.SetChecked(pos);
    if (backFile) pc.files.Put(std::string(kTarget) + "CorvaltSauna.exe", "MZ");
    if (posFile) pc.files.Put(std::string(kTarget) + "RudivEVI.exe", "MZ");
  }
  // netsh runs as started: program, hidden, and the command.
  std::vector<std::string> Commands() {
    // Returns everything since the record was last cleared, in starting order, and checks along
    // the way that each run is a hidden netsh.
    std::vector<std::string> out;
    for (const auto& s : pc.processes.started) {
      EXPECT_EQ(s.file, "netsh");
      EXPECT_FALSE(s.showWindow);
      out.push_back(s.parameters);
    }
    return out;
  }
};

TEST_F(FirewallTest, CommandTextsPerWindowsVersion) {
  struct Case {
    const char* what;
    int major;
    bool add, engine, back, pos;
    std::string folder;
    std::vector<std::string> commands;
  };
  const std::string back = std::string(kTarget) + "CorvaltSauna.exe";
  const std::string pos = std::string(kTarget) + "RudivEVI.exe";
  const std::string engine = kEngine2008R2;
  // With advfirewall, each addition needs one rule per direction, so a program or port gives two
  // commands where Windows XP needs one. The removal rows leave both program boxes unticked and
  // still expect both programs to be removed: the files found in the given folder decide, not the
  // boxes. The ticked engine in the Windows 10 removal shows that its port rule is left alone.
  const std::vector<Case> cases = {
      {"Windows 7, POS only, no engine: in and out for the POS program", 6, true, false, false, true, "",
       {"advfirewall firewall add rule name=\"코르발트포스 사우나 POS\" dir=in action=allow program=\"" + pos +
            "\" enable=yes",
        "advfirewall firewall add rule name=\"코르발트포스 사우나 POS\" dir=out action=allow program=\"" + pos +
            "\" enable=yes"}},
      {"Windows 10, everything added: port first, then back office, then POS", 10, true, true, true, true, "",
       {"advfirewall firewall add rule name=\"" + engine + "\" dir=in action=allow protocol=TCP localport=4171",
        "advfirewall firewall add rule name=\"" + engine + "\" dir=out action=allow protocol=TCP localport=4171",
        "advfirewall firewall add rule name=\"코르발트포스 사우나 관리\" dir=in action=allow program=\"" + back +
            "\" enable=yes",
        "advfirewall firewall add rule name=\"코르발트포스 사우나 관리\" dir=out action=allow program=\"" + back +
            "\" enable=yes",
        "advfirewall firewall add rule name=\"코르발트포스 사우나 POS\" dir=in action=allow program=\"" + pos +
            "\" enable=yes",
        "advfirewall firewall add rule name=\"코르발트포스 사우나 POS\" dir=out action=allow program=\"" + pos +
            "\" enable=yes"}},
      {"Windows XP, engine and both programs", 5, true, true, true, true, "",
       {"firewall add portopening TCP 4171 \"" + engine + "\"",
        "firewall add allowedprogram \"" + back + "\" \"코르발트포스 사우나 관리\" ENABLE",
        "firewall add allowedprogram \"" + pos + "\" \"코르발트포스 사우나 POS\" ENABLE"}},
      {"Windows 10 removal: each delete twice, two blanks before program=, no port rule", 10, false, true, false,
       false, kTarget,
       {"advfirewall firewall delete rule name=\"코르발트포스 사우나 관리\"  program=\"" + back + "\"",
        "advfirewall firewall delete rule name=\"코르발트포스 사우나 관리\"  program=\"" + back + "\"",
        "advfirewall firewall delete rule name=\"코르발트포스 사우나 POS\"  program=\"" + pos + "\"",
        "advfirewall firewall delete rule name=\"코르발트포스 사우나 POS\"  program=\"" + pos + "\""}},
      {"Windows XP removal keeps its trailing blank", 5, false, false, false, false, kTarget,
       {"firewall delete allowedprogram \"" + back + "\" ", "firewall delete allowedprogram \"" + pos + "\" "}},
  };
  for (const Case& c : cases) {
    pc.processes.started.clear();
    auto& f = form();
    f.WindowsMajorVersion = c.major;
    f.SQLEngineCheckBox.SetChecked(c.engine);
    Programs(c.back, c.pos);
    if (c.major == 5) {
      // Makes the XP check pass: Path mentions Wbem and the library is there. Otherwise a warning
      // box could appear and fail the check for no boxes below.
      pc.registry.SetString(RegRoot::LocalMachine, kEnvironmentKey, "Path", "%SystemRoot%\\system32;%SystemRoot%\\System32\\Wbem");
      pc.files.Put("C:\\Windows\\system32\\Wbem\\framedyn.dll", "MZ");
    }
    f.SetFirewall(c.folder, c.add);
    EXPECT_EQ(Commands(), c.commands) << c.what;
    EXPECT_TRUE(pc.desktop.boxes.empty()) << c.what;
  }
}

TEST_F(FirewallTest, ProgramsWithoutTheirFilesGetNoRule) {
  // The back-office box is ticked but its file is missing; the folder
  // argument names another installation.
  Programs(true, true, false, false);
  // Neither program has its file, so the two port rules are all that is expected.
  form().SQLEngineCheckBox.SetChecked(true);
  form().SQLPort = "port";  // not a number: port 0
  form().SetFirewall("", true);
  EXPECT_EQ(Commands(), (std::vector<std::string>{
                            "advfirewall firewall add rule name=\"" + std::string(kEngine2008R2) +
                                "\" dir=in action=allow protocol=TCP localport=0",
                            "advfirewall firewall add rule name=\"" + std::string(kEngine2008R2) +
                                "\" dir=out action=allow protocol=TCP localport=0"}));
  pc.processes.started.clear();
  Programs(false, true, true, true);
  form().SQLEngineCheckBox.SetChecked(false);
  // The programs now exist, but in the setup folder; removal looks only in the folder it is given,
  // finds nothing there and starts nothing.
  form().SetFirewall("D:\\Other\\", false);
  EXPECT_TRUE(Commands().empty());
}

TEST_F(FirewallTest, WindowsXpRepairsTheManagementLibraryFromItsCache) {
  auto& f = form();
  f.WindowsMajorVersion = 5;
  Programs(false, true);
  // Path has no Wbem entry, so the library must be found elsewhere. The cached copy is put into
  // system32, and that is enough to avoid the warning.
  pc.registry.SetString(RegRoot::LocalMachine, kEnvironmentKey, "Path", "%SystemRoot%\\system32;%SystemRoot%");
  pc.files.Put("C:\\Windows\\system32\\dllcache\\framedyn.dll", "MZ cached");
  f.SetFirewall("", true);
  EXPECT_TRUE(pc.desktop.boxes.empty());
  EXPECT_EQ(pc.files.Get("C:\\Windows\\system32\\framedyn.dll"), "MZ cached");
  // The POS program alone gives one command, as XP has no separate rules for in and out.
  EXPECT_EQ(Commands().size(), 1u);
}

TEST_F(FirewallTest, WindowsXpWithoutRepairWarnsAndGoesOn) {
  struct Case {
    const char* what;
    std::optional<std::string> path;  // nullopt: no Environment key
    bool wbemLibrary;
    bool warned;
  };
  // The warning comes when the library is missing from Wbem, or when a Path value exists without a
  // Wbem entry. A missing key alone is no fault, as the fourth row shows. The spellings "WBEM" and
  // "wbem" show that case does not matter. No cached copy exists here, so nothing can be repaired.
  const std::vector<Case> cases = {
      {"path without wbem", "C:\\WINDOWS\\system32", true, true},
      {"path with wbem but the library missing", "C:\\WINDOWS\\System32\\WBEM", false, true},
      {"no key, library missing", std::nullopt, false, true},
      {"no key, library present", std::nullopt, true, false},
      {"sound", "c:\\windows\\system32\\wbem;c:\\windows", true, false},
  };
  for (const Case& c : cases) {
    pc.desktop.boxes.clear();
    pc.processes.started.clear();
    // All rows share one PC, so the key and the library of the previous row are removed before
    // this row's state is set up.
    pc.registry.DeleteKey(RegRoot::LocalMachine, kEnvironmentKey, RegView::Default);
    if (c.path) pc.registry.SetString(RegRoot::LocalMachine, kEnvironmentKey, "Path", *c.path);
    pc.files.DeleteFile("C:\\Windows\\system32\\Wbem\\framedyn.dll");
    if (c.wbemLibrary) pc.files.Put("C:\\Windows\\system32\\Wbem\\framedyn.dll", "MZ");
    auto& f = form();
    f.WindowsMajorVersion = 5;
    // With only the engine ticked, one port command is expected in every row, warned or not.
    f.ProgramPosCheckBox.SetChecked(false);
    f.SQLEngineCheckBox.SetChecked(true);
    f.SetFirewall("", true);
    if (c.warned) {
      // Asserted, not just expected, because the next lines index the first box.
      ASSERT_EQ(pc.desktop.boxes.size(), 1u) << c.what;
      EXPECT_EQ(pc.desktop.boxes[0].text, kDamaged);
      EXPECT_EQ(pc.desktop.boxes[0].flags, kMbOk | kMbIconError);
    } else {
      EXPECT_TRUE(pc.desktop.boxes.empty()) << c.what;
    }
    // The commands run all the same.
    EXPECT_EQ(Commands(), std::vector<std::string>{"firewall add portopening TCP 4171 \"" +
                                                   std::string(kEngine2008R2) + "\""})
        << c.what;
  }
}

TEST_F(FirewallTest, AnUnstartableNetshIsLoggedAndNothingStops) {
  pc.processes.programs["netsh"].refuses = true;
  // 2 is ERROR_FILE_NOT_FOUND, as if netsh were not installed.
  pc.processes.programs["netsh"].error = 2;
  Programs(false, true);
  form().SetFirewall("", true);
  // Refused starts are recorded too: the outbound rule is still tried after the inbound one has
  // failed.
  EXPECT_EQ(pc.processes.started.size(), 2u);
  EXPECT_TRUE(pc.desktop.boxes.empty());
  // The log lies under the chosen setup folder, and it is the only place where the failure shows,
  // since no box appears.
  const std::string log = pc.system.FromAnsi(pc.files.Get("D:\\Shop\\Log\\Setup_20250723.log"));
  EXPECT_NE(log.find("<SetFirewall-ExecuteProgram"), std::string::npos) << log;
}

}  // namespace
}  // namespace corvalt::testing
