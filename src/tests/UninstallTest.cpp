// Removal of the product and of the card-payment module alone.
#include <filesystem>

#include "TestSupport.h"
#include "platform/Unicode.h"
#include "services/ProductRecord.h"
#include "services/Sha256.h"
#include "services/SharedFiles.h"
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
    pc.files.ForceDirectories("C:\\Windows");
  }
  // The module list as the module installer writes it: code page 949, CR LF.
  void PutVanList(const std::string& text) { pc.files.Put(kVanList, pc.system.ToAnsi(text)); }
  // A file of the system folder with its shared-file count and its recorded
  // sum, as the module installer leaves it.
  void PutShared(const std::string& name, int32_t count = 1) {
    pc.files.Put(std::string(kSystem) + name, "MZ");
    pc.registry.SetInteger(RegRoot::LocalMachine, kSharedDllsKey, std::string(kSystem) + name, count);
    AddRecordedSystemFile(pc.registry, std::string(kSystem) + name, Sha256Hex("MZ"));
  }
  std::optional<sim::SimRegistry::Value> CountOf(const std::string& name) {
    return pc.registry.Get(RegRoot::LocalMachine, kSharedDllsKey, std::string(kSystem) + name);
  }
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
  for (const char* name : {"KCPOCX.ocx", "kcp_ic.dll", "kcp.reg", "그외.dll"}) PutShared(name);
  // The count's name ignores letter case, as registry value names do.
  PutShared("old.dll");
  pc.files.Put(std::string(kSystem) + "VANDriver\\setup.exe", "MZ");
  pc.files.Put(std::string(kSystem) + "other.dll", "MZ");
  pc.files.Put("D:\\Shop\\kcp_ic.dll", "MZ");  // a copy in the target folder
  PutVanList("[KCP]\r\nKCPOCX.ocx\r\nkcp_ic.dll\r\n\r\nc:\\windows\\syswow64\\old.dll\r\nkcp.reg\r\nVANDriver\r\n그외.dll\r\n");

  EXPECT_TRUE(f.Uninstall(true));

  for (const char* name : {"KCPOCX.ocx", "kcp_ic.dll", "OLD.DLL", "kcp.reg", "그외.dll"}) {
    EXPECT_FALSE(pc.files.FileExists(std::string(kSystem) + name)) << name;
    EXPECT_FALSE(CountOf(name)) << name;  // the count goes with the file
  }
  EXPECT_FALSE(pc.files.FileExists("D:\\Shop\\kcp_ic.dll"));
  EXPECT_FALSE(pc.files.FileExists(kVanList));
  // A folder of the list matches no file and stays; files not listed stay.
  EXPECT_TRUE(pc.files.FileExists(std::string(kSystem) + "VANDriver\\setup.exe"));
  EXPECT_TRUE(pc.files.FileExists(std::string(kSystem) + "other.dll"));
  // The control is unregistered in this process, from the held file whose sum the record gives.
  EXPECT_TRUE(Regsvr32Runs().empty());
  EXPECT_EQ(pc.shell.unregistered, std::vector<std::string>{"C:\\Windows\\SysWOW64\\KCPOCX.ocx"});
  EXPECT_TRUE(pc.desktop.boxes.empty());
  EXPECT_FALSE(f.Closed());
}

