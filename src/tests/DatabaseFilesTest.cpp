// InstallDBFile on the simulated PC: the statements per engine dialect with
// quotes in folders and passwords, the overwrite question, detach, attach,
// the login step and the updater's record.
#include "TestSupport.h"
#include "install/database/DatabaseStatements.h"
#include "platform/Unicode.h"
#include "services/IniText.h"
#include "support/FakeHttp.h"

namespace corvalt::testing {
namespace {

// Checks the setup window's database step on a simulated PC, together with the text builders it
// depends on. The plain tests fix the exact wording of the SQL statements and the behaviour of the
// INI helpers. The fixture tests build their expected lists with those same builders, so they
// check which statements go out and in what order. Each changes one circumstance of a prepared PC,
// calls InstallDBFile and reads back processes, boxes, statements and files. A full run probes the
// engine, unpacks the package, attaches the files and then sets up the login, so a failure is also
// judged by what no longer happened after it.
constexpr const char* kCommon = "http://update.corvaltpos.co.kr:84/FTP/Update/Common/Setup/";
constexpr const char* kProduct = "http://update.corvaltpos.co.kr:84/FTP/Update/Sauna/Setup/";
// Becomes the window's SourceFolder, and the expected command line finds both the unpacker and the
// package here. File names are appended directly, so the trailing backslash has to stay.
constexpr const char* kWork = "C:\\Temp\\7ZipSfx.000\\";
// SetUp makes this the caption of the file label. The messages begin with that caption, which lets
// the tests compare whole box texts.
constexpr const char* kLabel = "코르발트포스 사우나 데이터베이스 파일";

// Only the character that would end the token is doubled: the quote in a literal, the closing
// bracket in an identifier. Two quotes become four, and the enclosing pair makes six. An opening
// bracket or Korean text needs no change.
TEST(DatabaseStatementsTest, LiteralsAndIdentifiersDoubleTheirClosingCharacter) {
  EXPECT_EQ(SqlLiteral("D:\\Bob's POS\\"), "'D:\\Bob''s POS\\'");
  EXPECT_EQ(SqlLiteral("''"), "''''''");
  EXPECT_EQ(SqlLiteral("한글"), "'한글'");
  EXPECT_EQ(SqlIdentifier("a]b"), "[a]]b]");
  EXPECT_EQ(SqlIdentifier("CorvaltSauna"), "[CorvaltSauna]");
}

// The boundary lies between 10.4 and 10.5. The minor part counts as a number, so 5 and 50 both lie
// above 4 and select DB2008.7z, while 10.0 and 10.4 still get DB.7z.
TEST(DatabaseStatementsTest, PackagePerInstalledVersion) {
  struct Case {
    TVersionNumber v;
    const char* package;
  } cases[] = {{{8, 0}, "DB.7z"},       {{9, 0}, "DB.7z"},       {{10, 0}, "DB.7z"}, {{10, 4}, "DB.7z"},
               {{10, 50}, "DB2008.7z"}, {{10, 5}, "DB2008.7z"},  {{11, 0}, "DB2008.7z"}, {{12, 0}, "DB2008.7z"}};
  for (const Case& c : cases) EXPECT_EQ(DatabasePackage(c.v), c.package) << c.v.Major << "." << c.v.Minor;
}

// Both lists switch to master first, because SQL Server does not detach a database that the
// session itself is using. The quote in the folder is doubled in both file paths, otherwise the
// literal would end after Bob.
TEST(DatabaseStatementsTest, DetachAndAttachWithAQuoteInTheFolder) {
  EXPECT_EQ(DetachStatements("CorvaltSauna"),
            (std::vector<std::string>{"use [master]", "exec sp_detach_db 'CorvaltSauna'"}));
  EXPECT_EQ(AttachStatements("CorvaltSauna", "D:\\Bob's POS\\Data\\CorvaltSauna_Data.mdf",
                             "D:\\Bob's POS\\Data\\CorvaltSauna_Log.ldf"),
            (std::vector<std::string>{"use [master]",
                                      "exec sp_attach_db 'CorvaltSauna', 'D:\\Bob''s POS\\Data\\CorvaltSauna_Data.mdf', "
                                      "'D:\\Bob''s POS\\Data\\CorvaltSauna_Log.ldf'"}));
}

// Both dialects end their user setup with this list. The first six are database roles and take
// effect in the database chosen by the preceding use statement; the last is a server role. The
// order counts, as whole lists are compared and the test of a failing role relies on what follows
// db_ddladmin.
const std::vector<std::string> kRoleStatements{
    "exec sp_addrolemember N'db_accessadmin', N'vudore'", "exec sp_addrolemember N'db_backupoperator', N'vudore'",
    "exec sp_addrolemember N'db_datareader', N'vudore'",  "exec sp_addrolemember N'db_datawriter', N'vudore'",
    "exec sp_addrolemember N'db_ddladmin', N'vudore'",    "exec sp_addrolemember N'db_owner', N'vudore'",
    "exec sp_addsrvrolemember 'vudore','sysadmin'"};

// Version 8 gets the stored procedures and the old system tables, 9 and later get create LOGIN and
// the sys views. In both, the login is created in master before the user that refers to it, and
// each creation is guarded by an existence check, so a second run does not fail on what is already
// there.
TEST(DatabaseStatementsTest, LoginStatementsPerDialect) {
  std::vector<std::string> sql2000{
      "use [master]",
      "if not exists (select * from master.dbo.syslogins where name = 'vudore')   exec sp_addlogin 'vudore', "
      "'ruvokel', 'CorvaltSauna'",
      "use [CorvaltSauna]",
      "if not exists (select * from dbo.sysusers where name = 'vudore')   exec sp_adduser 'vudore', 'vudore'"};
  sql2000.insert(sql2000.end(), kRoleStatements.begin(), kRoleStatements.end());
  EXPECT_EQ(LoginStatements({8, 0}, "CorvaltSauna", "vudore", "ruvokel"), sql2000);

  std::vector<std::string> later{
      "use [master]",
      "if not exists (select * from sys.server_principals where name = N'vudore')   create LOGIN [vudore] with "
      "PASSWORD=N'ruvokel', DEFAULT_DATABASE=[CorvaltSauna], DEFAULT_LANGUAGE=[한국어], CHECK_EXPIRATION=OFF, "
      "CHECK_POLICY=OFF",
      "use [CorvaltSauna]",
      "if not exists (select * from sys.database_principals where name = N'vudore')   create USER [vudore] for "
      "LOGIN [vudore] with DEFAULT_SCHEMA=[dbo]"};
  later.insert(later.end(), kRoleStatements.begin(), kRoleStatements.end());
  // Only the newer dialect disables sa, and as its very last statement. The sysadmin grant just
  // before it has already gone through by then, so an administrator login remains.
  later.push_back("alter login [sa] disable");
  for (TVersionNumber v : {TVersionNumber{9, 0}, TVersionNumber{10, 50}, TVersionNumber{12, 0}})
    EXPECT_EQ(LoginStatements(v, "CorvaltSauna", "vudore", "ruvokel"), later) << v.Major;
}

// Index 1 is the statement that creates the login, after the switch to master. Both quotes of the
// first password are doubled, so the text after the semicolon stays part of the password and the
// literal ends only at the quote before the comma. The old dialect doubles in the same way but has
// no N prefix.
TEST(DatabaseStatementsTest, APasswordWithQuotesStaysOneLiteral) {
  const auto later = LoginStatements({12, 0}, "CorvaltSauna", "vudore", "it's'; drop login sa --");
  EXPECT_TRUE(Contains(later[1], "with PASSWORD=N'it''s''; drop login sa --', DEFAULT_DATABASE=")) << later[1];
  const auto old = LoginStatements({8, 0}, "CorvaltSauna", "vudore", "a'b");
  EXPECT_TRUE(Contains(old[1], "exec sp_addlogin 'vudore', 'a''b', 'CorvaltSauna'")) << old[1];
}

// Section names match without regard to case, and only the first section of a name counts:
// Late.sql in the second one is neither listed nor touched. Keys come back in file order with
// their own spelling, without the blanks around the equals sign, and the comment line is no key.
TEST(IniKeysTest, KeysOfTheFirstSectionAndRemovalOfOne) {
  const std::string text =
      "[Other]\r\nA.sql=1\r\n[DOWNLOADINFO]\r\nMain.exe = 1\r\n; comment\r\nUpdate_0001.SQL=2\r\nproc.sql.bak=3\r\n"
      "[downloadinfo]\r\nLate.sql=4\r\n";
  EXPECT_EQ(IniSectionKeys(text, "downloadinfo"), (std::vector<std::string>{"Main.exe", "Update_0001.SQL", "proc.sql.bak"}));
  // Removal takes the whole line with its line end and leaves the other text as it was, including
  // the blanks in the Main.exe line.
  EXPECT_EQ(IniWithoutKey(text, "DOWNLOADINFO", "update_0001.sql"),
            "[Other]\r\nA.sql=1\r\n[DOWNLOADINFO]\r\nMain.exe = 1\r\n; comment\r\nproc.sql.bak=3\r\n"
            "[downloadinfo]\r\nLate.sql=4\r\n");
  EXPECT_EQ(IniWithoutKey(text, "DOWNLOADINFO", "missing"), text);
  // The last line may lack a line end, and plain LF files work too. The line end of the section
  // header stays.
  EXPECT_EQ(IniWithoutKey("[S]\nlast=1", "S", "last"), "[S]\n");
  EXPECT_TRUE(IniSectionKeys(text, "none").empty());
}

// Prepares the PC for a first installation without obstacles: an installed engine, the file box
// checked, both packages on the server and a reachable database server. Tests change only what
// differs from that. The window is created in SetUp, and form() returns that same window later on.
class InstallDBFileTest : public SimFormTest {
 protected:
  void SetUp() override {
    pc.files.AddDrive('D');
    pc.network.client = &http;
    auto& f = formWithFolder(target);
    f.SourceFolder = kWork;
    f.SQLDBFileLabel.SetCaption(kLabel);
    // Selects DB2008.7z and the newer dialect. A test for another engine has to change this before
    // it calls InstallDBFile.
    f.SQLVersion = {12, 0};
    // An installed engine: box checked and disabled, list disabled.
    f.SQLEngineCheckBox.SetChecked(true);
    f.SQLEngineCheckBox.SetEnabled(false);
    f.SQLEngineComboBox.AddItem(kEngine2014);
    f.SQLEngineComboBox.SetItemIndex(0);
    f.SQLEngineComboBox.SetEnabled(false);
    f.SQLDBFileCheckBox.SetChecked(true);
    // The unpacker comes from the common folder, the packages from the product folder. An address
    // that is not in this map counts as a failed download, which MissingPackagesStop uses.
    http.files[std::string(kCommon) + "7za.exe"] = {"MZ"};
    http.files[std::string(kProduct) + "DB2008.7z"] = {"7z"};
    http.files[std::string(kProduct) + "DB.7z"] = {"7z"};
    sim::SimDatabase::Server local;
    // The key is the computer name in lower case; the window connects to this computer when no
    // other server is named.
    pc.database.servers["pos-01"] = local;
  }
  // Returns a reference, so tests can script answers and failures directly. Since operator[]
  // creates a missing entry, calling this after servers.clear() would bring the server back.
  sim::SimDatabase::Server& Server() { return pc.database.servers["pos-01"]; }
  // Holds only the statements that went through. A refused one is found in pc.database.events,
  // with "failed: " before its text.
  std::vector<std::string> Statements() { return pc.database.Statements(); }
  std::vector<std::string> BoxTexts() {
    std::vector<std::string> out;
    for (const auto& b : pc.desktop.boxes) out.push_back(b.text);
    return out;
  }
  // Joins the parts into one flat list like the recorded one, so the order of the parts is the
  // order of sending.
  std::vector<std::string> Expected(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  }
  std::vector<std::string> Attach() {
    const std::string data = target + "Data\\";
    return AttachStatements("CorvaltSauna", data + "CorvaltSauna_Data.mdf", data + "CorvaltSauna_Log.ldf");
  }
  // The question to the engine whether it knows the database.
  std::vector<std::string> Probe() { return {DatabaseIdQuery("CorvaltSauna")}; }
  // The default version matches the one from SetUp; a test that changes SQLVersion must pass the
  // same version here. The password is the one used when no setting gives another.
  std::vector<std::string> Login(TVersionNumber v = {12, 0}) {
    return LoginStatements(v, "CorvaltSauna", "vudore", "ruvokel");
  }

