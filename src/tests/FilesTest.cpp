/*
 * Exercises the setup form's file helpers (copying, making and deleting folders, measuring free
 * space, hex conversion) against a simulated PC. Each test arranges drives, files and locks in pc,
 * calls the form, then checks the return value together with the files, message boxes and log left
 * behind. Answers to message boxes are queued before the call, since the form asks in the middle
 * of its work. The log matters as much as the result: several tests pin which failures are written
 * and under which caller tag.
 */
#include "TestSupport.h"
#include "platform/Unicode.h"

namespace corvalt::testing {
namespace {


class FilesTest : public SimFormTest {
 protected:
  // The log is stored in the ANSI code page, so it is converted before being searched for Korean
  // text.
  std::string Log() { return pc.system.FromAnsi(pc.files.Get(kLogFile)); }
};

TEST_F(FilesTest, CopyReplacesTarget) {
  auto& f = formWithFolder();
  pc.files.Put("C:\\Src\\a.txt", "new");
  pc.files.Put("C:\\Dst\\a.txt", "old");
  EXPECT_TRUE(f.CopyFile("InstallProgram", "C:\\Src\\a.txt", "C:\\Dst\\a.txt"));
  EXPECT_EQ(pc.files.Get("C:\\Dst\\a.txt"), "new");
  EXPECT_TRUE(pc.desktop.boxes.empty());
}

TEST_F(FilesTest, CopyOntoFileInUseAsksAndRetriesUntilClosed) {
  auto& f = formWithFolder();
  pc.files.Put("C:\\Src\\CorvaltSauna.exe", "new");
  pc.files.Put("D:\\POS\\CorvaltSauna.exe", "old");
  pc.files.AddDrive('D');
  pc.files.Put("D:\\POS\\CorvaltSauna.exe", "old");
  pc.files.Lock("D:\\POS\\CorvaltSauna.exe");
  int asked = 0;
  // The hook runs while a box is up. The first copy fails and box 1 gets Yes; the retry fails too,
  // and box 2 unlocks the file before its Yes, so the third attempt succeeds.
  pc.desktop.onBox = [&](const sim::SimDesktop::Box&) {
    // The engineer closes the program before the second Yes.
    if (++asked == 2) pc.files.Unlock("D:\\POS\\CorvaltSauna.exe");
  };
  pc.desktop.answers = {kIdYes, kIdYes};
  EXPECT_TRUE(f.CopyFile("InstallProgram", "C:\\Src\\CorvaltSauna.exe", "D:\\POS\\CorvaltSauna.exe"));
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(pc.files.Get("D:\\POS\\CorvaltSauna.exe"), "new");
  EXPECT_EQ(pc.desktop.boxes[0].text,
            "'CorvaltSauna.exe' 파일이 실행 중이거나 열려있어 설치할 수 없습니다.\r"
            "설치를 계속 하려면 해당 프로그램을 종료하고 '예'를 누르십시오.\r"
            "'아니요'를 누르면 설치가 중단됩니다.");
  // 0x24 is MB_YESNO (4) plus MB_ICONQUESTION (0x20).
  EXPECT_EQ(pc.desktop.boxes[0].flags, 0x24u);
  // The question is logged with nothing before the dash, although the caller passed
  // "InstallProgram".
  EXPECT_NE(Log().find("<-CopyFile-AskBox"), std::string::npos);
}

TEST_F(FilesTest, CopyAnsweredNoLogsUnderCallerTagEvenWhenEmpty) {
  auto& f = formWithFolder();
  pc.files.AddDrive('D');
  pc.files.Put("C:\\Src\\x.dll", "new");
  pc.files.Put("D:\\POS\\x.dll", "old");
  pc.files.Lock("D:\\POS\\x.dll");
  pc.desktop.answers = {kIdNo};
  // A library outside the Windows folder is asked about like any file.
  EXPECT_FALSE(f.CopyFile("", "C:\\Src\\x.dll", "D:\\POS\\x.dll"));
  EXPECT_EQ(pc.desktop.boxes.size(), 1u);
  // A refusal by the user is logged even with an empty tag, unlike the missing source in
  // FailedCopyLogsOnlyWithTag.
  EXPECT_NE(Log().find("Err 2025-07-23_14:05:09.123 <-CopyFile                               > 파일 복사 실패"),
            std::string::npos);
  EXPECT_EQ(pc.files.Get("D:\\POS\\x.dll"), "old");
}

TEST_F(FilesTest, InUseLibraryUnderWindowsFolderCountsAsInstalled) {
  auto& f = formWithFolder();
  pc.files.Put("C:\\Src\\x.ocx", "new");
  pc.files.Put("C:\\Windows\\System32\\X.OCX", "old");
  pc.files.Lock("C:\\Windows\\System32\\X.OCX");
  // Success here means that nothing was copied: the old library stays, and there is neither a
  // question nor a log line.
  EXPECT_TRUE(f.CopyFile("InstallEtc", "C:\\Src\\x.ocx", "C:\\Windows\\System32\\X.OCX"));
  EXPECT_TRUE(pc.desktop.boxes.empty());
  EXPECT_EQ(pc.files.Get("C:\\Windows\\System32\\X.OCX"), "old");
  EXPECT_FALSE(pc.files.FileExists(kLogFile));
}

TEST_F(FilesTest, FailedCopyLogsOnlyWithTag) {
  auto& f = formWithFolder();
  EXPECT_FALSE(f.CopyFile("", "C:\\missing.txt", "C:\\x.txt"));
  // Must be checked before the tagged call below, which creates the log.
  EXPECT_FALSE(pc.files.FileExists(kLogFile));
  EXPECT_FALSE(f.CopyFile("InstallFont", "C:\\missing.txt", "C:\\x.txt"));
  EXPECT_NE(Log().find("Err 2025-07-23_14:05:09.123 <InstallFont-CopyFile"), std::string::npos);
  EXPECT_TRUE(pc.desktop.boxes.empty());
}

TEST_F(FilesTest, MakeFolderCreatesParentsAndReportsFailures) {
  auto& f = formWithFolder();
  EXPECT_TRUE(f.MakeFolder("T", "C:\\A\\B\\C", ""));
  EXPECT_TRUE(pc.files.DirectoryExists("C:\\A\\B\\C"));
  EXPECT_TRUE(f.MakeFolder("T", "C:\\A\\B\\C", "코르발트포스 사우나"));  // exists: untouched

  // No drive Q exists. An empty third argument keeps the failure out of a box, but it is still
  // logged.
  EXPECT_FALSE(f.MakeFolder("T", "Q:\\Shop", ""));
  EXPECT_TRUE(pc.desktop.boxes.empty());
  EXPECT_NE(Log().find("Err 2025-07-23_14:05:09.123 <T-MakeFolder"), std::string::npos);

  EXPECT_FALSE(f.MakeFolder("T", "Q:\\Shop", "코르발트포스 사우나"));
  ASSERT_EQ(pc.desktop.boxes.size(), 1u);
  // The box joins the name passed in with the system's text for the last error.
  EXPECT_EQ(pc.desktop.boxes[0].text, "코르발트포스 사우나 폴더를 만들 수 없습니다.\r지정된 경로를 찾을 수 없습니다");
  EXPECT_EQ(pc.desktop.boxes[0].flags, 0x10u);
  // Logging and showing the box must not overwrite the error code that the caller may still read.
  EXPECT_EQ(pc.system.lastError, kErrorPathNotFound);
}

TEST_F(FilesTest, DeleteFolderContentsOrWhole) {
  auto& f = formWithFolder();
  pc.files.Put("C:\\Temp\\A\\one.txt", "1");
  pc.files.Put("C:\\Temp\\A\\Sub\\two.txt", "2");
  // With false, files and subfolders go but the folder itself stays; a trailing backslash makes no
  // difference.
  EXPECT_TRUE(f.DeleteFolder("T", "C:\\Temp\\A\\", false));
  EXPECT_TRUE(pc.files.DirectoryExists("C:\\Temp\\A"));
  EXPECT_TRUE(pc.files.ListDirectory("C:\\Temp\\A").empty());
  EXPECT_TRUE(f.DeleteFolder("T", "C:\\Temp\\A", true));
  EXPECT_FALSE(pc.files.DirectoryExists("C:\\Temp\\A"));
  // Deleting a folder that is already gone counts as a failure.
  EXPECT_FALSE(f.DeleteFolder("T", "C:\\Temp\\A", true));
}

TEST_F(FilesTest, DeleteFolderRefusesEmptyAndOverlongPaths) {
  auto& f = formWithFolder();
  pc.files.Put("C:\\Setup\\keep.txt", "1");  // the current folder of the program
  // An empty path must not fall back on the current folder, whichever mode is asked for.
  EXPECT_FALSE(f.DeleteFolder("FormDestroy", "", false));
  EXPECT_FALSE(f.DeleteFolder("FormDestroy", "", true));
  EXPECT_TRUE(pc.files.FileExists("C:\\Setup\\keep.txt"));

  // "C:\" and 253 characters of folder plus "\*.*" would not fit the shell's buffer.
  const std::string longFolder = "C:\\" + std::string(253, 'x');
  // 3 + 253 + 4 characters make 260, which leaves no room for the terminating null in a MAX_PATH
  // buffer of 260; one character less, as below, just fits.
  pc.files.Put(longFolder + "\\f.txt", "1");
  EXPECT_FALSE(f.DeleteFolder("T", longFolder, false));
  EXPECT_TRUE(pc.files.FileExists(longFolder + "\\f.txt"));
  EXPECT_NE(Log().find("Err 2025-07-23_14:05:09.123 <T-DeleteFolder"), std::string::npos);
  // Exactly at the limit (259 characters) is still passed on.
  const std::string atLimit = "C:\\" + std::string(252, 'y');
  pc.files.Put(atLimit + "\\f.txt", "1");
  EXPECT_TRUE(f.DeleteFolder("T", atLimit, false));
  EXPECT_FALSE(pc.files.FileExists(atLimit + "\\f.txt"));
}

TEST_F(FilesTest, CheckDiskSpace) {
  auto& f = form();
  pc.files.AddDrive('D', DriveType::Fixed, 10 * 1024 * 1024);
  EXPECT_EQ(f.CheckDiskSpace("d:\\x", 1000), 10 * 1024 * 1024);
  EXPECT_EQ(f.CheckDiskSpace("D:\\x", -1), 10 * 1024 * 1024);
  try {
    // The shortfall is 2 MB and 600 KB, about 2.59 MB, and is shown as 3MB.
    f.CheckDiskSpace("D:\\x", 12 * 1024 * 1024 + 600 * 1024);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "D:드라이브 용량이 부족합니다(3MB 부족).");
  }
  // Drives A and B and network paths have no free space we can measure.
  EXPECT_THROW(f.CheckDiskSpace("A:\\x", 0), std::runtime_error);
  EXPECT_THROW(f.CheckDiskSpace("\\\\server\\share", 0), std::runtime_error);
  try {
    // An empty path is reported as drive C. The shortfall equals the whole request, 2048 * 1024 =
    // 2,097,152 MB, so no free space is deducted; the number is grouped by thousands.
    f.CheckDiskSpace("", 2048LL * 1024 * 1024 * 1024);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "C:드라이브 용량이 부족합니다(2,097,152MB 부족).");
  }
  // The test is "needed is less than free": a full drive fails even for 0 bytes.
  pc.files.SetFreeBytes('D', 0);
  EXPECT_THROW(f.CheckDiskSpace("D:\\x", 0), std::runtime_error);
}