// A module's control is loaded to unregister it only when the record names
// it with its sum, its content still has that sum, and it can be held.
TEST_F(UninstallTest, AModuleControlIsUnregisteredOnlyWithItsRecordedSum) {
  struct Case {
    const char* what;
    bool recorded;
    const char* content;  // what the file holds at the removal
    bool lockedByOther;
    bool unregistered;
  };
  const Case cases[] = {
      {"recorded and unchanged", true, "MZ", false, true},
      {"recorded, but replaced since", true, "MZ another control", false, false},
      {"not recorded", false, "MZ", false, false},
      {"held open for writing by another program", true, "MZ", true, false},
  };
  const std::string file = std::string(kSystem) + "KcpPay.ocx";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pc.shell.unregistered.clear();
    pc.registry.DeleteKey(RegRoot::LocalMachine, kProductRecordKey, RegView::Default);
    pc.files.Put(file, "MZ");
    pc.registry.SetInteger(RegRoot::LocalMachine, kSharedDllsKey, file, 1);
    if (c.recorded) AddRecordedSystemFile(pc.registry, file, Sha256Hex("MZ"));
    pc.files.Put(file, c.content);
    if (c.lockedByOther) pc.files.Lock(file);
    PutVanList("[KCP]\r\nKcpPay.ocx\r\n");

    form().Uninstall(true);

    EXPECT_EQ(pc.shell.unregistered, c.unregistered ? std::vector<std::string>{file} : std::vector<std::string>{});
    EXPECT_TRUE(pc.processes.started.empty());
    pc.files.Unlock(file);
    pc.files.DeleteFile(file);
    pc.files.DeleteFile(kVanList);
  }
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
  PutShared("kcp_ic.dll");
  PutShared("kcp2.dll");
  pc.files.Lock(std::string(kSystem) + "kcp_ic.dll");
  PutVanList("[KCP]\r\nkcp_ic.dll\r\nkcp2.dll\r\n");

  EXPECT_FALSE(f.Uninstall(true));

  EXPECT_EQ(BoxTexts(), std::vector<std::string>{kModuleInUse});
  EXPECT_EQ(pc.desktop.boxes[0].flags, kMbOk | kMbIconError);
  EXPECT_TRUE(f.Closed());
  EXPECT_TRUE(pc.files.FileExists(std::string(kSystem) + "kcp_ic.dll"));
  EXPECT_FALSE(pc.files.FileExists(std::string(kSystem) + "kcp2.dll"));
  EXPECT_FALSE(CountOf("kcp2.dll"));
  // The file in use keeps its count and its line, so that a later removal
  // deletes it; the list names nothing installed any more.
  ASSERT_TRUE(CountOf("kcp_ic.dll"));
  EXPECT_EQ(CountOf("kcp_ic.dll")->number, 1);
  EXPECT_EQ(pc.files.Get(kVanList), "kcp_ic.dll\r\n");
  pc.files.Unlock(std::string(kSystem) + "kcp_ic.dll");
  EXPECT_TRUE(f.Uninstall(true));
  EXPECT_FALSE(pc.files.FileExists(std::string(kSystem) + "kcp_ic.dll"));
  EXPECT_FALSE(CountOf("kcp_ic.dll"));
  EXPECT_FALSE(pc.files.FileExists(kVanList));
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
  PutShared("kcp.dll");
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
  PutShared("kcp.dll");
  PutShared("other.dll");
  // UTF-8 with its byte-order mark: the section line is no longer one, the
  // Korean name does not read back; plain names still work.
  pc.files.Put(kVanList, "\xEF\xBB\xBF[KCP]\r\n\xEB\xAA\xA8\xEB\x93\x88.dll\r\nkcp.dll\r\n" + std::string(70000, 'x') +
                             "\r\n");
  EXPECT_TRUE(form().Uninstall(true));
  EXPECT_FALSE(pc.files.FileExists(std::string(kSystem) + "kcp.dll"));
  EXPECT_TRUE(pc.files.FileExists(std::string(kSystem) + "other.dll"));
  EXPECT_FALSE(pc.files.FileExists(kVanList));
}

// The list is read to its last line whatever its line ends: CR LF as the
// module installer writes it, LF alone (a list copied or edited on another
// system), CR alone, a mix, and a last line without any line end (an editor
// that does not add one, a list cut short). Every listed file leaves the
// system folder, its count and its target folder copy go, and so does the list.
TEST(VanModuleRemovalLineEndTest, EveryLineIsReadWhateverItsLineEnd) {
  const struct {
    const char* what;
    const char* list;
  } cases[] = {
      {"CR LF", "[KCP]\r\nKcpPay.ocx\r\nkcp_ic.dll\r\nKcpSign.dll\r\n"},
      {"CR LF, the last line without a line end", "[KCP]\r\nKcpPay.ocx\r\nkcp_ic.dll\r\nKcpSign.dll"},
      {"LF only", "[KCP]\nKcpPay.ocx\nkcp_ic.dll\nKcpSign.dll\n"},
      {"LF only, the last line without a line end", "[KCP]\nKcpPay.ocx\nkcp_ic.dll\nKcpSign.dll"},
      {"CR only, the last line without a line end", "[KCP]\rKcpPay.ocx\rkcp_ic.dll\rKcpSign.dll"},
      {"mixed, blank lines between", "[KCP]\nKcpPay.ocx\r\n\r\nkcp_ic.dll\n\nKcpSign.dll"},
      {"no section line, one line without a line end", "KcpPay.ocx\nkcp_ic.dll\r\nKcpSign.dll"},
  };
  const char* const names[] = {"KcpPay.ocx", "kcp_ic.dll", "KcpSign.dll"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SimWindow w;
    w.pc.files.AddDrive('D');
    w.form.SystemFolder = kSystem;
    w.form.SetupFolderEdit.SetText("D:\\Shop\\");
    for (const char* name : names) {
      w.pc.files.Put(std::string(kSystem) + name, "MZ");
      w.pc.files.Put(std::string("D:\\Shop\\") + name, "MZ");
      w.pc.registry.SetInteger(RegRoot::LocalMachine, kSharedDllsKey, std::string(kSystem) + name, 1);
    }
    w.pc.files.Put(std::string(kSystem) + "other.dll", "MZ");
    w.pc.files.Put(kVanList, c.list);

    EXPECT_TRUE(w.form.Uninstall(true));

    for (const char* name : names) {
      EXPECT_FALSE(w.pc.files.FileExists(std::string(kSystem) + name)) << name;
      EXPECT_FALSE(w.pc.files.FileExists(std::string("D:\\Shop\\") + name)) << name;
      EXPECT_FALSE(w.pc.registry.Get(RegRoot::LocalMachine, kSharedDllsKey, std::string(kSystem) + name)) << name;
    }
    EXPECT_TRUE(w.pc.files.FileExists(std::string(kSystem) + "other.dll"));
    EXPECT_FALSE(w.pc.files.FileExists(kVanList));
    EXPECT_TRUE(w.pc.desktop.boxes.empty());
  }
}