  // The quote in the folder name runs through all fixture tests, so each path that reaches SQL or
  // the command line has to cope with it. Subfolders are appended directly, hence the trailing
  // backslash.
  std::string target = "D:\\Bob's POS\\";
  FakeHttp http;
};

// The complete first installation: no question, one hidden unpacking, then probe, attach and
// login. Afterwards the file box is still checked but disabled, which marks the files as attached;
// a later run then does only the login step.
TEST_F(InstallDBFileTest, AttachesIntoTheDataFolderWithAQuoteInItsPathThenSetsUpTheLogin) {
  const std::string record = target + "Download\\DN_FileInfo.ini";
  pc.files.Put(record, pc.system.ToAnsi("[DOWNLOADINFO]\r\nMain.exe=1\r\nUpdate_0001.SQL=2\r\nproc.sql.bak=3\r\n"
                                        "[OTHER]\r\nx.sql=4\r\n"));
  auto& f = form();
  EXPECT_TRUE(f.InstallDBFile());
  // The streamed text is evaluated only when the check fails, that is when there is a box, so
  // index 0 exists whenever it is read.
  EXPECT_TRUE(pc.desktop.boxes.empty()) << BoxTexts()[0];
  ASSERT_EQ(pc.processes.started.size(), 1u);
  EXPECT_EQ(pc.processes.started[0].file, "C:\\Temp\\7ZipSfx.000\\7za.exe");
  // The folder after -o has no trailing backslash, because by the usual Windows argument rules a
  // backslash before the closing quote would escape that quote.
  EXPECT_EQ(pc.processes.started[0].parameters,
            "x -y -o\"D:\\Bob's POS\\Data\" \"C:\\Temp\\7ZipSfx.000\\DB2008.7z\"");
  EXPECT_FALSE(pc.processes.started[0].showWindow);
  EXPECT_TRUE(pc.files.DirectoryExists("D:\\Bob's POS\\Data"));
  EXPECT_EQ(Statements(), Expected({Probe(), Attach(), Login()}));
  // Windows authentication to the local default instance, database master.
  for (const std::string& cs : pc.database.connectionStrings) {
    const auto a = sim::SimDatabase::ParseConnectionString(cs);
    EXPECT_EQ(a.at("trusted_connection"), "Yes");
    EXPECT_EQ(a.at("database"), "master");
  }
  EXPECT_EQ(pc.database.openConnections, 0);
  EXPECT_FALSE(f.SQLDBFileCheckBox.Enabled());
  EXPECT_TRUE(f.SQLDBFileCheckBox.Checked());
  // Update_0001.SQL and proc.sql.bak are both gone, so the match ignores case and accepts .sql
  // before the end of a name as well. Main.exe stays, and so does x.sql, because it is in another
  // section.
  EXPECT_EQ(pc.profiles.SectionKeys(record, "DOWNLOADINFO"), std::vector<std::string>{"Main.exe"});
  EXPECT_EQ(pc.profiles.SectionKeys(record, "OTHER"), std::vector<std::string>{"x.sql"});
  const std::string log = pc.system.FromAnsi(pc.files.Get(target + "Log\\Setup_20250723.log"));
  // The password is part of a statement that was sent, so this shows that statements do not reach
  // the log with it.
  EXPECT_FALSE(Contains(log, "ruvokel"));
}

// The expected vector has one entry for each statement sent, the probe included. A single
// statement with a different limit changes the comparison.
TEST_F(InstallDBFileTest, EveryStatementHasTheGenerousTimeOut) {
  EXPECT_TRUE(form().InstallDBFile());
  EXPECT_EQ(pc.database.statementTimeouts, std::vector<uint32_t>(Statements().size(), 600u));
}

// The version decides package and dialect together. The last statement is then the sysadmin grant,
// as the old dialect has no step that disables sa.
TEST_F(InstallDBFileTest, OlderEnginesGetTheirPackageAndDialect) {
  form().SQLVersion = {8, 0};
  EXPECT_TRUE(form().InstallDBFile());
  EXPECT_TRUE(Contains(pc.processes.started.at(0).parameters, "\\DB.7z\""));
  EXPECT_EQ(Statements(), Expected({Probe(), Attach(), Login({8, 0})}));
  EXPECT_FALSE(Contains(Statements().back(), "alter login"));
}

// An unset and an empty setting both lead to the default password. Other text is taken as it is,
// and its quote is doubled only when the statement is built.
TEST_F(InstallDBFileTest, TheDatabasePasswordComesFromTheSettings) {
  struct Case {
    const char* setting;  // nullptr: unset
    const char* password;
  } cases[] = {{nullptr, "ruvokel"}, {"", "ruvokel"}, {"St0re'pw", "St0re'pw"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    sim::SimPc other;  // a fresh PC for each setting, as the settings are read once per window
    // A null pointer leaves the variable absent, while the empty string creates it with an empty
    // value. Both cases have to be told apart here to be tested separately.
    if (c.setting) other.system.environment[kEnvDatabasePassword] = c.setting;
    Platform platform = other.platform();
    TApplication application(platform);
    TSetupMainForm f(platform, application, LoadSettings(other.registry, other.system));
    other.desktop.AttachForm(f);
    // SetUp prepared only the fixture's own PC, so this one needs its server, folder, version and
    // boxes set again.
    other.database.servers["pos-01"] = sim::SimDatabase::Server();
    f.SetupFolderEdit.SetText(target);
    f.SQLEngineCheckBox.SetChecked(true);
    f.SQLEngineCheckBox.SetEnabled(false);
    f.SQLVersion = {12, 0};
    f.SQLDBFileCheckBox.SetChecked(true);
    f.SQLDBFileCheckBox.SetEnabled(false);  // attached already: only the login step runs
    EXPECT_TRUE(f.InstallDBFile());
    EXPECT_EQ(other.database.Statements(), LoginStatements({12, 0}, "CorvaltSauna", "vudore", c.password));
  }
}

// A declined question is no failure: the result is true and the setup can go on. The box stays
// checked and enabled, and the updater's record keeps its script entries.
TEST_F(InstallDBFileTest, AnExistingDatabaseDeclinedChangesNothing) {
  const std::string record = target + "Download\\DN_FileInfo.ini";
  pc.files.Put(record, "[DOWNLOADINFO]\r\nA.sql=1\r\n");
  auto& f = form();
  f.DBFileInstalled = true;
  pc.desktop.answers = {kIdNo};
  EXPECT_TRUE(f.InstallDBFile());
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{std::string(kLabel) +
                                                 "이 이미 설치되어 있습니다.\r새로 설치하면 기존 데이터는 모두 "
                                                 "삭제되고 되살릴 수 없습니다.\r\r지금 덮어쓰시겠습니까?"});
  // Not even the probe is sent, because DBFileInstalled already settles that there is a database.
  // The login step is left out as well.
  EXPECT_TRUE(pc.database.events.empty());
  EXPECT_TRUE(pc.processes.started.empty());
  EXPECT_TRUE(f.SQLDBFileCheckBox.Checked());
  EXPECT_TRUE(f.SQLDBFileCheckBox.Enabled());
  EXPECT_EQ(pc.profiles.SectionKeys(record, "DOWNLOADINFO"), std::vector<std::string>{"A.sql"});
}

// No probe precedes the detach here either. The detach must come before the unpacking, because SQL
// Server keeps the files of an attached database open.
TEST_F(InstallDBFileTest, AnExistingDatabaseOverwrittenIsDetachedFirst) {
  form().DBFileInstalled = true;
  pc.desktop.answers = {kIdYes};
  EXPECT_TRUE(form().InstallDBFile());
  EXPECT_EQ(Statements(), Expected({DetachStatements("CorvaltSauna"), Attach(), Login()}));
}

TEST_F(InstallDBFileTest, ADetachThatFailsStops) {
  auto& f = form();
  f.DBFileInstalled = true;
  pc.desktop.answers = {kIdYes};
  // The key is matched as a part of the statement, and the value comes back as the engine's error,
  // which the box shows after its own sentence.
  Server().failures["sp_detach_db"] = "Cannot detach the database 'CorvaltSauna' because it is currently in use.";
  EXPECT_FALSE(f.InstallDBFile());
  EXPECT_EQ(BoxTexts().back(), "기존 데이터베이스를 분리(사용중지)하지 못해 새로 설치할 수 없습니다.\rCannot detach the "
                               "database 'CorvaltSauna' because it is currently in use.");
  EXPECT_FALSE(f.SQLDBFileCheckBox.Checked());
  // The run ends before the unpacker starts, so the files of a database still in use are not
  // overwritten.
  EXPECT_TRUE(pc.processes.started.empty());
  EXPECT_EQ(pc.database.openConnections, 0);
}

// The box is cleared but stays enabled, unlike after a successful attach, so the step can be
// chosen again. The result is false, which stops the setup.
TEST_F(InstallDBFileTest, AnAttachThatFailsStopsWithTheError) {
  auto& f = form();
  Server().failures["sp_attach_db"] = "Unable to open the physical file.";
  EXPECT_FALSE(f.InstallDBFile());
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{std::string(kLabel) + "을 등록하지 못했습니다.\rUnable to open the "
                                                 "physical file."});
  EXPECT_FALSE(f.SQLDBFileCheckBox.Checked());
  EXPECT_TRUE(f.SQLDBFileCheckBox.Enabled());
  EXPECT_EQ(pc.database.openConnections, 0);
}

// Roles go out in the order of kRoleStatements, so a refusal of the fifth leaves db_owner, the
// sysadmin grant and the disabling of sa unsent. The result is still true, in contrast to a
// refused attach.
TEST_F(InstallDBFileTest, AFailingRoleStatementEndsTheLoginStepButNotTheRun) {
  Server().failures["N'db_ddladmin'"] = "Cannot add the principal.";
  EXPECT_TRUE(form().InstallDBFile());
  const auto statements = Statements();
  EXPECT_EQ(statements.back(), "exec sp_addrolemember N'db_datawriter', N'vudore'");  // L10 to L12 unsent
  size_t failed = 0;
  // Refused statements are missing from the list above, so they are counted among the events.
  // Exactly one means that the statement was not tried again.
  for (const auto& e : pc.database.events)
    if (StartsWith(e.what, "failed: ")) {
      ++failed;
      EXPECT_EQ(e.what, "failed: exec sp_addrolemember N'db_ddladmin', N'vudore'");
    }
  EXPECT_EQ(failed, 1u);
  EXPECT_EQ(pc.database.openConnections, 0);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{std::string(kLabel) + "을 등록하지 못했습니다.\rCannot add the principal."});
  EXPECT_FALSE(form().SQLDBFileCheckBox.Enabled());  // the attach stands
}