// The free space of the volume that holds a folder, asked of the folder
// itself: a letter made by subst counts its target's drive; a folder that is
// not there has none to tell, as GetDiskFreeSpaceExW answers.
TEST_F(FilesTest, FreeBytesOfAFolderAreItsVolumes) {
  pc.files.AddDrive('D', DriveType::Fixed, 10 * 1024 * 1024);
  ASSERT_TRUE(pc.files.ForceDirectories("D:\\Pkg\\Sub"));
  pc.files.Subst('S', "D:\\Pkg");
  // A result of -1 means no answer, both for a missing folder on an existing drive and for a
  // missing drive. Case and a trailing backslash do not matter. The cast on 100 is needed because
  // 100 << 30 does not fit in a 32-bit int.
  const struct {
    const char* folder;
    int64_t free;
  } cases[] = {
      {"D:\\", 10 * 1024 * 1024},       {"D:\\Pkg\\Sub\\", 10 * 1024 * 1024}, {"d:\\pkg", 10 * 1024 * 1024},
      {"S:\\Sub\\", 10 * 1024 * 1024}, {"C:\\", int64_t(100) << 30},    {"D:\\Missing\\", -1},
      {"Q:\\", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(pc.files.FreeBytes(c.folder), c.free);
  }
}

TEST_F(FilesTest, StrToHexBytesUsesAnsiCodePage) {
  auto& f = form();
  EXPECT_EQ(f.StrToHexBytes("AB"), "4142");
  EXPECT_EQ(f.StrToHexBytes(""), "");
  // The character takes three bytes in UTF-8 but two, B0 A1, in the Korean code page 949, so the
  // result shows that the text is converted before its bytes are printed.
  EXPECT_EQ(f.StrToHexBytes("가"), "B0A1");
}

}  // namespace
}  // namespace corvalt::testing