// The last line, without a line end, names a file in use: it is kept whole,
// as a line of its own, for the next removal, which deletes it.
TEST(VanModuleRemovalLineEndTest, ALastLineWithoutLineEndInUseIsKeptWhole) {
  for (const char* list : {"[KCP]\r\nkcp_ic.dll\r\nKcpSign.dll", "[KCP]\nkcp_ic.dll\nKcpSign.dll"}) {
    SCOPED_TRACE(list);
    SimWindow w;
    w.form.SystemFolder = kSystem;
    for (const char* name : {"kcp_ic.dll", "KcpSign.dll"}) {
      w.pc.files.Put(std::string(kSystem) + name, "MZ");
      w.pc.registry.SetInteger(RegRoot::LocalMachine, kSharedDllsKey, std::string(kSystem) + name, 1);
    }
    w.pc.files.Lock(std::string(kSystem) + "KcpSign.dll");
    w.pc.files.Put(kVanList, list);

    EXPECT_FALSE(w.form.Uninstall(true));
    EXPECT_FALSE(w.pc.files.FileExists(std::string(kSystem) + "kcp_ic.dll"));
    EXPECT_TRUE(w.pc.files.FileExists(std::string(kSystem) + "KcpSign.dll"));
    EXPECT_EQ(w.pc.files.Get(kVanList), "KcpSign.dll\r\n");

    w.pc.files.Unlock(std::string(kSystem) + "KcpSign.dll");
    EXPECT_TRUE(w.form.Uninstall(true));
    EXPECT_FALSE(w.pc.files.FileExists(std::string(kSystem) + "KcpSign.dll"));
    EXPECT_FALSE(w.pc.files.FileExists(kVanList));
  }
}

