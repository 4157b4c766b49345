#include <functional>

#include "TestSupport.h"
#include "platform/Unicode.h"
#include "services/Sha256.h"

namespace corvalt::testing {
namespace {

constexpr const char* kTemp = "C:\\Users\\A\\AppData\\Local\\Temp\\";
constexpr const char* kPrivateBase = "C:\\ProgramData\\CorvaltPOS Setup\\";

class FoldersTest : public SimFormTest {
 protected:
  void SetUp() override {
    pc.system.tempPath = kTemp;
    pc.files.ForceDirectories(kTemp);
    auto& f = form();
    f.SystemFolder = "C:\\Windows\\SysWOW64\\";
    f.ProgramFilesFolder = "C:\\Program Files (x86)\\";
    for (int i = 0; i < 13; ++i) f.VanModuleComboBox.AddItem("van" + std::to_string(i));
  }
};

TEST_F(FoldersTest, RebootPendingSignals) {
  auto& f = form();
  EXPECT_FALSE(f.CheckRebootPending("InstallSQL"));
  EXPECT_TRUE(pc.desktop.boxes.empty());

  // An empty RebootPending key is no signal.
  pc.registry.CreateKey(RegRoot::LocalMachine,
                        "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Component Based Servicing\\RebootPending",
                        RegView::Default);
  EXPECT_FALSE(f.CheckRebootPending(""));

  pc.registry.SetBinary(RegRoot::LocalMachine, "SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                        "PendingFileRenameOperations");
  EXPECT_TRUE(f.CheckRebootPending(""));
  EXPECT_TRUE(pc.desktop.boxes.empty());
  pc.desktop.answers = {kIdNo, kIdYes};
  EXPECT_FALSE(f.CheckRebootPending("InstallSQL"));
  EXPECT_TRUE(f.CheckRebootPending("InstallSQL"));
  ASSERT_EQ(pc.desktop.boxes.size(), 2u);
  EXPECT_EQ(pc.desktop.boxes[0].flags, 0x24u);
  EXPECT_EQ(pc.desktop.boxes[0].text.rfind("기존 설치 프로그램을 적용하기 위해 Windows를 재부팅 해야합니다.\r", 0), 0u);

  // The 64-bit view is not looked at.
  sim::SimPc other;
  other.registry.SetString(RegRoot::LocalMachine,
                           "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate\\Auto Update\\RebootRequired",
                           "x", "1", RegView::Wow64_64);
  Platform p = other.platform();
  TApplication app2(p);
  TSetupMainForm g(p, app2, DefaultSettings());
  EXPECT_FALSE(g.CheckRebootPending(""));
}

// A removal's batch file waiting for the next start is a pending restart:
// going on anyway withdraws it, so that it cannot delete the new installation.
TEST_F(FoldersTest, RemovalDeletionPendingAsksAndGoingOnWithdrawsIt) {
  constexpr const char* runOnce = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
  constexpr const char* batch = "C:\\Windows\\CorvaltDel.bat";
  auto& f = formWithFolder();
  pc.files.Put(batch, "del /F /A \"C:\\CorvaltPOS\\Sauna\\RudivEVI.exe\"\r\n");
  pc.registry.SetString(RegRoot::LocalMachine, runOnce, "Other", "x");
  pc.registry.SetString(RegRoot::LocalMachine, runOnce, "CorvaltDel.bat", std::string("\"") + batch + "\"");
  EXPECT_TRUE(f.CheckRebootPending(""));
  EXPECT_TRUE(pc.desktop.boxes.empty());

  // Restart first: everything stays.
  pc.desktop.answers = {kIdYes};
  EXPECT_TRUE(f.CheckRebootPending("SetupButtonClick"));
  EXPECT_TRUE(pc.registry.Get(RegRoot::LocalMachine, runOnce, "CorvaltDel.bat"));
  EXPECT_TRUE(pc.files.FileExists(batch));

  // A run-once key that cannot be written keeps the deletion: the run stops with a box.
  const std::string key = sim::SimRegistry::KeyId(RegRoot::LocalMachine, runOnce, RegView::Default);
  pc.registry.readOnlyKeys.insert(key);
  pc.desktop.answers = {kIdNo};
  EXPECT_TRUE(f.CheckRebootPending("SetupButtonClick"));
  ASSERT_EQ(pc.desktop.boxes.size(), 3u);
  EXPECT_EQ(pc.desktop.boxes[2].text,
            "재부팅 후 삭제하도록 예약된 파일 삭제를 취소할 수 없어 설치를 중단합니다.\r재부팅 후 다시 설치하십시오.");
  EXPECT_TRUE(pc.registry.Get(RegRoot::LocalMachine, runOnce, "CorvaltDel.bat"));
  pc.registry.readOnlyKeys.erase(key);

  // Going on: the value and the batch file go, the key's other values stay.
  pc.desktop.answers = {kIdNo};
  EXPECT_FALSE(f.CheckRebootPending("SetupButtonClick"));
  EXPECT_FALSE(pc.registry.Get(RegRoot::LocalMachine, runOnce, "CorvaltDel.bat"));
  EXPECT_FALSE(pc.files.FileExists(batch));
  EXPECT_TRUE(pc.registry.Get(RegRoot::LocalMachine, runOnce, "Other"));
  const std::string log = pc.system.FromAnsi(pc.files.Get(kLogFile));
  EXPECT_NE(log.find("재부팅 후 삭제하도록 예약된 파일 삭제를 취소했습니다: C:\\Windows\\CorvaltDel.bat"), std::string::npos)
      << log;
  EXPECT_FALSE(f.CheckRebootPending(""));
}

// A setup that a self-extracting package unpacked into the user's temporary
// folder keeps and runs its packages in the private working folder, not in
// the folder the user's programs can write; what the package brought comes
// along, and the unpacked folder goes at the end.
TEST_F(FoldersTest, SelfExtractedSetupWorksInThePrivateFolder) {
  const std::string unpacked = std::string(kTemp) + "7ZipSfx.000\\";
  pc.system.moduleFileName = unpacked + "Setup.exe";
  pc.files.Put(pc.system.moduleFileName, "MZ");
  pc.files.Put(unpacked + "dotnetfx35.exe", "brought along");
  pc.files.Put(unpacked + "Docs\\readme.txt", "x");
  form().GetSourceFolder();
  const std::string work = std::string(kPrivateBase) + "7ZipSfx.000\\";
  EXPECT_EQ(form().SourceFolder, work);
  EXPECT_TRUE(pc.files.IsPrivateFolder(work));
  EXPECT_EQ(pc.files.Get(work + "dotnetfx35.exe"), "brought along");
  EXPECT_FALSE(pc.files.FileExists(work + "Setup.exe"));
  EXPECT_FALSE(pc.files.DirectoryExists(work + "Docs"));
  EXPECT_TRUE(pc.files.FileExists(pc.system.moduleFileName));
  form().FormDestroy();
  EXPECT_FALSE(pc.files.DirectoryExists(work));
  EXPECT_FALSE(pc.files.FileExists(unpacked + "dotnetfx35.exe"));

  // Where no private folder can be had, the unpacked folder is never the
  // working folder: the run stops (NoPrivateFolderStopsTheRun).
  pc.system.moduleFileName = unpacked + "Setup.exe";
  pc.files.Put(pc.system.moduleFileName, "MZ");
  pc.files.Put(unpacked + "dotnetfx35.exe", "brought along");
  pc.system.shellFolders.erase(kCsidlCommonAppData);
  EXPECT_FALSE(form().GetSourceFolder());
  EXPECT_EQ(form().SourceFolder, "");
  EXPECT_TRUE(form().Closed());
}

// Started from a prepared medium: its packages and lists go into the working
// folder; with no server, only what the signed lists vouch for is used; the
// medium stays as it was.
TEST_F(FoldersTest, APreparedMediumIsCopiedAndCheckedByItsLists) {
  pc.files.AddDrive('D');
  pc.files.AddDrive('E', DriveType::Removable);
  const std::string medium = "E:\\Store 12\\";
  const std::string lists = "lists\\FTP\\Update\\Sauna\\Setup\\";
  const std::string list = Fresh(Listed("pkg.bin", "the package") + Listed("old.bin", "changed"));
  pc.system.moduleFileName = medium + "SaunaSetup.exe";
  pc.files.Put(pc.system.moduleFileName, "MZ");
  pc.files.Put(medium + "pkg.bin", "the package");
  pc.files.Put(medium + "old.bin", "not what the list says");
  pc.files.Put(medium + "planted.bin", "never published");
  pc.files.Put(medium + lists + "SHA256SUMS", list);
  pc.files.Put(medium + lists + "SHA256SUMS.sig", SignList("/FTP/Update/Sauna/Setup/", list));
  auto& f = formWithFolder();
  f.GetSourceFolder();
  const std::string work = std::string(kPrivateBase) + "7ZipSfx.000\\";
  ASSERT_EQ(f.SourceFolder, work);
  EXPECT_EQ(pc.files.Get(work + lists + "SHA256SUMS"), list);
  // The packages come when a step asks for them, into the folder it names.
  EXPECT_FALSE(pc.files.FileExists(work + "pkg.bin"));
  EXPECT_FALSE(pc.files.FileExists(work + "SaunaSetup.exe"));

  pc.network.client = nullptr;  // no server
  THTTPResult results;
  f.HTTPDownload("InstallProgram", "", {"pkg.bin", "old.bin", "planted.bin"}, true, "", "", results);
  EXPECT_EQ(results, (THTTPResult{true, false, false}));
  EXPECT_EQ(pc.files.Get(work + "pkg.bin"), "the package");
  f.HTTPDownload("InstallSQL", "", {"pkg.bin"}, true, "", "D:\\Shop\\SQL2014", results);
  EXPECT_EQ(results, THTTPResult{true});
  EXPECT_EQ(pc.files.Get("D:\\Shop\\SQL2014\\pkg.bin"), "the package");

  f.FormDestroy();
  for (const char* name : {"SaunaSetup.exe", "pkg.bin", "old.bin", "planted.bin"})
    EXPECT_TRUE(pc.files.FileExists(medium + name)) << name;
  EXPECT_EQ(pc.files.Get(medium + lists + "SHA256SUMS"), list);

  // A folder without lists is no medium: nothing of it is taken.
  pc.files.ShellDelete(medium + "lists");
  NewRun();
  form().GetSourceFolder();
  EXPECT_FALSE(pc.files.FileExists(form().SourceFolder + "pkg.bin"));
}

TEST_F(FoldersTest, WorkFolderSkipsForeignFoldersAndReusesOursOrEmptyOnes) {
  const std::string t = kPrivateBase;
  pc.system.moduleFileName = "D:\\Setup\\Setup.exe";
  form().GetSourceFolder();
  EXPECT_EQ(form().SourceFolder, t + "7ZipSfx.000\\");
  pc.files.ShellDelete(t + "7ZipSfx.000");
  pc.files.Put(t + "7ZipSfx.000\\other.exe", "x");  // another product's
  form().GetSourceFolder();
  EXPECT_EQ(form().SourceFolder, t + "7ZipSfx.001\\");
  EXPECT_TRUE(pc.files.DirectoryExists(t + "7ZipSfx.001"));
  EXPECT_TRUE(pc.files.IsPrivateFolder(t + "7ZipSfx.001"));
  EXPECT_TRUE(pc.files.FileExists(t + "7ZipSfx.000\\other.exe"));

  // Ours from an earlier run: emptied and reused.
  pc.files.Put(t + "7ZipSfx.001\\CorvaltSauna.exe", "old");
  pc.files.Put(t + "7ZipSfx.001\\Sub\\x.7z", "old");
  form().GetSourceFolder();
  EXPECT_EQ(form().SourceFolder, t + "7ZipSfx.001\\");
  EXPECT_TRUE(pc.files.DirectoryExists(t + "7ZipSfx.001"));  // its contents go, the folder stays
  EXPECT_TRUE(pc.files.ListDirectory(t + "7ZipSfx.001").empty());

  // A folder holding only dot-names counts as empty.
  pc.files.Put(t + "7ZipSfx.000\\other.exe", "x");
  pc.files.Put(t + "7ZipSfx.001\\.hidden", "x");
  form().GetSourceFolder();
  EXPECT_EQ(form().SourceFolder, t + "7ZipSfx.001\\");
}

TEST_F(FoldersTest, WorkFolderIsPrivateAndNotInTheUsersTemp) {
  // Someone made the folder before the setup, with a package of their own:
  // it was not made with the setup's access list, so it goes and is remade.
  pc.system.moduleFileName = "D:\\Setup\\Setup.exe";
  pc.files.Put(std::string(kPrivateBase) + "7ZipSfx.000\\dotnetfx35.exe", "planted");
  ASSERT_FALSE(pc.files.IsPrivateFolder(kPrivateBase));
  form().GetSourceFolder();
  EXPECT_EQ(form().SourceFolder, std::string(kPrivateBase) + "7ZipSfx.000\\");
  EXPECT_TRUE(pc.files.IsPrivateFolder(kPrivateBase));
  EXPECT_TRUE(pc.files.IsPrivateFolder(form().SourceFolder));
  EXPECT_FALSE(pc.files.FileExists(std::string(kPrivateBase) + "7ZipSfx.000\\dotnetfx35.exe"));
  EXPECT_FALSE(pc.files.DirectoryExists(std::string(kTemp) + "7ZipSfx.000"));
}

// Where no private folder can be had, the run stops with a box (or, run
// unattended, a log line) instead of working in the user's temporary folder
// or the folder a self-extracting package unpacked.
TEST_F(FoldersTest, NoPrivateFolderStopsTheRun) {
  struct Case {
    const char* what;
    std::function<void(sim::SimPc&)> arrange;
    const char* reason;  // in the box, after the message
  };
  const std::vector<Case> cases{
      {"no shared application data folder", [](sim::SimPc& p) { p.system.shellFolders.erase(kCsidlCommonAppData); },
       "공용 응용 프로그램 데이터 폴더를 찾을 수 없습니다"},
      {"the shared folder on a drive that is not there",
       [](sim::SimPc& p) { p.system.shellFolders[kCsidlCommonAppData] = "Q:\\ProgramData"; }, ""},
      {"no folder can be made in the shared folder",
       [](sim::SimPc& p) {
         p.files.ForceDirectories("C:\\ProgramData");
         p.files.DenyWritesIn("C:\\ProgramData");
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::SimPc p;
    p.system.tempPath = kTemp;
    p.files.ForceDirectories(kTemp);
    const std::string unpacked = std::string(kTemp) + "7ZipSfx.000\\";
    p.system.moduleFileName = unpacked + "SaunaSetup.exe";
    p.files.Put(p.system.moduleFileName, "MZ");
    p.files.Put(unpacked + "dotnetfx35.exe", "brought along");
    c.arrange(p);
    Platform platform = p.platform();
    TApplication application(platform);
    TSetupMainForm f(platform, application, DefaultSettings());
    p.desktop.AttachForm(f);
    f.SetupFolderEdit.SetText("C:\\CorvaltPOS\\Sauna\\");
    const auto before = p.files.ListDirectory(kTemp);
    EXPECT_FALSE(f.GetSourceFolder());
    EXPECT_EQ(f.SourceFolder, "");
    EXPECT_TRUE(f.Closed());
    EXPECT_EQ(f.RunResult, TRunResult::Failed);
    ASSERT_EQ(p.desktop.boxes.size(), 1u);
    EXPECT_EQ(p.desktop.boxes[0].text.rfind("관리자 전용 작업 폴더를 만들 수 없어 설치를 중단합니다.\r", 0), 0u)
        << p.desktop.boxes[0].text;
    EXPECT_TRUE(Contains(p.desktop.boxes[0].text, c.reason)) << p.desktop.boxes[0].text;
    // Nothing new in the temporary folder, nothing added to the unpacked one.
    EXPECT_EQ(p.files.ListDirectory(kTemp).size(), before.size());
    EXPECT_EQ(p.files.ListDirectory(unpacked).size(), 2u);
    // The unpacked folder still goes when the program ends.
    f.FormDestroy();
    EXPECT_FALSE(p.files.DirectoryExists(unpacked));
  }
}

TEST_F(FoldersTest, ProposedFolderFromRegistryDriveDOrProgramFiles) {
  auto& f = form();
  f.FindInstalledFolder();  // no value, no drive D
  EXPECT_EQ(f.SetupFolderEdit.Text(), "C:\\Program Files (x86)\\CorvaltPOS\\Sauna\\");
  EXPECT_EQ(f.ProgramInstalledFolder, "");

  pc.files.AddDrive('D', DriveType::CdRom);
  f.FindInstalledFolder();
  EXPECT_EQ(f.SetupFolderEdit.Text(), "C:\\Program Files (x86)\\CorvaltPOS\\Sauna\\");

  sim::SimPc other;
  other.files.AddDrive('D', DriveType::Fixed);
  Platform p = other.platform();
  TApplication app2(p);
  TSetupMainForm g(p, app2, DefaultSettings());
  g.ProgramFilesFolder = "C:\\Program Files\\";
  g.FindInstalledFolder();
  EXPECT_EQ(g.SetupFolderEdit.Text(), "D:\\CorvaltPOS\\Sauna\\");

  pc.registry.SetString(RegRoot::LocalMachine, kProductKey, "SaunaPath", "E:\\Shop");
  f.FindInstalledFolder();
  EXPECT_EQ(f.SetupFolderEdit.Text(), "E:\\Shop\\");
}

TEST_F(FoldersTest, EarlierInstallationIsRecorded) {
  auto& f = form();
  pc.registry.SetString(RegRoot::LocalMachine, kProductKey, "SaunaPath", "C:\\Shop\\");
  pc.files.Put("C:\\Shop\\RudivEVI.exe", "MZ");
  f.ProgramPosCheckBox.SetChecked(true);
  f.FindInstalledFolder();
  EXPECT_EQ(f.ProgramInstalledFolder, "C:\\Shop\\");
  EXPECT_FALSE(f.ProgramPosCheckBox.Checked());
}

TEST_F(FoldersTest, VanListPreselectsTheFirstKnownNetwork) {
  auto& f = form();
  const std::string list = "C:\\Windows\\SysWOW64\\CorvaltSaunaVANList.ini";
  struct Case {
    std::string text;
    int index;
  } cases[] = {
      {"[KCP]\r\nKCP.dll\r\n[NICE]\r\n", 3},
      {"\r\n[kcp]\r\n[KCP_IC2]\r\n[]\r\n[NICE]\r\n", 10},
      {"[KCP_IC2]\r\nKcp.dll\r\n", -1},
      {"KCP\r\n", -1},
  };
  for (const Case& c : cases) {
    pc.files.Put(list, c.text);
    f.VanModuleCheckBox.SetChecked(true);  // (its click rule selects a first network)
    f.VanModuleComboBox.SetItemIndex(-1);
    f.FindInstalledFolder();
    EXPECT_EQ(f.VanModuleComboBox.ItemIndex(), c.index) << c.text;
    EXPECT_EQ(f.VanModuleCheckBox.Checked(), c.index < 0) << c.text;
  }
}

TEST_F(FoldersTest, SaunaPathOfAnotherTypeCountsAsMissing) {
  pc.registry.SetInteger(RegRoot::LocalMachine, kProductKey, "SaunaPath", 5);
  form().FindInstalledFolder();
  EXPECT_EQ(form().SetupFolderEdit.Text(), "C:\\Program Files (x86)\\CorvaltPOS\\Sauna\\");
}

}  // namespace
}  // namespace corvalt::testing
