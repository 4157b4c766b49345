// The product folder: one judgement of a folder text by where it leads on
// disk, for the setup run and the removal alike, and the record of what the
// setup put into the folder, which is all the removal takes.
#include <filesystem>
#include <functional>

#include "TestSupport.h"
#include "services/ProductRecord.h"
#include "unattended/Run.h"
#include "uninstall/Uninstall.h"

namespace corvalt::testing {
namespace {

// Runs the setup form's installation and removal against a simulated PC and checks which folders
// are refused, what is left on disk, and which boxes and results come out. The fixture lays out
// the owner's files and the aliases of folders; ProductChain replaces the installers by small
// steps that write files; Install and Remove then drive the form. Both clear the boxes first, so a
// check sees those of the last run only. What ties the two runs together is the record under
// kProductRecordKey; some tests leave it out on purpose to see what the removal does without it.
constexpr const char* kRemovedDone = "코르발트포스 사우나 프로그램 제거가 완료되었습니다.";
// Expected when the folder is judged to be in Windows; this text names no folder, unlike the box
// for the other refusals.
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
    // The 64-bit Program Files folder is known here through the 64-bit registry view, while the
    // form's own field holds the (x86) one. The judgement is expected to refuse both.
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
    // Makes "S:\" a drive root by its text but the Windows folder by where it leads; the judgement
    // must answer Windows, not Root.
    pc.files.Subst('S', "C:\\Windows");
    pc.files.MapDrive('Z', "\\\\localhost\\C$");
    pc.files.AddShare("\\\\srv\\share", "");
    std::filesystem::create_directory_symlink(pc.files.HostPath("C:\\Windows"), pc.files.HostPath("D:\\Win"));
    pc.files.ForceDirectories("D:\\Deep");
    // Leads to the root of C:, so "D:\Deep\Link\Windows\Temp\" is a folder inside Windows although
    // its text starts on D:.
    std::filesystem::create_directory_symlink(pc.files.HostPath("C:\\"), pc.files.HostPath("D:\\Deep\\Link"));
  }

  // The texts in the order the boxes were shown, so that a comparison checks their number and
  // order too.
  std::vector<std::string> BoxTexts() {
    std::vector<std::string> out;
    for (const auto& b : pc.desktop.boxes) out.push_back(b.text);
    return out;
  }

  // Every file the PC held before, unchanged.
  void ExpectOwnersFilesKept(const std::string& context) {
    // Repeats names from the list in SetUp: a file added there is looked for here only when it is
    // added to this list as well.
    for (const char* file : {"C:\\Windows\\win.ini", "C:\\Windows\\Temp\\t.tmp", "C:\\Windows\\SysWOW64\\kernel32.dll",
                             "C:\\Program Files\\App\\app.exe", "C:\\Program Files (x86)\\App\\app.exe",
                             "C:\\ProgramData\\x.dat", "C:\\Users\\Owner\\Documents\\매출 2024.xlsx",
                             "C:\\Users\\Owner\\Desktop\\memo.txt", "D:\\Shop\\keep.txt"})
      EXPECT_TRUE(pc.files.FileExists(file)) << context << ": " << file;
  }

  // Chain steps that do what the real ones do to the target folder.
  void ProductChain() {
    // Call this before giving a step its own action: it resets the action of every installer, so
    // an action set earlier would be lost.
    auto& f = form();
    for (auto& installer : f.Installers) installer.run = [] { return true; };
    // The folder is read from the form when the step runs, not when it is set up, so one call of
    // ProductChain serves installations into several folders. Names are appended directly, hence
    // the folder text must end in a separator.
    f.InstallerOf(TChainStep::Program).run = [this] {
      auto& form = this->form();
      const std::string folder = form.SetupFolderEdit.Text();
      form.MakeFolder("Test", folder + "DLL", "");
      // Only CorvaltSauna.exe and, below, the control are recorded by this step itself. The tests
      // expect the removal to take the other files too, so the setup has to account for them on
      // its own.
      for (const char* name : {"CorvaltSauna.exe", "RudivEVI.exe", "Config.ini", "DLL\\a.dll"})
        pc.files.Put(folder + name, "MZ");
      form.RecordTopEntry(folder, folder + "CorvaltSauna.exe");
      // The product's control, placed and recorded as the program step does.
      pc.files.Put(folder + "SaunaCtl.ocx", "MZ the product's control");
      form.RecordTopEntry(folder, folder + "SaunaCtl.ocx");
      return true;
    };
    f.InstallerOf(TChainStep::Config).run = [this] {
      pc.files.Put(form().SetupFolderEdit.Text() + "Updater.exe", "MZ");
      return true;
    };
    // The last step fails without a box, so that the window stays open for the next case.
    f.InstallerOf(TChainStep::ICReader).run = [] { return false; };
  }