// Windows' shared-file counts decide whether a listed file leaves the system
// folder; the target folder's copy goes whatever the count.
TEST(VanModuleRemovalCountTest, OnlyAFileNoOtherProgramHoldsLeavesTheSystemFolder) {
  enum Count { None, Dword, Text };
  struct Case {
    const char* what;
    Count type;
    int32_t count;
    bool deleted;
    std::optional<int32_t> after;  // the DWORD count afterwards
    const char* logged;
  };
  const Case cases[] = {
      {"ours alone", Dword, 1, true, std::nullopt, nullptr},
      {"another program holds it too", Dword, 3, false, 2, "다른 프로그램도 사용하는 파일이어서 지우지 않습니다: "},
      {"placed before counts were kept", None, 0, false, std::nullopt, "공유 파일 사용 횟수가 없어 지우지 않습니다: "},
      {"a count of another type", Text, 1, false, std::nullopt, "공유 파일 사용 횟수가 없어 지우지 않습니다: "},
      {"a count that holds nobody", Dword, 0, false, 0, "공유 파일 사용 횟수가 없어 지우지 않습니다: "},
  };
  const std::string file = std::string(kSystem) + "KcpPay.ocx";
  for (const Case& c : cases) {
    SimWindow w;
    w.pc.files.AddDrive('D');
    w.form.SystemFolder = kSystem;
    w.form.SetupFolderEdit.SetText("D:\\Shop\\");
    w.pc.files.Put(file, "MZ");
    w.pc.files.Put("D:\\Shop\\KcpPay.ocx", "MZ");
    w.pc.files.Put(kVanList, "[KCP]\r\nKcpPay.ocx\r\n");
    if (c.type == Dword) w.pc.registry.SetInteger(RegRoot::LocalMachine, kSharedDllsKey, file, c.count);
    if (c.type == Text) w.pc.registry.SetString(RegRoot::LocalMachine, kSharedDllsKey, file, "1");
    AddRecordedSystemFile(w.pc.registry, file, Sha256Hex("MZ"));

    EXPECT_TRUE(w.form.Uninstall(true)) << c.what;

    EXPECT_EQ(w.pc.files.FileExists(file), !c.deleted) << c.what;
    // Unregistered (in this process) only when the file goes.
    EXPECT_EQ(w.pc.shell.unregistered.size(), c.deleted ? 1u : 0u) << c.what;
    EXPECT_TRUE(w.pc.processes.started.empty()) << c.what;
    EXPECT_FALSE(w.pc.files.FileExists("D:\\Shop\\KcpPay.ocx")) << c.what;
    EXPECT_FALSE(w.pc.files.FileExists(kVanList)) << c.what;
    const auto count = w.pc.registry.Get(RegRoot::LocalMachine, kSharedDllsKey, file);
    if (c.type == Text) {
      ASSERT_TRUE(count) << c.what;
      EXPECT_EQ(count->text, "1") << c.what;
    } else if (c.after) {
      ASSERT_TRUE(count) << c.what;
      EXPECT_EQ(count->number, *c.after) << c.what;
    } else {
      EXPECT_FALSE(count) << c.what;
    }
    const std::string log = w.pc.system.FromAnsi(w.pc.files.Get("D:\\Shop\\Log\\Setup_20250723.log"));
    if (c.logged) {
      EXPECT_TRUE(Contains(log, c.logged + file)) << c.what << "\n" << log;
    }
    EXPECT_TRUE(w.pc.desktop.boxes.empty()) << c.what;
  }
}

TEST(LeftoverBatchTextTest, ForcedDeletesThenTheBatchItself) {
  // /F deletes read-only files, /A matches hidden and system files as well.
  EXPECT_EQ(LeftoverBatchText({"D:\\Shop\\ro.dll", "C:\\Windows\\SysWOW64\\hidden sys.ocx"}, "C:\\Windows\\CorvaltDel.bat"),
            "del /F /A \"D:\\Shop\\ro.dll\"\r\n"
            "del /F /A \"C:\\Windows\\SysWOW64\\hidden sys.ocx\"\r\n"
            "del \"C:\\Windows\\CorvaltDel.bat\"\r\n");
  // MAX_PATH counts UTF-16 units: 259 of them fit, 260 do not.
  EXPECT_TRUE(BatchSafePath("D:\\" + std::string(256, 'a')));
  EXPECT_FALSE(BatchSafePath("D:\\" + std::string(257, 'a')));
  EXPECT_TRUE(BatchSafePath("D:\\" + std::string(255, 'a') + "\xEA\xB0\x80"));  // 261 bytes, 259 units
  EXPECT_FALSE(BatchSafePath("D:\\" + std::string(256, 'a') + "\xEA\xB0\x80"));
}

// ------------------------------------------------------------- product removal

constexpr const char* kShop = "D:\\Shop\\";
constexpr const char* kDesktop = "C:\\Users\\Public\\Desktop\\";
constexpr const char* kGroup = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\코르발트포스\\코르발트포스 사우나\\";
constexpr const char* kUninstallEntry = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\CorvaltSauna";
constexpr const char* kNoFolder = "코르발트포스 사우나 설치 폴더를 지정하지 않아 설치를 제거할 수 없습니다.";
constexpr const char* kInWindows = "코르발트포스 사우나 프로그램이 시스템 폴더에 설치되어 있어 제거할 수 없습니다.";
constexpr const char* kSomeLeft =
    "코르발트포스 사우나 프로그램 제거 도중 일부 파일이 삭제되지 않았습니다.\r재부팅하면 지워지지만 지워지지 않을 경우 "
    "수동으로 제거하십시오.";
constexpr const char* kDone = "코르발트포스 사우나 프로그램 제거가 완료되었습니다.";
constexpr const char* kNotDone =
    "코르발트포스 사우나 프로그램 제거를 마치지 못했습니다.\r지우지 못한 항목은 로그에 남겼습니다.";

