// Where a path typed by a user or given on a command line leads on the
// simulated PC: every way Windows lets one write a folder must arrive at the
// same place, and names that only look alike must not.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/sim/SimPlatform.h"

namespace corvalt::testing {
namespace {

namespace fs = std::filesystem;

// Feeds the simulated file system many spellings of a path and compares what comes back. SetUp
// builds one PC with drives, short names, a subst and a mapped drive, links and shares, and the
// tests reach the same folders through them. ResolvePath is checked for the text it gives,
// Identity for whether two texts lead to the same thing on disk, and the failing calls for the
// code left in pc.system.lastError. The last test runs file operations over the same spellings, so
// a change in path handling shows there too.
class PathResolutionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc.files.AddDrive('D');
    pc.files.Put("C:\\Windows\\System32\\kernel32.dll", "MZ");
    // Shares the prefix "C:\Windows" with the real folder, so a comparison of prefixes alone would
    // take it for the Windows folder.
    pc.files.ForceDirectories("C:\\Windowsbackup");
    pc.files.ForceDirectories("C:\\Program Files");
    pc.files.ForceDirectories("D:\\가게 & Bob's 50%");
    pc.files.ForceDirectories("D:\\Deep");
    pc.files.SetShortName("C:\\Windows", "WINDOW~1");
    pc.files.SetShortName("C:\\Program Files", "PROGRA~1");
    pc.files.Subst('S', "C:\\Windows");
    pc.files.MapDrive('Z', "\\\\localhost\\C$");
    // A junction to the Windows folder, and one to the root of C: a step deeper.
    fs::create_directory_symlink(pc.files.HostPath("C:\\Windows"), pc.files.HostPath("D:\\WinLink"));
    fs::create_directory_symlink(pc.files.HostPath("C:\\"), pc.files.HostPath("D:\\Deep\\Link"));
    // T: stacks two redirections: T:\Windows goes to D:\Deep\Link\Windows, and through the link to
    // C:\Windows.
    pc.files.Subst('T', "D:\\Deep\\Link");
    pc.files.AddShare("\\\\srv\\share", "");
    pc.files.ForceDirectories("\\\\srv\\share\\Windows");
    pc.files.AddShare("\\\\srv\\cdrive", "C:\\");
    windows = pc.files.Identity("C:\\Windows");
    // Without this check a failed lookup would go unnoticed: two empty optionals compare equal, so
    // the tests against windows would pass for nothing.
    ASSERT_TRUE(windows.has_value());
  }

  sim::SimPc pc;
  std::optional<FileIdentity> windows;
};

TEST_F(PathResolutionTest, EveryWayOfWritingTheWindowsFolderLeadsToIt) {
  for (const char* text : {
           "C:\\Windows", "c:\\WINDOWS\\", "C:\\\\Windows\\\\", "C:/Windows/", "C:\\Windows.",
           "C:\\Windows.\\", "C:\\Windows  ", "C:\\Windows. .", "C:\\Windows\\System32\\..",
           "C:\\Windows\\System32\\..\\.\\", "C:\\..\\..\\Windows", "C:\\WINDOW~1", "C:\\PROGRA~1\\..\\window~1\\",
           "\\\\?\\C:\\Windows", "\\\\?\\c:\\WINDOWS\\", "\\\\.\\C:\\Windows", "\\\\.\\C:\\System\\..\\Windows",
           "\\\\localhost\\C$\\Windows", "\\\\127.0.0.1\\c$\\windows", "\\\\POS-01\\C$\\Windows\\",
           "\\\\?\\UNC\\localhost\\C$\\Windows", "\\\\srv\\cdrive\\Windows", "\\\\srv\\cdrive\\..\\Windows",
           "S:\\", "S:", "S:\\System32\\..", "s:\\..", "Z:\\Windows", "D:\\WinLink", "D:\\WinLink\\System32\\..",
           "D:\\Deep\\Link\\Windows", "D:\\deep\\LINK\\windows.", "T:\\Windows", "\\\\?\\T:\\WINDOW~1",
       }) {
    SCOPED_TRACE(text);
    if (std::string(text) == "S:") {
      EXPECT_FALSE(pc.files.ResolvePath(text).has_value());  // "S:" is the current folder of S:, no full path
      continue;
    }
    EXPECT_EQ(pc.files.ResolvePath(text), std::optional<std::string>("C:\\Windows"));
    EXPECT_EQ(pc.files.Identity(text), windows);
  }
}

