// The window's database connection: connection strings, ConnectDB's settings
// and rules, errors, scripts and transactions, on the scripted database.
#include "TestSupport.h"
#include "services/Database.h"

namespace corvalt::testing {
namespace {

using sim::SimDatabase;

// Checks how the setup window opens, keeps and closes its database connection, and how scripts and
// transactions run over it. The fixture provides two scripted servers: this computer, reached with
// Windows authentication, and a network server that accepts only named logins. Tests call
// ConnectDB, work through DBConnection and read the recorded connection strings, events, boxes and
// log. ConnectDB has to succeed before a statement can be sent, and DisconnectDB ends that state
// even when closing fails. The helpers that brace connection values and split scripts are tested
// without a window.
class DatabaseTest : public SimFormTest {
 protected:
  DatabaseTest() {
    // The local default instance by the computer name, and one on the network.
    SimDatabase::Server local;
    // Only listed databases can be opened. The names are in lower case here while the window asks
    // for CorvaltSauna, so case does not matter in the lookup.
    local.databases = {"master", "corvaltsauna"};
    pc.database.servers["pos-01"] = local;
    SimDatabase::Server remote;
    // With Windows logins refused, a connection here succeeds only if the window sends one of the
    // names and passwords listed below.
    remote.windowsLogins = false;
    remote.databases = {"master", "corvaltsauna", "store"};
    remote.logins = {{"sa", "ruvokel"}, {"vudore", "ruvokel"}};
    // The key has SQL Server's form of address and port joined by a comma, just as the connection
    // string names it.
    pc.database.servers["127.0.0.1,4171"] = remote;
  }

  // Call it only after a connection attempt: the EXPECT reports an empty list but does not return,
  // and back() needs an element. Attribute names come back in lower case, values without their
  // braces.
  std::map<std::string, std::string> LastAttributes() {
    EXPECT_FALSE(pc.database.connectionStrings.empty());
    return SimDatabase::ParseConnectionString(pc.database.connectionStrings.back());
  }