class ProductRemovalTest : public UninstallTest {
 protected:
  // What the setup run leaves: program files, shortcuts, the two keys.
  void Installed(const std::string& folder = kShop) {
    for (const char* name : {"CorvaltSauna.exe", "RudivEVI.exe", "Config.ini", "Updater.exe", "SaunaCtl.ocx"})
      pc.files.Put(folder + name, "MZ");
    pc.files.Put(folder + "Log\\Setup_20250723.log", "log");
    pc.files.ForceDirectories(kGroup);
    ShellLinkInfo link;
    link.target = folder + "CorvaltSauna.exe";
    pc.shell.SaveLink(std::string(kDesktop) + "코르발트포스 사우나 관리.lnk", link);
    pc.shell.SaveLink(std::string(kGroup) + "코르발트포스 사우나 관리.lnk", link);
    link.target = folder + "RudivEVI.exe";
    pc.shell.SaveLink(std::string(kDesktop) + "코르발트포스 사우나 POS.lnk", link);
    pc.shell.SaveLink(std::string(kGroup) + "코르발트포스 사우나 POS.lnk", link);
    link.target = "C:\\Windows\\SaunaSetup.exe";
    pc.shell.SaveLink(std::string(kGroup) + "코르발트포스 사우나 제거.lnk", link);
    pc.registry.SetString(RegRoot::LocalMachine, kUninstallEntry, "DisplayName", kProductName);
    pc.registry.SetString(RegRoot::LocalMachine, kUninstallEntry, "UninstallString",
                          "C:\\Windows\\SaunaSetup.exe /uninstall \"" + folder + "\" Sauna");
    pc.registry.SetString(RegRoot::LocalMachine, kProductKey, "SaunaPath", folder);
    pc.registry.SetString(RegRoot::LocalMachine, kProductKey, "Path", folder);
    pc.registry.SetString(RegRoot::LocalMachine, kProductKey, "SetupOption", "kept");
    pc.registry.SetString(RegRoot::LocalMachine, kRunOnceKey, "Other", "x");
    // The record the setup run keeps of what it made.
    TProductRecord record;
    record.folder = folder;
    record.folderMade = true;
    record.made = {"CorvaltSauna.exe", "RudivEVI.exe", "Config.ini", "Updater.exe", "SaunaCtl.ocx", "Log"};
    StartProductRecord(pc.registry, record);
  }
  // Further entries the setup made.
  void Made(const std::vector<std::string>& names) { AddToProductRecord(pc.registry, names); }
  bool Remove(const std::string& folder) {
    form().UninstallFolder = folder;
    return form().Uninstall(false);
  }
  std::vector<std::string> Started() {
    std::vector<std::string> out;
    for (const auto& s : pc.processes.started) out.push_back(s.file + " " + s.parameters);
    return out;
  }
};

