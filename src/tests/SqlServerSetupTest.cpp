// InstallSQL on the simulated PC: the engine branches with their downloads,
// unpacking and parameter texts, the name and account rules, success by a
// fresh inventory, the failure reports and the summary log, the port keys
// and the service restart.
#include "TestSupport.h"
#include "install/database/SqlServerSetup.h"
#include "platform/Unicode.h"
#include "support/FakeHttp.h"

namespace corvalt::testing {
namespace {

constexpr const char* kCommon = "http://update.corvaltpos.co.kr:84/FTP/Update/Common/Setup/";
// The setup folder given to the form. The run's log is read from the Log folder below it.
constexpr const char* kTarget = "D:\\Shop\\";
// Downloads land directly in this folder and each engine gets a subfolder such as SQL2014. The
// trailing backslash is needed because file names are appended without a separator.
constexpr const char* kWork = "C:\\Temp\\7ZipSfx.000\\";
constexpr const char* kServices = "SYSTEM\\CurrentControlSet\\Services\\MSSQLSERVER";
// The version-independent network key. A successful run is expected to leave ProtocolList "tcp"
// here and the port below \Tcp, in addition to the version's own IPAll key.
constexpr const char* kNetLib = "SOFTWARE\\Microsoft\\MSSQLServer\\MSSQLServer\\SuperSocketNetLib";

// Compared as a whole, including the blank at the end. The administrator account is joined from
// the computer and user arguments, and a plain password stands without quotes.
const char* const k2014Params =
    "/QUIETSIMPLE /ACTION=Install /IACCEPTSQLSERVERLICENSETERMS=true /FEATURES=SQL,IS,Tools /INSTANCEID=MSSQLSERVER "
    "/INSTANCENAME=MSSQLSERVER /AGTSVCACCOUNT=\"NT AUTHORITY\\NETWORK SERVICE\" /SECURITYMODE=\"SQL\" "
    "/SAPWD=ruvokel /SQLSVCACCOUNT=\"NT Service\\MSSQLSERVER\" /SQLSYSADMINACCOUNTS=\"POS-01\\Administrator\" "
    "/ISSVCACCOUNT=\"NT AUTHORITY\\Network Service\" /SQLCOLLATION=\"Korean_Wansung_CI_AS\" /TCPENABLED=1 ";
// Differs from the 2014 text in more than order: the licence switch has no "=true" and the
// password stands in quotes even when it needs none, so a masked log line keeps those quotes.
const char* const k2008Params =
    "/QUIETSIMPLE /ACTION=Install /IACCEPTSQLSERVERLICENSETERMS /FEATURES=SQL,IS,Tools /INSTANCEID=MSSQLSERVER "
    "/INSTANCENAME=MSSQLSERVER /SAPWD=\"ruvokel\" /SECURITYMODE=\"SQL\" /SQLCOLLATION=\"Korean_Wansung_CI_AS\" "
    "/SQLSVCACCOUNT=\"NT AUTHORITY\\SYSTEM\" /ISSVCACCOUNT=\"NT AUTHORITY\\Network Service\" "
    "/SQLSYSADMINACCOUNTS=\"POS-01\\Administrator\" /TCPENABLED=1 ";
// NAME=value pairs instead of slash switches. The user name is passed without the computer name.
const char* const k2005Params =
    "/qb INSTANCENAME=MSSQLSERVER ADDLOCAL=ALL SAPWD=ruvokel USERNAME=Administrator SECURITYMODE=SQL "
    "SQLCOLLATION=Korean_Wansung_CI_AS SQLAUTOSTART=1 SQLBROWSERAUTOSTART=0 ENABLERANU=1 EXTERNALCONTROL=1 "
    "MSINEWINSTANCE=1 REBOOT=ReallySuppress DISABLENETWORKPROTOCOLS=0 ";
// Neither the computer nor the user name enters this text, and unlike the other three it has no
// blank at the end.
const char* const k2000Params = "SAPWD=ruvokel SECURITYMODE=SQL DISABLENETWORKPROTOCOLS=0";

TEST(SqlSetupParametersTest, ExactTextsOfTheFourEngines) {
  EXPECT_EQ(SqlSetupParameters(TSqlEngine::Sql2014, "ruvokel", "POS-01", "Administrator"), k2014Params);
  EXPECT_EQ(SqlSetupParameters(TSqlEngine::Sql2008R2, "ruvokel", "POS-01", "Administrator"), k2008Params);
  EXPECT_EQ(SqlSetupParameters(TSqlEngine::Sql2005, "ruvokel", "POS-01", "Administrator"), k2005Params);
  EXPECT_EQ(SqlSetupParameters(TSqlEngine::Sql2000, "ruvokel", "POS-01", "Administrator"), k2000Params);
  EXPECT_EQ(SqlSetupParameters(TSqlEngine::None, "ruvokel", "POS-01", "Administrator"), "");
}

// A password or name with blanks or quotes stays one value for the setup.
TEST(SqlSetupParametersTest, ValuesThatWouldSplitAreQuoted) {
  // Each expected piece reaches into the neighbouring parameter, which proves where the value
  // ends. With slash switches a quote is escaped by a backslash, so a"b becomes "a\"b"; in the
  // 2005 text it is doubled, so a b"c becomes "a b""c". A final backslash inside quotes is
  // doubled, as in "end\\", or it would escape the closing quote.
  struct Case {
    TSqlEngine engine;
    const char* password;
    const char* user;
    const char* part;  // expected piece of the text
  } cases[] = {
      {TSqlEngine::Sql2014, "a b", "Administrator", " /SAPWD=\"a b\" /SQLSVCACCOUNT="},
      {TSqlEngine::Sql2014, "a\"b", "Administrator", " /SAPWD=\"a\\\"b\" /SQLSVCACCOUNT="},
      {TSqlEngine::Sql2014, "a\\b", "Administrator", " /SAPWD=a\\b /SQLSVCACCOUNT="},
      {TSqlEngine::Sql2014, "", "Administrator", " /SAPWD=\"\" /SQLSVCACCOUNT="},
      {TSqlEngine::Sql2008R2, "x\" /Q", "Administrator", " /SAPWD=\"x\\\" /Q\" /SECURITYMODE="},
      {TSqlEngine::Sql2008R2, "end\\", "Administrator", " /SAPWD=\"end\\\\\" /SECURITYMODE="},
      {TSqlEngine::Sql2014, "ruvokel", "John Smith", "/SQLSYSADMINACCOUNTS=\"POS-01\\John Smith\" "},
      {TSqlEngine::Sql2005, "a b\"c", "John Smith", " SAPWD=\"a b\"\"c\" USERNAME=\"John Smith\" SECURITYMODE="},
      {TSqlEngine::Sql2000, "two words", "Administrator", "SAPWD=\"two words\" SECURITYMODE=SQL"},
  };
  for (const Case& c : cases) {
    const std::string text = SqlSetupParameters(c.engine, c.password, "POS-01", c.user);
    EXPECT_TRUE(Contains(text, c.part)) << text;
    // SqlSetupPasswordText must give exactly the form that stands in the parameters, because the
    // masking tests search the log for that form.
    EXPECT_TRUE(Contains(text, SqlSetupPasswordText(c.engine, c.password))) << c.password;
  }
}

TEST(SqlEngineTest, EngineTextsAndTargets) {
  EXPECT_EQ(SqlEngineOf("Microsoft SQL Server 2014 (SP3) Express"), TSqlEngine::Sql2014);
  EXPECT_EQ(SqlEngineOf("Microsoft SQL Server 2008 R2 (SP2) Express"), TSqlEngine::Sql2008R2);
  EXPECT_EQ(SqlEngineOf("Microsoft SQL Server 2005 (SP4) Express"), TSqlEngine::Sql2005);
  EXPECT_EQ(SqlEngineOf("Microsoft SQL Server 2000 (SP4) Express (MSDE)"), TSqlEngine::Sql2000);
  // One blank at the end is enough to give None: the text must match exactly.
  EXPECT_EQ(SqlEngineOf("Microsoft SQL Server 2014 (SP3) Express "), TSqlEngine::None);
  // The minor number of the target is 5, although the 2008 R2 servers in these tests report 10.50.
  EXPECT_EQ(SqlEngineTarget(TSqlEngine::Sql2008R2), (TVersionNumber{10, 5}));
  EXPECT_EQ(SqlEngineTarget(TSqlEngine::Sql2014), (TVersionNumber{12, 0}));
}

class InstallSqlTest : public SimFormTest {
 protected:
  // Describes a PC on which nothing blocks the installation, so a test has to change only the
  // condition it is about.
  void SetUp() override {
    pc.files.AddDrive('D');
    // The client is attached by pointer, so files served later in a test are still found.
    pc.network.client = &http;
    auto& f = formWithFolder(kTarget);
    f.SourceFolder = kWork;
    f.ProgramFilesFolder = "C:\\Program Files (x86)\\";
    f.SystemFolder = "C:\\Windows\\SysWOW64\\";
    // Windows 10 keeps the Administrator rule of Windows Vista and 7 out of the way; the test of
    // that rule sets its own versions.
    f.WindowsMajorVersion = 10;
    f.Windows64bit = true;
    f.SQLPort = "4171";
    // The list must be filled before Choose can find an engine in it.
    AllEngines();
    f.SQLEngineCheckBox.SetChecked(true);
    // The 64-bit Program Files, as 64-bit Windows names it in its 64-bit registry view.
    pc.registry.SetString(RegRoot::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir",
                          "C:\\Program Files", RegView::Wow64_64);
    // net stops and starts the service.
    pc.processes.programs["net"].onStart = [this] {
      // The process being started is already recorded, so the last entry holds its own parameters.
      const std::string& p = pc.processes.started.back().parameters;
      if (p == "stop MSSQLSERVER") pc.services.Set("MSSQLSERVER", kServiceStopped);
      if (p == "start MSSQLSERVER") pc.services.Set("MSSQLSERVER", kServiceRunning);
    };
  }