  // Fills in the window as a user would and clicks. The checkbox is enabled and checked anew each
  // time, so that a second installation does not depend on the state the first one left. The click
  // returns when the chain has ended, and tests look at the disk right after it.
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
    // Uninstall returns true for a refused or failed removal as well, as the tests of those cases
    // show. The outcome is to be read from RunResult and the boxes.
    EXPECT_TRUE(form().Uninstall(false));
  }
};

// ------------------------------------------------------------ one judgement

TEST_F(ProductFolderTest, AFolderIsJudgedByWhereItLeads) {
  struct Case {
    std::string folder;
    // None means that the folder may take the product.
    TProtection refusal;
  };
  // The reach of a protection differs by kind. Windows covers everything below it, even
  // "C:\Windows\Shop\New\" that does not exist. Program Files, the users' folders and the shell's
  // folders are refused themselves, but a product folder inside them is allowed, such as
  // "C:\Users\Owner\Documents\POS\". A root is refused while a folder under it is fine.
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
    // Judging needs no installation and changes nothing the next case relies on, so the table can
    // run in any order.
    const TFolderVerdict verdict = form().JudgeProductFolder(c.folder);
    EXPECT_EQ(verdict.refusal, c.refusal) << c.folder << " -> " << verdict.resolved << " " << verdict.detail;
  }
}

TEST_F(ProductFolderTest, SetupAndRemovalRefuseTheSameFoldersAndTouchNothing) {
  // Aliases and plain names from several kinds of protection, each run through both the setup and
  // the removal, since the two must not come to different answers.
  const std::vector<std::string> refused = {
      "C:\\\\Windows\\", "C:\\Windows.\\", "\\\\localhost\\C$\\Windows\\", "\\\\?\\C:\\Windows\\", "S:\\",
      "D:\\Win\\",       "C:\\PROGRA~1\\", "C:\\Program Files.\\",         "D:\\",                   "\\\\srv\\share\\",
      "C:\\Users\\Owner\\Documents\\"};
  ProductChain();
  for (const std::string& folder : refused) {
    Install(folder);
    ASSERT_EQ(pc.desktop.boxes.size(), 1u) << folder;
    // rfind with position 0 asks whether the box starts with this text. The folder appears as it
    // was typed, not as it was resolved, so the user recognises it.
    EXPECT_EQ(pc.desktop.boxes[0].text.rfind(folder + " 폴더에는 설치할 수 없습니다.\r", 0), 0u)
        << pc.desktop.boxes[0].text;
    // A refusal leaves the window open, which also lets the loop type the next folder into it.
    EXPECT_FALSE(form().Closed()) << folder;

    Remove(folder);
    ASSERT_EQ(pc.desktop.boxes.size(), 1u) << folder;
    // The verdict chooses the expected text, so the list above needs no second column for the
    // removal's answer.
    const bool windows = form().JudgeProductFolder(folder).refusal == TProtection::Windows;
    if (windows) {
      EXPECT_EQ(pc.desktop.boxes[0].text, kInWindows) << folder;
    } else {
      // The box names the folder and the real reason.
      EXPECT_NE(pc.desktop.boxes[0].text.find("(" + folder + ")"), std::string::npos) << pc.desktop.boxes[0].text;
    }
    ExpectOwnersFilesKept(folder);
  }
  // Checked once for the whole loop: no refused run may have started a process or left a record
  // that a later removal would go by.
  EXPECT_TRUE(pc.processes.started.empty());
  EXPECT_FALSE(pc.registry.KeyExists(RegRoot::LocalMachine, kProductRecordKey));
}