TEST_F(ProductRemovalTest, RemovesTheProductAndKeepsTheDatabaseFolder) {
  Installed();
  pc.system.moduleFileName = "C:\\Windows\\SaunaSetup.exe";
  pc.files.Put("D:\\Shop\\DB\\CorvaltSauna_Data.mdf", "mdf");
  pc.files.Put("D:\\Shop\\DB\\CorvaltSauna_Log.ldf", "ldf");
  pc.files.Put("D:\\Shop\\Old_Data.MDF", "top-level database file");
  pc.files.Put("D:\\Shop\\설명서 1.txt", "in use");
  pc.files.Lock("D:\\Shop\\설명서 1.txt");
  pc.files.Lock("D:\\Shop\\RudivEVI.exe");
  PutShared("KCPOCX.ocx");
  PutShared("kcp_ic.dll");
  pc.files.Lock(std::string(kSystem) + "kcp_ic.dll");
  PutVanList("[KCP]\r\nKCPOCX.ocx\r\nkcp_ic.dll\r\n");
  pc.processes.windows.push_back({"PosMainForm", "TMain_F"});
  Made({"DB", "Old_Data.MDF", "설명서 1.txt"});

  EXPECT_TRUE(Remove(kShop));

  // Firewall (Windows 10: the delete command twice per program), controls, module, running programs.
  const std::string back = "advfirewall firewall delete rule name=\"코르발트포스 사우나 관리\"  program=\"D:\\Shop\\CorvaltSauna.exe\"";
  const std::string pos = "advfirewall firewall delete rule name=\"코르발트포스 사우나 POS\"  program=\"D:\\Shop\\RudivEVI.exe\"";
  EXPECT_EQ(Started(), (std::vector<std::string>{"netsh " + back, "netsh " + back, "netsh " + pos, "netsh " + pos}));
  // The module's control is unregistered in this process with its recorded
  // sum; the product folder's is not: this record (an earlier setup's) names no sums.
  EXPECT_EQ(pc.shell.unregistered, std::vector<std::string>{"C:\\Windows\\SysWOW64\\KCPOCX.ocx"});
  EXPECT_EQ(pc.processes.queriedWindows, std::vector<std::string>{"PosMainForm"});
  // Shortcuts and their emptied groups.
  EXPECT_TRUE(pc.files.ListDirectory(kDesktop).empty());
  EXPECT_FALSE(pc.files.DirectoryExists("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\코르발트포스"));
  // Files: the database folder whole, the files in use; the rest gone.
  EXPECT_TRUE(pc.files.FileExists("D:\\Shop\\DB\\CorvaltSauna_Data.mdf"));
  EXPECT_TRUE(pc.files.FileExists("D:\\Shop\\DB\\CorvaltSauna_Log.ldf"));
  for (const char* gone : {"CorvaltSauna.exe", "Config.ini", "Updater.exe", "SaunaCtl.ocx", "Old_Data.MDF", "Log"})
    EXPECT_FALSE(pc.files.FileExists(std::string(kShop) + gone) || pc.files.DirectoryExists(std::string(kShop) + gone))
        << gone;
  EXPECT_FALSE(pc.files.FileExists(std::string(kSystem) + "KCPOCX.ocx"));
  // The module file in use stays held until a later removal finds it gone.
  EXPECT_EQ(pc.files.Get(kVanList), "kcp_ic.dll\r\n");
  // Registry: two values of the product key, the whole uninstall entry.
  EXPECT_FALSE(pc.registry.Get(RegRoot::LocalMachine, kProductKey, "SaunaPath"));
  EXPECT_FALSE(pc.registry.Get(RegRoot::LocalMachine, kProductKey, "Path"));
  EXPECT_TRUE(pc.registry.Get(RegRoot::LocalMachine, kProductKey, "SetupOption"));
  EXPECT_FALSE(pc.registry.KeyExists(RegRoot::LocalMachine, kUninstallEntry));
  EXPECT_TRUE(pc.registry.KeyExists(RegRoot::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"));
  // The batch file, byte for byte: code page 949, CR LF, failures in their order, then itself.
  EXPECT_EQ(pc.files.Get("C:\\Windows\\CorvaltDel.bat"),
            "del /F /A \"C:\\Windows\\SysWOW64\\kcp_ic.dll\"\r\n"
            "del /F /A \"D:\\Shop\\RudivEVI.exe\"\r\n"
            "del /F /A \"D:\\Shop\\\xBC\xB3\xB8\xED\xBC\xAD 1.txt\"\r\n"
            "del \"C:\\Windows\\CorvaltDel.bat\"\r\n");
  const auto runOnce = pc.registry.Get(RegRoot::LocalMachine, kRunOnceKey, "CorvaltDel.bat");
  ASSERT_TRUE(runOnce);
  EXPECT_EQ(runOnce->text, "\"C:\\Windows\\CorvaltDel.bat\"");
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kSomeLeft, kDone}));
  for (const auto& box : pc.desktop.boxes) EXPECT_EQ(box.flags, kMbOk | kMbIconInformation);
}

TEST_F(ProductRemovalTest, EverythingDeletedLeavesNoBatchFileAndRemovesEmptyParents) {
  Installed("D:\\Corvalt\\Sauna\\");
  pc.files.Put("D:\\Keep\\x.txt", "x");
  EXPECT_TRUE(Remove("D:\\Corvalt\\Sauna\\"));
  EXPECT_FALSE(pc.files.DirectoryExists("D:\\Corvalt"));
  EXPECT_TRUE(pc.files.FileExists("D:\\Keep\\x.txt"));
  EXPECT_FALSE(pc.files.FileExists("C:\\Windows\\CorvaltDel.bat"));
  EXPECT_FALSE(pc.registry.Get(RegRoot::LocalMachine, kRunOnceKey, "CorvaltDel.bat"));
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{kDone});

  // A parent that holds something else stays.
  pc.desktop.boxes.clear();
  Installed("D:\\Corvalt\\Sauna\\");
  pc.files.Put("D:\\Corvalt\\Other\\x.txt", "x");
  EXPECT_TRUE(Remove("D:\\Corvalt\\Sauna\\"));
  EXPECT_FALSE(pc.files.DirectoryExists("D:\\Corvalt\\Sauna"));
  EXPECT_TRUE(pc.files.FileExists("D:\\Corvalt\\Other\\x.txt"));
}

