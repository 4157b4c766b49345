/*
 * Tests how the form makes, finds and deletes Windows shortcuts, all on a simulated PC.
 * MakeLinkFile saves links on the public desktop, in a Start menu group or in both; FindLinkFile
 * and DeleteLinkFile then pick links by the file name of the program they point to, not by the
 * shortcut's own name. Results are read back from the simulated files and shell, and failures from
 * the message boxes and the log file. Several tests build on the files left by their earlier
 * steps, so the order of the calls within a test matters.
 */
#include "TestSupport.h"

namespace corvalt::testing {
namespace {

constexpr const char* kDesktop = "C:\\Users\\Public\\Desktop\\";
constexpr const char* kPrograms = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\";
// Two folder levels without a closing backslash, so tests add their own before a file name.
constexpr const char* kGroup = "코르발트포스\\코르발트포스 사우나";
// The apostrophe, blanks, ampersand and percent sign are there to show that a path with such
// characters reaches the link unchanged. It ends in a backslash, so file names are appended
// directly.
constexpr const char* kTarget = "D:\\Shop's & 100%\\";

class ShortcutsTest : public SimFormTest {
 protected:
  void SetUp() override {
    pc.files.AddDrive('D');
    formWithFolder(kTarget);
    // SetUp puts only this program in place; RudivEVI.exe stays absent until a test adds it, which
    // lets it serve as the missing target.
    pc.files.Put(std::string(kTarget) + "CorvaltSauna.exe", "MZ");
  }
  std::string Found(const std::string& folder, const std::string& name) {
    // Starts with a marker so that a search which never writes its result can be told from one
    // that finds nothing: the tests expect an empty string for no match.
    std::string found = "unchanged";
    form().FindLinkFile(folder, name, found);
    return found;
  }
  std::string Log() {
    // The name holds a fixed day, so entries logged under another date are not seen here. A
    // missing log reads as empty text, and the caller's search in it then fails.
    const std::string log = std::string(kTarget) + "Log\\Setup_20250723.log";
    return pc.files.FileExists(log) ? pc.system.FromAnsi(pc.files.Get(log)) : std::string();
  }
};

TEST_F(ShortcutsTest, MakeLinkFileSavesOneLinkInBothPlaces) {
  const std::string target = std::string(kTarget) + "CorvaltSauna.exe";
  EXPECT_TRUE(form().MakeLinkFile(target, "/x \"y\"", "코르발트포스 사우나 관리", kGroup, true, true));
  const std::string group = std::string(kPrograms) + kGroup + "\\";
  EXPECT_TRUE(pc.files.DirectoryExists(group));  // both levels created
  for (const std::string& file :
       {std::string(kDesktop) + "코르발트포스 사우나 관리.lnk", group + "코르발트포스 사우나 관리.lnk"}) {
    const auto link = pc.shell.ReadLink(file);
    ASSERT_TRUE(link) << file;
    EXPECT_EQ(link->target, target);
    EXPECT_EQ(link->arguments, "/x \"y\"");
    EXPECT_EQ(link->workingFolder, "D:\\Shop's & 100%");  // no trailing backslash
    EXPECT_EQ(link->description, "코르발트포스 코르발트포스 사우나 관리 프로그램");
  }
  EXPECT_TRUE(pc.desktop.boxes.empty());
}

TEST_F(ShortcutsTest, PlacesAreChosenAndAMissingTargetMakesNothing) {
  auto& f = form();
  // The last two arguments choose the desktop and the Start menu, in that order.
  EXPECT_TRUE(f.MakeLinkFile(std::string(kTarget) + "CorvaltSauna.exe", "", "Only menu", kGroup, false, true));
  EXPECT_FALSE(pc.files.FileExists(std::string(kDesktop) + "Only menu.lnk"));
  EXPECT_TRUE(pc.files.FileExists(std::string(kPrograms) + kGroup + "\\Only menu.lnk"));
  // A missing target counts as success although no link is saved, so true from MakeLinkFile does
  // not prove that a shortcut exists.
  EXPECT_TRUE(f.MakeLinkFile(std::string(kTarget) + "RudivEVI.exe", "", "POS", kGroup, true, true));
  EXPECT_FALSE(pc.files.FileExists(std::string(kDesktop) + "POS.lnk"));
  EXPECT_FALSE(pc.files.FileExists(std::string(kPrograms) + kGroup + "\\POS.lnk"));
}

TEST_F(ShortcutsTest, FailuresAreLoggedOrBoxedAndReturnFalse) {
  auto& f = form();
  const std::string target = std::string(kTarget) + "CorvaltSauna.exe";
  // The group cannot be created: a file holds its name.
  pc.files.Put(std::string(kPrograms) + "코르발트포스", "not a folder");
  EXPECT_FALSE(f.MakeLinkFile(target, "", "관리", kGroup, true, true));
  ASSERT_EQ(pc.desktop.boxes.size(), 1u);
  // rfind with position 0 tests only the beginning of the text; what follows the first line is
  // left open.
  EXPECT_EQ(pc.desktop.boxes[0].text.rfind("프로그램 그룹 폴더를 만들 수 없습니다.\r", 0), 0u) << pc.desktop.boxes[0].text;
  EXPECT_TRUE(pc.files.FileExists(std::string(kDesktop) + "관리.lnk"));  // saved before the failure, stays
  EXPECT_NE(Log().find("<MakeLinkFile-MakeFolder"), std::string::npos) << Log();

  // The link object cannot be made: logged, no box.
  pc.desktop.boxes.clear();
  pc.shell.linkObjectFails = true;
  // Only the desktop is asked for, because the file holding the group's name is still there and
  // would make the Start menu part fail for a different reason.
  EXPECT_FALSE(f.MakeLinkFile(target, "", "관리", kGroup, true, false));
  EXPECT_TRUE(pc.desktop.boxes.empty());
  // The log carries the method name brought to a width of 40, so the expected text is built with
  // the same PadOrCut.
  EXPECT_NE(Log().find("<" + PadOrCut("MakeLinkFile", 40) + "> 클래스가 등록되지 않았습니다."), std::string::npos)
      << Log();

  // A read-only shortcut of that name cannot be replaced.
  pc.shell.linkObjectFails = false;
  // Locks the shortcut that the first call of this test saved; without that file there would be
  // nothing to replace.
  pc.files.Lock(std::string(kDesktop) + "관리.lnk");
  EXPECT_FALSE(f.MakeLinkFile(target, "", "관리", kGroup, true, false));
}

TEST_F(ShortcutsTest, FindLinkFileMatchesTheTargetsFileNameExactly) {
  auto link = [this](const std::string& file, const std::string& target) {
    pc.files.ForceDirectories(ExtractFileDir(file));
    pc.shell.SaveLink(file, ShellLinkInfo{target, "", "", ""});
  };
  const std::string desktop = kDesktop;
  link(desktop + "a.lnk", "D:\\Shop\\corvaltsauna.exe");  // other letter case: no match
  pc.files.Put(desktop + "broken.lnk", "not a shortcut");   // cannot be loaded: no match
  pc.files.Put(desktop + ".hidden.lnk", "");
  EXPECT_EQ(Found(desktop, "CorvaltSauna.exe"), "");
  link(desktop + "other.lnk.txt", "D:\\Other\\CorvaltSauna.exe");  // ".lnk" inside the name, another installation
  EXPECT_EQ(Found(desktop, "CorvaltSauna.exe"), desktop + "other.lnk.txt");
  EXPECT_EQ(Found(desktop, "RudivEVI.exe"), "");

  // Folders are searched depth first; a folder whose name begins with a dot is not.
  link(desktop + ".skip\\x.lnk", "D:\\Shop\\RudivEVI.exe");
  EXPECT_EQ(Found(desktop, "RudivEVI.exe"), "");
  link(desktop + "sub\\deeper\\pos.lnk", "D:\\Shop\\RudivEVI.exe");
  EXPECT_EQ(Found(desktop, "RudivEVI.exe"), desktop + "sub\\deeper\\pos.lnk");
  // A folder on a drive that was never added gives an empty result, the same as a folder without a
  // match.
  EXPECT_EQ(Found("Q:\\missing\\", "RudivEVI.exe"), "");
}

TEST_F(ShortcutsTest, DeleteLinkFileTakesDownEmptiedGroupsButNotThePrograms) {
  auto& f = form();
  const std::string target = std::string(kTarget) + "CorvaltSauna.exe";
  ASSERT_TRUE(f.MakeLinkFile(target, "", "관리", kGroup, true, true));
  pc.files.Put(std::string(kTarget) + "RudivEVI.exe", "MZ");
  ASSERT_TRUE(f.MakeLinkFile(std::string(kTarget) + "RudivEVI.exe", "", "POS", kGroup, true, true));
  const std::string group = std::string(kPrograms) + kGroup;

  // The shortcut is named 관리.lnk, yet it goes because its target is CorvaltSauna.exe.
  f.DeleteLinkFile("CorvaltSauna.exe", true, true);
  EXPECT_FALSE(pc.files.FileExists(std::string(kDesktop) + "관리.lnk"));
  EXPECT_FALSE(pc.files.FileExists(group + "\\관리.lnk"));
  EXPECT_TRUE(pc.files.DirectoryExists(group));  // the POS shortcut is still in it

  // This takes the last shortcut out of the group, so the inner folder goes, then the outer one it
  // leaves empty, and the climb stops at Programs.
  f.DeleteLinkFile("RudivEVI.exe", false, true);
  EXPECT_TRUE(pc.files.FileExists(std::string(kDesktop) + "POS.lnk"));  // desktop not asked
  EXPECT_FALSE(pc.files.DirectoryExists(group));
  EXPECT_FALSE(pc.files.DirectoryExists(std::string(kPrograms) + "코르발트포스"));
  EXPECT_TRUE(pc.files.DirectoryExists(kPrograms));  // Windows' own, even when empty

  // A parent group that holds something else stays.
  ASSERT_TRUE(f.MakeLinkFile(target, "", "관리", kGroup, false, true));
  // Put here only after MakeLinkFile has made both group levels again, since the deletion above
  // removed them.
  pc.files.Put(std::string(kPrograms) + "코르발트포스\\readme.txt", "x");
  f.DeleteLinkFile("CorvaltSauna.exe", false, true);
  EXPECT_FALSE(pc.files.DirectoryExists(group));
  EXPECT_TRUE(pc.files.FileExists(std::string(kPrograms) + "코르발트포스\\readme.txt"));
  EXPECT_TRUE(pc.desktop.boxes.empty());
}

}  // namespace
}  // namespace corvalt::testing