  // The order fixes the indices used by tests: 0 is no engine, 1 is 2014, 2 is 2008 R2, 3 is 2005
  // and 4 is 2000. Clearing first lets a test call this again without doubling the items.
  void AllEngines() {
    auto& combo = form().SQLEngineComboBox;
    combo.ClearItems();
    for (const char* e : {kEngineNone, kEngine2014, kEngine2008R2, kEngine2005, kEngine2000}) combo.AddItem(e);
  }
  // Selects by text rather than by index, so a test does not depend on the order of the list.
  void Choose(const char* engine) {
    auto& combo = form().SQLEngineComboBox;
    for (size_t i = 0; i < combo.Items().size(); ++i)
      if (combo.Items()[i] == engine) combo.SetItemIndex(static_cast<int>(i));
    // A text that is not in the list leaves the selection as it was and fails here. The assertion
    // ends only this helper, not the calling test.
    ASSERT_EQ(combo.Text(), engine);
  }
  // Makes one package available for download. A name that was not served cannot be fetched, which
  // is how the tests produce a failed download.
  void Serve(const std::string& name, const std::string& body = "package") {
    http.files[std::string(kCommon) + name] = {body, 1700000000};
  }
  // 7za.exe: unpacks by putting `file` into the -o folder.
  void SevenZipMakes(const std::string& file) {
    // Programs are keyed by their path in lower case. The file name is captured by value because
    // the hook runs long after this helper has returned.
    pc.processes.programs[LowerCase(std::string(kWork) + "7za.exe")].onStart = [this, file] {
      const std::string& p = pc.processes.started.back().parameters;
      // Takes the folder between the quotes after -o: the marker is three characters long, so for
      // -o"C:\Temp\7ZipSfx.000\SQL2014" the text starts at C and ends before the next quote. The
      // command line must contain that marker.
      const size_t open = p.find("-o\"") + 3;
      const std::string out = p.substr(open, p.find('"', open) - open);
      // The folder in the command line has no backslash at its end, so one is added before the
      // file name.
      pc.files.Put(IncludeBackslash(out) + file, "MZ");
    };
  }
  // The running engine that a setup program leaves behind.
  void EngineAppears(const std::string& versionText) {
    // Leaves three traces of an engine: the service's display name in the registry, the running
    // service, and a server that answers the version query.
    pc.registry.SetString(RegRoot::LocalMachine, kServices, "DisplayName", "SQL Server (MSSQLSERVER)");
    pc.services.Set("MSSQLSERVER", kServiceRunning);
    sim::SimDatabase::Server server;
    // The text "2014 - 12.0.6024.0" becomes "Microsoft SQL Server 2014 - 12.0.6024.0 (X64)", whose
    // number meets the 2014 target of 12.0.
    server.answers["select @@VERSION"] = {{std::string("Microsoft SQL Server " + versionText + " (X64)")}};
    // The simulated server is keyed by the computer name in lower case.
    pc.database.servers["pos-01"] = server;
  }
  // The engine appears only when this program is really started. If an earlier step stops the run,
  // the inventory still finds nothing.
  void SetupInstalls(const std::string& program, const std::string& versionText) {
    pc.processes.programs[LowerCase(program)].onStart = [this, versionText] { EngineAppears(versionText); };
  }
  // Joins file and parameters with a bar, so the order, the program and its whole command line can
  // be compared in one step.
  std::vector<std::string> Started() {
    std::vector<std::string> out;
    for (const auto& s : pc.processes.started) out.push_back(s.file + "|" + s.parameters);
    return out;
  }
  std::vector<std::string> BoxTexts() {
    std::vector<std::string> out;
    for (const auto& b : pc.desktop.boxes) out.push_back(b.text);
    return out;
  }
  // The log is stored in the ANSI code page and is converted before Korean text can be compared.
  // Without a log file the result is empty, so a test can also prove that nothing was logged.
  std::string Log() { return pc.files.FileExists(kLogFile2()) ? pc.system.FromAnsi(pc.files.Get(kLogFile2())) : ""; }
  // The name contains a fixed day, so these tests depend on the simulated clock standing on it.
  static std::string kLogFile2() { return std::string(kTarget) + "Log\\Setup_20250723.log"; }
  // An absent value gives nullopt and so stays distinct from a value with an empty text.
  std::optional<std::string> RegText(const std::string& path, const std::string& name) {
    auto v = pc.registry.Get(RegRoot::LocalMachine, path, name);
    return v ? std::optional<std::string>(v->text) : std::nullopt;
  }
  // Provides all the steps up to the start of Setup.exe, but not its effect. Without SetupInstalls
  // the setup runs and leaves no engine, which is the failure some tests want.
  void Ready2014() {
    Choose(kEngine2014);
    Serve("7za.exe");
    Serve("SQLEXPRWT2014_x64_KOR.7z.001");
    Serve("SQLEXPRWT2014_x64_KOR.7z.002");
    SevenZipMakes("Setup.exe");
  }