TEST_F(ProductRemovalTest, RefusedFoldersRemoveNothing) {
  struct Case {
    std::string folder;
    std::string message;
  };
  auto elsewhere = [](const std::string& folder, const std::string& reason) {
    return "코르발트포스 사우나 프로그램을 다음 폴더에서 제거할 수 없습니다.\r(" + folder + ")\r" + reason;
  };
  pc.system.environment["ProgramW6432"] = "C:\\Program Files";
  pc.files.Put("C:\\Windows\\System32\\Shop\\a.txt", "x");
  pc.files.Put("C:\\Program Files (x86)\\a.txt", "x");
  pc.files.Put("C:\\Program Files\\a.txt", "x");
  std::filesystem::create_directory_symlink(pc.files.HostPath("C:\\Windows"), pc.files.HostPath("D:\\Linked"));
  const std::vector<Case> cases = {
      {"", kNoFolder},
      {"D:\\Missing\\", kNoFolder},
      {"C:\\Windows\\", kInWindows},
      {"c:\\WINDOWS\\system32\\shop\\", kInWindows},
      {"D:\\Linked\\", kInWindows},
      {"D:\\", elsewhere("D:\\", "드라이브나 공유 폴더의 최상위 폴더입니다.")},
      {"D:\\Shop\\..\\", elsewhere("D:\\Shop\\..\\", "드라이브나 공유 폴더의 최상위 폴더입니다.")},
      {"C:\\Program Files (x86)\\", elsewhere("C:\\Program Files (x86)\\", "Program Files 폴더입니다.")},
      {"c:\\program files\\", elsewhere("c:\\program files\\", "Program Files 폴더입니다.")},
  };
  pc.files.Put("D:\\Shop\\CorvaltSauna.exe", "MZ");
  for (const Case& c : cases) {
    pc.desktop.boxes.clear();
    EXPECT_TRUE(Remove(c.folder)) << c.folder;
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{c.message}) << c.folder;
  }
  EXPECT_TRUE(pc.processes.started.empty());
  for (const char* kept : {"C:\\Windows\\System32\\Shop\\a.txt", "C:\\Program Files (x86)\\a.txt",
                           "C:\\Program Files\\a.txt", "D:\\Shop\\CorvaltSauna.exe"})
    EXPECT_TRUE(pc.files.FileExists(kept)) << kept;
}

TEST_F(ProductRemovalTest, LinksInsideTheProductFolderAreUnlinkedNotFollowed) {
  Installed();
  pc.files.Put("D:\\Precious\\ledger.xls", "x");
  pc.files.Put("D:\\Precious2\\ledger.xls", "x");
  pc.files.Put(std::string(kSystem) + "system.ocx", "MZ");
  pc.files.ForceDirectories("D:\\Shop\\Sub");
  std::filesystem::create_directory_symlink(pc.files.HostPath("D:\\Precious"), pc.files.HostPath("D:\\Shop\\Data"));
  std::filesystem::create_directory_symlink(pc.files.HostPath("D:\\Precious2"),
                                            pc.files.HostPath("D:\\Shop\\Sub\\Inner"));
  std::filesystem::create_symlink(pc.files.HostPath(std::string(kSystem) + "system.ocx"),
                                  pc.files.HostPath("D:\\Shop\\linked.ocx"));
  Made({"Data", "Sub", "linked.ocx"});

  EXPECT_TRUE(Remove(kShop));

  EXPECT_TRUE(pc.files.FileExists("D:\\Precious\\ledger.xls"));
  EXPECT_TRUE(pc.files.FileExists("D:\\Precious2\\ledger.xls"));
  EXPECT_TRUE(pc.files.FileExists(std::string(kSystem) + "system.ocx"));
  for (const auto& s : pc.processes.started) EXPECT_EQ(s.parameters.find("linked.ocx"), std::string::npos);
  EXPECT_FALSE(pc.files.DirectoryExists("D:\\Shop"));
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{kDone});
}

