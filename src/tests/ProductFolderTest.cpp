// The product folder: one judgement of a folder text by where it leads on
// disk, for the setup run and the removal alike, and the record of what the
// setup put into the folder, which is all the removal takes.
#include <filesystem>

#include "TestSupport.h"
#include "services/ProductRecord.h"
#include "uninstall/Uninstall.h"

namespace corvalt::testing {
namespace {

constexpr const char* kRemovedDone = "코르발트포스 사우나 프로그램 제거가 완료되었습니다.";
constexpr const char* kInWindows = "코르발트포스 사우나 프로그램이 시스템 폴더에 설치되어 있어 제거할 수 없습니다.";

// A Windows 10 PC with drives C, D and E, a user "Owner", a share of another
// computer, and the ways Windows lets a folder be named another way: short
// names, a subst drive, a mapped drive onto this PC's administrative share,
// junctions.
class ProductFolderTest : public SimFormTest {
 protected:
  void SetUp() override {
    pc.files.AddDrive('D');
    pc.files.AddDrive('E');
    auto& f = form();
    f.WindowsFolder = "C:\\Windows\\";
    f.SystemFolder = "C:\\Windows\\SysWOW64\\";
    f.ProgramFilesFolder = "C:\\Program Files (x86)\\";
    f.SourceFolder = "C:\\Temp\\7ZipSfx.000\\";
    f.SetupFolderLabel.SetCaption("설치 폴더");
    f.SetupButton.SetCaption("설치");
    pc.registry.SetString(RegRoot::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir",
                          "C:\\Program Files", RegView::Wow64_64);
    for (const char* file : {"C:\\Windows\\win.ini", "C:\\Windows\\Temp\\t.tmp", "C:\\Windows\\SysWOW64\\kernel32.dll",
                             "C:\\Program Files\\App\\app.exe", "C:\\Program Files (x86)\\App\\app.exe",
                             "C:\\ProgramData\\x.dat", "C:\\Users\\Owner\\Documents\\매출 2024.xlsx",
                             "C:\\Users\\Owner\\Desktop\\memo.txt", "C:\\Users\\Public\\Desktop\\x.lnk",
                             "D:\\Shop\\keep.txt", "C:\\Windowsbackup\\old.txt"})
      pc.files.Put(file, "owner");
    pc.files.SetShortName("C:\\Program Files", "PROGRA~1");
    pc.files.SetShortName("C:\\Windows", "WINDOW~1");
    pc.files.Subst('S', "C:\\Windows");
    pc.files.MapDrive('Z', "\\\\localhost\\C$");
    pc.files.AddShare("\\\\srv\\share", "");
    std::filesystem::create_directory_symlink(pc.files.HostPath("C:\\Windows"), pc.files.HostPath("D:\\Win"));
    pc.files.ForceDirectories("D:\\Deep");
    std::filesystem::create_directory_symlink(pc.files.HostPath("C:\\"), pc.files.HostPath("D:\\Deep\\Link"));
  }

  std::vector<std::string> BoxTexts() {
    std::vector<std::string> out;
    for (const auto& b : pc.desktop.boxes) out.push_back(b.text);
    return out;
  }

  // Every file the PC held before, unchanged.
  void ExpectOwnersFilesKept(const std::string& context) {
    for (const char* file : {"C:\\Windows\\win.ini", "C:\\Windows\\Temp\\t.tmp", "C:\\Windows\\SysWOW64\\kernel32.dll",
                             "C:\\Program Files\\App\\app.exe", "C:\\Program Files (x86)\\App\\app.exe",
                             "C:\\ProgramData\\x.dat", "C:\\Users\\Owner\\Documents\\매출 2024.xlsx",
                             "C:\\Users\\Owner\\Desktop\\memo.txt", "D:\\Shop\\keep.txt"})
      EXPECT_TRUE(pc.files.FileExists(file)) << context << ": " << file;
  }

  // Chain steps that do what the real ones do to the target folder.
  void ProductChain() {
    auto& f = form();
    for (auto& installer : f.Installers) installer.run = [] { return true; };
    f.InstallerOf(TChainStep::Program).run = [this] {
      auto& form = this->form();
      const std::string folder = form.SetupFolderEdit.Text();
      form.MakeFolder("Test", folder + "DLL", "");
      for (const char* name : {"CorvaltSauna.exe", "RudivEVI.exe", "Config.ini", "DLL\\a.dll"})
        pc.files.Put(folder + name, "MZ");
      form.RecordTopEntry(folder, folder + "CorvaltSauna.exe");
      return true;
    };
    f.InstallerOf(TChainStep::Config).run = [this] {
      pc.files.Put(form().SetupFolderEdit.Text() + "Updater.exe", "MZ");
      return true;
    };
    // The last step fails without a box, so that the window stays open for the next case.
    f.InstallerOf(TChainStep::ICReader).run = [] { return false; };
  }