// The package is unpacked, but nothing can be attached, so the box is cleared. The result is true
// all the same, whereas an engine that is reached and refuses the attach gives false.
TEST_F(InstallDBFileTest, NoConnectionBeforeTheAttachLeavesItUndoneButGoesOn) {
  pc.database.servers.clear();
  auto& f = form();
  EXPECT_TRUE(f.InstallDBFile());
  EXPECT_FALSE(f.SQLDBFileCheckBox.Checked());
  EXPECT_EQ(pc.desktop.boxes.size(), 1u);  // ConnectDB's own report; no login step without the box
  EXPECT_EQ(pc.processes.started.size(), 1u);
}

// Only the probe has gone out, so the download lies between probe and attach. DB.7z is still on
// the server but is not taken as a replacement for the package that belongs to the version.
TEST_F(InstallDBFileTest, MissingPackagesStop) {
  http.files.erase(std::string(kProduct) + "DB2008.7z");
  auto& f = form();
  EXPECT_FALSE(f.InstallDBFile());
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{std::string(kLabel) +
                                                 " 파일(DB2008.7z)을 다운로드 하지 못해 설치를 진행할 수 없습니다."});
  EXPECT_FALSE(f.SQLDBFileCheckBox.Checked());
  EXPECT_EQ(Statements(), Probe());
}