// Whatever the setup installs, its removal removes.
TEST_F(ProductFolderTest, WhatTheSetupInstallsItsRemovalRemoves) {
  ProductChain();
  // Three folders that are allowed but awkward: one written with "..", which is really D:\Other,
  // one on another computer's share, and one with blanks, Korean letters, "&", an apostrophe and
  // "%".
  for (const std::string& folder :
       {std::string("D:\\Shop\\..\\Other\\"), std::string("\\\\srv\\share\\POS\\"), std::string("E:\\가게 & Bob's 50%\\")}) {
    Install(folder);
    // No box means the chain ran up to its last step, which fails silently by design of
    // ProductChain.
    EXPECT_TRUE(BoxTexts().empty()) << folder;
    EXPECT_TRUE(pc.files.FileExists(folder + "CorvaltSauna.exe")) << folder;
    Remove(folder);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{kRemovedDone}) << folder;
    // The folder did not exist before the installation, so it must go with its contents; the
    // record goes too, and the next round starts without one.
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
  // Log is also a folder name of the setup's own, as other tests here show. A matching name alone
  // must not cost the owner this file.
  pc.files.Put(folder + "Log\\mine.txt", "the owner's own Log folder");
  ProductChain();
  Install(folder);
  ASSERT_TRUE(pc.files.FileExists(folder + "CorvaltSauna.exe"));
  // After the installation the owner adds a file of their own.
  pc.files.Put(folder + "later.txt", "added later");

  Remove(folder);

  for (const char* kept : {"매출 2024.xlsx", "Photos\\a.jpg", "Log\\mine.txt", "later.txt"})
    EXPECT_TRUE(pc.files.FileExists(folder + kept)) << kept;
  // DLL is a folder and the others are files, hence both questions for each name.
  for (const char* gone : {"CorvaltSauna.exe", "RudivEVI.exe", "Config.ini", "Updater.exe", "DLL"})
    EXPECT_FALSE(pc.files.FileExists(folder + gone) || pc.files.DirectoryExists(folder + gone)) << gone;
  // The closing box is extended by a reason and the folder, because the owner's files kept the
  // folder from being deleted. "\r" separates its lines.
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{std::string(kRemovedDone) +
                                                 "\r설치 폴더에 제품이 설치하지 않은 파일이 있어 폴더를 남겼습니다.\r(" +
                                                 folder + ")"});
}

// From a folder the setup made, too, only the product's files go: what the
// programs and the owner saved there later stays, and so does the database folder.
TEST_F(ProductFolderTest, AFolderTheSetupMadeLosesOnlyTheProductsFilesAndKeepsItsDatabaseFolder) {
  // Runs three installations. The first leaves foreign files behind, the second only the database
  // folder, and the third starts in a folder that the log had already created.
  ProductChain();
  Install("D:\\New\\");
  // The programs write files of their own; someone saves a file there.
  pc.files.Put("D:\\New\\Updater.calls.jsonl", "the updater's own");
  pc.files.Put("D:\\New\\Backup\\2024.bak", "the POS program's backup");
  // The database folder is kept like the foreign files but is no reason for the extra lines in the
  // box: the second round below leaves only Data and ends with the plain text.
  pc.files.Put("D:\\New\\Data\\CorvaltSauna_Data.mdf", "mdf");
  Remove("D:\\New\\");
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{std::string(kRemovedDone) +
                                                 "\r설치 폴더에 제품이 설치하지 않은 파일이 있어 폴더를 남겼습니다.\r(D:\\New\\)"});
  std::vector<std::string> left;
  for (const DirEntry& entry : pc.files.ListDirectory("D:\\New")) left.push_back(entry.name);
  // The comparison covers the order as well as the names, so it relies on ListDirectory giving
  // them sorted.
  EXPECT_EQ(left, (std::vector<std::string>{"Backup", "Data", "Updater.calls.jsonl"}));
  EXPECT_TRUE(pc.files.FileExists("D:\\New\\Backup\\2024.bak"));

  // Without them the folder goes whole but for its database folder, silently.
  pc.files.DeleteFile("D:\\New\\Updater.calls.jsonl");
  pc.files.ShellDelete("D:\\New\\Backup");
  // D:\New is still there from the first round with Data inside, so this installation goes into an
  // existing folder.
  Install("D:\\New\\");
  Remove("D:\\New\\");
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{kRemovedDone});
  left.clear();
  for (const DirEntry& entry : pc.files.ListDirectory("D:\\New")) left.push_back(entry.name);
  EXPECT_EQ(left, std::vector<std::string>{"Data"});

  // The window's log, written before the run, may be what made the folder: it is still the setup's.
  form().SetupFolderEdit.SetText("D:\\Logged\\");
  form().WriteLog("Test", "a line before the run", false);
  // Shows that the log line alone created the folder. Otherwise the installation would make it
  // itself and the case would prove nothing.
  ASSERT_TRUE(pc.files.DirectoryExists("D:\\Logged\\Log"));
  Install("D:\\Logged\\");
  Remove("D:\\Logged\\");
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{kRemovedDone});
  EXPECT_FALSE(pc.files.DirectoryExists("D:\\Logged"));
}