  void Install(const std::string& folder) {
    auto& f = form();
    pc.desktop.boxes.clear();
    f.ProgramPosCheckBox.SetEnabled(true);
    f.ProgramPosCheckBox.SetChecked(true);
    f.SetupFolderEdit.SetText(folder);
    f.SetupButton.Click();
  }

  void Remove(const std::string& folder) {
    pc.desktop.boxes.clear();
    // The removal runs with an empty target folder field, as from the list of programs.
    form().SetupFolderEdit.SetText("");
    form().UninstallFolder = folder;
    EXPECT_TRUE(form().Uninstall(false));
  }
};

// ------------------------------------------------------------ one judgement

TEST_F(ProductFolderTest, AFolderIsJudgedByWhereItLeads) {
  struct Case {
    std::string folder;
    TProtection refusal;
  };
  const std::vector<Case> cases = {
      // The Windows folder, however it is written, and anything inside it.
      {"C:\\Windows\\", TProtection::Windows},
      {"C:\\\\Windows\\", TProtection::Windows},
      {"c:\\windows.\\", TProtection::Windows},
      {"C:\\Windows\\Temp\\..\\", TProtection::Windows},
      {"C:/Windows/", TProtection::Windows},
      {"\\\\?\\C:\\Windows\\", TProtection::Windows},
      {"\\\\.\\C:\\Windows\\", TProtection::Windows},
      {"\\\\localhost\\C$\\Windows\\", TProtection::Windows},
      {"C:\\WINDOW~1\\", TProtection::Windows},
      {"S:\\", TProtection::Windows},
      {"Z:\\Windows\\", TProtection::Windows},
      {"D:\\Win\\", TProtection::Windows},
      {"D:\\Deep\\Link\\Windows\\Temp\\", TProtection::Windows},
      {"C:\\Windows\\SysWOW64\\", TProtection::Windows},
      {"C:\\Windows\\Shop\\New\\", TProtection::Windows},
      // Roots of drives and shares.
      {"D:\\", TProtection::Root},
      {"d:\\Shop\\..\\", TProtection::Root},
      {"\\\\srv\\share\\", TProtection::Root},
      {"Z:\\", TProtection::Root},
      // Both Program Files folders, ProgramData, the users' folders, the shell's folders.
      {"C:\\Program Files (x86)\\", TProtection::ProgramFiles},
      {"C:\\Program Files\\", TProtection::ProgramFiles},
      {"C:\\PROGRA~1\\", TProtection::ProgramFiles},
      {"C:\\Program Files.\\", TProtection::ProgramFiles},
      {"C:\\ProgramData\\", TProtection::ProgramData},
      {"C:\\Users\\", TProtection::Users},
      {"C:\\Users\\Owner\\", TProtection::Users},
      {"C:\\Users\\Owner\\Documents\\", TProtection::ShellFolder},
      {"C:\\Users\\Owner\\Desktop\\", TProtection::ShellFolder},
      {"C:\\Users\\Public\\Desktop\\", TProtection::ShellFolder},
      // Texts that are no full path.
      {"Shop\\POS\\", TProtection::NoFullPath},
      {"c:", TProtection::NoFullPath},
      {"\\Shop\\", TProtection::NoFullPath},
      {"D:\\Shop|POS\\", TProtection::NoFullPath},
      {"D:\\Shop\\a:b\\", TProtection::NoFullPath},
      // Folders that may hold the product.
      {"C:\\Windowsbackup\\", TProtection::None},
      {"C:\\Windows \\", TProtection::None},
      {"D:\\가게 & Bob's 50%\\", TProtection::None},
      {"D:\\Shop\\", TProtection::None},
      {"D:\\Shop\\..\\Other\\", TProtection::None},
      {"C:\\Users\\Owner\\Documents\\POS\\", TProtection::None},
      {"C:\\Program Files (x86)\\CorvaltPOS\\Sauna\\", TProtection::None},
      {"\\\\srv\\share\\POS\\", TProtection::None},
      {"E:\\CorvaltPOS\\Sauna\\", TProtection::None},
  };
  for (const Case& c : cases) {
    const TFolderVerdict verdict = form().JudgeProductFolder(c.folder);
    EXPECT_EQ(verdict.refusal, c.refusal) << c.folder << " -> " << verdict.resolved << " " << verdict.detail;
  }
}

TEST_F(ProductFolderTest, SetupAndRemovalRefuseTheSameFoldersAndTouchNothing) {
  const std::vector<std::string> refused = {
      "C:\\\\Windows\\", "C:\\Windows.\\", "\\\\localhost\\C$\\Windows\\", "\\\\?\\C:\\Windows\\", "S:\\",
      "D:\\Win\\",       "C:\\PROGRA~1\\", "C:\\Program Files.\\",         "D:\\",                   "\\\\srv\\share\\",
      "C:\\Users\\Owner\\Documents\\"};
  ProductChain();
  for (const std::string& folder : refused) {
    Install(folder);
    ASSERT_EQ(pc.desktop.boxes.size(), 1u) << folder;
    EXPECT_EQ(pc.desktop.boxes[0].text.rfind(folder + " 폴더에는 설치할 수 없습니다.\r", 0), 0u)
        << pc.desktop.boxes[0].text;
    EXPECT_FALSE(form().Closed()) << folder;

    Remove(folder);
    ASSERT_EQ(pc.desktop.boxes.size(), 1u) << folder;
    const bool windows = form().JudgeProductFolder(folder).refusal == TProtection::Windows;
    if (windows) {
      EXPECT_EQ(pc.desktop.boxes[0].text, kInWindows) << folder;
    } else {
      // The box names the folder and the real reason.
      EXPECT_NE(pc.desktop.boxes[0].text.find("(" + folder + ")"), std::string::npos) << pc.desktop.boxes[0].text;
    }
    ExpectOwnersFilesKept(folder);
  }
  EXPECT_TRUE(pc.processes.started.empty());
  EXPECT_FALSE(pc.registry.KeyExists(RegRoot::LocalMachine, kProductRecordKey));
}

// Whatever the setup installs, its removal removes.
TEST_F(ProductFolderTest, WhatTheSetupInstallsItsRemovalRemoves) {
  ProductChain();
  for (const std::string& folder :
       {std::string("D:\\Shop\\..\\Other\\"), std::string("\\\\srv\\share\\POS\\"), std::string("E:\\가게 & Bob's 50%\\")}) {
    Install(folder);
    EXPECT_TRUE(BoxTexts().empty()) << folder;
    EXPECT_TRUE(pc.files.FileExists(folder + "CorvaltSauna.exe")) << folder;
    Remove(folder);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{kRemovedDone}) << folder;
    EXPECT_FALSE(pc.files.DirectoryExists(folder)) << folder;
    EXPECT_FALSE(pc.registry.KeyExists(RegRoot::LocalMachine, kProductRecordKey)) << folder;
  }
  ExpectOwnersFilesKept("after all");
}

// ------------------------------------------------------------ the record

TEST_F(ProductFolderTest, RemovalTakesOnlyWhatTheSetupPutIntoAFolderOfTheOwner) {
  const std::string folder = "D:\\Owner\\";
  pc.files.Put(folder + "매출 2024.xlsx", "sales");
  pc.files.Put(folder + "Photos\\a.jpg", "jpg");
  pc.files.Put(folder + "Log\\mine.txt", "the owner's own Log folder");
  ProductChain();
  Install(folder);
  ASSERT_TRUE(pc.files.FileExists(folder + "CorvaltSauna.exe"));
  // After the installation the owner adds a file of their own.
  pc.files.Put(folder + "later.txt", "added later");

  Remove(folder);

  for (const char* kept : {"매출 2024.xlsx", "Photos\\a.jpg", "Log\\mine.txt", "later.txt"})
    EXPECT_TRUE(pc.files.FileExists(folder + kept)) << kept;
  for (const char* gone : {"CorvaltSauna.exe", "RudivEVI.exe", "Config.ini", "Updater.exe", "DLL"})
    EXPECT_FALSE(pc.files.FileExists(folder + gone) || pc.files.DirectoryExists(folder + gone)) << gone;
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{std::string(kRemovedDone) +
                                                 "\r설치 폴더에 제품이 설치하지 않은 파일이 있어 폴더를 남겼습니다.\r(" +
                                                 folder + ")"});
}

