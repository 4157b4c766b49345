/*
 * Checks the setup form's log writer and the message boxes and progress display that feed it,
 * against a simulated PC with its own files, clock, desktop and last-error value. A test takes a
 * form with or without a target folder, logs through it, then reads the day's file back as raw
 * bytes or decoded text. The file name follows the simulated date and the folder follows the
 * form's edit field, so changing either one sends later lines elsewhere. Expected time stamps rely
 * on the fixture's fixed clock unless a test sets its own.
 */
#include "TestSupport.h"
#include "platform/Unicode.h"

namespace corvalt::testing {
namespace {


class LogTest : public SimFormTest {};

TEST_F(LogTest, LineHasLevelTimeStampAndFortyCharacterTagColumn) {
  auto& f = formWithFolder();
  f.ShowProgress("InstallConfig", "환경 설정 중...");
  // The column keeps the first 40 characters of a tag, so this one ends at "CharactersAn" and
  // loses "dGetsCut". The true argument selects "Err" instead of "Msg".
  f.WriteLog("ThisTagIsMuchLongerThanFortyCharactersAndGetsCut", "x", true);
  // Padding counts characters, not bytes: four Hangul syllables get 36 spaces, although they take
  // eight bytes in code page 949.
  f.WriteLog("설치태그", "y", false);

  const std::string bytes = pc.files.Get(kLogFile);
  const std::string text = pc.system.FromAnsi(bytes);
  EXPECT_EQ(text,
            "Msg 2025-07-23_14:05:09.123 <InstallConfig                           > 환경 설정 중...\r\n"
            "Err 2025-07-23_14:05:09.123 <ThisTagIsMuchLongerThanFortyCharactersAn> x\r\n"
            "Msg 2025-07-23_14:05:09.123 <설치태그                                    > y\r\n");
}

TEST_F(LogTest, NewFileIsWrittenInCodePage949WithoutMark) {
  formWithFolder().WriteLog("T", "가", false);
  const std::string bytes = pc.files.Get(kLogFile);
  // "가" is B0 A1 in code page 949; no byte-order mark in front.
  EXPECT_EQ(bytes.substr(0, 3), "Msg");
  EXPECT_NE(bytes.find("> \xB0\xA1\r\n"), std::string::npos);
}

TEST_F(LogTest, FileWithMarkKeepsItsEncoding) {
  pc.files.Put(kLogFile, "\xEF\xBB\xBFMsg earlier line\r\n");
  formWithFolder().WriteLog("T", "가", false);
  const std::string bytes = pc.files.Get(kLogFile);
  EXPECT_TRUE(StartsWith(bytes, "\xEF\xBB\xBFMsg earlier line\r\nMsg "));
  EXPECT_TRUE(EndsWith(bytes, "> 가\r\n"));

  const std::string utf16File = "C:\\CorvaltPOS\\Sauna\\Log\\Setup_20250724.log";
  pc.files.Put(utf16File, std::string("\xFF\xFE", 2));
  // The log name comes from the clock's date, so day 24 selects the file prepared above, which
  // holds nothing but a UTF-16 mark.
  pc.system.clock.day = 24;
  formWithFolder().WriteLog("T", "A", false);
  const std::string wide = pc.files.Get(utf16File);
  // Two bytes of mark and four of text are the least the checks below can cut; on a shorter string
  // size() - 4 could wrap around.
  ASSERT_GE(wide.size(), 6u);
  // The explicit length keeps the zero bytes, since a plain literal would end at the first one.
  EXPECT_EQ(wide.substr(2, 4), std::string("M\0s\0", 4));
  EXPECT_EQ(wide.substr(wide.size() - 4), std::string("\r\0\n\0", 4));
}

TEST_F(LogTest, MessageLineBreaksContinueOnFurtherLines) {
  // These 28 characters lack a line break, so the writer has to add CR LF before its own line;
  // that makes the 30 characters compared below.
  pc.files.Put(kLogFile, "Msg no line break at the end");
  // A lone CR, a lone LF and a CR LF pair each become one CR LF, and the continuation lines carry
  // no level, time or tag.
  formWithFolder().WriteLog("T", "first\rsecond\nthird\r\nfourth", false);
  const std::string text = pc.files.Get(kLogFile);
  EXPECT_EQ(text.substr(0, 30), "Msg no line break at the end\r\n");
  EXPECT_TRUE(EndsWith(text, "> first\r\nsecond\r\nthird\r\nfourth\r\n"));
}

TEST_F(LogTest, LinesEitherSideOfMidnightLandInTwoFiles) {
  pc.system.clock = LocalTime{2025, 7, 23, 23, 59, 59, 990};
  auto& f = formWithFolder();
  f.WriteLog("T", "before", false);
  // 23:59:59.990 plus 20 ms is 00:00:00.010 on the 24th, which changes both the stamp and the
  // file.
  pc.system.Advance(20);
  f.WriteLog("T", "after", false);
  EXPECT_TRUE(EndsWith(pc.files.Get(kLogFile), "<T" + std::string(39, ' ') + "> before\r\n"));
  const std::string next = pc.files.Get("C:\\CorvaltPOS\\Sauna\\Log\\Setup_20250724.log");
  EXPECT_TRUE(StartsWith(next, "Msg 2025-07-24_00:00:00.010 <T"));
  EXPECT_EQ(next.find("before"), std::string::npos);
}

TEST_F(LogTest, NothingIsWrittenWithoutTargetFolder) {
  auto names = [this] {
    std::vector<std::string> out;
    for (const DirEntry& e : pc.files.ListDirectory("C:\\")) out.push_back(e.name);
    return out;
  };
  const std::vector<std::string> before = names();  // Windows' own folders
  form().WriteLog("T", "dropped", false);
  form().MsgBox("shown", "Tag");
  EXPECT_FALSE(pc.files.DirectoryExists("C:\\Log"));
  EXPECT_EQ(names(), before);
  ASSERT_EQ(pc.desktop.boxes.size(), 1u);
  EXPECT_EQ(pc.desktop.boxes[0].text, "shown");
}

TEST_F(LogTest, UnwritableLogCostsTheLineOnly) {
  auto& f = formWithFolder("Q:\\Shop\\");  // no drive Q
  // An arbitrary value set beforehand shows that even a failed write leaves the caller's last
  // error as it was.
  pc.system.lastError = 1234;
  f.WriteLog("T", "dropped", true);
  EXPECT_EQ(pc.system.lastError, 1234u);
  EXPECT_TRUE(pc.desktop.boxes.empty());

  auto& g = formWithFolder();
  g.WriteLog("T", "one", false);
  // A line written while the file is locked is dropped, not queued: it is still absent after the
  // unlock, when logging works again.
  pc.files.Lock(kLogFile);
  g.WriteLog("T", "locked", false);
  pc.files.Unlock(kLogFile);
  g.WriteLog("T", "three", false);
  const std::string text = pc.files.Get(kLogFile);
  EXPECT_NE(text.find("one"), std::string::npos);
  EXPECT_EQ(text.find("locked"), std::string::npos);
  EXPECT_NE(text.find("three"), std::string::npos);
}

TEST_F(LogTest, UnreadableLogReachesTheCaller) {
  auto& f = formWithFolder();
  f.WriteLog("T", "one", false);
  // Unlike a locked file or a missing drive, an existing log that cannot be read raises an error
  // that WriteLog passes on.
  pc.files.MakeUnreadable(kLogFile);
  EXPECT_THROW(f.WriteLog("T", "two", false), PlatformError);
}

TEST_F(LogTest, WriteLogKeepsLastErrorCode) {
  auto& f = formWithFolder();
  pc.system.lastError = 5;
  f.WriteLog("T", "creates the folder and the file", false);
  EXPECT_EQ(pc.system.lastError, 5u);
}

TEST_F(LogTest, BoxesLogWithSuffixLevelAndFlags) {
  auto& f = formWithFolder();
  // Answers are used up in box order: OK for the first two boxes, then Yes and No for the
  // questions.
  pc.desktop.answers = {kIdOk, kIdOk, kIdYes, kIdNo, kIdOk};
  f.MsgBox("info", "InstallSQL");
  f.ErrBox("error", "InstallSQL");
  EXPECT_TRUE(f.AskBox("question yes", "InstallSQL", TQuestion::OverwriteDatabase));
  EXPECT_FALSE(f.AskBox("question no", "InstallSQL", TQuestion::OverwriteDatabase));
  pc.desktop.answers = {kIdOk};  // a box that gives something else counts as No
  EXPECT_FALSE(f.AskBox("question odd", "InstallSQL", TQuestion::OverwriteDatabase));
  // An empty tag keeps a box out of the log, but it is still shown and counts as the sixth box.
  f.MsgBox("not logged", "");

  ASSERT_EQ(pc.desktop.boxes.size(), 6u);
  const unsigned flags[] = {0x40, 0x10, 0x24, 0x24, 0x24, 0x40};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(pc.desktop.boxes[i].flags, flags[i]) << i;
    EXPECT_EQ(pc.desktop.boxes[i].caption, "CorvaltPOS Sauna Setup");
  }
  const std::string text = pc.system.FromAnsi(pc.files.Get(kLogFile));
  EXPECT_NE(text.find("Msg 2025-07-23_14:05:09.123 <InstallSQL-MsgBox"), std::string::npos);
  EXPECT_NE(text.find("Err 2025-07-23_14:05:09.123 <InstallSQL-ErrBox"), std::string::npos);
  EXPECT_NE(text.find("Msg 2025-07-23_14:05:09.123 <InstallSQL-AskBox                       > question yes"),
            std::string::npos);
  EXPECT_EQ(text.find("not logged"), std::string::npos);
}

TEST_F(LogTest, BoxIsLoggedBeforeItIsShown) {
  auto& f = formWithFolder();
  bool loggedFirst = false;
  // The callback reads the log at the moment the box appears, so a line written after the box
  // closes would not be found.
  pc.desktop.onBox = [&](const sim::SimDesktop::Box&) {
    loggedFirst = pc.files.Get(kLogFile).find("Err") != std::string::npos;
  };
  f.ErrBox("boom", "T");
  EXPECT_TRUE(loggedFirst);
}

TEST_F(LogTest, ShowProgressSetsLabelRepaintsAndLogsEvenWithoutTag) {
  auto& f = formWithFolder();
  f.ShowProgress("", "진행 중");
  EXPECT_EQ(f.ProgressLabel.Caption(), "진행 중");
  ASSERT_EQ(pc.desktop.repaints.size(), 1u);
  EXPECT_EQ(pc.desktop.repaints[0], &f.ProgressLabel);
  EXPECT_NE(pc.system.FromAnsi(pc.files.Get(kLogFile)).find("<" + std::string(40, ' ') + "> 진행 중"),
            std::string::npos);
  // ShowProgress changes the label but does not make its panel visible.
  EXPECT_FALSE(f.ProgressPanel.Visible());
}

TEST_F(LogTest, ChangedTargetFolderMovesLaterLines) {
  auto& f = formWithFolder();
  f.WriteLog("T", "first", false);
  // The folder is taken from the edit field at each write, so the same form switches files without
  // being recreated.
  f.SetupFolderEdit.SetText("C:\\Other\\");
  f.WriteLog("T", "second", false);
  EXPECT_EQ(pc.files.Get(kLogFile).find("second"), std::string::npos);
  EXPECT_NE(pc.files.Get("C:\\Other\\Log\\Setup_20250723.log").find("second"), std::string::npos);
}

}  // namespace
}  // namespace corvalt::testing