// Being empty is not enough for a folder to be deleted; it must also have been made by the setup.
// D:\Empty existed before and stays, while for D:\Made\Sauna the setup made both levels and both
// go.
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

// The files are put by hand, so there is an earlier installation on disk but no record of it. The
// new installation may take over names its own chain knows, including the old setup log, but not
// notes.txt.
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

// Remove is called without Install, so no record exists and the removal has to go by known names.
// keep.txt comes from SetUp and ledger.xls from the list below; neither name is known, so both
// stay.
TEST_F(ProductFolderTest, WithoutARecordRemovalTakesWhatTheChainAndTheModuleListName) {
  const std::string folder = "D:\\Shop\\";
  for (const char* name : {"CorvaltSauna.exe", "RudivEVI.exe", "Config.ini", "_config_20240101120000.bak",
                           "Log\\x.log", "DLL\\a.dll", "KcpE2E.dll", "ledger.xls"})
    pc.files.Put(folder + name, "x");
  // Names KcpE2E.dll as a module, and that is why this file goes from the product folder. Without
  // the entry it would be as unknown as ledger.xls.
  pc.files.Put("C:\\Windows\\SysWOW64\\CorvaltSaunaVANList.ini", "[KCP]\r\nKcpE2E.dll\r\n");
  Remove(folder);
  for (const char* kept : {"ledger.xls", "keep.txt"}) EXPECT_TRUE(pc.files.FileExists(folder + kept)) << kept;
  for (const char* gone : {"CorvaltSauna.exe", "RudivEVI.exe", "Config.ini", "_config_20240101120000.bak", "Log",
                           "DLL", "KcpE2E.dll"})
    EXPECT_FALSE(pc.files.FileExists(folder + gone) || pc.files.DirectoryExists(folder + gone)) << gone;
}

