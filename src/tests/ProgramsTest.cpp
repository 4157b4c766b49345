/*
 * Checks how the setup form starts, waits for and closes other programs and how it unpacks
 * archives, all on a simulated PC whose disk, processes, registry and desktop can be inspected. A
 * typical case puts a file on the disk, records its SHA-256 with RememberCheckedSum, describes the
 * program's behaviour in pc.processes.programs and then calls ExecuteProgram or Unpack. That order
 * matters, because the recorded sum is compared with the file as it is at the start. Results are
 * read from the return value, the list of started programs, the last error and the log. Two cases
 * test the simulated disk's sharing rules, on which the holding cases depend.
 */
#include "TestSupport.h"

#include "services/Sha256.h"

namespace corvalt::testing {
namespace {

// In this key a value's name is the full path of a program and its text is the compatibility layer
// for it.
constexpr const char* kLayers = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";

class ProgramsTest : public SimFormTest {
 protected:
  // The log is stored in the ANSI code page, so it is converted before the Korean literals below
  // can be found in it. Each call reads the file again; call it after the step under test.
  std::string Log() { return pc.system.FromAnsi(pc.files.Get(kLogFile)); }
};

TEST_F(ProgramsTest, MissingFileIsReportedWithoutStartingAnything) {
  auto& f = formWithFolder();
  // The path names a folder, so the file is looked up first. A miss returns false, starts nothing
  // and leaves the file-not-found code as the last error.
  EXPECT_FALSE(f.ExecuteProgram("InstallSQL", "C:\\Temp\\missing.exe", "/q ", "SQL", true, true));
  EXPECT_TRUE(pc.processes.started.empty());
  EXPECT_EQ(pc.system.lastError, kErrorFileNotFound);
  // The source name is padded to 40 characters: InstallSQL-ExecuteProgram has 25, hence 15 spaces.
  EXPECT_NE(Log().find("Err 2025-07-23_14:05:09.123 <InstallSQL-ExecuteProgram" + std::string(15, ' ') +
                       "> C:\\Temp\\missing.exe 파일 없음"),
            std::string::npos);
  EXPECT_EQ(f.ProgressLabel.Caption(), "");  // no progress text before the check
}

TEST_F(ProgramsTest, NameWithoutPathIsLeftToTheShellAndPassedUnchanged) {
  auto& f = formWithFolder();
  pc.processes.programs["net"].runMilliseconds = 120;
  // No file and no checked sum exist for this bare name, yet the start succeeds. The parameters
  // must arrive character for character, including the quotes, the ampersand and the trailing
  // blank.
  EXPECT_TRUE(f.ExecuteProgram("InstallSQL", "net", "start \"MSSQL$SQLEXPRESS\" & del x ", "", false, true));
  ASSERT_EQ(pc.processes.started.size(), 1u);
  EXPECT_EQ(pc.processes.started[0].file, "net");
  EXPECT_EQ(pc.processes.started[0].parameters, "start \"MSSQL$SQLEXPRESS\" & del x ");
  EXPECT_FALSE(pc.processes.started[0].showWindow);
  EXPECT_EQ(pc.processes.openHandles, 0);
  // No display name: no progress line at all.
  EXPECT_FALSE(pc.files.FileExists(kLogFile));
}

// The command line is logged before the start; every secret, wherever and
// however often it stands, is masked; the program receives the real text.
TEST_F(ProgramsTest, LoggedCommandLineMasksEverySecret) {
  auto& f = formWithFolder();
  pc.files.Put("C:\\Pkg\\setup.exe", "MZ");
  f.RememberCheckedSum("C:\\Pkg\\setup.exe", Sha256Hex("MZ"));  // as a checked download leaves it
  // Covers a bare secret, one in quotes and one standing twice in a row. The p in /KEEP=p is only
  // a part of the secrets and must stay readable.
  const std::string parameters = "/SAPWD=pw1 /X=\"pw1\" /OTHER=pw2pw2 /KEEP=p ";
  // The empty entry in the list must be skipped: empty text matches at every position and would
  // fill the line with masks.
  EXPECT_TRUE(f.ExecuteProgram("InstallSQL", "C:\\Pkg\\setup.exe", parameters, "", false, true,
                               {"pw1", "", "pw2"}));
  ASSERT_EQ(pc.processes.started.size(), 1u);
  EXPECT_EQ(pc.processes.started[0].parameters, parameters);
  const std::string log = Log();
  // Each occurrence becomes eight asterisks whatever its own length, so pw1 gives 8 and pw2pw2
  // gives 16.
  EXPECT_NE(log.find("Msg 2025-07-23_14:05:09.123 <InstallSQL-ExecuteProgram" + std::string(15, ' ') +
                     "> \"C:\\Pkg\\setup.exe\" /SAPWD=******** /X=\"********\" /OTHER=**************** /KEEP=p \r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("pw1"), std::string::npos);
  EXPECT_EQ(log.find("pw2"), std::string::npos);
}

TEST_F(ProgramsTest, WaitKeepsProcessingMessagesUntilTheChildEnds) {
  auto& f = formWithFolder();
  pc.files.Put("C:\\Pkg\\setup.exe", "MZ");
  f.RememberCheckedSum("C:\\Pkg\\setup.exe", Sha256Hex("MZ"));  // as a checked download leaves it
  // The table of programs is keyed by the path in lower case, although the call below uses mixed
  // case.
  pc.processes.programs["c:\\pkg\\setup.exe"].runMilliseconds = 1000;
  // The user closes the window while the child runs: FormClose sees it.
  pc.desktop.pendingEvents.push_back([&] { f.Close(); });
  EXPECT_TRUE(f.ExecuteProgram("InstallDotNetFx", "C:\\Pkg\\setup.exe", "/q ", ".NET Framework 3.5", true, true));
  // The close request is handled inside the wait but does not cut it short: the call has returned
  // true and the full 1000 ms were waited.
  EXPECT_EQ(f.Tag, 1);
  EXPECT_TRUE(f.Closed());
  EXPECT_EQ(pc.processes.waits, 20);  // 50 ms slices
  // 1000 ms in 50 ms slices make 20 waits. The last one finds the child ended, so messages are
  // processed only after the 19 before it.
  EXPECT_EQ(pc.desktop.processMessagesCalls, 19);
  EXPECT_TRUE(pc.processes.started[0].showWindow);
  EXPECT_EQ(f.ProgressLabel.Caption(), ".NET Framework 3.5 설치 중...");
  EXPECT_NE(Log().find("<InstallDotNetFx-ExecuteProgram          > .NET Framework 3.5 설치 중..."), std::string::npos);
}

TEST_F(ProgramsTest, WithoutWaitReturnsAtOnce) {
  auto& f = formWithFolder();
  pc.files.Put("C:\\P\\Updater.exe", "MZ");
  f.RememberCheckedSum("C:\\P\\Updater.exe", Sha256Hex("MZ"));
  pc.processes.programs["c:\\p\\updater.exe"].runMilliseconds = 60000;
  // The last argument turns the wait off. Waiting out the 60000 ms would have taken 1200 slices of
  // 50 ms.
  EXPECT_TRUE(f.ExecuteProgram("InstallConfig", "C:\\P\\Updater.exe", "", "", false, false));
  EXPECT_EQ(pc.processes.waits, 0);
  // The process handle has to be closed on this path as well, although nothing waits on it.
  EXPECT_EQ(pc.processes.openHandles, 0);
}

TEST_F(ProgramsTest, PackageChangedAfterItsCheckIsNeverRun) {
  auto& f = formWithFolder();
  const std::string package = "C:\\Work\\dotnetfx35.exe";
  pc.files.Put(package, "MZ the checked package");
  f.RememberCheckedSum(package, Sha256Hex("MZ the checked package"));
  pc.files.Put(package, "MZ swapped in by another program");
  // The sum is taken again from the file at the start, so a change since the check is noticed. The
  // log names the sum found first and the remembered one second.
  EXPECT_FALSE(f.ExecuteProgram("InstallDotNetFx", package, "/q", ".NET", true, true));
  EXPECT_TRUE(pc.processes.started.empty());
  EXPECT_EQ(pc.system.lastError, kErrorAccessDenied);
  EXPECT_NE(Log().find(package + ": 받은 뒤 파일이 바뀌었습니다, 실행하지 않습니다 (SHA-256 " +
                       Sha256Hex("MZ swapped in by another program") + ", 목록 " +
                       Sha256Hex("MZ the checked package") + ")"),
            std::string::npos)
      << Log();
  // The letter case of the path does not matter.
  pc.files.Put(package, "MZ the checked package");
  // The refusal does not discard the remembered sum: once the checked bytes are back, the same
  // entry lets the package run.
  EXPECT_TRUE(f.ExecuteProgram("InstallDotNetFx", "C:\\WORK\\DotNetFx35.exe", "/q", ".NET", true, true));
  EXPECT_EQ(pc.processes.started.size(), 1u);
}

TEST_F(ProgramsTest, PackageIsHeldAgainstWritesWhileItStartsAndRuns) {
  auto& f = formWithFolder();
  const std::string package = "C:\\Work\\setup.exe";
  pc.files.Put(package, "MZ checked");
  f.RememberCheckedSum(package, Sha256Hex("MZ checked"));
  // The expectations inside onStart count only if the callback runs, which this flag proves.
  bool tried = false;
  pc.processes.programs["c:\\work\\setup.exe"].runMilliseconds = 200;
  // The callback runs while ExecuteProgram is still at work, after the sum was compared. A write,
  // a delete or a move onto the path would each break the link between the checked bytes and the
  // file being run, so all are refused.
  pc.processes.programs["c:\\work\\setup.exe"].onStart = [&] {
    tried = true;
    EXPECT_FALSE(pc.files.WriteFile(package, "MZ swapped"));
    EXPECT_FALSE(pc.files.DeleteFile(package));
    pc.files.Put("C:\\Work\\other.exe", "MZ other");
    EXPECT_FALSE(pc.files.ReplaceFile("C:\\Work\\other.exe", package));
  };
  EXPECT_TRUE(f.ExecuteProgram("InstallEtc", package, "", "", false, true));
  EXPECT_TRUE(tried);
  EXPECT_EQ(pc.files.Get(package), "MZ checked");
  // Released once the program has ended.
  EXPECT_TRUE(pc.files.WriteFile(package, "MZ next"));
}

TEST_F(ProgramsTest, ArchiveAndEachVolumeAreCheckedBeforeUnpacking) {
  auto& f = formWithFolder();
  f.SourceFolder = "C:\\Work\\";
  pc.files.Put("C:\\Work\\7za.exe", "MZ 7-Zip");
  f.RememberCheckedSum("C:\\Work\\7za.exe", Sha256Hex("MZ 7-Zip"));
  // Unpack is given only the name of the first volume and must find, check and hold the second by
  // itself. That is why both volumes and 7za.exe have a remembered sum.
  pc.files.Put("C:\\Work\\SQL.7z.001", "volume 1");
  pc.files.Put("C:\\Work\\SQL.7z.002", "volume 2");
  f.RememberCheckedSum("C:\\Work\\SQL.7z.001", Sha256Hex("volume 1"));
  f.RememberCheckedSum("C:\\Work\\SQL.7z.002", Sha256Hex("volume 2"));
  bool heldWhileUnpacking = false;
  pc.processes.programs["c:\\work\\7za.exe"].onStart = [&] {
    // True only when both volumes refuse the write. As the flag starts out false, it also shows
    // that the callback ran.
    heldWhileUnpacking = !pc.files.WriteFile("C:\\Work\\SQL.7z.002", "x") &&
                         !pc.files.WriteFile("C:\\Work\\SQL.7z.001", "x");
  };
  EXPECT_TRUE(f.Unpack("InstallSQL", "D:\\Shop\\", "SQL2014", "C:\\Work\\", "SQL.7z.001"));
  EXPECT_TRUE(heldWhileUnpacking);
  ASSERT_EQ(pc.processes.started.size(), 1u);

  // A second volume swapped after its check: 7-Zip never starts.
  pc.files.Put("C:\\Work\\SQL.7z.002", "another volume 2");
  EXPECT_FALSE(f.Unpack("InstallSQL", "D:\\Shop\\", "SQL2014", "C:\\Work\\", "SQL.7z.001"));
  EXPECT_EQ(pc.processes.started.size(), 1u);
  // So is 7-Zip itself.
  pc.files.Put("C:\\Work\\SQL.7z.002", "volume 2");
  // Volume 2 was put back first, so the changed 7za.exe is the one reason left for the refusal.
  pc.files.Put("C:\\Work\\7za.exe", "MZ not 7-Zip");
  EXPECT_FALSE(f.Unpack("InstallSQL", "D:\\Shop\\", "SQL2014", "C:\\Work\\", "SQL.7z.001"));
  EXPECT_EQ(pc.processes.started.size(), 1u);
}

TEST_F(ProgramsTest, HeldFileRefusesEveryChangeUntilReleased) {
  pc.files.Put("C:\\Work\\a.exe", "MZ a");
  pc.files.Put("C:\\Work\\b.exe", "MZ b");
  {
    auto held = pc.files.HoldFile("C:\\Work\\a.exe");
    auto again = pc.files.HoldFile("C:\\Work\\a.exe");  // readers share it
    // Refusals come in two forms: these calls report them by their result (false, or non-zero from
    // ShellDelete), while CreateFileWriter and Put throw PlatformError.
    EXPECT_FALSE(pc.files.WriteFile("C:\\Work\\a.exe", "x"));
    EXPECT_FALSE(pc.files.AppendFile("C:\\Work\\a.exe", "x"));
    EXPECT_FALSE(pc.files.DeleteFile("C:\\Work\\a.exe"));
    EXPECT_FALSE(pc.files.ReplaceFile("C:\\Work\\b.exe", "C:\\Work\\a.exe"));
    // Moving the held file away is refused just as moving another one over it is, since after
    // either the path would no longer lead to the held bytes.
    EXPECT_FALSE(pc.files.ReplaceFile("C:\\Work\\a.exe", "C:\\Work\\c.exe"));
    EXPECT_NE(pc.files.ShellDelete("C:\\Work"), 0);
    EXPECT_THROW(pc.files.CreateFileWriter("C:\\Work\\a.exe"), PlatformError);
    EXPECT_THROW(pc.files.Put("C:\\Work\\a.exe", "x"), PlatformError);
    std::string read;
    held->ReadPieces([&](const char* d, size_t n) { read.append(d, n); });
    EXPECT_EQ(read, "MZ a");
    // Holds add up: ending one of the two leaves the file closed to changes until the other ends
    // with the block.
    held.reset();
    EXPECT_FALSE(pc.files.WriteFile("C:\\Work\\a.exe", "x"));  // still held once
  }
  EXPECT_TRUE(pc.files.WriteFile("C:\\Work\\a.exe", "x"));
  // A file another program has open to write cannot be held.
  pc.files.Lock("C:\\Work\\b.exe");
  EXPECT_THROW(pc.files.HoldFile("C:\\Work\\b.exe"), PlatformError);
  EXPECT_THROW(pc.files.HoldFile("C:\\Work\\missing.exe"), PlatformError);
}

// As the Win32 handles share the file (see the Win32 platform test's "read
// file pieces"): a writer and a read in pieces share it for reading only.
TEST_F(ProgramsTest, AWriterAndAReadInPiecesShareTheFileForReadingOnly) {
  const std::string path = "C:\\Work\\pkg.7z";
  // 2 MiB and 9 bytes need at least three pieces of at most 1 MiB, so a stop at the second piece
  // leaves the read unfinished.
  pc.files.Put(path, std::string(2 * 1024 * 1024 + 9, 'p'));
  {
    // An open writer shuts out other writers, holds, deletes, moves and a read in pieces. A single
    // range read still gets through.
    auto writer = pc.files.AppendFileWriter(path);
    EXPECT_THROW(pc.files.ReadFilePieces(path, [](const char*, size_t) {}), PlatformError);
    EXPECT_THROW(pc.files.CreateFileWriter(path), PlatformError);
    EXPECT_THROW(pc.files.HoldFile(path), PlatformError);
    EXPECT_FALSE(pc.files.DeleteFile(path));
    EXPECT_FALSE(pc.files.ReplaceFile(path, path + ".moved"));
    EXPECT_EQ(pc.files.ReadFileRange(path, 0, 2), "pp");  // shared for reading
    writer->Close();
    EXPECT_TRUE(pc.files.ReplaceFile(path, path + ".moved"));  // closed: let go
    // Moved back because the blocks below expect the file at its first path.
    EXPECT_TRUE(pc.files.ReplaceFile(path + ".moved", path));
  }
  {
    auto writer = pc.files.AppendFileWriter(path);  // let go by its end, unclosed
  }
  // A local type that nothing else throws, so catching it proves that the callback's own exception
  // came through ReadFilePieces unchanged.
  struct Stop {};
  size_t pieces = 0;
  EXPECT_THROW(pc.files.ReadFilePieces(path,
                                       [&](const char*, size_t size) {
                                         ++pieces;
                                         EXPECT_LE(size, 1u << 20);
                                         EXPECT_THROW(pc.files.CreateFileWriter(path), PlatformError);
                                         EXPECT_FALSE(pc.files.DeleteFile(path));
                                         EXPECT_FALSE(pc.files.ReplaceFile(path, path + ".moved"));
                                         EXPECT_EQ(pc.files.ReadFileRange(path, 0, 1), "p");
                                         if (pieces == 2) throw Stop();
                                       }),
               Stop);
  EXPECT_EQ(pieces, 2u);
  EXPECT_TRUE(pc.files.DeleteFile(path));  // the raising read let go
}

TEST_F(ProgramsTest, ShellFailureIsLoggedWithItsErrorCode) {
  auto& f = formWithFolder();
  pc.files.Put("C:\\P\\doc.xyz", "?");
  f.RememberCheckedSum("C:\\P\\doc.xyz", Sha256Hex("?"));
  pc.processes.programs["c:\\p\\doc.xyz"].refuses = true;
  EXPECT_FALSE(f.ExecuteProgram("InstallEtc", "C:\\P\\doc.xyz", "", "", false, true));
  EXPECT_EQ(pc.system.lastError, 1155u);  // as the shell left it, though the log was written after
  EXPECT_NE(Log().find("Err 2025-07-23_14:05:09.123 <InstallEtc-ExecuteProgram"), std::string::npos);
  EXPECT_NE(Log().find("C:\\P\\doc.xyz 실행 오류"), std::string::npos);
}

TEST_F(ProgramsTest, CloseRunningProgramsSleepsOnlyWhileAWindowIsFound) {
  auto& f = form();
  // With no window set up there is nothing to ask, so the call must not cost any sleeping time.
  f.CloseRunningPrograms();
  EXPECT_EQ(pc.system.sleptMilliseconds, 0u);
  EXPECT_TRUE(pc.processes.queriedWindows.empty());

  // A POS window that needs two requests, and a back-office window that closes on the first.
  pc.processes.windows = {{"PosMainForm", "TMain_F", 2, 0}, {"CorvaltSauna", "TfrmMain", 1, 0},
                          {"CorvaltSauna", "OtherClass", 0, 0}};
  f.CloseRunningPrograms();
  // The first pass asks both programs and the second only PosMainForm, whose window needs two
  // requests. Each request goes with 500 ms of sleep: 3 requests, 1500 ms.
  EXPECT_EQ(pc.processes.queriedWindows, (std::vector<std::string>{"PosMainForm", "CorvaltSauna", "PosMainForm"}));
  EXPECT_EQ(pc.system.sleptMilliseconds, 1500u);
  ASSERT_EQ(pc.processes.windows.size(), 1u);  // a window of another class is never asked
  EXPECT_EQ(pc.processes.windows[0].windowClass, "OtherClass");

  // A window that never closes is asked once per pass.
  pc.processes.windows = {{"PosMainForm", "TMain_F", 0, 0}};
  pc.processes.queriedWindows.clear();
  pc.system.sleptMilliseconds = 0;
  f.CloseRunningPrograms();
  // Three passes are the limit, so a window that ignores the request cannot keep setup waiting for
  // ever.
  EXPECT_EQ(pc.processes.queriedWindows.size(), 3u);
  EXPECT_EQ(pc.system.sleptMilliseconds, 1500u);
}

TEST_F(ProgramsTest, CompatibilityLayerForProgramAndPackage) {
  auto& f = form();
  f.WindowsMajorVersion = 5;
  f.SetCompatibilityLayer();
  // Below major version 6 nothing is written, not even the key.
  EXPECT_FALSE(pc.registry.KeyExists(RegRoot::CurrentUser, kLayers));

  f.WindowsMajorVersion = 6;
  f.SetCompatibilityLayer();
  auto value = pc.registry.Get(RegRoot::CurrentUser, kLayers, "C:\\Setup\\SaunaSetup.exe");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->text, "WINXPSP2");
  // A known package file gets an entry under its own path, as the layer is looked up by the path
  // of the program being started.
  f.SevenZipSetupFile = "D:\\Pkg\\SaunaSetup.exe";
  f.SetCompatibilityLayer();
  EXPECT_TRUE(pc.registry.Get(RegRoot::CurrentUser, kLayers, "D:\\Pkg\\SaunaSetup.exe"));

  pc.registry.denyWrites = true;  // registry errors reach the caller
  EXPECT_THROW(f.SetCompatibilityLayer(), PlatformError);
}

TEST_F(ProgramsTest, RestartWarnsThenRestarts) {
  auto& f = formWithFolder();
  f.RestartWindows();
  ASSERT_EQ(pc.desktop.boxes.size(), 1u);
  EXPECT_EQ(pc.desktop.boxes[0].text,
            "지금 'Microsoft Windows'를 재시작 해야합니다.\r열려있는 모든 프로그램을 닫고 '확인'을 눌러 주십시오.");
  // Windows refuses a restart to a process that has not enabled the shutdown privilege, so the
  // request for it belongs to the restart.
  EXPECT_EQ(pc.processes.privilegeRequests, 1);
  EXPECT_EQ(pc.processes.restarts, 1);
  EXPECT_FALSE(pc.files.FileExists(kLogFile));
}

}  // namespace
}  // namespace corvalt::testing