  FakeHttp http;
};

TEST_F(InstallSqlTest, NothingToDoUnlessAnEngineIsChosen) {
  // Item 3 is a real engine, 0 is the entry for no engine and -1 is no selection. The disabled but
  // checked case is the state that a successful run leaves, so calling InstallSQL again after a
  // success does nothing.
  struct Case {
    bool enabled, checked;
    int item;
  } cases[] = {{true, false, 3}, {false, true, 3}, {true, true, 0}, {true, true, -1}};
  for (const Case& c : cases) {
    auto& f = form();
    f.SQLEngineCheckBox.SetEnabled(c.enabled);
    f.SQLEngineCheckBox.SetChecked(c.checked);
    f.SQLEngineComboBox.SetItemIndex(c.item);
    EXPECT_TRUE(f.InstallSQL());
  }
  EXPECT_TRUE(pc.desktop.boxes.empty());
  EXPECT_TRUE(pc.processes.started.empty());
  EXPECT_TRUE(pc.network.requests.empty());
  EXPECT_EQ(Log(), "");
}

TEST_F(InstallSqlTest, TheFirstBranchInstallsUnpacksRunsHiddenWritesThePortAndRestarts) {
  Ready2014();
  SetupInstalls("C:\\Temp\\7ZipSfx.000\\SQL2014\\Setup.exe", "2014 - 12.0.6024.0");
  // An old port is put in place to prove that the run overwrites it and does not just fill a gap.
  pc.registry.SetString(RegRoot::LocalMachine, kNetLib + std::string("\\Tcp"), "TcpPort", "1433");
  auto& f = form();
  EXPECT_TRUE(f.InstallSQL());
  // Comparing the whole list also proves that nothing else was started, in particular no "net
  // stop". 7za gets the first volume alone, since 7-Zip finds the following ones by their names.
  EXPECT_EQ(Started(), (std::vector<std::string>{
                           "C:\\Temp\\7ZipSfx.000\\7za.exe|x -y -o\"C:\\Temp\\7ZipSfx.000\\SQL2014\" "
                           "\"C:\\Temp\\7ZipSfx.000\\SQLEXPRWT2014_x64_KOR.7z.001\"",
                           std::string("C:\\Temp\\7ZipSfx.000\\SQL2014\\Setup.exe|") + k2014Params,
                           "net|start MSSQLSERVER",
                       }));
  EXPECT_FALSE(pc.processes.started[0].showWindow);
  EXPECT_FALSE(pc.processes.started[1].showWindow);
  // The service was stopped through the service manager before the port was written.
  EXPECT_EQ(pc.services.stopRequests, std::vector<std::string>{"MSSQLSERVER"});
  // The downloaded packages stay in the work folder; only the folder unpacked from them is
  // removed.
  for (const char* file : {"7za.exe", "SQLEXPRWT2014_x64_KOR.7z.001", "SQLEXPRWT2014_x64_KOR.7z.002"})
    EXPECT_TRUE(pc.files.FileExists(std::string(kWork) + file)) << file;
  EXPECT_FALSE(pc.files.DirectoryExists("C:\\Temp\\7ZipSfx.000\\SQL2014"));  // the unpacked setup is removed
  // The key name follows the version found by the inventory, here 12.0, which gives MSSQL12.
  EXPECT_EQ(RegText("SOFTWARE\\Microsoft\\Microsoft SQL Server\\MSSQL12.MSSQLSERVER\\MSSQLServer\\SuperSocketNetLib"
                    "\\Tcp\\IPAll",
                    "TcpPort"),
            "4171");
  EXPECT_EQ(RegText(kNetLib, "ProtocolList"), "tcp");
  EXPECT_EQ(RegText(kNetLib + std::string("\\Tcp"), "TcpPort"), "4171");
  // Success locks both controls but leaves the box checked; a failure instead clears the check and
  // leaves the box enabled.
  EXPECT_FALSE(f.SQLEngineCheckBox.Enabled());
  EXPECT_TRUE(f.SQLEngineCheckBox.Checked());
  EXPECT_FALSE(f.SQLEngineComboBox.Enabled());
  // The streamed text is evaluated only when the expectation fails, so index 0 is read only if
  // there is a box.
  EXPECT_TRUE(pc.desktop.boxes.empty()) << BoxTexts()[0];
  // The command line is in the log, the password is not.
  const std::string log = Log();
  EXPECT_TRUE(Contains(log, "\"C:\\Temp\\7ZipSfx.000\\SQL2014\\Setup.exe\" /QUIETSIMPLE")) << log;
  EXPECT_TRUE(Contains(log, " /SAPWD=******** /SQLSVCACCOUNT=")) << log;
  EXPECT_FALSE(Contains(log, "ruvokel")) << log;
  EXPECT_TRUE(Contains(log, "<InstallSQL-ExecuteProgram")) << log;
}

class InstallSqlOtherPasswordTest : public InstallSqlTest {
 protected:
  // Set in the constructor because GoogleTest runs it before SetUp, which already works with the
  // form. Setting it in the test body would come after that.
  InstallSqlOtherPasswordTest() { pc.system.environment[kEnvSaPassword] = "S3cret pw"; }
};

TEST_F(InstallSqlOtherPasswordTest, AnotherSaPasswordFromTheSettingsIsPassedAndMasked) {
  Ready2014();
  SetupInstalls("C:\\Temp\\7ZipSfx.000\\SQL2014\\Setup.exe", "2014 - 12.0.6024.0");
  EXPECT_TRUE(form().InstallSQL());
  // The blank in this password is what brings the quotes; the default one is passed without them.
  EXPECT_TRUE(Contains(pc.processes.started[1].parameters, " /SAPWD=\"S3cret pw\" /SQLSVCACCOUNT="));
  // Searching for the first word alone also catches a mask that covers only part of a value with a
  // blank.
  EXPECT_FALSE(Contains(Log(), "S3cret")) << Log();
}

// Passwords that the setup's command line must escape: the log shows the
// value masked as a whole, neither the password nor its escaped form.
struct MaskCase {
  const char* name;  // the test's name: ASCII letters, digits and '_', stable from run to run
  // The text of the list entry, from which the test also derives the engine for the escaping.
  const char* engine;
  // Full path of the program that receives the password, compared exactly with the started
  // processes.
  const char* program;
  // The password as it is set, before any escaping.
  const char* password;
  const char* masked;  // the password's place in the logged command line
};

// What GoogleTest prints for a case ("GetParam() = ..."), instead of the struct's bytes.
void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

// Joins the installation fixture with a parameter, so one test body runs for each engine and
// password pair.
class InstallSqlMaskTest : public InstallSqlTest, public ::testing::WithParamInterface<MaskCase> {
 protected:
  // GoogleTest sets the parameter before it creates the fixture, so GetParam is already valid in
  // the constructor.
  InstallSqlMaskTest() { pc.system.environment[kEnvSaPassword] = GetParam().password; }
};

TEST_P(InstallSqlMaskTest, TheLoggedCommandLineHidesThePasswordInEveryForm) {
  const MaskCase& c = GetParam();
  Choose(c.engine);
  // The packages of all four engines are served, so that the same body fits whichever engine the
  // case names.
  for (const char* file : {"7za.exe", "SQLEXPRWT2014_x64_KOR.7z.001", "SQLEXPRWT2014_x64_KOR.7z.002",
                           "SQLEXPRWT_x64_KOR.exe", "SQLEXPR_ADV_KOR.exe", "SQL2000SP4.7z", "SQL2000Tool.7z"})
    Serve(file);
  SevenZipMakes("Setup.exe");
  // The result is left unchecked: no hook installs an engine here, and the test is about the
  // command line and its log entry alone.
  form().InstallSQL();
  const TSqlEngine engine = SqlEngineOf(c.engine);
  const std::string escaped = SqlSetupPasswordText(engine, c.password);
  // Stays false unless the named program was started with the escaped password. Without this check
  // the searches below would also pass for a run that never logged a command line.
  bool ran = false;
  for (const auto& s : pc.processes.started)
    if (s.file == c.program) ran = Contains(s.parameters, escaped);
  EXPECT_TRUE(ran) << "the setup got the password in its escaped form";
  const std::string log = Log();
  EXPECT_TRUE(Contains(log, c.masked)) << log;
  // The raw and the escaped form are both searched because they can differ: a"b does not occur in
  // "a\"b", so looking for one would not find the other.
  EXPECT_FALSE(Contains(log, c.password)) << log;
  EXPECT_FALSE(Contains(log, escaped)) << log;
  // What stands between the marks and the next parameter is the mask alone.
  const std::string rest = log.substr(log.find(c.masked) + std::string(c.masked).size());
  // The three beginnings belong to the engines: a slash switch follows in the 2014 and 2008 R2
  // texts, SECURITYMODE in the 2000 text and USERNAME in the 2005 text.
  EXPECT_TRUE(StartsWith(rest, " /") || StartsWith(rest, " SECURITYMODE=") || StartsWith(rest, " USERNAME="))
      << rest.substr(0, 40);
}

// The 2008 R2 cases expect quotes around the mask because that text puts them there itself; in the
// others the quotes belong to the escaped value and disappear with it. The test of the
// parameterised names counts these cases, so adding or removing one changes its number too.
INSTANTIATE_TEST_SUITE_P(
    QuotesAndBackslashes, InstallSqlMaskTest,
    ::testing::Values(
        MaskCase{"Sql2014_QuoteInside", kEngine2014, "C:\\Temp\\7ZipSfx.000\\SQL2014\\Setup.exe", "a\"b", "/SAPWD=********"},
        MaskCase{"Sql2014_BackslashAtTheEnd", kEngine2014, "C:\\Temp\\7ZipSfx.000\\SQL2014\\Setup.exe", "pw end\\",
                 "/SAPWD=********"},
        MaskCase{"Sql2014_EscapedQuoteAndBackslashAtTheEnd", kEngine2014, "C:\\Temp\\7ZipSfx.000\\SQL2014\\Setup.exe",
                 "q\\\"x\\", "/SAPWD=********"},
        MaskCase{"Sql2008R2_QuoteInside", kEngine2008R2, "C:\\Temp\\7ZipSfx.000\\SQL2008\\SQLEXPRWT_x64_KOR.exe", "a\"b",
                 "/SAPWD=\"********\""},
        MaskCase{"Sql2008R2_BackslashAtTheEnd", kEngine2008R2, "C:\\Temp\\7ZipSfx.000\\SQL2008\\SQLEXPRWT_x64_KOR.exe", "end\\",
                 "/SAPWD=\"********\""},
        MaskCase{"Sql2008R2_EscapedQuoteAndTwoBackslashesAtTheEnd", kEngine2008R2,
                 "C:\\Temp\\7ZipSfx.000\\SQL2008\\SQLEXPRWT_x64_KOR.exe", "a\\\"b\\\\", "/SAPWD=\"********\""},
        MaskCase{"Sql2005_QuoteInside", kEngine2005, "C:\\Temp\\7ZipSfx.000\\SQL2005\\SQLEXPR_ADV_KOR.exe", "a\"b",
                 " SAPWD=********"},
        MaskCase{"Sql2005_BackslashAtTheEnd", kEngine2005, "C:\\Temp\\7ZipSfx.000\\SQL2005\\SQLEXPR_ADV_KOR.exe", "end\\",
                 " SAPWD=********"},
        MaskCase{"Sql2000_Quoted", kEngine2000, "C:\\Temp\\7ZipSfx.000\\SQL2000\\Setup.exe", "\"quoted\"", "SAPWD=********"},
        MaskCase{"Sql2000_BackslashAtTheEnd", kEngine2000, "C:\\Temp\\7ZipSfx.000\\SQL2000\\Setup.exe", "x\\",
                 "SAPWD=********"}),
    [](const ::testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.name); });

// CTest names each parameterised case as GoogleTest does (cmake/Native.cmake
// discovers with NO_PRETTY_VALUES): the name must come from the suite's name
// generator, so that it is the same at every discovery and says which case
// it is: ASCII letters, digits and '_', never a bare index, never the
// printed parameter (for a struct, its bytes: "40-byte object <...>").
TEST(ParameterisedTestNames, AreStableAndReadable) {
  // GoogleTest has registered all suites of the program before the first test runs, so this covers
  // suites from other source files linked into the same program too.
  const ::testing::UnitTest& all = *::testing::UnitTest::GetInstance();
  int checked = 0, masks = 0;
  for (int s = 0; s < all.total_test_suite_count(); ++s) {
    const ::testing::TestSuite& suite = *all.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const ::testing::TestInfo& info = *suite.GetTestInfo(t);
      // Ordinary tests have no parameter value and are skipped.
      if (info.value_param() == nullptr) continue;
      const std::string name = std::string(suite.name()) + "." + info.name();
      // Keeps what follows the last slash: from
      // "InstallSqlMaskTest.TheLoggedCommandLineHidesThePasswordInEveryForm/Sql2014_QuoteInside"
      // it leaves "Sql2014_QuoteInside".
      const std::string last = name.substr(name.rfind('/') + 1);
      ++checked;
      masks += Contains(name, "InstallSqlMaskTest") ? 1 : 0;
      EXPECT_FALSE(last.empty()) << name;
      // For a name made of digits alone, such as "0", the search finds no other character and
      // returns npos.
      EXPECT_NE(last.find_first_not_of("0123456789"), std::string::npos) << "named by its index: " << name;
      EXPECT_EQ(last.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_"),
                std::string::npos)
          << name;
    }
  }
  // Guards against a loop that passes because it met no parameterised test.
  EXPECT_GT(checked, 0);
  // Three cases for 2014, three for 2008 R2, two for 2005 and two for 2000.
  EXPECT_EQ(masks, 10);
}

