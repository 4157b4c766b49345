// Removal of the product and of the card-payment module alone.
#include <filesystem>

#include "TestSupport.h"
#include "uninstall/Uninstall.h"

namespace corvalt::testing {
namespace {

constexpr const char* kSystem = "C:\\Windows\\SysWOW64\\";
constexpr const char* kVanList = "C:\\Windows\\SysWOW64\\CorvaltSaunaVANList.ini";
constexpr const char* kModuleInUse =
    "기존 VAN 모듈이 사용 중이어서 새로 설치할 수 없습니다.\r재부팅 후 다시 설치하여 주십시오.";
constexpr const char* kRunOnceKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

class UninstallTest : public SimFormTest {
 protected:
  void SetUp() override {
    pc.files.AddDrive('D');
    auto& f = form();
    f.WindowsFolder = "C:\\Windows\\";
    f.SystemFolder = kSystem;
    f.ProgramFilesFolder = "C:\\Program Files (x86)\\";
    f.WindowsMajorVersion = 10;
  }
  // The module list as the module installer writes it: code page 949, CR LF.
  void PutVanList(const std::string& text) { pc.files.Put(kVanList, pc.system.ToAnsi(text)); }
  std::vector<std::string> BoxTexts() {
    std::vector<std::string> out;
    for (const auto& b : pc.desktop.boxes) out.push_back(b.text);
    return out;
  }
  std::vector<std::string> Regsvr32Runs() {
    std::vector<std::string> out;
    for (const auto& s : pc.processes.started) {
      if (s.file != "regsvr32.exe") continue;
      EXPECT_FALSE(s.showWindow);
      out.push_back(s.parameters);
    }
    return out;
  }
};

// ------------------------------------------------------------ module list lines

TEST(VanListLineTest, NamesInsideTheSystemFolderOnly) {
  struct Case {
    const char* line;
    std::optional<std::string> name;
    bool outside;
  };
  const std::string longName(4000, 'a');
  const std::vector<Case> cases = {
      {"KCPOCX.ocx", "KCPOCX.ocx", false},
      {"kcp_ic.dll", "kcp_ic.dll", false},
      {"VANDriver", "VANDriver", false},
      {"sub\\inner.dll", "sub\\inner.dll", false},
      // An older installation wrote full paths: the rest stands in upper case.
      {"C:\\WINDOWS\\SysWOW64\\Old.dll", "OLD.DLL", false},
      {"c:\\windows\\syswow64\\모듈.dll", "모듈.DLL", false},
      {"", std::nullopt, false},
      {"[KCP]", std::nullopt, false},
      {"[KCP_IC2]", std::nullopt, false},
      {"..\\win.ini", std::nullopt, true},
      {"sub\\..\\..\\win.ini", std::nullopt, true},
      {"...\\win.ini", std::nullopt, true},
      {"C:\\Windows\\SysWOW64\\..\\win.ini", std::nullopt, true},
      {"D:\\Shop\\CorvaltSauna.exe", std::nullopt, true},
      {"C:\\Windows\\win.ini", std::nullopt, true},
      {"\\Windows\\win.ini", std::nullopt, true},
      {"/etc/x", std::nullopt, true},
      {"../win.ini", std::nullopt, true},
      {"\\\\server\\share\\x.dll", std::nullopt, true},
      {"C:\\Windows\\SysWOW64\\", std::nullopt, true},
  };
  for (const Case& c : cases) {
    bool outside = true;
    EXPECT_EQ(VanListFileName(c.line, kSystem, outside), c.name) << c.line;
    EXPECT_EQ(outside, c.outside) << c.line;
  }
  bool outside = true;
  EXPECT_EQ(VanListFileName(longName, kSystem, outside), longName);
}

// ----------------------------------------------------------------- module only

TEST_F(UninstallTest, ModuleOnlyRemovesTheListedFilesAndTheList) {
  auto& f = form();
  f.SetupFolderEdit.SetText("D:\\Shop\\");
  for (const char* name : {"KCPOCX.ocx", "kcp_ic.dll", "OLD.DLL", "kcp.reg", "그외.dll"})
    pc.files.Put(std::string(kSystem) + name, "MZ");
  pc.files.Put(std::string(kSystem) + "VANDriver\\setup.exe", "MZ");
  pc.files.Put(std::string(kSystem) + "other.dll", "MZ");
  pc.files.Put("D:\\Shop\\kcp_ic.dll", "MZ");  // a copy in the target folder
  PutVanList("[KCP]\r\nKCPOCX.ocx\r\nkcp_ic.dll\r\n\r\nc:\\windows\\syswow64\\old.dll\r\nkcp.reg\r\nVANDriver\r\n그외.dll\r\n");

  EXPECT_TRUE(f.Uninstall(true));

  for (const char* name : {"KCPOCX.ocx", "kcp_ic.dll", "OLD.DLL", "kcp.reg", "그외.dll"})
    EXPECT_FALSE(pc.files.FileExists(std::string(kSystem) + name)) << name;
  EXPECT_FALSE(pc.files.FileExists("D:\\Shop\\kcp_ic.dll"));
  EXPECT_FALSE(pc.files.FileExists(kVanList));
  // A folder of the list matches no file and stays; files not listed stay.
  EXPECT_TRUE(pc.files.FileExists(std::string(kSystem) + "VANDriver\\setup.exe"));
  EXPECT_TRUE(pc.files.FileExists(std::string(kSystem) + "other.dll"));
  EXPECT_EQ(Regsvr32Runs(), std::vector<std::string>{"/u /s \"C:\\Windows\\SysWOW64\\KCPOCX.ocx\""});
  EXPECT_TRUE(pc.desktop.boxes.empty());
  EXPECT_FALSE(f.Closed());
}

TEST_F(UninstallTest, ModuleOnlyWithoutListDoesNothing) {
  pc.files.Put(std::string(kSystem) + "KCPOCX.ocx", "MZ");
  EXPECT_TRUE(form().Uninstall(true));
  EXPECT_TRUE(pc.files.FileExists(std::string(kSystem) + "KCPOCX.ocx"));
  EXPECT_TRUE(pc.processes.started.empty());
  EXPECT_TRUE(pc.desktop.boxes.empty());
}

TEST_F(UninstallTest, ModuleOnlyWithAFileInUseFailsAndClosesTheWindow) {
  auto& f = form();
  pc.files.Put(std::string(kSystem) + "kcp_ic.dll", "MZ");
  pc.files.Put(std::string(kSystem) + "kcp2.dll", "MZ");
  pc.files.Lock(std::string(kSystem) + "kcp_ic.dll");
  PutVanList("[KCP]\r\nkcp_ic.dll\r\nkcp2.dll\r\n");

  EXPECT_FALSE(f.Uninstall(true));

  EXPECT_EQ(BoxTexts(), std::vector<std::string>{kModuleInUse});
  EXPECT_EQ(pc.desktop.boxes[0].flags, kMbOk | kMbIconError);
  EXPECT_TRUE(f.Closed());
  EXPECT_TRUE(pc.files.FileExists(std::string(kSystem) + "kcp_ic.dll"));
  EXPECT_FALSE(pc.files.FileExists(std::string(kSystem) + "kcp2.dll"));
  // The leftovers are not handed to a batch file in this mode.
  EXPECT_FALSE(pc.files.FileExists("C:\\Windows\\CorvaltDel.bat"));
  EXPECT_FALSE(pc.registry.Get(RegRoot::LocalMachine, kRunOnceKey, "CorvaltDel.bat"));
}

TEST_F(UninstallTest, ModuleListLinesOutsideTheSystemFolderDeleteNothing) {
  auto& f = form();
  f.SetupFolderEdit.SetText("D:\\Shop\\");
  pc.files.Put("C:\\Windows\\win.ini", "[x]");
  pc.files.Put("D:\\victim.dll", "MZ");
  pc.files.Put("D:\\Shop\\Config.ini", "[공통]");
  pc.files.Put(std::string(kSystem) + "kcp.dll", "MZ");
  PutVanList("[KCP]\r\n..\\win.ini\r\nD:\\victim.dll\r\nC:\\Windows\\SysWOW64\\..\\win.ini\r\n\\victim.dll\r\n"
             "..\\..\\Shop\\Config.ini\r\nkcp.dll\r\n");

  EXPECT_TRUE(f.Uninstall(true));

  EXPECT_TRUE(pc.files.FileExists("C:\\Windows\\win.ini"));
  EXPECT_TRUE(pc.files.FileExists("D:\\victim.dll"));
  EXPECT_TRUE(pc.files.FileExists("D:\\Shop\\Config.ini"));
  EXPECT_FALSE(pc.files.FileExists(std::string(kSystem) + "kcp.dll"));
  const std::string log = pc.system.FromAnsi(pc.files.Get("D:\\Shop\\Log\\Setup_20250723.log"));
  EXPECT_NE(log.find("시스템 폴더 밖의 파일은 지우지 않습니다: ..\\win.ini"), std::string::npos) << log;
}

TEST_F(UninstallTest, ModuleListInUtf8OrWithLongLinesDeletesOnlyWhatItNames) {
  pc.files.Put(std::string(kSystem) + "kcp.dll", "MZ");
  pc.files.Put(std::string(kSystem) + "other.dll", "MZ");
  // UTF-8 with its byte-order mark: the section line is no longer one, the
  // Korean name does not read back; plain names still work.
  pc.files.Put(kVanList, "\xEF\xBB\xBF[KCP]\r\n\xEB\xAA\xA8\xEB\x93\x88.dll\r\nkcp.dll\r\n" + std::string(70000, 'x') +
                             "\r\n");
  EXPECT_TRUE(form().Uninstall(true));
  EXPECT_FALSE(pc.files.FileExists(std::string(kSystem) + "kcp.dll"));
  EXPECT_TRUE(pc.files.FileExists(std::string(kSystem) + "other.dll"));
  EXPECT_FALSE(pc.files.FileExists(kVanList));
}

}  // namespace
}  // namespace corvalt::testing
