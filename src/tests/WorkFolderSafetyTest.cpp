// The working folder and the folder a self-extracting package unpacked, as
// a program with the user's rights could have prepared them: a working
// folder made first and held, links planted to elsewhere, hard links to
// files the user may not read. Nothing of it may reach outside, and the
// packages are kept only where the setup made the folder itself.
#include <filesystem>
#include <functional>
#include <regex>

#include "TestSupport.h"
#include "platform/Unicode.h"
#include "services/FolderRemoval.h"

namespace corvalt::testing {
namespace {

constexpr const char* kTemp = "C:\\Users\\A\\AppData\\Local\\Temp\\";
constexpr const char* kCommon = "C:\\ProgramData\\";
constexpr const char* kUnpacked = "C:\\Users\\A\\AppData\\Local\\Temp\\7ZipSfx.000\\";

class WorkFolderSafetyTest : public SimFormTest {
 protected:
  void SetUp() override {
    pc.system.tempPath = kTemp;
    pc.files.ForceDirectories(kTemp);
    pc.files.ForceDirectories(kCommon);
    // What only administrators may read, and another folder of the PC.
    pc.files.Put("C:\\Windows\\secret.dat", "administrators only");
    pc.files.Put("C:\\Precious\\keep.txt", "keep");
    pc.files.Put("C:\\Precious\\Deeper\\keep2.txt", "keep too");
    formWithFolder();
  }
  void StartFromUnpackedFolder() {
    pc.system.moduleFileName = std::string(kUnpacked) + "SaunaSetup.exe";
    pc.files.Put(pc.system.moduleFileName, "MZ");
  }
  void ExpectPreciousUntouched() {
    EXPECT_EQ(pc.files.Get("C:\\Precious\\keep.txt"), "keep");
    EXPECT_EQ(pc.files.Get("C:\\Precious\\Deeper\\keep2.txt"), "keep too");
    EXPECT_EQ(pc.files.Get("C:\\Windows\\secret.dat"), "administrators only");
  }
  std::string Log() { return pc.system.FromAnsi(pc.files.Get("C:\\CorvaltPOS\\Sauna\\Log\\Setup_20250723.log")); }
};

// The sim copies as the real CopyPlainFile does: a plain file with one name
// only, judged by the opened file itself, each refusal with its own code.
TEST_F(WorkFolderSafetyTest, CopyPlainFileTakesOnlyAPlainFileWithOneName) {
  const std::string from = "C:\\From\\";
  pc.files.Put(from + "plain.bin", "plain");
  pc.files.SetModifiedTime(from + "plain.bin", 1700000000);
  pc.files.HardLink("C:\\Windows\\secret.dat", from + "hard.bin");
  pc.files.SymLink("C:\\Windows\\secret.dat", from + "sym.bin");
  pc.files.SymLink("C:\\Precious", from + "junction");
  pc.files.Put(from + "gone-target.bin", "x");
  pc.files.SymLink(from + "gone-target.bin", from + "dangling.bin");
  pc.files.DeleteFile(from + "gone-target.bin");
  pc.files.ForceDirectories(from + "folder");
  pc.files.Put(from + "written.bin", "being written");
  auto writer = pc.files.AppendFileWriter(from + "written.bin");
  pc.files.ForceDirectories("C:\\To");
  struct Case {
    const char* name;
    bool copied;
    uint32_t error;
  };
  const Case cases[] = {
      {"plain.bin", true, 0},
      {"hard.bin", false, kErrorTooManyLinks},
      {"sym.bin", false, kErrorCantAccessFile},
      {"junction", false, kErrorCantAccessFile},
      {"dangling.bin", false, kErrorCantAccessFile},
      {"folder", false, kErrorAccessDenied},
      {"missing.bin", false, kErrorFileNotFound},
      {"written.bin", false, kErrorSharingViolation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc.system.SetLastError(0);
    EXPECT_EQ(pc.files.CopyPlainFile(from + c.name, std::string("C:\\To\\") + c.name), c.copied);
    if (!c.copied) {
      EXPECT_EQ(pc.system.GetLastError(), c.error);
      EXPECT_FALSE(pc.files.FileExists(std::string("C:\\To\\") + c.name));
    }
  }
  EXPECT_EQ(pc.files.Get("C:\\To\\plain.bin"), "plain");
  EXPECT_EQ(pc.files.GetModifiedTime("C:\\To\\plain.bin"), 1700000000);
  // The second name of a file counts too: the original has two names now.
  EXPECT_FALSE(pc.files.CopyPlainFile("C:\\Windows\\secret.dat", "C:\\To\\secret.dat"));
  EXPECT_EQ(pc.system.GetLastError(), kErrorTooManyLinks);
}

// The usual working folder made first by someone else, in a state the setup
// cannot take or remove: another private folder is made and used; what was
// in the way stays as it was (and whatever a link pointed to as well).
TEST_F(WorkFolderSafetyTest, AWorkingFolderTheSetupCannotOwnGivesAnotherPrivateName) {
  const std::string usual = std::string(kCommon) + "CorvaltPOS Setup";
  struct Case {
    const char* what;
    std::function<void(sim::SimPc&)> arrange;
    std::string expectedBase;  // a regular expression
    std::string staysFile;     // still there afterwards
  };
  const std::vector<Case> cases{
      {"a folder with a file held open in it",
       [&](sim::SimPc& p) {
         p.files.Put(usual + "\\7ZipSfx.000\\dotnetfx35.exe", "planted");
         p.files.Lock(usual + "\\7ZipSfx.000\\dotnetfx35.exe");
       },
       std::regex_replace(usual, std::regex("\\\\"), "\\\\") + " 2\\\\", usual + "\\7ZipSfx.000\\dotnetfx35.exe"},
      {"a file of that name, held open",
       [&](sim::SimPc& p) {
         p.files.Put(usual, "x");
         p.files.Lock(usual);
       },
       std::regex_replace(usual, std::regex("\\\\"), "\\\\") + " 2\\\\", usual},
      {"the usual name and every numbered one taken",
       [&](sim::SimPc& p) {
         for (const char* suffix : {"", " 2", " 3", " 4", " 5", " 6", " 7", " 8", " 9"}) {
           p.files.Put(usual + suffix + "\\held.txt", "x");
           p.files.Lock(usual + suffix + "\\held.txt");
         }
       },
       std::regex_replace(usual, std::regex("\\\\"), "\\\\") + " [0-9a-f]{8}\\\\", usual + " 9\\held.txt"},
      {"a link to a folder of the user's: it goes as a link",
       [&](sim::SimPc& p) { p.files.SymLink("C:\\Precious", usual); },
       std::regex_replace(usual, std::regex("\\\\"), "\\\\") + "\\\\", "C:\\Precious\\Deeper\\keep2.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::SimPc p;
    p.files.Put("C:\\Precious\\keep.txt", "keep");
    p.files.Put("C:\\Precious\\Deeper\\keep2.txt", "keep too");
    p.files.ForceDirectories(kCommon);
    c.arrange(p);
    Platform platform = p.platform();
    TApplication application(platform);
    TSetupMainForm f(platform, application, DefaultSettings());
    p.desktop.AttachForm(f);
    ASSERT_TRUE(f.GetSourceFolder());
    const std::string base = ExtractFileDir(ExtractFileDir(f.SourceFolder)) + "\\";
    EXPECT_TRUE(std::regex_match(base, std::regex(c.expectedBase))) << base;
    EXPECT_EQ(f.SourceFolder, base + "7ZipSfx.000\\");
    EXPECT_TRUE(p.files.IsPrivateFolder(base));
    EXPECT_TRUE(p.files.IsPrivateFolder(f.SourceFolder));
    EXPECT_TRUE(p.files.ListDirectory(f.SourceFolder).empty());
    EXPECT_TRUE(p.files.FileExists(c.staysFile)) << c.staysFile;
    EXPECT_EQ(p.files.Get("C:\\Precious\\keep.txt"), "keep");
    EXPECT_TRUE(p.desktop.boxes.empty());
    // Its own folder goes at the end; what was in the way stays.
    f.FormDestroy();
    EXPECT_FALSE(p.files.DirectoryExists(base));
    EXPECT_TRUE(p.files.FileExists(c.staysFile));
  }
}

// A working folder someone made before the setup, not held: it is taken
// away (its links as links) and the usual folder made anew by the setup.
TEST_F(WorkFolderSafetyTest, AWorkingFolderThatCanBeRemovedIsMadeAnew) {
  const std::string usual = std::string(kCommon) + "CorvaltPOS Setup\\";
  pc.files.Put(usual + "7ZipSfx.000\\dotnetfx35.exe", "planted");
  pc.files.SymLink("C:\\Precious", usual + "7ZipSfx.000\\Link");
  ASSERT_TRUE(form().GetSourceFolder());
  EXPECT_EQ(form().SourceFolder, usual + "7ZipSfx.000\\");
  EXPECT_TRUE(pc.files.IsPrivateFolder(usual));
  EXPECT_TRUE(pc.files.ListDirectory(form().SourceFolder).empty());
  ExpectPreciousUntouched();
}

// Links planted in the working folder (while it was someone's before, or by
// an administrator's program) and in the unpacked folder (anyone's) are
// removed as links at the end: what they point to stays whole.
TEST_F(WorkFolderSafetyTest, LinksInTheWorkingAndUnpackedFoldersGoAsLinks) {
  StartFromUnpackedFolder();
  pc.files.Put(std::string(kUnpacked) + "pkg.7z", "package");
  pc.files.SymLink("C:\\Precious", std::string(kUnpacked) + "Junction");
  pc.files.SymLink("C:\\Precious\\keep.txt", std::string(kUnpacked) + "file-link.txt");
  pc.files.SymLink("C:\\Precious", std::string(kUnpacked) + "Sub\\Deep\\Junction");
  pc.files.Put(std::string(kUnpacked) + "Sub\\Deep\\x.txt", "x");
  ASSERT_TRUE(form().GetSourceFolder());
  const std::string work = form().SourceFolder;
  pc.files.SymLink("C:\\Precious", work + "Junction");
  pc.files.SymLink("C:\\Precious\\Deeper", work + "VANDriver\\Linked");
  pc.files.Put(work + "VANDriver\\driver.dll", "x");
  form().FormDestroy();
  ExpectPreciousUntouched();
  EXPECT_FALSE(pc.files.DirectoryExists(work));
  EXPECT_FALSE(pc.files.DirectoryExists(kUnpacked));
  EXPECT_TRUE(pc.files.DirectoryExists(kTemp));
}

// The program that runs from the unpacked folder (held since the window's
// start) cannot go with it: everything else does, and that is no error;
// the package that unpacked it removes the rest when the program has ended.
TEST_F(WorkFolderSafetyTest, TheRunningProgramStaysInTheUnpackedFolderWithoutAnError) {
  StartFromUnpackedFolder();
  pc.files.Put(std::string(kUnpacked) + "pkg.7z", "package");
  pc.files.SymLink("C:\\Precious", std::string(kUnpacked) + "Junction");
  form().HoldOwnImage();
  ASSERT_TRUE(form().GetSourceFolder());
  pc.files.Put(std::string(kUnpacked) + "Sub\\held.txt", "another program's");
  pc.files.Lock(std::string(kUnpacked) + "Sub\\held.txt");
  form().FormDestroy();
  EXPECT_TRUE(pc.files.FileExists(pc.system.moduleFileName));
  EXPECT_FALSE(pc.files.FileExists(std::string(kUnpacked) + "pkg.7z"));
  EXPECT_FALSE(std::filesystem::is_symlink(pc.files.HostPath(std::string(kUnpacked) + "Junction")));
  ExpectPreciousUntouched();
  const std::string log = Log();
  EXPECT_FALSE(Contains(log, "지우지 못했습니다: " + pc.system.moduleFileName)) << log;
  EXPECT_FALSE(Contains(log, "지우지 못했습니다: C:\\Users\\A\\AppData\\Local\\Temp\\7ZipSfx.000\r")) << log;
  // Anything else that stays is named.
  EXPECT_TRUE(Contains(log, "지우지 못했습니다: " + std::string(kUnpacked) + "Sub\\held.txt")) << log;
}

// The unpacked folder itself replaced by a link: the link goes, its target stays.
TEST_F(WorkFolderSafetyTest, AFolderThatIsItselfALinkGoesAsALink) {
  pc.files.SymLink("C:\\Precious", "C:\\Work\\Linked");
  pc.files.Put("C:\\Work\\Plain\\Sub\\a.txt", "a");
  pc.files.SymLink("C:\\Precious\\Deeper", "C:\\Work\\Plain\\Sub\\Link");
  std::vector<std::string> left;
  EXPECT_TRUE(RemoveFolderTree(pc.files, pc.shell, "C:\\Work\\Linked\\", false, left));
  EXPECT_FALSE(std::filesystem::is_symlink(pc.files.HostPath("C:\\Work\\Linked")));
  EXPECT_TRUE(RemoveFolderTree(pc.files, pc.shell, "C:\\Work\\Plain", true, left));
  EXPECT_TRUE(pc.files.DirectoryExists("C:\\Work\\Plain"));
  EXPECT_TRUE(pc.files.ListDirectory("C:\\Work\\Plain").empty());
  EXPECT_TRUE(left.empty());
  ExpectPreciousUntouched();
  // A file held open stays, named; the rest goes.
  pc.files.Put("C:\\Work\\Plain\\held.txt", "x");
  pc.files.Put("C:\\Work\\Plain\\other.txt", "x");
  pc.files.Lock("C:\\Work\\Plain\\held.txt");
  EXPECT_FALSE(RemoveFolderTree(pc.files, pc.shell, "C:\\Work\\Plain", false, left));
  EXPECT_EQ(left, (std::vector<std::string>{"C:\\Work\\Plain\\held.txt", "C:\\Work\\Plain"}));
  EXPECT_FALSE(pc.files.FileExists("C:\\Work\\Plain\\other.txt"));
  // A drive is never removed.
  left.clear();
  EXPECT_FALSE(RemoveFolderTree(pc.files, pc.shell, "C:\\", false, left));
  ExpectPreciousUntouched();
}

// Another program swaps a folder for a link to elsewhere while the walk
// goes: right after the walk listed the folder above it (the folder was
// plain when listed), or right after it listed the folder itself (its
// names are then those of the link's target). Either way nothing of the
// target goes: the walk checks the folder again before it acts in it.
TEST_F(WorkFolderSafetyTest, AFolderSwappedForALinkDuringTheWalkIsNotFollowed) {
  struct Case {
    const char* what;
    const char* swapAfterListing;  // the folder whose listing triggers the swap
  };
  const Case cases[] = {{"after its parent was listed", "C:\\Work"},
                        {"after it was listed itself", "C:\\Work\\Sub"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pc.files.Put("C:\\Work\\Sub\\keep.txt", "mine");
    pc.files.Put("C:\\Work\\Sub\\Deeper\\keep2.txt", "mine");
    bool swapped = false;
    pc.files.afterListing = [&](const std::string& folder) {
      if (swapped || LowerCase(folder) != LowerCase(c.swapAfterListing)) return;
      swapped = true;
      std::filesystem::remove_all(pc.files.HostPath("C:\\Work\\Sub"));
      std::filesystem::create_directory_symlink(pc.files.HostPath("C:\\Precious"), pc.files.HostPath("C:\\Work\\Sub"));
    };
    std::vector<std::string> left;
    RemoveFolderTree(pc.files, pc.shell, "C:\\Work", false, left);
    pc.files.afterListing = nullptr;
    EXPECT_TRUE(swapped);
    ExpectPreciousUntouched();
    EXPECT_FALSE(std::filesystem::is_symlink(pc.files.HostPath("C:\\Work\\Sub")));
    std::filesystem::remove_all(pc.files.HostPath("C:\\Work"));
  }
}

// What the package brought is copied into the working folder only as plain
// files with one name: a hard link (a second name of a file the user could
// not read) and a symbolic link are not copied, and the log says so.
TEST_F(WorkFolderSafetyTest, HardAndSymbolicLinksInTheUnpackedFolderAreNotCopied) {
  StartFromUnpackedFolder();
  const std::string lists = "lists\\FTP\\Update\\Sauna\\Setup\\";
  pc.files.Put(std::string(kUnpacked) + "dotnetfx35.exe", "brought along");
  pc.files.HardLink("C:\\Windows\\secret.dat", std::string(kUnpacked) + "secret.dat");
  pc.files.SymLink("C:\\Windows\\secret.dat", std::string(kUnpacked) + "symlink.dat");
  pc.files.Put(std::string(kUnpacked) + lists + "SHA256SUMS", "list");
  pc.files.HardLink("C:\\Windows\\secret.dat", std::string(kUnpacked) + lists + "SHA256SUMS.sig");
  ASSERT_TRUE(form().GetSourceFolder());
  const std::string work = form().SourceFolder;
  ASSERT_TRUE(pc.files.IsPrivateFolder(work));
  EXPECT_EQ(pc.files.Get(work + "dotnetfx35.exe"), "brought along");
  EXPECT_EQ(pc.files.Get(work + lists + "SHA256SUMS"), "list");
  EXPECT_FALSE(pc.files.FileExists(work + "secret.dat"));
  EXPECT_FALSE(pc.files.FileExists(work + "symlink.dat"));
  EXPECT_FALSE(pc.files.FileExists(work + lists + "SHA256SUMS.sig"));
  const std::string log = Log();
  EXPECT_TRUE(Contains(log, std::string(kUnpacked) + "secret.dat: 복사하지 않습니다")) << log;
  EXPECT_TRUE(Contains(log, std::string(kUnpacked) + lists + "SHA256SUMS.sig: 복사하지 않습니다")) << log;
  form().FormDestroy();
  ExpectPreciousUntouched();
  EXPECT_FALSE(pc.files.DirectoryExists(kUnpacked));
}

}  // namespace
}  // namespace corvalt::testing