TEST_F(PathResolutionTest, NamesThatOnlyLookAlikeLeadElsewhere) {
  struct Case {
    const char* text;
    const char* resolved;
  };
  // Some of these folders do not exist on the PC, such as "C:\Windows " with its blank. Identity
  // then holds no value, which differs from windows as well.
  for (const Case& c : std::vector<Case>{
           {"C:\\Windowsbackup\\", "C:\\Windowsbackup"},
           {"C:\\Windows \\", "C:\\Windows "},  // a blank before a separator stays part of the name
           {"C:\\Windows..\\", "C:\\Windows."},  // one dot goes, not both
           {"\\\\?\\C:\\Windows.", "C:\\Windows."},  // taken literally
           {"D:\\가게 & Bob's 50%\\", "D:\\가게 & Bob's 50%"},
           {"\\\\SRV\\Share\\windows", "\\\\srv\\share\\Windows"},
           {"c:\\progra~1", "C:\\Program Files"},
           {"S:\\System32", "C:\\Windows\\System32"},
           {"D:\\Deep\\Link", "C:\\"},
           {"\\\\localhost\\D$\\", "D:\\"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(pc.files.ResolvePath(c.text), std::optional<std::string>(c.resolved));
    EXPECT_NE(pc.files.Identity(c.text), windows);
  }
}

TEST_F(PathResolutionTest, TheMissingRestIsAppendedAsWindowsNormalisedIt) {
  struct Case {
    const char* text;
    const char* resolved;
  };
  // The part that exists takes its spelling from the disk, the rest keeps the typed one. In
  // "New.\Sub. \" the dot before the separator goes, but "Sub. " ends in a blank before a
  // separator and stays whole. "new\.." cancels out although no such folder exists.
  for (const Case& c : std::vector<Case>{
           {"C:\\windows\\New\\Sub", "C:\\Windows\\New\\Sub"},
           {"c:\\WINDOWS\\system32\\New.\\Sub. \\", "C:\\Windows\\System32\\New\\Sub. "},
           {"S:\\new\\..\\Other", "C:\\Windows\\Other"},
           {"D:\\DEEP\\link\\windows\\SYSTEM32\\Gone", "C:\\Windows\\System32\\Gone"},
           {"\\\\srv\\share\\Data\\x.", "\\\\srv\\share\\Data\\x"},
           {"Z:\\Nowhere\\", "C:\\Nowhere"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(pc.files.ResolvePath(c.text), std::optional<std::string>(c.resolved));
  }
}

TEST_F(PathResolutionTest, TextsThatLeadNowhereFailWithWindowsCodes) {
  struct Case {
    const char* text;
    uint32_t error;
  };
  for (const Case& c : std::vector<Case>{
           {"Windows", 123},
           {"C:Windows", 123},
           {"\\Windows", 123},
           {"\\\\?\\C:\\Windows\\System32\\..", 123},  // no ".." in a literal path
           {"Q:\\Windows", kErrorPathNotFound},
           {"\\\\nosrv\\share\\Windows", kErrorPathNotFound},
           {"\\\\localhost\\Q$\\", kErrorPathNotFound},
           {"\\\\.\\C:\\..\\Windows", 123},  // the device "Windows"
       }) {
    SCOPED_TRACE(c.text);
    // Cleared for each case, so that a code left by the one before cannot pass for this one's.
    pc.system.lastError = 0;
    EXPECT_FALSE(pc.files.ResolvePath(c.text).has_value());
    EXPECT_EQ(pc.system.lastError, c.error);
  }
  pc.system.lastError = 0;
  EXPECT_FALSE(pc.files.Identity("S:\\System32\\missing.dll").has_value());
  EXPECT_EQ(pc.system.lastError, kErrorFileNotFound);
  // The missing part decides the code: a missing last name gives "file not found", a missing
  // folder on the way, here the literal "Windows.", gives "path not found".
  EXPECT_FALSE(pc.files.Identity("\\\\?\\C:\\Windows.\\System32").has_value());
  EXPECT_EQ(pc.system.lastError, kErrorPathNotFound);
}

TEST_F(PathResolutionTest, FileOperationsTakeTheSameTexts) {
  EXPECT_TRUE(pc.files.FileExists("\\\\?\\C:\\WINDOWS\\system32\\KERNEL32.dll"));
  EXPECT_TRUE(pc.files.FileExists("S:\\System32\\.\\kernel32.dll"));
  EXPECT_TRUE(pc.files.DirectoryExists("\\\\?\\UNC\\localhost\\c$\\Windows\\System32\\"));
  EXPECT_FALSE(pc.files.FileExists("\\\\?\\C:\\Windows\\System32\\kernel32.dll."));
  EXPECT_EQ(pc.files.Identity("D:\\WinLink\\System32\\kernel32.dll"),
            pc.files.Identity("C:\\Windows\\System32\\kernel32.dll"));

  EXPECT_TRUE(pc.files.ForceDirectories("\\\\.\\C:\\Windows\\New.\\Sub"));
  EXPECT_TRUE(pc.files.DirectoryExists("C:\\Windows\\New\\Sub"));
  EXPECT_TRUE(pc.files.WriteFile("Z:\\Windows\\New\\note.txt", "hello"));
  EXPECT_EQ(pc.files.ReadFile("T:\\windows\\new\\NOTE.TXT  "), "hello");
  // Two entries: the folder Sub and note.txt, made above through two other spellings.
  EXPECT_EQ(pc.files.ListDirectory("\\\\POS-01\\C$\\Windows\\New\\\\").size(), 2u);

  // The lock must hold for the file and not for the text: it is set by one spelling, met through
  // S: and lifted by a third.
  pc.files.Lock("C:\\Windows\\New\\note.txt");
  EXPECT_FALSE(pc.files.DeleteFile("S:\\New\\note.txt"));
  EXPECT_EQ(pc.system.lastError, kErrorSharingViolation);
  pc.files.Unlock("\\\\?\\C:\\Windows\\New\\note.txt");
  EXPECT_TRUE(pc.files.DeleteFile("S:\\New\\note.txt"));
  EXPECT_FALSE(pc.files.FileExists("C:\\Windows\\New\\note.txt"));

  // The delete passes through the link and takes only New inside its target; System32 beside it
  // must remain.
  EXPECT_EQ(pc.files.ShellDelete("D:\\WinLink\\New\\"), 0);
  EXPECT_FALSE(pc.files.DirectoryExists("C:\\Windows\\New"));
  EXPECT_TRUE(pc.files.DirectoryExists("C:\\Windows\\System32"));

  pc.files.Put("\\\\srv\\share\\Windows\\own.txt", "share");
  EXPECT_EQ(pc.files.ReadFile("\\\\?\\UNC\\SRV\\SHARE\\windows\\own.txt"), "share");
  EXPECT_FALSE(pc.files.FileExists("C:\\Windows\\own.txt"));
  // The type belongs to the drive letter: Z: counts as remote although it leads back to this PC's
  // C:, while the subst drive S: counts as fixed.
  EXPECT_EQ(pc.files.GetDriveType("Z:\\"), DriveType::Remote);
  EXPECT_EQ(pc.files.GetDriveType("S:\\"), DriveType::Fixed);
}

}  // namespace
}  // namespace corvalt::testing