TEST_F(ProductFolderTest, AFolderTheSetupMadeGoesWholeButForItsDatabaseFolder) {
  ProductChain();
  Install("D:\\New\\");
  // The programs write files of their own; someone saves a file there.
  pc.files.Put("D:\\New\\Updater.calls.jsonl", "the updater's own");
  pc.files.Put("D:\\New\\Backup\\2024.bak", "the POS program's backup");
  pc.files.Put("D:\\New\\Data\\CorvaltSauna_Data.mdf", "mdf");
  Remove("D:\\New\\");
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{kRemovedDone});
  std::vector<std::string> left;
  for (const DirEntry& entry : pc.files.ListDirectory("D:\\New")) left.push_back(entry.name);
  EXPECT_EQ(left, std::vector<std::string>{"Data"});

  // The window's log, written before the run, may be what made the folder: it is still the setup's.
  form().SetupFolderEdit.SetText("D:\\Logged\\");
  form().WriteLog("Test", "a line before the run", false);
  ASSERT_TRUE(pc.files.DirectoryExists("D:\\Logged\\Log"));
  Install("D:\\Logged\\");
  pc.files.Put("D:\\Logged\\Updater.calls.jsonl", "the updater's own");
  Remove("D:\\Logged\\");
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{kRemovedDone});
  EXPECT_FALSE(pc.files.DirectoryExists("D:\\Logged"));
}