// Without a record too, a file in use in a subfolder the chain names is
// scheduled, not silently left: the folder's delete falls back to its files.
TEST_F(ProductFolderTest, WithoutARecordAFileInUseInASubfolderIsScheduled) {
  const std::string folder = "D:\\Shop\\";
  for (const char* name : {"CorvaltSauna.exe", "DLL\\a.dll", "DLL\\b.dll"}) pc.files.Put(folder + name, "MZ");
  pc.files.Lock(folder + "DLL\\a.dll");
  // The value itself is of no interest; it makes the RunOnce key exist. Scheduling a delete for
  // the next start needs that key, as a later case that deletes it shows.
  pc.registry.SetString(RegRoot::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", "Other", "x");
  Remove(folder);
  EXPECT_EQ(form().RunResult, TRunResult::RestartNeeded);
  // Holds one line for the locked file and a last one by which the batch file deletes itself.
  // DLL\b.dll is not listed, as it could be deleted at once.
  EXPECT_EQ(pc.files.Get("C:\\Windows\\CorvaltDel.bat"),
            "del /F /A \"D:\\Shop\\DLL\\a.dll\"\r\ndel \"C:\\Windows\\CorvaltDel.bat\"\r\n");
  EXPECT_FALSE(pc.files.FileExists(folder + "DLL\\b.dll"));
  EXPECT_FALSE(pc.files.FileExists(folder + "CorvaltSauna.exe"));
  EXPECT_TRUE(pc.files.FileExists(folder + "keep.txt"));
}

TEST_F(ProductFolderTest, ALinkedDatabaseFolderSurvivesWhole) {
  pc.files.Put("E:\\SqlData\\CorvaltSauna_Data.mdf", "mdf");
  pc.files.Put("E:\\SqlData\\CorvaltSauna_Log.ldf", "ldf");
  ProductChain();
  // Set after ProductChain, which would reset it. The product's Data folder becomes a link to a
  // folder on another drive, so a removal that followed the link would delete the databases there.
  form().InstallerOf(TChainStep::DBFile).run = [this] {
    std::filesystem::create_directory_symlink(pc.files.HostPath("E:\\SqlData"), pc.files.HostPath("D:\\Shop\\Data"));
    return true;
  };
  Install("D:\\Shop\\");
  Remove("D:\\Shop\\");
  // Both sides must survive: the link itself, and the files behind it, reached here once through
  // the link and once directly.
  EXPECT_TRUE(std::filesystem::is_symlink(pc.files.HostPath("D:\\Shop\\Data")));
  EXPECT_TRUE(pc.files.FileExists("D:\\Shop\\Data\\CorvaltSauna_Data.mdf"));
  EXPECT_TRUE(pc.files.FileExists("E:\\SqlData\\CorvaltSauna_Log.ldf"));
}

// ------------------------------------------------------------ after the installation

// A link the setup made that cannot be removed is no removal done.
TEST_F(ProductFolderTest, ALinkTheSetupMadeThatCannotBeRemovedFailsTheRemoval) {
  pc.files.Put("D:\\Docs\\manual.pdf", "the owner's manual");
  ProductChain();
  // Replaces the chain's own Config step, so Updater.exe is not written in this test. The link
  // lies one level down, in a folder that is the product's as well.
  form().InstallerOf(TChainStep::Config).run = [this] {
    pc.files.ForceDirectories("D:\\Linked\\Help");
    std::filesystem::create_directory_symlink(pc.files.HostPath("D:\\Docs"),
                                              pc.files.HostPath("D:\\Linked\\Help\\Manuals"));
    return true;
  };
  Install("D:\\Linked\\");
  ASSERT_TRUE(BoxTexts().empty());
  const auto record = ReadProductRecord(pc.registry);
  ASSERT_TRUE(record);
  // Links are recorded apart from files and relative to the product folder.
  EXPECT_EQ(record->links, std::vector<std::string>{"Help\\Manuals"});
  // Takes effect only after the installation, which still had to create the link there.
  pc.files.DenyWritesIn("D:\\Linked\\Help");
  Remove("D:\\Linked\\");
  // Failed and not RestartNeeded: the link is left and no restart is promised to clear it. The
  // rest of the product is removed all the same, as the last check shows.
  EXPECT_EQ(form().RunResult, TRunResult::Failed);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"코르발트포스 사우나 프로그램 제거를 마치지 못했습니다.\r지우지 못한 항목은 로그에 남겼습니다."});
  EXPECT_TRUE(std::filesystem::is_symlink(pc.files.HostPath("D:\\Linked\\Help\\Manuals")));
  EXPECT_EQ(pc.files.Get("D:\\Docs\\manual.pdf"), "the owner's manual");
  EXPECT_FALSE(pc.files.FileExists("D:\\Linked\\CorvaltSauna.exe"));
}