  std::string Log() { return pc.files.FileExists(kLogFile) ? pc.files.Get(kLogFile) : std::string(); }
};

// Inside braces only the closing brace needs doubling. Two of them become four, and the enclosing
// one makes five; an opening brace stays single. An empty value still gets its pair.
TEST(OdbcValueTest, BracesEveryValueAndDoublesClosingBraces) {
  struct Case {
    const char* value;
    const char* braced;
  } cases[] = {{"ruvokel", "{ruvokel}"},       {"", "{}"},
               {"ru;vo", "{ru;vo}"},           {"a}b", "{a}}b}"},
               {"}}", "{}}}}}"},               {"x;UID=sa", "{x;UID=sa}"},
               {"{open", "{{open}"},           {"비밀}번호;", "{비밀}}번호;}"}};
  for (const Case& c : cases) {
    EXPECT_EQ(OdbcValue(c.value), c.braced) << c.value;
    // Read back by ODBC's rules, the value arrives whole and adds nothing.
    const auto attributes = SimDatabase::ParseConnectionString("DRIVER={SQL Server};PWD=" + OdbcValue(c.value) +
                                                               ";UID={vudore}");
    EXPECT_EQ(attributes.at("pwd"), c.value);
    EXPECT_EQ(attributes.at("uid"), "vudore");
    // Exactly driver, password and user. Without braces, x;UID=sa would end the password at the
    // semicolon and bring in a second user entry.
    EXPECT_EQ(attributes.size(), 3u) << c.value;
  }
}

// Without a server the window uses this computer and Windows authentication. With one, the
// administrator flag chooses sa, otherwise vudore. An empty database means master for the
// administrator and CorvaltSauna for others.
TEST_F(DatabaseTest, ConnectionSettingsFollowTheArguments) {
  struct Case {
    bool administrator;
    const char* database;
    const char* server;
    const char* port;
    const char* expectServer;
    const char* expectDatabase;
    const char* expectUser;  // empty: Windows authentication
  } cases[] = {
      {true, "", "", "", "POS-01", "master", ""},
      {false, "", "", "", "POS-01", "CorvaltSauna", ""},
      {true, "CorvaltSauna", "", "9999", "POS-01", "CorvaltSauna", ""},  // no server: the port is ignored
      {false, "CorvaltSauna", "127.0.0.1", "", "127.0.0.1,4171", "CorvaltSauna", "vudore"},
      {true, "", "127.0.0.1", "4171", "127.0.0.1,4171", "master", "sa"},
      {false, "store", "127.0.0.1", "4171", "127.0.0.1,4171", "store", "vudore"},
  };
  for (const Case& c : cases) {
    TSetupMainForm& f = formWithFolder();
    f.SQLPort = "4171";
    ASSERT_TRUE(f.ConnectDB("T", false, c.administrator, c.database, c.server, c.port)) << c.expectServer;
    const auto a = LastAttributes();
    EXPECT_EQ(a.at("driver"), "SQL Server");
    EXPECT_EQ(a.at("server"), c.expectServer);
    EXPECT_EQ(a.at("database"), c.expectDatabase);
    // The two kinds of login exclude each other, so the attributes of the other kind must be
    // absent and not just empty.
    if (*c.expectUser == '\0') {
      EXPECT_EQ(a.at("trusted_connection"), "Yes");
      EXPECT_EQ(a.count("uid"), 0u);
      EXPECT_EQ(a.count("pwd"), 0u);
    } else {
      EXPECT_EQ(a.at("uid"), c.expectUser);
      EXPECT_EQ(a.at("pwd"), "ruvokel");
      EXPECT_EQ(a.count("trusted_connection"), 0u);
    }
    EXPECT_EQ(pc.database.loginTimeouts.back(), 2u);
    // The next row needs a closed connection, since an open one to the same server and login would
    // be kept and no new string recorded.
    EXPECT_TRUE(f.DisconnectDB("T"));
    EXPECT_EQ(pc.database.openConnections, 0);
  }
}

TEST_F(DatabaseTest, PasswordsComeFromTheSettingsAndStayOutOfTheLog) {
  // Set before the window is created, because it reads its settings only once. The semicolon and
  // the brace also test the bracing on the way to the server.
  pc.system.environment["CORVALT_SA_PASSWORD"] = "s;a}pw";
  pc.system.environment["CORVALT_DB_PASSWORD"] = "db}};pw";
  pc.database.servers["127.0.0.1,4171"].logins = {{"sa", "s;a}pw"}, {"vudore", "db}};pw"}};
  TSetupMainForm& f = formWithFolder();
  ASSERT_TRUE(f.ConnectDB("T", false, true, "", "127.0.0.1", "4171"));
  EXPECT_EQ(LastAttributes().at("pwd"), "s;a}pw");
  ASSERT_TRUE(f.ConnectDB("T", false, false, "", "127.0.0.1", "4171"));  // a new login closes and reopens
  EXPECT_EQ(LastAttributes().at("pwd"), "db}};pw");
  EXPECT_EQ(pc.database.openConnections, 1);
  // A failing login is logged without its password.
  pc.database.servers["127.0.0.1,4171"].logins.clear();
  f.DisconnectDB("T");
  EXPECT_FALSE(f.ConnectDB("T", true, true, "", "127.0.0.1", "4171"));
  const std::string log = Log();
  // Shows that the failure really was logged; without this, the two searches below would also pass
  // on an empty log.
  EXPECT_NE(log.find("Err"), std::string::npos);
  EXPECT_EQ(log.find("s;a}pw"), std::string::npos);
  EXPECT_EQ(log.find("db}};pw"), std::string::npos);
  for (const auto& box : pc.desktop.boxes) EXPECT_EQ(box.text.find("pw"), std::string::npos) << box.text;
}

// While server and login stay the same, a second ConnectDB returns true without reconnecting and
// disregards the database asked for. Here store is requested, but statements still run in
// CorvaltSauna, so a caller who needs another database has to disconnect first.
TEST_F(DatabaseTest, AnOpenConnectionIsKeptWithItsDatabase) {
  TSetupMainForm& f = formWithFolder();
  f.SQLPort = "4171";
  ASSERT_TRUE(f.ConnectDB("A", false, false, "CorvaltSauna", "127.0.0.1", ""));
  ASSERT_TRUE(f.ConnectDB("B", false, false, "store", "127.0.0.1", ""));
  EXPECT_EQ(pc.database.connectionStrings.size(), 1u);
  // Sent only to get an event that names the current database.
  f.DBConnection.Query("select 1");
  EXPECT_EQ(pc.database.events.back().database, "CorvaltSauna");
  // Another server (here: Windows authentication to this computer) closes it first.
  ASSERT_TRUE(f.ConnectDB("C", false, true, "", "", ""));
  EXPECT_EQ(pc.database.connectionStrings.size(), 2u);
  EXPECT_EQ(pc.database.openConnections, 1);
  EXPECT_EQ(pc.database.events.back().server, "POS-01");
  EXPECT_EQ(pc.database.events.back().database, "master");
}

TEST_F(DatabaseTest, FailureIsLoggedUnderTheTagAndShownWhenAsked) {
  TSetupMainForm& f = formWithFolder();
  // No server has this name. The call gives no server, so the window tries the computer name and
  // finds nothing.
  pc.system.computerName = "NOSQL";
  EXPECT_FALSE(f.ConnectDB("InstallDBFile", true, true, "", "", ""));
  ASSERT_EQ(pc.desktop.boxes.size(), 1u);
  EXPECT_EQ(pc.desktop.boxes[0].text,
            "데이터베이스에 접속하지 못했습니다.\r"
            "[Microsoft][ODBC SQL Server Driver][DBNETLIB]SQL Server does not exist or access denied.");
  EXPECT_EQ(pc.desktop.boxes[0].flags, kMbOk | kMbIconError);
  const std::string log = Log();
  EXPECT_NE(log.find("<InstallDBFile-ConnectDB"), std::string::npos);
  EXPECT_EQ(log.find("ErrBox"), std::string::npos);  // the box itself is not logged a second time
  size_t lines = 0;
  // Counts line ends, stepping over the two characters of each match. One line means that the
  // driver's text did not break the entry apart and that the box added none.
  for (size_t p = log.find("\r\n"); p != std::string::npos; p = log.find("\r\n", p + 2)) ++lines;
  EXPECT_EQ(lines, 1u);

  // Silent when not asked; a database that is not attached fails alike.
  pc.system.computerName = "POS-01";
  EXPECT_FALSE(f.ConnectDB("GetInstalledPrograms", false, true, "Missing", "", ""));
  EXPECT_EQ(pc.desktop.boxes.size(), 1u);
  EXPECT_NE(Log().find("<GetInstalledPrograms-ConnectDB"), std::string::npos);
  EXPECT_NE(Log().find("Cannot open database \"Missing\""), std::string::npos);
}

// Disconnecting without a connection succeeds and leaves no event, so callers need not check
// first. Two calls after one connection give a single close.
TEST_F(DatabaseTest, DisconnectClosesOnceAndReportsAFailedClose) {
  TSetupMainForm& f = formWithFolder();
  EXPECT_TRUE(f.DisconnectDB("T"));  // nothing open: nothing to do
  EXPECT_TRUE(pc.database.events.empty());
  ASSERT_TRUE(f.ConnectDB("T", false, true, "", "", ""));
  EXPECT_TRUE(f.DisconnectDB("T"));
  EXPECT_TRUE(f.DisconnectDB("T"));
  int closes = 0;
  for (const auto& e : pc.database.events) closes += e.what == "close";
  EXPECT_EQ(closes, 1);

  pc.database.servers["pos-01"].failOnClose = true;
  ASSERT_TRUE(f.ConnectDB("T", false, true, "", "", ""));
  EXPECT_FALSE(f.DisconnectDB("InstallDBFile"));
  EXPECT_NE(Log().find("<InstallDBFile-DisconnectDB"), std::string::npos);
  // The window regards the connection as gone even though closing failed, so a later ConnectDB
  // starts afresh.
  EXPECT_FALSE(f.DBConnection.Connected());
}

// GO is a separator for client tools, not a statement the server knows. It counts only when alone
// on its line, in either case and with blanks around it. Batches keep their own line ends, and
// empty ones are dropped, so the fourth script yields nothing.
TEST(SplitBatchesTest, SplitsAtGoLinesOnly) {
  struct Case {
    const char* script;
    std::vector<std::string> batches;
  } cases[] = {
      {"select 1", {"select 1"}},
      {"create database X\r\nGO\r\nuse X\r\ngo\r\n", {"create database X\r\n", "use X\r\n"}},
      {"a\n  Go  \nb", {"a\n", "b"}},
      {"GO\nGO\n\nGO", {}},
      {"select 'GO'\nselect gone\nGOTO x", {"select 'GO'\nselect gone\nGOTO x"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitBatches(c.script), c.batches) << c.script;
}

// Batches are sent one after another without being undone: when bad is refused, one has already
// run and three is never sent.
TEST_F(DatabaseTest, ScriptsRunBatchByBatchAndStopAtTheFirstError) {
  TSetupMainForm& f = formWithFolder();
  pc.database.servers["pos-01"].failures["bad"] = "Incorrect syntax near 'bad'.";
  ASSERT_TRUE(f.ConnectDB("T", false, true, "", "", ""));
  f.DBConnection.ExecuteScript("create login x\nGO\nalter login x\n");
  EXPECT_EQ(pc.database.Statements(), (std::vector<std::string>{"create login x\n", "alter login x\n"}));
  EXPECT_THROW(f.DBConnection.ExecuteScript("one\nGO\nbad\nGO\nthree"), DatabaseError);
  EXPECT_EQ(pc.database.Statements().back(), "one\n");
}

// Transactions do not nest, and a commit needs an open one. The two refused calls leave no event,
// so the list shows only what reached the server, ending with the rollback that precedes the
// close.
TEST_F(DatabaseTest, TransactionsCommitRollBackAndDieWithTheConnection) {
  TSetupMainForm& f = formWithFolder();
  ASSERT_TRUE(f.ConnectDB("T", false, true, "", "", ""));
  f.DBConnection.StartTransaction();
  EXPECT_THROW(f.DBConnection.StartTransaction(), DatabaseError);
  f.DBConnection.Execute("update a");
  f.DBConnection.Commit();
  EXPECT_THROW(f.DBConnection.Commit(), DatabaseError);
  f.DBConnection.StartTransaction();
  f.DBConnection.Execute("update b");
  f.DBConnection.Rollback();
  f.DBConnection.StartTransaction();
  EXPECT_TRUE(f.DisconnectDB("T"));  // an open transaction is rolled back on closing
  std::vector<std::string> what;
  for (const auto& e : pc.database.events) what.push_back(e.what);
  EXPECT_EQ(what, (std::vector<std::string>{"open", "begin", "exec: update a", "commit", "begin", "exec: update b",
                                            "rollback", "begin", "rollback", "close"}));
  EXPECT_THROW(f.DBConnection.Query("select 1"), DatabaseError);  // closed
}

TEST_F(DatabaseTest, ScriptedQueriesAnswerAndRecord) {
  TSetupMainForm& f = formWithFolder();
  // Replies are stored per statement as rows of optional values, where nullopt is NULL. A
  // statement without a reply, such as select 2, gives no rows but is recorded all the same.
  pc.database.servers["pos-01"].answers["select name from sys.databases"] = {{std::string("master")},
                                                                           {std::nullopt}};
  ASSERT_TRUE(f.ConnectDB("T", false, true, "", "", ""));
  const auto rows = f.DBConnection.Query("select name from sys.databases");
  // Asserted, because the lines below read both rows and would have no valid element if one were
  // missing.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(*rows[0][0], "master");
  EXPECT_FALSE(rows[1][0].has_value());
  EXPECT_TRUE(f.DBConnection.Query("select 2").empty());
  EXPECT_EQ(pc.database.Statements(),
            (std::vector<std::string>{"select name from sys.databases", "select 2"}));
}

}  // namespace
}  // namespace corvalt::testing