TEST_F(ProductRemovalTest, BatchFileHoldsOnlyPathsTheCommandInterpreterReadsBackUnchanged) {
  Installed();
  for (const char* name : {"100%done.txt", "a&b 'c'.txt", "\xF0\x9F\x98\x80.txt"}) {
    pc.files.Put(std::string(kShop) + name, "x");
    pc.files.Lock(std::string(kShop) + name);
    Made({name});
  }
  EXPECT_TRUE(Remove(kShop));
  EXPECT_EQ(pc.files.Get("C:\\Windows\\CorvaltDel.bat"),
            "del /F /A \"D:\\Shop\\a&b 'c'.txt\"\r\n"
            "del \"C:\\Windows\\CorvaltDel.bat\"\r\n");
  // The paths left out are named to the user, who removes them by hand.
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{
                            "다음 파일은 재부팅 후에도 지워지지 않으므로 직접 제거하십시오.\r"
                            "D:\\Shop\\100%done.txt\rD:\\Shop\\\xF0\x9F\x98\x80.txt",
                            kSomeLeft, kNotDone}));
  // Nothing is reported done that is not: two files stay that nothing will delete.
  EXPECT_EQ(form().RunResult, TRunResult::Failed);
}

// The restart is promised only for files it will really delete; every other
// leftover is named to the user.
TEST(LeftoverSchedulingTest, RestartPromisedOnlyForWhatTheBatchFileWillDelete) {
  enum Fault { NoFault, RunOnceKeyMissing, RunOnceKeyReadOnly, BatchNotWritable };
  struct Case {
    const char* what;
    Fault fault;
  };
  const std::string inUse = "D:\\Shop\\RudivEVI.exe";
  // MAX_PATH (260) characters: too long for the command interpreter's "del".
  const std::string longPath = "D:\\Shop\\" + std::string(248, 'a') + ".txt";
  const std::string byHandBox = "다음 파일은 재부팅 후에도 지워지지 않으므로 직접 제거하십시오.\r";
  const Case cases[] = {{"scheduled", NoFault},
                        {"run-once key missing", RunOnceKeyMissing},
                        {"run-once key not writable", RunOnceKeyReadOnly},
                        {"batch file not writable", BatchNotWritable}};
  for (const Case& c : cases) {
    SimWindow w;
    sim::SimPc& pc = w.pc;
    pc.files.AddDrive('D');
    w.form.WindowsFolder = "C:\\Windows\\";
    w.form.SystemFolder = kSystem;
    w.form.ProgramFilesFolder = "C:\\Program Files (x86)\\";
    w.form.WindowsMajorVersion = 10;
    pc.files.ForceDirectories("C:\\Windows");
    for (const std::string& path : {inUse, longPath}) {
      pc.files.Put(path, "MZ");
      pc.files.Lock(path);
    }
    pc.registry.SetString(RegRoot::LocalMachine, kRunOnceKey, "Other", "x");
    if (c.fault == RunOnceKeyMissing) pc.registry.DeleteKey(RegRoot::LocalMachine, kRunOnceKey, RegView::Default);
    if (c.fault == RunOnceKeyReadOnly)
      pc.registry.readOnlyKeys.insert(sim::SimRegistry::KeyId(RegRoot::LocalMachine, kRunOnceKey, RegView::Default));
    if (c.fault == BatchNotWritable) pc.files.DenyWritesIn("C:\\Windows");
    w.form.UninstallFolder = kShop;
    TProductRecord record;
    record.folder = kShop;
    record.made = {"RudivEVI.exe", longPath.substr(8)};
    StartProductRecord(pc.registry, record);

    EXPECT_TRUE(w.form.Uninstall(false)) << c.what;

    std::vector<std::string> boxes;
    for (const auto& b : pc.desktop.boxes) boxes.push_back(b.text);
    if (c.fault == NoFault) {
      // The long path is no batch line: "del" would not reach it.
      EXPECT_EQ(pc.files.Get("C:\\Windows\\CorvaltDel.bat"),
                "del /F /A \"D:\\Shop\\RudivEVI.exe\"\r\ndel \"C:\\Windows\\CorvaltDel.bat\"\r\n")
          << c.what;
      ASSERT_TRUE(pc.registry.Get(RegRoot::LocalMachine, kRunOnceKey, "CorvaltDel.bat")) << c.what;
      EXPECT_EQ(boxes, (std::vector<std::string>{byHandBox + longPath, kSomeLeft, kNotDone})) << c.what;
    } else {
      // Nothing will delete them: no batch file, no run-once value, no promise.
      EXPECT_FALSE(pc.files.FileExists("C:\\Windows\\CorvaltDel.bat")) << c.what;
      EXPECT_FALSE(pc.registry.Get(RegRoot::LocalMachine, kRunOnceKey, "CorvaltDel.bat")) << c.what;
      EXPECT_EQ(boxes, (std::vector<std::string>{byHandBox + inUse + "\r" + longPath, kNotDone})) << c.what;
    }
  }
}

}  // namespace
}  // namespace corvalt::testing