// The text has a fixed width: 8 hex digits, a colon and 16 hex digits, with leading zeros kept. It
// needs no simulated PC and so does without the fixture.
TEST(ProductRecordIdentityTest, TheRecordKeepsAnIdentityAsTextAndReadsOnlyThatShapeBack) {
  const FileIdentity identity{0x9a51806eu, 0x0001000000a3f2c4ull};
  EXPECT_EQ(IdentityText(identity), "9a51806e:0001000000a3f2c4");
  EXPECT_EQ(ParseIdentityText(IdentityText(identity)), identity);
  // The largest values of both parts, to show that neither is cut or read as signed on the way
  // back.
  const FileIdentity extremes{0xffffffffu, 0xffffffffffffffffull};
  EXPECT_EQ(ParseIdentityText(IdentityText(extremes)), extremes);
  // In turn: empty, no second part, wrong separator, 15 digits instead of 16, a letter that is no
  // hex digit, a leading blank, 17 digits. Number parsers such as strtoul skip a leading blank, so
  // that one needs a check of its own.
  for (const char* text : {"", "9a51806e", "9a51806e-0001000000a3f2c4", "9a51806e:0001000000a3f2c", "9a51806e:0001000000a3f2cg",
                           " a51806e:0001000000a3f2c4", "9a51806e:0001000000a3f2c45"})
    EXPECT_FALSE(ParseIdentityText(text)) << text;
}