// With the engine's agent running, "net stop MSSQLSERVER" asks on its hidden
// console whether to stop the agent too, and waits for an answer that never
// comes. The service manager stops the agent first, then the engine, each
// wait bounded; both run again afterwards.
TEST_F(InstallSqlTest, TheEngineServiceStopsWithItsRunningAgentWithoutAQuestion) {
  Ready2014();
  SetupInstalls("C:\\Temp\\7ZipSfx.000\\SQL2014\\Setup.exe", "2014 - 12.0.6024.0");
  // Replaces the hook from SetUp: it knows no stop at all, and it must bring back the agent as
  // well as the engine.
  pc.processes.programs["net"].onStart = [this] {
    const std::string& p = pc.processes.started.back().parameters;
    if (p == "start MSSQLSERVER") pc.services.Set("MSSQLSERVER", kServiceRunning);
    if (p == "start \"SQLSERVERAGENT\"") pc.services.Set("SQLSERVERAGENT", kServiceRunning);
  };
  // A "net stop" would wait an hour for its question to be answered.
  pc.processes.programs["net"].runMilliseconds = 3600 * 1000;
  pc.services.Set("SQLSERVERAGENT", kServiceRunning);
  // The engine is keyed in lower case here too, and the agent is listed as the service that
  // depends on it.
  pc.services.dependents["mssqlserver"] = {"SQLSERVERAGENT"};
  EXPECT_TRUE(form().InstallSQL());
  for (const std::string& s : Started()) EXPECT_FALSE(Contains(s, "stop")) << s;
  // The agent has to be first, since Windows does not stop a service while one that depends on it
  // is running.
  EXPECT_EQ(pc.services.stopRequests, (std::vector<std::string>{"SQLSERVERAGENT", "MSSQLSERVER"}));
  const auto started = Started();
  // The two lines below count from the end of the list, so it must hold at least two entries.
  ASSERT_GE(started.size(), 2u);
  // Starting goes the other way round from stopping: the engine comes first because the agent
  // depends on it.
  EXPECT_EQ(started[started.size() - 2], "net|start MSSQLSERVER");
  EXPECT_EQ(started.back(), "net|start \"SQLSERVERAGENT\"");
  EXPECT_EQ(pc.services.QueryState("SQLSERVERAGENT"), kServiceRunning);
}

TEST_F(InstallSqlTest, AServiceThatNeverStopsIsWaitedForBoundedAndAClosedWindowEndsTheWait) {
  struct Case {
    const char* name;
    const char* never;  // the service that accepts the stop but never stops
    bool closeWindow;
    uint64_t atMostMs;  // simulated time spent waiting for services
  } cases[] = {
      {"engine never stops", "mssqlserver", false, 3 * 60 * 1000},
      {"agent never stops", "sqlserveragent", false, 3 * 60 * 1000},
      {"window closed while the engine stops", "mssqlserver", true, 2000},
  };
  // Served once for all cases, since the PCs created below share the fixture's HTTP client.
  for (const char* file : {"7za.exe", "SQLEXPRWT2014_x64_KOR.7z.001", "SQLEXPRWT2014_x64_KOR.7z.002"}) Serve(file);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new PC for each case, so that services, stop requests and the time slept do not carry over
    // from the case before.
    sim::SimPc pc2;
    pc2.files.AddDrive('D');
    pc2.network.client = &http;
    // Must be in the environment before LoadSettings is called for the form below.
    pc2.system.environment[kEnvSigningKeys] = kTestOnlyPublicKey;
    Platform platform = pc2.platform();
    TApplication application(platform);
    TSetupMainForm f(platform, application, LoadSettings(pc2.registry, pc2.system));
    pc2.desktop.AttachForm(f);
    f.SetupFolderEdit.SetText(kTarget);
    f.SourceFolder = kWork;
    f.Windows64bit = true;
    f.WindowsMajorVersion = 10;
    f.SQLPort = "4171";
    for (const char* e : {kEngineNone, kEngine2014}) f.SQLEngineComboBox.AddItem(e);
    // This list has just two entries, so index 1 is the 2014 engine.
    f.SQLEngineComboBox.SetItemIndex(1);
    f.SQLEngineCheckBox.SetChecked(true);
    pc2.processes.programs[LowerCase(std::string(kWork) + "7za.exe")].onStart = [&pc2] {
      pc2.files.Put("C:\\Temp\\7ZipSfx.000\\SQL2014\\Setup.exe", "MZ");
    };
    pc2.processes.programs[LowerCase(std::string("C:\\Temp\\7ZipSfx.000\\SQL2014\\Setup.exe"))].onStart = [&pc2] {
      pc2.registry.SetString(RegRoot::LocalMachine, "SYSTEM\\CurrentControlSet\\Services\\MSSQLSERVER",
                             "DisplayName", "SQL Server (MSSQLSERVER)");
      pc2.services.Set("MSSQLSERVER", kServiceRunning);
      sim::SimDatabase::Server server;
      server.answers["select @@VERSION"] = {{std::string("Microsoft SQL Server 2014 - 12.0.6024.0 (X64)")}};
      pc2.database.servers["pos-01"] = server;
    };
    pc2.services.Set("SQLSERVERAGENT", kServiceRunning);
    pc2.services.dependents["mssqlserver"] = {"SQLSERVERAGENT"};
    pc2.services.neverStop.insert(c.never);
    if (c.closeWindow) {
      // Closes the window at one exact moment: when the engine is being queried and the latest
      // stop request was for it. The checks for a pending event and a closing form keep further
      // queries from queuing the event again while the first one is still to be handled.
      pc2.services.onQuery = [&pc2, &f](const std::string& name) {
        if (LowerCase(name) == "mssqlserver" && !pc2.services.stopRequests.empty() &&
            pc2.services.stopRequests.back() == "MSSQLSERVER" && pc2.desktop.pendingEvents.empty() && !f.Closing())
          pc2.desktop.pendingEvents.push_back([&f] { f.Tag = 1; });
      };
    }
    // Only the time that InstallSQL itself sleeps is measured, by the difference from this value.
    const uint64_t before = pc2.system.sleptMilliseconds;
    f.InstallSQL();
    // The limit is 180000 ms of simulated time for a service that does not stop, and 2000 ms once
    // the window is closed.
    EXPECT_LE(pc2.system.sleptMilliseconds - before, c.atMostMs);
    for (const auto& s : pc2.processes.started) EXPECT_FALSE(Contains(s.parameters, "stop")) << s.parameters;
    const std::string log = pc2.system.FromAnsi(pc2.files.Get(std::string(kTarget) + "Log\\Setup_20250723.log"));
    if (!c.closeWindow) {
      // The searched text leaves out the service name, so it fits both the engine and the agent.
      EXPECT_TRUE(Contains(log, " 서비스가 멈추지 않습니다")) << log;
    }
  }
}