TEST_F(InstallDBFileTest, ASevenZipThatCannotRunStops) {
  // Programs are looked up by their full path in lower case, hence LowerCase. The expected text
  // takes its last part from SystemMessage, so the test does not depend on the system's wording.
  pc.processes.programs[LowerCase(std::string(kWork) + "7za.exe")].refuses = true;
  pc.processes.programs[LowerCase(std::string(kWork) + "7za.exe")].error = 5;
  EXPECT_FALSE(form().InstallDBFile());
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{std::string(kLabel) + "(DB2008.7z) 파일을 복사하지 못했습니다.\r" +
                                                 form().SystemMessage(5)});
}

TEST_F(InstallDBFileTest, WithoutTheFileStepOnlyTheLoginRuns) {
  auto& f = form();
  // Order-only POS chosen in a still enabled list.
  f.SQLEngineComboBox.SetEnabled(true);
  // Without clearing, index 0 would still be the engine that SetUp added.
  f.SQLEngineComboBox.ClearItems();
  f.SQLEngineComboBox.AddItem(kEngineNone);
  f.SQLEngineComboBox.SetItemIndex(0);
  const std::string record = target + "Download\\DN_FileInfo.ini";
  pc.files.Put(record, "[DOWNLOADINFO]\r\nA.sql=1\r\n");
  EXPECT_TRUE(f.InstallDBFile());
  EXPECT_TRUE(pc.processes.started.empty());
  // There is no probe although the file box is checked: the choice in the list skips the whole
  // file step. The record keeps its script entry too, as no new database was installed.
  EXPECT_EQ(Statements(), Login());
  EXPECT_EQ(pc.profiles.SectionKeys(record, "DOWNLOADINFO"), std::vector<std::string>{"A.sql"});
}