// The removal after each change a user (or somebody with the user's rights)
// can make to the product folder once it is installed: what must survive,
// what must go, the boxes and the unattended exit code.
TEST_F(ProductFolderTest, TheRemovalActsOnTheFolderItInstalledAndTakesOnlyTheProductsFiles) {
  namespace stdfs = std::filesystem;
  const std::string refused =
      "코르발트포스 사우나 프로그램을 다음 폴더에서 제거할 수 없습니다.\r(D:\\Store\\)\r"
      "설치한 폴더가 아닙니다: 설치한 뒤 폴더가 바뀌었거나 다른 폴더를 가리킵니다.";
  // Left open on purpose: the cases append the folder and the closing bracket.
  const std::string kept = "\r설치 폴더에 제품이 설치하지 않은 파일이 있어 폴더를 남겼습니다.\r(";
  // Goes with files scheduled for the next start. It is followed by the usual closing box, as the
  // removal then counts as done but for the restart.
  const std::string someLeft =
      "코르발트포스 사우나 프로그램 제거 도중 일부 파일이 삭제되지 않았습니다.\r재부팅하면 지워지지만 지워지지 않을 경우 "
      "수동으로 제거하십시오.";
  const std::string notDone =
      "코르발트포스 사우나 프로그램 제거를 마치지 못했습니다.\r지우지 못한 항목은 로그에 남겼습니다.";
  struct Case {
    std::string what;
    std::string folder;                  // installed into and removed from
    // May be null when there is nothing to do. The loop tests for that, since calling an empty
    // std::function throws.
    std::function<void()> before;        // the PC before the installation
    std::function<void()> change;        // what the user does after it
    // Applies to the removal only; the installation is always run in the window. An unattended
    // removal must show no box, whatever the list of boxes says.
    bool unattended;
    std::vector<std::string> survive;    // files and folders that must be there afterwards
    std::vector<std::string> gone;       // ... and those that must not
    std::vector<std::string> boxes;      // in the window
    // In these cases 0 stands for a finished removal, 3010 for one that a restart completes, and
    // 1603 for one refused or not finished.
    int exitCode;
    std::vector<std::string> unregistered;  // controls whose DllUnregisterServer ran
  };
  // Works on the host's files directly, so the change happens without the setup hearing of it.
  auto rename = [this](const std::string& from, const std::string& to) {
    stdfs::rename(pc.files.HostPath(from), pc.files.HostPath(to));
  };
  auto link = [this](const std::string& target, const std::string& at) {
    stdfs::create_directory_symlink(pc.files.HostPath(target), pc.files.HostPath(at));
  };
  // Must match what the steps of ProductChain write; a file added there belongs here as well.
  const std::vector<std::string> product = {"CorvaltSauna.exe", "RudivEVI.exe", "Config.ini", "SaunaCtl.ocx",
                                            "Updater.exe", "DLL\\a.dll"};
  auto in = [](const std::string& folder, const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const std::string& name : names) out.push_back(folder + name);
    return out;
  };
  // Takes its first list by value and appends to that copy, so the shared lists stay as they are.
  auto plus = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The removal is expected to unregister this control only while it still has the content the
  // setup recorded. When it was replaced, the file goes but its code is not run.
  const std::string ctl = "D:\\Store\\SaunaCtl.ocx";
  const std::vector<Case> cases = {
      {"the folder renamed away and a link to another program's folder put in its place", "D:\\Store\\", nullptr,
       [&] {
         // After these two steps the path is the same but shows another program's files. A removal
         // that went by the path alone would work in C:\Other; it has to notice that this is not
         // the folder it installed, and refuse.
         rename("D:\\Store", "D:\\Store.old");
         link("C:\\Other", "D:\\Store");
       },
       false, plus({"C:\\Other\\other.exe", "C:\\Other\\other.ocx", "D:\\Store\\other.exe"}, in("D:\\Store.old\\", product)),
       {}, {refused}, 1603, {}},
      {"the same, unattended", "D:\\Store\\", nullptr,
       [&] {
         rename("D:\\Store", "D:\\Store.old");
         link("C:\\Other", "D:\\Store");
       },
       true, plus({"C:\\Other\\other.exe", "C:\\Other\\other.ocx"}, in("D:\\Store.old\\", product)), {}, {}, 1603, {}},
      {"the folder renamed away and a new folder of that name made for the owner's files", "D:\\Store\\", nullptr,
       [&] {
         rename("D:\\Store", "D:\\Store.old");
         pc.files.Put("D:\\Store\\장부 2025.xlsx", "ledger");
         // Bears a product file's name in a folder that is not the product's. The folder is
         // checked before names are, so this file survives.
         pc.files.Put("D:\\Store\\Config.ini", "the owner's own");
       },
       true, plus({"D:\\Store\\장부 2025.xlsx", "D:\\Store\\Config.ini"}, in("D:\\Store.old\\", product)), {}, {}, 1603, {}},
      {"a control dropped into the product folder", "D:\\Store\\", nullptr,
       [&] { pc.files.Put("D:\\Store\\Dropped.ocx", "MZ somebody's control"); }, false, {"D:\\Store\\Dropped.ocx"},
       in("D:\\Store\\", product), {std::string(kRemovedDone) + kept + "D:\\Store\\)"}, 0, {ctl}},
      {"the product's control replaced by other content", "D:\\Store\\", nullptr,
       [&] { pc.files.Put(ctl, "MZ another control under the product's name"); }, false, {},
       plus(in("D:\\Store\\", product), {"D:\\Store"}), {kRemovedDone}, 0, {}},
      {"the owner's file saved later in the folder", "D:\\Store\\", nullptr,
       [&] { pc.files.Put("D:\\Store\\장부 2025.xlsx", "ledger"); }, false, {"D:\\Store\\장부 2025.xlsx"},
       in("D:\\Store\\", product), {std::string(kRemovedDone) + kept + "D:\\Store\\)"}, 0, {ctl}},
      {"the owner's file saved later in a subfolder", "D:\\Store\\", nullptr,
       [&] { pc.files.Put("D:\\Store\\DLL\\backup 2025.bak", "backup"); }, true, {"D:\\Store\\DLL\\backup 2025.bak"},
       in("D:\\Store\\", product), {}, 0, {ctl}},
      {"a file in use in a subfolder", "D:\\Store\\", nullptr, [&] { pc.files.Lock("D:\\Store\\DLL\\a.dll"); }, false,
       {"D:\\Store\\DLL\\a.dll", "C:\\Windows\\CorvaltDel.bat"}, {"D:\\Store\\CorvaltSauna.exe", "D:\\Store\\Config.ini"},
       {someLeft, kRemovedDone}, 3010, {ctl}},
      {"a file in use in a subfolder that nothing can schedule", "D:\\Store\\", nullptr,
       [&] {
         pc.files.Lock("D:\\Store\\DLL\\a.dll");
         // With the key gone the locked file cannot be scheduled. The run must then name the file
         // for the user to delete and report failure, and leave no batch file behind.
         pc.registry.DeleteKey(RegRoot::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
                               RegView::Default);
       },
       false, {"D:\\Store\\DLL\\a.dll"}, {"D:\\Store\\CorvaltSauna.exe", "C:\\Windows\\CorvaltDel.bat"},
       {"다음 파일은 재부팅 후에도 지워지지 않으므로 직접 제거하십시오.\rD:\\Store\\DLL\\a.dll", notDone}, 1603, {ctl}},
      {"a link above the product folder", "D:\\Link\\Sauna\\", [&] {
         // Here the link is there before the installation, so it is part of the way to the folder
         // and no later change. The product really lies in E:\Data\Sauna, and the control is
         // unregistered under that resolved path. E:\Data stays, as the setup did not make it.
         pc.files.ForceDirectories("E:\\Data");
         link("E:\\Data", "D:\\Link");
       },
       nullptr, false, {"D:\\Link", "E:\\Data"}, plus(in("E:\\Data\\Sauna\\", product), {"E:\\Data\\Sauna"}),
       {kRemovedDone}, 0, {"E:\\Data\\Sauna\\SaunaCtl.ocx"}},
      {"the owner's folder whose name ends in a dot", "\\\\?\\D:\\Store.\\",
       [&] { pc.files.ForceDirectories("\\\\?\\D:\\Store."); }, nullptr, false, {"\\\\?\\D:\\Store."},
       in("\\\\?\\D:\\Store.\\", product), {kRemovedDone}, 0, {"\\\\?\\D:\\Store.\\SaunaCtl.ocx"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An unattended case before this one left the flag set; the installation below expects the
    // window.
    form().Unattended = false;
    // The clean-up at the end of a case deletes this key, so it is made again here; without it no
    // locked file could be scheduled.
    pc.registry.SetString(RegRoot::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", "Other", "x");
    pc.files.Put("C:\\Other\\other.exe", "MZ another program");
    pc.files.Put("C:\\Other\\other.ocx", "MZ another program's control");
    if (c.before) c.before();
    ProductChain();
    Install(c.folder);
    ASSERT_EQ(BoxTexts(), std::vector<std::string>{});
    ASSERT_TRUE(pc.files.FileExists(c.folder + "DLL\\a.dll"));
    // Drops what the installation may have noted, so that the comparison below counts the
    // removal's calls only.
    pc.shell.unregistered.clear();
    if (c.change) c.change();

    form().Unattended = c.unattended;
    Remove(c.folder);

    for (const std::string& path : c.survive)
      EXPECT_TRUE(pc.files.FileExists(path) || pc.files.DirectoryExists(path)) << path;
    for (const std::string& path : c.gone)
      EXPECT_FALSE(pc.files.FileExists(path) || pc.files.DirectoryExists(path)) << path;
    EXPECT_EQ(BoxTexts(), c.unattended ? std::vector<std::string>{} : c.boxes);
    EXPECT_EQ(ExitCodeOf(form().RunResult), c.exitCode);
    EXPECT_EQ(pc.shell.unregistered, c.unregistered);
    // Controls are to be unregistered through the shell interface, not by a regsvr32 process. Only
    // the last process started is looked at.
    EXPECT_TRUE(pc.processes.started.empty() || pc.processes.started.back().file != "regsvr32.exe");
    ExpectOwnersFilesKept(c.what);

    // Leave the PC as the next case expects it.
    pc.files.Unlock("D:\\Store\\DLL\\a.dll");
    std::error_code ec;
    for (const char* path : {"D:\\Store", "D:\\Store.old", "D:\\Link", "E:\\Data"}) {
      const stdfs::path host = pc.files.HostPath(path);
      // symlink_status looks at the entry itself and remove takes just the link, so a link goes
      // here and its target is left to the next loop. D:\Store can be a link or a real folder,
      // depending on the case.
      if (stdfs::is_symlink(stdfs::symlink_status(host, ec))) stdfs::remove(host, ec);
    }
    for (const char* path : {"D:\\Store", "D:\\Store.old", "E:\\Data", "C:\\Other"}) stdfs::remove_all(pc.files.HostPath(path), ec);
    // Only the literal form keeps the dot; "D:\Store." would lead to D:\Store.
    stdfs::remove_all(pc.files.HostPath("\\\\?\\D:\\Store."), ec);
    pc.files.DeleteFile("C:\\Windows\\CorvaltDel.bat");
    pc.registry.DeleteKey(RegRoot::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
                          RegView::Default);
    // A record left by this case would tell the next one about a folder that has just been
    // deleted.
    pc.registry.DeleteKey(RegRoot::LocalMachine, kProductRecordKey, RegView::Default);
  }
}

}  // namespace
}  // namespace corvalt::testing