TEST_F(ProductFolderTest, AFolderTheSetupDidNotMakeStaysEvenWhenEmptied) {
  pc.files.ForceDirectories("D:\\Empty");
  ProductChain();
  Install("D:\\Empty\\");
  Remove("D:\\Empty\\");
  EXPECT_TRUE(pc.files.DirectoryExists("D:\\Empty"));
  EXPECT_TRUE(pc.files.ListDirectory("D:\\Empty").empty());

  // One it made goes, with its empty parents.
  Install("D:\\Made\\Sauna\\");
  Remove("D:\\Made\\Sauna\\");
  EXPECT_FALSE(pc.files.DirectoryExists("D:\\Made"));
}

TEST_F(ProductFolderTest, AReinstallOverAnEarlierInstallationWithoutRecordAdoptsOnlyTheChainsNames) {
  const std::string folder = "D:\\Old\\";
  for (const char* name : {"CorvaltSauna.exe", "Config.ini", "Log\\Setup_20240101.log", "notes.txt"})
    pc.files.Put(folder + name, "old");
  ProductChain();
  Install(folder);
  Remove(folder);
  EXPECT_TRUE(pc.files.FileExists(folder + "notes.txt"));
  for (const char* gone : {"CorvaltSauna.exe", "Config.ini", "Log", "Updater.exe"})
    EXPECT_FALSE(pc.files.FileExists(folder + gone) || pc.files.DirectoryExists(folder + gone)) << gone;
}

TEST_F(ProductFolderTest, WithoutARecordRemovalTakesWhatTheChainAndTheModuleListName) {
  const std::string folder = "D:\\Shop\\";
  for (const char* name : {"CorvaltSauna.exe", "RudivEVI.exe", "Config.ini", "_config_20240101120000.bak",
                           "Log\\x.log", "DLL\\a.dll", "KcpE2E.dll", "ledger.xls"})
    pc.files.Put(folder + name, "x");
  pc.files.Put("C:\\Windows\\SysWOW64\\CorvaltSaunaVANList.ini", "[KCP]\r\nKcpE2E.dll\r\n");
  Remove(folder);
  for (const char* kept : {"ledger.xls", "keep.txt"}) EXPECT_TRUE(pc.files.FileExists(folder + kept)) << kept;
  for (const char* gone : {"CorvaltSauna.exe", "RudivEVI.exe", "Config.ini", "_config_20240101120000.bak", "Log",
                           "DLL", "KcpE2E.dll"})
    EXPECT_FALSE(pc.files.FileExists(folder + gone) || pc.files.DirectoryExists(folder + gone)) << gone;
}

TEST_F(ProductFolderTest, ALinkedDatabaseFolderSurvivesWhole) {
  pc.files.Put("E:\\SqlData\\CorvaltSauna_Data.mdf", "mdf");
  pc.files.Put("E:\\SqlData\\CorvaltSauna_Log.ldf", "ldf");
  ProductChain();
  form().InstallerOf(TChainStep::DBFile).run = [this] {
    std::filesystem::create_directory_symlink(pc.files.HostPath("E:\\SqlData"), pc.files.HostPath("D:\\Shop\\Data"));
    return true;
  };
  Install("D:\\Shop\\");
  Remove("D:\\Shop\\");
  EXPECT_TRUE(std::filesystem::is_symlink(pc.files.HostPath("D:\\Shop\\Data")));
  EXPECT_TRUE(pc.files.FileExists("D:\\Shop\\Data\\CorvaltSauna_Data.mdf"));
  EXPECT_TRUE(pc.files.FileExists("E:\\SqlData\\CorvaltSauna_Log.ldf"));
}

}  // namespace
}  // namespace corvalt::testing