// The engine box decides before everything else. The file box is still checked from SetUp, yet
// nothing is sent, started or shown.
TEST_F(InstallDBFileTest, NothingWithoutTheEngineBox) {
  form().SQLEngineCheckBox.SetChecked(false);
  EXPECT_TRUE(form().InstallDBFile());
  EXPECT_TRUE(pc.database.events.empty());
  EXPECT_TRUE(pc.processes.started.empty());
  EXPECT_TRUE(pc.desktop.boxes.empty());
}

TEST_F(InstallDBFileTest, TheRecordInUtf16KeepsItsEncoding) {
  const std::string record = target + "Download\\DN_FileInfo.ini";
  std::string bytes("\xFF\xFE", 2);
  // Writes the low byte first, which fits the FF FE mark: the opening bracket, U+005B, becomes 5B
  // 00.
  for (char16_t c : Utf8ToUtf16("[DOWNLOADINFO]\r\n메인.exe=1\r\n스크립트.Sql=2\r\n")) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  pc.files.Put(record, bytes);
  EXPECT_TRUE(form().InstallDBFile());
  EXPECT_EQ(pc.profiles.SectionKeys(record, "DOWNLOADINFO"), std::vector<std::string>{"메인.exe"});
  EXPECT_TRUE(StartsWith(pc.files.Get(record), std::string("\xFF\xFE", 2)));
}