TEST_F(InstallSqlTest, ThirtyTwoBitWindowsFetchesTheX86Volumes) {
  form().Windows64bit = false;
  Choose(kEngine2014);
  Serve("7za.exe");
  Serve("SQLEXPRWT2014_x86_KOR.7z.001");
  Serve("SQLEXPRWT2014_x86_KOR.7z.002");
  SevenZipMakes("Setup.exe");
  SetupInstalls("C:\\Temp\\7ZipSfx.000\\SQL2014\\Setup.exe", "2014 - 12.0.2000.8");
  EXPECT_TRUE(form().InstallSQL());
  // The closing quote directly after .001 shows that the first volume is the last argument.
  EXPECT_TRUE(Contains(pc.processes.started[0].parameters, "\\SQLEXPRWT2014_x86_KOR.7z.001\""));
}

TEST_F(InstallSqlTest, AMissingVolumeStopsBeforeUnpacking) {
  Choose(kEngine2014);
  Serve("7za.exe");
  // The second volume is left out on purpose. One volume alone must not reach 7za.
  Serve("SQLEXPRWT2014_x64_KOR.7z.001");
  auto& f = form();
  EXPECT_FALSE(f.InstallSQL());
  // The message names the common stem ending in 7z.00, not the one volume that could not be
  // fetched.
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Microsoft SQL Server 2014 (SP3) Express 파일(SQLEXPRWT2014_x64_KOR."
                                                 "7z.00)을 다운로드 하지 못해 설치를 진행할 수 없습니다."});
  EXPECT_FALSE(f.SQLEngineCheckBox.Checked());
  EXPECT_TRUE(pc.processes.started.empty());
}

TEST_F(InstallSqlTest, AFullDiskStopsAfterTheDownloadAndBeforeUnpacking) {
  Ready2014();
  // The setup is unpacked in the working folder, on C:.
  pc.files.SetFreeBytes('C', 1453000000 - 10 * 1024 * 1024);
  EXPECT_FALSE(form().InstallSQL());
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"C:드라이브 용량이 부족합니다(10MB 부족)."});
  // The last volume is there, so the space check comes after the downloads and the files are kept.
  EXPECT_TRUE(pc.files.FileExists(std::string(kWork) + "SQLEXPRWT2014_x64_KOR.7z.002"));
  EXPECT_TRUE(pc.processes.started.empty());
}

TEST_F(InstallSqlTest, ASevenZipThatCannotRunIsReportedWithTheSystemText) {
  Ready2014();
  pc.processes.programs[LowerCase(std::string(kWork) + "7za.exe")].refuses = true;
  // 5 is the Windows code for denied access; the box must carry the system's text for it.
  pc.processes.programs[LowerCase(std::string(kWork) + "7za.exe")].error = 5;
  EXPECT_FALSE(form().InstallSQL());
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Microsoft SQL Server 2014 (SP3) Express을(를) 설치하지 못했습니다.\r" +
                                                 form().SystemMessage(5)});
  EXPECT_FALSE(form().SQLEngineCheckBox.Checked());
}

// The setup exits but registers nothing: the inventory decides.
TEST_F(InstallSqlTest, ASetupThatInstallsNothingFailsByTheInventory) {
  Ready2014();
  pc.system.lastError = 0;
  auto& f = form();
  EXPECT_FALSE(f.InstallSQL());
  ASSERT_EQ(pc.desktop.boxes.size(), 1u);
  EXPECT_TRUE(StartsWith(BoxTexts()[0], "Microsoft SQL Server 2014 (SP3) Express을(를) 설치하지 못했습니다.\r"));
  EXPECT_FALSE(f.SQLEngineCheckBox.Checked());
  // The box stays enabled, so the engineer can check it again and repeat the installation.
  EXPECT_TRUE(f.SQLEngineCheckBox.Enabled());
  EXPECT_FALSE(pc.files.DirectoryExists("C:\\Temp\\7ZipSfx.000\\SQL2014"));  // the setup ran: its files are removed
  // The two are 7za and the setup. The port and the restart come only after the inventory has
  // confirmed the engine.
  EXPECT_EQ(pc.processes.started.size(), 2u);                   // no service restart
  EXPECT_FALSE(pc.registry.KeyExists(RegRoot::LocalMachine, kNetLib));
}

TEST_F(InstallSqlTest, ASetupThatCannotRunShowsTheSummaryErrorThenTheClosingReport) {
  Choose(kEngine2014);
  Serve("7za.exe");
  Serve("SQLEXPRWT2014_x64_KOR.7z.001");
  Serve("SQLEXPRWT2014_x64_KOR.7z.002");  // 7za unpacks nothing: Setup.exe is missing
  // The folder 120 belongs to version 12.0, and the 64-bit Program Files is where a 2014 setup
  // writes on this PC.
  pc.files.Put("C:\\Program Files\\Microsoft SQL Server\\120\\Setup Bootstrap\\Log\\Summary.txt",
               "Overall summary:\r\n  Exit message:                  The collation is not valid.\r\n");
  EXPECT_FALSE(form().InstallSQL());
  const std::string text = "Microsoft SQL Server 2014 (SP3) Express을(를) 설치하지 못했습니다.\rThe collation is not valid.";
  // The same text appears twice: once when Setup.exe cannot be started and once as the closing
  // report.
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{text, text}));
}

TEST_F(InstallSqlTest, WithoutASummaryTheEngineerMayOpenTheWorkFolder) {
  Choose(kEngine2008R2);  // no network, no package
  // The answer is for the question in the first box; the second box is the closing report.
  pc.desktop.answers = {kIdYes};
  auto& f = form();
  EXPECT_FALSE(f.InstallSQL());
  ASSERT_EQ(pc.desktop.boxes.size(), 2u);
  EXPECT_EQ(BoxTexts()[0], "Microsoft SQL Server 2008 R2 (SP2) Express를 설치하지 못했습니다.\r설치 오류가 계속될 경우 "
                           "아래 폴더에서 수동으로 설치해 보십시오.\rC:\\Temp\\7ZipSfx.000\\SQL2008\r'예'를 누르면 해당 폴더가 "
                           "열립니다.");
  EXPECT_EQ(pc.desktop.boxes[0].flags, kMbYesNo | kMbIconQuestion);
  // The opened folder is the one named in the question, without a backslash at its end.
  EXPECT_EQ(pc.processes.explored, std::vector<std::string>{"C:\\Temp\\7ZipSfx.000\\SQL2008"});
  EXPECT_TRUE(StartsWith(BoxTexts()[1], "Microsoft SQL Server 2008 R2 (SP2) Express을(를) 설치하지 못했습니다.\r"));
  EXPECT_FALSE(f.SQLEngineCheckBox.Checked());
}

TEST_F(InstallSqlTest, TheSecondBranchRunsItsPackageShownFromTheWorkFolder) {
  Choose(kEngine2008R2);
  Serve("SQLEXPRWT_x64_KOR.exe");
  SetupInstalls("C:\\Temp\\7ZipSfx.000\\SQL2008\\SQLEXPRWT_x64_KOR.exe", "2008 R2 (SP2) - 10.50.4000.0");
  EXPECT_TRUE(form().InstallSQL());
  ASSERT_GE(pc.processes.started.size(), 1u);
  // This package is a program of its own, so it is the first process and no 7za comes before it.
  EXPECT_EQ(Started()[0], std::string("C:\\Temp\\7ZipSfx.000\\SQL2008\\SQLEXPRWT_x64_KOR.exe|") + k2008Params);
  // Shown on the screen, in contrast to the 2014 setup, which runs hidden.
  EXPECT_TRUE(pc.processes.started[0].showWindow);
  // Version 10.50 gives MSSQL10_50, with an underscore, and so a key different from that of
  // version 10.0.
  EXPECT_EQ(RegText("SOFTWARE\\Microsoft\\Microsoft SQL Server\\MSSQL10_50.MSSQLSERVER\\MSSQLServer\\SuperSocketNetLib"
                    "\\Tcp\\IPAll",
                    "TcpPort"),
            "4171");
}

TEST_F(InstallSqlTest, The2005PackageMissingStopsWithItsName) {
  Choose(kEngine2005);
  EXPECT_FALSE(form().InstallSQL());
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Microsoft SQL Server 2005 (SP4) Express 파일(SQLEXPR_ADV_KOR.exe)을 "
                                                 "다운로드 하지 못해 설치를 진행할 수 없습니다."});
  EXPECT_TRUE(pc.processes.started.empty());
}

TEST_F(InstallSqlTest, AnUnknownEngineTextEndsInTheClosingReport) {
  auto& f = form();
  // A list entry that is neither the one for no engine nor one of the four known texts, so the run
  // begins but finds no branch for it.
  f.SQLEngineComboBox.AddItem("Microsoft SQL Server 2012 Express");
  Choose("Microsoft SQL Server 2012 Express");
  // With the last error at 0 the end of the report is known: the system's text for code 0.
  pc.system.lastError = 0;
  EXPECT_FALSE(f.InstallSQL());
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Microsoft SQL Server 2012 Express을(를) 설치하지 못했습니다.\r" +
                                                 f.SystemMessage(0)});
  EXPECT_FALSE(f.SQLEngineCheckBox.Checked());
  EXPECT_TRUE(pc.processes.started.empty());
  EXPECT_TRUE(pc.network.requests.empty());
}

TEST_F(InstallSqlTest, APendingRestartTheUserHonoursStopsFirst) {
  pc.registry.SetString(RegRoot::LocalMachine, "SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                        "PendingFileRenameOperations", "x");
  // Yes means that the user wants the pending restart first, so the run must end before any
  // download.
  pc.desktop.answers = {kIdYes};
  Ready2014();
  EXPECT_FALSE(form().InstallSQL());
  EXPECT_EQ(pc.desktop.boxes.size(), 1u);
  EXPECT_TRUE(pc.network.requests.empty());
}

// The port keys follow the version the inventory finds (the 2005 branch,
// whose target every later version meets).
TEST_F(InstallSqlTest, PortKeysFollowTheInstalledVersion) {
  // Root and tail shared by the keys below; the instance part between them is what depends on the
  // version.
  const std::string sql = "SOFTWARE\\Microsoft\\Microsoft SQL Server\\";
  const std::string tail = "\\MSSQLServer\\SuperSocketNetLib\\Tcp\\IPAll";
  struct Case {
    const char* version;
    std::vector<std::string> written;
  } cases[] = {
      {"2005 - 9.00.5000.00", {sql + "MSSQL.1" + tail, sql + "MSSQL.3" + tail}},
      {"2008 - 10.0.5500.0", {sql + "MSSQL10.MSSQLSERVER" + tail}},
      {"2008 R2 - 10.50.6000.34", {sql + "MSSQL10_50.MSSQLSERVER" + tail}},
      {"2012 - 11.0.7001.0", {sql + "MSSQL11.MSSQLSERVER" + tail}},
      {"2014 - 12.0.6024.0", {sql + "MSSQL12.MSSQLSERVER" + tail}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    // Removes the port left by the case before, so that finding it again at the end proves that
    // this run wrote it.
    pc.registry.DeleteKey(RegRoot::LocalMachine, kNetLib + std::string("\\Tcp"), RegView::Default);
    // Makes the MSSQL.3 key exist beforehand. For 2005 the port goes to MSSQL.1 even though that
    // key is absent, and to MSSQL.3 because it is there, while MSSQL.2 must not be created.
    pc.registry.SetString(RegRoot::LocalMachine, sql + "MSSQL.3" + tail, "Other", "x");
    auto& f = form();
    // The success of the previous case has disabled both controls, and InstallSQL does nothing
    // while the box is disabled.
    f.SQLEngineCheckBox.SetEnabled(true);
    f.SQLEngineCheckBox.SetChecked(true);
    f.SQLEngineComboBox.SetEnabled(true);
    AllEngines();
    Choose(kEngine2005);
    Serve("SQLEXPR_ADV_KOR.exe");
    SetupInstalls("C:\\Temp\\7ZipSfx.000\\SQL2005\\SQLEXPR_ADV_KOR.exe", c.version);
    ASSERT_TRUE(f.InstallSQL());
    std::vector<std::string> written;
    // All seven possible keys are checked, not just the expected ones, so a port written to the
    // key of another version is found as well.
    for (const std::string& key :
         {sql + "MSSQL.1" + tail, sql + "MSSQL.2" + tail, sql + "MSSQL.3" + tail, sql + "MSSQL10.MSSQLSERVER" + tail,
          sql + "MSSQL10_50.MSSQLSERVER" + tail, sql + "MSSQL11.MSSQLSERVER" + tail,
          sql + "MSSQL12.MSSQLSERVER" + tail}) {
      if (RegText(key, "TcpPort") == "4171") written.push_back(key);
      // Deleting each key after reading it keeps a port from this case out of the next one's
      // result.
      pc.registry.DeleteKey(RegRoot::LocalMachine, key, RegView::Default);
    }
    EXPECT_EQ(written, c.written);
    EXPECT_FALSE(pc.registry.KeyExists(RegRoot::LocalMachine, sql + "MSSQL.2" + tail));
    EXPECT_EQ(RegText(kNetLib + std::string("\\Tcp"), "TcpPort"), "4171");
    EXPECT_EQ(RegText(kNetLib, "ProtocolList"), "tcp");
  }
}

TEST_F(InstallSqlTest, AServiceThatDoesNotStopIsWaitedForAWhileThenTheRunGoesOn) {
  Ready2014();
  SetupInstalls("C:\\Temp\\7ZipSfx.000\\SQL2014\\Setup.exe", "2014 - 12.0.6024.0");
  pc.services.neverStop.insert("mssqlserver");  // accepts the stop, keeps stopping
  EXPECT_TRUE(form().InstallSQL());
  // At least 100 seconds of simulated time. Together with the limit of three minutes in the test
  // above, this holds the wait within a range.
  EXPECT_GE(pc.system.sleptMilliseconds, 100000u);
  EXPECT_TRUE(Contains(Log(), "MSSQLSERVER 서비스가 멈추지 않습니다"));
  // After the wait ends without success the start is still requested, so the run was not
  // abandoned.
  EXPECT_EQ(pc.processes.started.back().parameters, "start MSSQLSERVER");
}

TEST_F(InstallSqlTest, NameCheckAsksOncePerNameWithDoubleByteCharacters) {
  // The computer name is asked about first, then the user name. A No ends the run at once, which
  // is why a single answer appears where both names would raise the question; downloads tells
  // whether the run got past the names.
  struct Case {
    const char* computer;
    const char* user;
    std::deque<int> answers;
    std::vector<std::string> words;  // the names asked about
    bool downloads;
  } cases[] = {
      {"매장PC01", "Administrator", {kIdNo}, {"컴퓨터"}, false},
      {"POS-01", "관리자", {kIdNo}, {"사용자 계정"}, false},
      {"매장PC", "관리자", {kIdYes, kIdNo}, {"컴퓨터", "사용자 계정"}, false},
      {"매장PC", "관리자", {kIdYes, kIdYes}, {"컴퓨터", "사용자 계정"}, true},
      {"POS-01", "user2", {}, {}, true},
      {"CAFÉ", "Administrator", {}, {}, true},  // one byte in the code page (or '?')
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.computer + std::string(" ") + c.user);
    // The cases share one PC, so the records of the case before must go first.
    pc.desktop.boxes.clear();
    pc.network.requests.clear();
    pc.system.computerName = c.computer;
    pc.system.userName = c.user;
    pc.desktop.answers = c.answers;
    // The failed run of the previous case has cleared the check.
    form().SQLEngineCheckBox.SetChecked(true);
    Choose(kEngine2005);
    EXPECT_FALSE(form().InstallSQL());  // no package on the server: False either way
    std::vector<std::string> words;
    // Other boxes, such as the one for the failed download, are passed over; only the full warning
    // text counts.
    for (const auto& b : pc.desktop.boxes)
      if (Contains(b.text, " 이름에 영문(또는 숫자) 이외의 값이 있으면 데이터베이스를 설치 시 문제가 발생합니다.\r이 "
                           "설치 프로그램을 종료하고 컴퓨터 및 사용자 이름을 모두 영문으로 수정 하기를 "
                           "권장합니다.\r\r경고를 무시하고 계속 설치 하시겠습니까?"))
        words.push_back(b.text.substr(0, b.text.find(" 이름에")));
    EXPECT_EQ(words, c.words);
    // A request on the network shows that the run went past the name check.
    EXPECT_EQ(!pc.network.requests.empty(), c.downloads);
  }
}

TEST_F(InstallSqlTest, AdministratorRuleOnVistaAndSevenOnly) {
  // Versions 6.0 and 6.1 refuse any account but administrator, whose name is compared without
  // regard to case. Versions 5.1, 6.2, 6.3 and 10.0 accept "Owner".
  struct Case {
    int major, minor;
    const char* user;
    bool refused;
  } cases[] = {
      {6, 0, "Owner", true},         {6, 1, "Owner", true},          {6, 1, "administrator", false},
      {6, 1, "ADMINISTRATOR", false}, {6, 2, "Owner", false},         {6, 3, "Owner", false},
      {10, 0, "Owner", false},       {5, 1, "Owner", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + " " + c.user);
    pc.desktop.boxes.clear();
    pc.processes.started.clear();
    pc.network.requests.clear();
    pc.system.userName = c.user;
    auto& f = form();
    f.WindowsMajorVersion = c.major;
    f.WindowsMinorVersion = c.minor;
    f.SQLEngineCheckBox.SetChecked(true);
    Choose(kEngine2005);
    // False in every case, by the rule or because no package is served. The box text and the
    // requests tell the two apart.
    EXPECT_FALSE(f.InstallSQL());
    // The next statement reads the first box, so an empty list must end the test here.
    ASSERT_FALSE(pc.desktop.boxes.empty());
    const bool shown = BoxTexts()[0] ==
                       "Windows 7, Windows Vista에서는 'Administrator'로 로그인해야\rMicrosoft SQL Server를 설치할 수 "
                       "있습니다.\r재부팅 후 로그인 시 'Administrator'를 선택해 주십시오.";
    EXPECT_EQ(shown, c.refused);
    if (c.refused) {
      // A refused run still starts one command, which enables the built-in account so that the
      // user can log in with it after a restart.
      EXPECT_EQ(Started(), std::vector<std::string>{"net|user administrator /active:yes"});
      EXPECT_FALSE(pc.processes.started[0].showWindow);
      EXPECT_TRUE(pc.network.requests.empty());
      EXPECT_EQ(pc.desktop.boxes.size(), 1u);
    } else {
      EXPECT_FALSE(pc.network.requests.empty());
    }
  }
}

// ---------------------------------------------------------------- SQL Server 2000

class InstallSql2000Test : public InstallSqlTest {
 protected:
  void SetUp() override {
    // The base must run first, because it fills the list that Choose searches.
    InstallSqlTest::SetUp();
    Choose(kEngine2000);
    Serve("7za.exe");
    Serve("SQL2000SP4.7z");
    // This branch has two archives: the engine itself and its tools, which are unpacked only when
    // a tools folder is found.
    Serve("SQL2000Tool.7z");
    SevenZipMakes("Setup.exe");
  }
  // MSDE registers no version the server reports here: the inventory finds it by its files.
  void MsdeAppears() {
    // The path is already written in lower case, as the program table needs it.
    pc.processes.programs["c:\\temp\\7zipsfx.000\\sql2000\\setup.exe"].onStart = [this] {
      pc.registry.SetString(RegRoot::LocalMachine, "SOFTWARE\\Microsoft\\Microsoft SQL Server\\80\\Replication\\"
                            "ArticleResolver", "x", "y", RegView::Wow64_64);
      pc.files.Put("C:\\Program Files (x86)\\Microsoft SQL Server\\80\\Tools\\Binn\\sqlsvc.DLL", "MZ");
    };
  }
};

TEST_F(InstallSql2000Test, InstallsUnpacksTheToolsAndRegistersTheirLibraries) {
  MsdeAppears();
  // SQLPath tells the run where the tools belong. Together with the folder created below it is
  // what makes the tools step happen.
  pc.registry.SetString(RegRoot::LocalMachine, "SOFTWARE\\Microsoft\\Microsoft SQL Server\\80\\Tools\\ClientSetup",
                        "SQLPath", "C:\\MSSQL\\80\\Tools");
  pc.files.ForceDirectories("C:\\MSSQL\\80\\Tools");
  const std::string console = "C:\\MSSQL\\80\\Tools\\Binn\\SQL Server Enterprise Manager.msc";
  // The simulated 7za puts only Setup.exe into its target, so the console file has to be placed by
  // hand.
  pc.files.Put(console, "console");  // what the tools package holds
  auto& f = form();
  EXPECT_TRUE(f.InstallSQL());
  // The console in the Start menu only.
  const auto link = pc.shell.ReadLink(pc.system.commonProgramsDirectory +
                                      "\\Microsoft SQL Server\\엔터프라이즈 관리자.lnk");
  // Ends the test if there is no link, since its target is read next.
  ASSERT_TRUE(link);
  EXPECT_EQ(link->target, console);
  EXPECT_FALSE(pc.files.FileExists(pc.system.commonDesktopDirectory + "\\엔터프라이즈 관리자.lnk"));
  const std::vector<std::string> started = Started();
  // Nine processes: 7za for the engine, the setup, 7za for the tools, five library registrations
  // and the service start.
  ASSERT_EQ(started.size(), 9u) << started.back();
  EXPECT_EQ(started[0], "C:\\Temp\\7ZipSfx.000\\7za.exe|x -y -o\"C:\\Temp\\7ZipSfx.000\\SQL2000\" "
                        "\"C:\\Temp\\7ZipSfx.000\\SQL2000SP4.7z\"");
  EXPECT_EQ(started[1], std::string("C:\\Temp\\7ZipSfx.000\\SQL2000\\Setup.exe|") + k2000Params);
  EXPECT_TRUE(pc.processes.started[1].showWindow);
  EXPECT_EQ(started[2], "C:\\Temp\\7ZipSfx.000\\7za.exe|x -y -o\"C:\\MSSQL\\80\\Tools\" "
                        "\"C:\\Temp\\7ZipSfx.000\\SQL2000Tool.7z\"");
  const char* libraries[] = {"Dtsui.dll", "Sqldmo.dll", "Sqlns.dll", "Sqllex.dll", "Sqlmmc.dll"};
  // Entries 3 to 7 are the registrations, in the order of the list above, so i = 0 is Dtsui.dll at
  // entry 3.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(started[3 + i], std::string("regsvr32.exe|/s \"C:\\MSSQL\\80\\Tools\\Binn\\") + libraries[i] + "\"");
  EXPECT_EQ(started[8], "net|start MSSQLSERVER");  // MSDE's service was not running: no stop
  EXPECT_FALSE(f.SQLEngineCheckBox.Enabled());
  EXPECT_FALSE(f.SQLEngineComboBox.Enabled());
  EXPECT_EQ(RegText(kNetLib + std::string("\\Tcp"), "TcpPort"), "4171");
}

TEST_F(InstallSql2000Test, WithoutAToolsFolderNoToolsAreUnpackedAndTheResultStands) {
  MsdeAppears();
  // No SQLPath is set here. The tools are an addition, so the installation still counts as a
  // success.
  EXPECT_TRUE(form().InstallSQL());
  for (const auto& s : pc.processes.started) {
    EXPECT_FALSE(Contains(s.parameters, "SQL2000Tool.7z"));
    EXPECT_NE(s.file, "regsvr32.exe");
  }
  EXPECT_TRUE(pc.desktop.boxes.empty());
}

TEST_F(InstallSql2000Test, ASetupThatCannotRunIsReportedPlainThenByTheClosingReport) {
  pc.processes.programs[LowerCase(std::string(kWork) + "7za.exe")].onStart = nullptr;  // unpacks nothing
  pc.system.lastError = 0;
  EXPECT_FALSE(form().InstallSQL());
  ASSERT_EQ(pc.desktop.boxes.size(), 2u);
  // The first report ends with the line break and gives no reason.
  EXPECT_EQ(BoxTexts()[0], "Microsoft SQL Server 2000 (SP4) Express (MSDE)을(를) 설치하지 못했습니다.\r");
  // The closing report carries the error of the failed start, not the 0 set before the run.
  EXPECT_EQ(BoxTexts()[1], "Microsoft SQL Server 2000 (SP4) Express (MSDE)을(를) 설치하지 못했습니다.\r" +
                               form().SystemMessage(kErrorFileNotFound));
}

// ------------------------------------------------------------- summary log

class SetupSummaryTest : public InstallSqlTest {
 protected:
  std::string Read(int major, int minor = 0) {
    // The text is filled beforehand, so an empty result proves that ReadSQLSetupSummary clears it
    // and does not just leave it alone.
    std::string e = "stale";
    form().ReadSQLSetupSummary(TVersionNumber{major, minor}, e);
    return e;
  }
  // Where the setup of that version writes it on this 64-bit Windows.
  std::string File(int folder) {
    // Folders from 100 up go below the 64-bit Program Files, so 100 and 120 differ from 80 and 90,
    // which lie below the 32-bit one.
    return std::string(folder >= 100 ? "C:\\Program Files\\" : "C:\\Program Files (x86)\\") +
           "Microsoft SQL Server\\" + std::to_string(folder) + "\\Setup Bootstrap\\Log\\Summary.txt";
  }
  static std::string Utf16Le(const std::string& utf8, bool mark) {
    // The length is given explicitly: the mark is the two bytes FF FE, which stand for
    // little-endian UTF-16.
    std::string out = mark ? std::string("\xFF\xFE", 2) : std::string();
    for (char16_t c : Utf8ToUtf16(utf8)) {
      // The low byte comes first, so U+AC00 is written as 00 AC.
      out += static_cast<char>(c & 0xFF);
      out += static_cast<char>(c >> 8);
    }
    return out;
  }
};

TEST_F(SetupSummaryTest, MissingFileOrSqlServer2000GivesNothing) {
  EXPECT_EQ(Read(12), "");
  EXPECT_EQ(Read(9), "");
  pc.files.Put(File(80), "  Exit message:   Failed\r\n");
  // The file exists this time and holds a message, so the empty result comes from the version and
  // not from an absent file.
  EXPECT_EQ(Read(8), "");
}

TEST_F(SetupSummaryTest, TheLastMarkedLineInEachEncoding) {
  // Two messages, of which the last must win although other lines follow it. Its blanks at the end
  // must be removed.
  const std::string later =
      "Overall summary:\r\n  Exit message:                  첫 오류\r\n  Final result: Failed\r\n"
      "  Exit message:                  로그인 계정이 잘못되었습니다.  \r\n  Exit code (Decimal): -2068643839\r\n";
  // The label has 12 characters and 8 blanks follow it. Dropping the first 18 characters leaves
  // two blanks and the colon, and trimming gives ": 설치 실패".
  const std::string y2005 =
      "Error String  : 첫 오류\r\nProduct : SQL Server\r\nError String        : 설치 실패 \t\r\nEnd\r\n";
  // The version and its folder are separate fields because the test writes the file itself and
  // then asks for it by version.
  struct Case {
    int major, folder;
    std::string bytes;
    const char* expected;
  } cases[] = {
      {12, 120, later, "로그인 계정이 잘못되었습니다."},                        // UTF-8 without a mark
      {12, 120, "\xEF\xBB\xBF" + later, "로그인 계정이 잘못되었습니다."},       // UTF-8 with a mark
      {12, 120, Utf16Le(later, true), "로그인 계정이 잘못되었습니다."},         // UTF-16 with a mark
      {12, 120, pc.system.ToAnsi(later), "로그인 계정이 잘못되었습니다."},      // ANSI where UTF-8 was expected
      {10, 100, later, "로그인 계정이 잘못되었습니다."},
      {9, 90, pc.system.ToAnsi(y2005), ": 설치 실패"},                         // from the 19th character on
      {9, 90, Utf16Le(y2005, true), ": 설치 실패"},
      {12, 120, "  Exit message:                  통과\r\n", ""},             // passed
      {12, 120, "  Exit message:                  Passed\r\n  Exit message:  설치 통과\r\n", ""},
      {12, 120, "Overall summary:\r\n  Final result: Failed\r\n", ""},          // no marker
      {12, 120, "  Exit message:", ""},                                         // nothing after the marker
      {12, 120, Utf16Le("  Exit message:   x", false), ""},                     // UTF-16 without a mark: unreadable
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    pc.files.Put(File(c.folder), c.bytes);
    EXPECT_EQ(Read(c.major), c.expected);
    // Removed so that the next case cannot read this one's summary.
    pc.files.DeleteFile(File(c.folder));
  }
}

// The 64-bit engine setups write below the 64-bit Program Files, the 32-bit
// ones (2005, and every setup on 32-bit Windows) below this program's own.
TEST_F(SetupSummaryTest, EachSetupsSummaryIsFoundWhereItsWidthWritesIt) {
  // The rows with an empty result have a valid summary in the other Program Files folder, which
  // proves that the reader does not turn to it.
  struct Case {
    bool windows64;
    int major, minor;
    const char* programFiles;  // this 32-bit program's own
    const char* written;       // the folder the setup wrote its summary below
    const char* expected;
  } cases[] = {
      {true, 12, 0, "C:\\Program Files (x86)\\", "C:\\Program Files\\", "found"},
      {true, 10, 5, "C:\\Program Files (x86)\\", "C:\\Program Files\\", "found"},
      {true, 12, 0, "C:\\Program Files (x86)\\", "C:\\Program Files (x86)\\", ""},
      {true, 9, 0, "C:\\Program Files (x86)\\", "C:\\Program Files (x86)\\", ": found"},  // from the 19th on
      {true, 9, 0, "C:\\Program Files (x86)\\", "C:\\Program Files\\", ""},
      {false, 12, 0, "C:\\Program Files\\", "C:\\Program Files\\", "found"},
      {false, 10, 5, "D:\\Programme\\", "D:\\Programme\\", "found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.written) + std::to_string(c.major) + (c.windows64 ? " x64" : " x86"));
    form().Windows64bit = c.windows64;
    form().ProgramFilesFolder = c.programFiles;
    // The folder is ten times the major version, so 9 gives 90 and 12 gives 120. The minor part
    // does not count: 10.5 uses 100.
    const std::string file = std::string(c.written) + "Microsoft SQL Server\\" + std::to_string(c.major * 10) +
                             "\\Setup Bootstrap\\Log\\Summary.txt";
    // Here the label and its blanks are exactly 18 characters long, so the text from the 19th on
    // is ": found".
    pc.files.Put(file, c.major == 9 ? "Error String      : found\r\n" : "  Exit message:  found\r\n");
    EXPECT_EQ(Read(c.major, c.minor), c.expected);
    pc.files.DeleteFile(file);
  }
}

TEST_F(SetupSummaryTest, WithoutTheRegistryValueTheEnvironmentNamesThe64BitFolder) {
  // Takes away the value that SetUp wrote, so that only the environment variable can name the
  // folder.
  pc.registry.DeleteKey(RegRoot::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", RegView::Wow64_64);
  pc.system.environment["ProgramW6432"] = "E:\\Program Files";
  pc.files.AddDrive('E');
  pc.files.Put("E:\\Program Files\\Microsoft SQL Server\\120\\Setup Bootstrap\\Log\\Summary.txt",
               "  Exit message:  from E\r\n");
  EXPECT_EQ(Read(12), "from E");
}

// A summary of any size is read from its end only, and the text it gives is
// bounded before it is shown and logged.
TEST_F(SetupSummaryTest, HugeSummariesGiveABoundedText) {
  // Three megabytes push a message in front of them out of the part that is read, while one behind
  // them is still found.
  const std::string details(3 * 1024 * 1024, 'd');
  // A message is cut to 1000 characters and an ellipsis, counted in characters: 1200 Korean ones
  // of three bytes each still give 1000. When the message alone fills a megabyte, its marker lies
  // before the part that is read and the result is empty. Two cases place the start of that part
  // inside a line or a character, and the later message must still come out whole.
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"long message", "  Exit message:  " + std::string(5000, 'x') + "\r\n", std::string(1000, 'x') + "…"},
      {"message after megabytes of detail", details + "\r\n  Exit message:  late\r\n", "late"},
      {"message before megabytes of detail", "  Exit message:  early\r\n" + details + "\r\n", ""},
      {"a one-megabyte message", "  Exit message:  " + std::string(1 << 20, 'm') + "\r\n", ""},
      {"UTF-16 tail cut in a line", Utf16Le(std::string(300000, 'u') + "\r\n  Exit message:  끝 오류\r\n", true),
       "끝 오류"},
      {"UTF-8 tail cut in a character", std::string(300001, 'a') + "한글한글\r\n  Exit message:  오류\r\n", "오류"},
      {"Korean message capped by characters", "  Exit message:  " + [] {
         std::string t;
         for (int i = 0; i < 1200; ++i) t += "가";
         return t;
       }() + "\r\n",
       [] {
         std::string t;
         for (int i = 0; i < 1000; ++i) t += "가";
         return t + "…";
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc.files.Put(File(120), c.bytes);
    EXPECT_EQ(Read(12), c.expected);
  }
}

TEST_F(SetupSummaryTest, AFailedSetupWithAMegabyteMessageShowsAndLogsABoundedText) {
  Ready2014();
  const std::string huge = "Overall summary:\r\n  Exit message:  " + std::string(1 << 20, 'm') + " tail\r\n" +
                           std::string(300000, 'd') + "\r\n  Exit message:  " + std::string(1 << 20, 'z') + "\r\n";
  pc.files.Put(File(120), huge);
  // The same content lies below both Program Files folders, so the limits are tested whichever one
  // is read.
  pc.files.Put("C:\\Program Files (x86)\\Microsoft SQL Server\\120\\Setup Bootstrap\\Log\\Summary.txt", huge);
  EXPECT_FALSE(form().InstallSQL());
  ASSERT_FALSE(pc.desktop.boxes.empty());
  // The limit is in bytes and holds for every box of the run, so neither huge message can have
  // been shown whole.
  for (const auto& box : pc.desktop.boxes) EXPECT_LT(box.text.size(), 4000u);
  EXPECT_LT(Log().size(), 16000u);
}

TEST_F(SetupSummaryTest, AnUnreadableSummaryIsLoggedAndGivesNothing) {
  pc.files.Put(File(120), "  Exit message:  x\r\n");
  // The file still exists, so this is a failed read and not the silent case of an absent file. It
  // must leave a line in the log.
  pc.files.MakeUnreadable(File(120));
  EXPECT_EQ(Read(12), "");
  EXPECT_TRUE(Contains(Log(), "Summary.txt")) << Log();
}

}  // namespace
}  // namespace corvalt::testing