// A database the engine knows but the start-up inventory could not open
// (offline, suspect, recovering), or database files where the package would
// be unpacked, are the store's data: the question comes first, No keeps
// everything and sends nothing more, Yes detaches what the engine knows.
TEST_F(InstallDBFileTest, TheStoresDataIsReplacedOnlyAfterTheQuestion) {
  const std::string question = std::string(kLabel) +
                               "이 이미 설치되어 있습니다.\r새로 설치하면 기존 데이터는 모두 삭제되고 되살릴 수 "
                               "없습니다.\r\r지금 덮어쓰시겠습니까?";
  struct Case {
    const char* name;
    std::optional<std::string> databaseId;  // the engine's answer to DB_ID; nullopt: NULL
    bool probeFails;
    bool dataFile, logFile;
    int answer;
    // What each case should lead to. Detached and unpacked can differ: when only a file is left
    // and the engine does not know the database, Yes unpacks without a detach.
    bool asked, detached, unpacked;
  } cases[] = {
      {"offline database, No", "5", false, false, false, kIdNo, true, false, false},
      {"offline database, Yes", "5", false, false, false, kIdYes, true, true, true},
      {"offline database with its files, No", "5", false, true, true, kIdNo, true, false, false},
      {"unknown to the engine, data file left, No", std::nullopt, false, true, false, kIdNo, true, false, false},
      {"unknown to the engine, log file left, Yes", std::nullopt, false, false, true, kIdYes, true, false, true},
      {"the engine cannot be asked, No", std::nullopt, true, false, false, kIdNo, true, false, false},
      {"nothing there", std::nullopt, false, false, false, kIdNo, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one PC, so traces and scripted replies of the previous case have to go.
    // Otherwise the failing probe would carry over into the last case.
    pc.database.events.clear();
    pc.desktop.boxes.clear();
    pc.processes.started.clear();
    pc.files.DeleteFile(target + "Data\\CorvaltSauna_Data.mdf");
    pc.files.DeleteFile(target + "Data\\CorvaltSauna_Log.ldf");
    Server().answers.clear();
    Server().failures.clear();
    // The reply is one row with one column, holding the id or NULL. When the probe is also set to
    // fail, the failure takes precedence.
    Server().answers[DatabaseIdQuery("CorvaltSauna")] = {{c.databaseId}};
    if (c.probeFails) Server().failures["DB_ID"] = "Lock request time out period exceeded.";
    if (c.dataFile) pc.files.Put(target + "Data\\CorvaltSauna_Data.mdf", "store data");
    if (c.logFile) pc.files.Put(target + "Data\\CorvaltSauna_Log.ldf", "store log");
    pc.desktop.answers = {c.answer};
    auto& f = form();
    // A case that attached its files leaves the box disabled, and a disabled box would skip the
    // file step in the next case.
    f.SQLDBFileCheckBox.SetEnabled(true);
    f.SQLDBFileCheckBox.SetChecked(true);

    EXPECT_TRUE(f.InstallDBFile());
    // The last case shows no box, so emptiness is tested before the first text is read.
    EXPECT_EQ(!BoxTexts().empty() && BoxTexts()[0] == question, c.asked);
    EXPECT_EQ(pc.processes.started.size(), c.unpacked ? 1u : 0u);
    // A failed probe is not among the statements, so the expected list starts empty in that case.
    // After No nothing follows; after Yes an optional detach precedes attach and login.
    std::vector<std::vector<std::string>> expected{c.probeFails ? std::vector<std::string>{} : Probe()};
    if (c.detached) expected.push_back(DetachStatements("CorvaltSauna"));
    if (c.unpacked) expected.insert(expected.end(), {Attach(), Login()});
    EXPECT_EQ(Statements(), Expected(expected));
    if (!c.unpacked) {
      // Everything as it was: the files, the box.
      if (c.dataFile) {
        EXPECT_EQ(pc.files.Get(target + "Data\\CorvaltSauna_Data.mdf"), "store data");
      }
      if (c.logFile) {
        EXPECT_EQ(pc.files.Get(target + "Data\\CorvaltSauna_Log.ldf"), "store log");
      }
      EXPECT_TRUE(f.SQLDBFileCheckBox.Checked());
      EXPECT_TRUE(f.SQLDBFileCheckBox.Enabled());
    }
    EXPECT_EQ(pc.database.openConnections, 0);
  }
}

}  // namespace
}  // namespace corvalt::testing
