// SQL Server detection: the service scan, the service states and the
// version read from the server.
#include "TestSupport.h"

namespace corvalt::testing {
namespace {

// The scan reads the subkeys of this key: the subkey name is the service name, and its DisplayName
// value is the text the scan judges.
constexpr const char* kServices = "SYSTEM\\CurrentControlSet\\Services";
// Compared with the box text as a whole, so the lone \r between the two sentences has to match
// just as the wording does.
constexpr const char* kRestartMessage =
    "Microsoft SQL Server 설치를 마쳤으나 시스템을 재부팅해야 합니다.\r재부팅 후 다시 설치하여 주십시오.";
constexpr const char* kOtherInstanceMessage =
    "Microsoft SQL Server가 이미 설치되어 있으나 서비스 이름이 달라 사용할 수 없습니다.\r기존 설치를 제거한 후 "
    "다시 시도 하십시오.";

// Adds two builders to the inherited simulated PC. Tests with a single situation use pc and
// form(); the table tests build a new SimPc for each row, so registry entries, service states,
// boxes and database records of one row cannot leak into the next.
class SqlServerTest : public SimFormTest {
 protected:
  // Registry entry and service state are set separately. With nullopt the service is registered
  // but gets no state here, which leaves room for a test to give it a sequence of states.
  void AddService(const std::string& name, const std::string& display, std::optional<uint32_t> state) {
    pc.registry.SetString(RegRoot::LocalMachine, std::string(kServices) + "\\" + name, "DisplayName", display);
    if (state) pc.services.Set(name, *state);
  }
  // A running default instance that answers "select @@VERSION" with the text.
  void RunningServer(const std::string& versionText) {
    AddService("MSSQLSERVER", "SQL Server (MSSQLSERVER)", kServiceRunning);
    sim::SimDatabase::Server server;
    // One row with one column, the shape in which the version query gets its answer.
    server.answers["select @@VERSION"] = {{versionText}};
    pc.database.servers["pos-01"] = server;
  }
};

// The rows pin down four results: 1 for a running default instance, 2 for a default instance that
// is there but not running (stopped or paused), 0 for a running instance under another name, and
// -1 when none of these is found.
TEST_F(SqlServerTest, ServiceScanResults) {
  struct Service {
    const char* name;
    const char* display;
    uint32_t state;  // 0: the service manager does not know it
  };
  // A running named instance is only remembered while the scan goes on: with MSSQL$A running and
  // MSSQLSERVER stopped after it, the result is 2, not 0. A service marked with the default
  // instance's name decides at once, so the stopped agent SQLAgent$X gives 2 although SQLSERVR
  // behind it runs. State 0 decides nothing and the scan moves on, which is why a running MSSQL$B
  // beside an unknown default gives 0.
  struct Case {
    const char* what;
    std::vector<Service> services;
    int expected;
  } cases[] = {
      {"nothing", {}, -1},
      {"default running", {{"MSSQLSERVER", "SQL Server (MSSQLSERVER)", 4}}, 1},
      {"default stopped", {{"MSSQLSERVER", "SQL Server (MSSQLSERVER)", 1}}, 2},
      {"default paused", {{"MSSQLSERVER", "SQL Server (MSSQLSERVER)", 7}}, 2},
      {"named running", {{"MSSQL$SQLEXPRESS", "SQL Server (SQLEXPRESS)", 4}}, 0},
      {"named stopped", {{"MSSQL$SQLEXPRESS", "SQL Server (SQLEXPRESS)", 1}}, -1},
      {"named running, default stopped later",
       {{"MSSQL$A", "SQL Server (A)", 4}, {"MSSQLSERVER", "SQL Server (MSSQLSERVER)", 1}},
       2},
      {"agent of the default instance comes first",
       {{"SQLAgent$X", "SQL Server Agent (MSSQLSERVER)", 1}, {"SQLSERVR", "SQL Server (MSSQLSERVER)", 4}},
       2},
      {"lower-case names do not count", {{"mssqlserver", "sql server (mssqlserver)", 4}}, -1},
      {"a display name without the marks", {{"MSSQLSERVER", "Database engine", 4}}, -1},
      {"unknown to the service manager", {{"MSSQLSERVER", "SQL Server (MSSQLSERVER)", 0}}, -1},
      {"unknown default, running named",
       {{"MSSQL$B", "SQL Server (B)", 4}, {"MSSQLSERVER", "SQL Server (MSSQLSERVER)", 0}},
       0},
  };
  for (const Case& c : cases) {
    sim::SimPc fresh;
    for (const Service& s : c.services) {
      fresh.registry.SetString(RegRoot::LocalMachine, std::string(kServices) + "\\" + s.name, "DisplayName",
                               s.display);
      if (s.state) fresh.services.Set(s.name, s.state);
    }
    // The "nothing" row writes no service. Without this line it would test a missing Services key
    // instead of an empty one.
    fresh.registry.CreateKey(RegRoot::LocalMachine, kServices, RegView::Default);
    // These locals are destroyed in reverse order, so the form goes before the application, the
    // platform and the simulated PC it was built on.
    Platform platform = fresh.platform();
    TApplication application(platform);
    TSetupMainForm f(platform, application, DefaultSettings());
    EXPECT_EQ(f.GetSQLServiceState(), c.expected) << c.what;
  }
}

// The value is rewritten under the same key as an expandable string, binary data, a number and at
// last a plain string. The expandable string carries the right text, so its type alone makes the
// scan pass it over, and the final 1 shows that the key and the service state were fine
// throughout.
TEST_F(SqlServerTest, DisplayNameMustBeAPlainString) {
  const std::string key = std::string(kServices) + "\\MSSQLSERVER";
  pc.services.Set("MSSQLSERVER", kServiceRunning);
  pc.registry.SetExpandString(RegRoot::LocalMachine, key, "DisplayName", "SQL Server (MSSQLSERVER)");
  EXPECT_EQ(form().GetSQLServiceState(), -1);
  pc.registry.SetBinary(RegRoot::LocalMachine, key, "DisplayName");
  EXPECT_EQ(form().GetSQLServiceState(), -1);
  pc.registry.SetInteger(RegRoot::LocalMachine, key, "DisplayName", 4);
  EXPECT_EQ(form().GetSQLServiceState(), -1);
  pc.registry.SetString(RegRoot::LocalMachine, key, "DisplayName", "SQL Server (MSSQLSERVER)");
  EXPECT_EQ(form().GetSQLServiceState(), 1);
}

TEST_F(SqlServerTest, RegistryOrderDecidesBetweenDefaultInstanceServices) {
  // "MSSQLSERVER" sorts before "SQLSERVERAGENT" whatever order they were made in.
  AddService("SQLSERVERAGENT", "SQL Server Agent (MSSQLSERVER)", kServiceRunning);
  AddService("MSSQLSERVER", "SQL Server (MSSQLSERVER)", kServiceStopped);
  EXPECT_EQ(form().GetSQLServiceState(), 2);
  // The single query shows that the scan ends at the first service of the default instance: the
  // running agent is never asked about, and the stopped engine's 2 stands.
  EXPECT_EQ(pc.services.queries, (std::vector<std::string>{"MSSQLSERVER"}));
}

// GetServiceState reports 0 when the service manager cannot be reached, the same value as for an
// unknown service. The scan must then give -1 and not 2, because 2 can bring up the message asking
// for a restart.
TEST_F(SqlServerTest, ServiceManagerUnavailableDecidesNothing) {
  AddService("MSSQLSERVER", "SQL Server (MSSQLSERVER)", kServiceRunning);
  pc.services.available = false;
  EXPECT_EQ(form().GetSQLServiceState(), -1);
  EXPECT_EQ(form().GetServiceState("MSSQLSERVER"), 0);
}

TEST_F(SqlServerTest, StartPendingIsWaitedForWithMessagesProcessed) {
  AddService("MSSQLSERVER", "SQL Server (MSSQLSERVER)", std::nullopt);
  // Each query takes the next state, so the scan has to ask four times: three pending answers,
  // then the running one that yields 1.
  pc.services.SetSequence("MSSQLSERVER", {kServiceStartPending, kServiceStartPending, kServiceStartPending,
                                          kServiceRunning});
  int clicks = 0;
  // Queued before the wait begins, so it can be handled only if the wait itself processes
  // messages; the count of 1 also rules out handling it twice.
  pc.desktop.pendingEvents.push_back([&] { ++clicks; });
  EXPECT_EQ(form().GetSQLServiceState(), 1);
  EXPECT_EQ(pc.services.queries.size(), 4u);
  EXPECT_GE(pc.desktop.processMessagesCalls, 3);
  EXPECT_EQ(clicks, 1);
}

// The state stays at start pending for good, so the close is the one way out of the wait. If the
// loop stopped looking at Closed(), this test would hang, not fail.
TEST_F(SqlServerTest, ClosingTheWindowEndsAServiceThatNeverStarts) {
  AddService("MSSQLSERVER", "SQL Server (MSSQLSERVER)", kServiceStartPending);
  TSetupMainForm& f = formWithFolder();
  int polls = 0;
  pc.services.onQuery = [&](const std::string&) {
    // The close is queued as an event instead of being called from inside the query, so it reaches
    // the form through message processing, as a user's click would.
    if (++polls == 50) pc.desktop.pendingEvents.push_back([&] { f.Close(); });
  };
  EXPECT_EQ(f.GetSQLServiceState(), -1);
  EXPECT_TRUE(pc.desktop.windowVisible);  // shown, so the user could close it
  EXPECT_TRUE(f.Closed());
  // The hook is still in place and counts on from zero. The form is already closed, so
  // CheckMSSQLRunning has to give up within two polls even though the service is still pending.
  polls = 0;
  EXPECT_FALSE(f.CheckMSSQLRunning());
  EXPECT_LE(polls, 2);
}

// Reaches the same endless wait through FormShow, with the close queued at the 20th poll. The
// steps of FormShow that come after the service scan must notice the close, or a network request
// or a box would appear for a window that is gone.
TEST_F(SqlServerTest, ClosedDuringTheStartUpWaitNothingElseRuns) {
  AddService("MSSQLSERVER", "SQL Server (MSSQLSERVER)", kServiceStartPending);
  pc.system.SetWindows(10, 0, 0);
  TSetupMainForm& f = form();
  int polls = 0;
  pc.services.onQuery = [&](const std::string&) {
    if (++polls == 20) pc.desktop.pendingEvents.push_back([&] { f.Close(); });
  };
  f.FormShow();
  EXPECT_TRUE(f.Closed());
  EXPECT_TRUE(pc.desktop.windowVisible);
  EXPECT_TRUE(pc.network.requests.empty());  // no version check after the close
  EXPECT_TRUE(pc.desktop.boxes.empty());
}

// The start-up version query keeps the window answering while it waits;
// a close during the wait cancels it and nothing else runs.
TEST_F(SqlServerTest, TheWindowAnswersDuringTheStartUpVersionQuery) {
  struct Case {
    const char* what;
    int closeAfterWaits;  // 0: never closed
    bool closed;
  } cases[] = {{"answered after 40 waits", 0, false}, {"closed after 5 waits", 5, true}};
  for (const Case& c : cases) {
    sim::SimPc fresh;
    fresh.registry.SetString(RegRoot::LocalMachine, std::string(kServices) + "\\MSSQLSERVER", "DisplayName",
                             "SQL Server (MSSQLSERVER)");
    fresh.services.Set("MSSQLSERVER", kServiceRunning);
    fresh.system.SetWindows(10, 0, 0);
    auto& server = fresh.database.servers["pos-01"];
    server.answers["select @@VERSION"] = {{"Microsoft SQL Server 2014 - 12.0.6024.0 (X64)"}};
    // The query reports 40 waits before its answer arrives, long enough for the click at wait 3
    // and the close at wait 5 to fall into it.
    server.slowQueries["select @@VERSION"] = 40;
    Platform platform = fresh.platform();
    TApplication application(platform);
    TSetupMainForm f(platform, application, DefaultSettings());
    int clicks = 0;  // a click in the window during the wait
    int refused = 0;  // the connection in use refuses other calls from it
    fresh.database.onWait = [&](int wait) {
      if (wait == 3) fresh.desktop.pendingEvents.push_back([&] {
        ++clicks;
        // The click uses the very connection that is waiting for the version. The error is caught
        // here, and refused goes up only for SQLSTATE HY010, so a call that went through or failed
        // in another way leaves it at 0 and the check below fails.
        try {
          f.DBConnection.Execute("select 1");
        } catch (const DatabaseError& e) {
          refused += e.SqlState() == "HY010";
        }
      });
      if (wait == c.closeAfterWaits) fresh.desktop.pendingEvents.push_back([&] { f.Close(); });
    };
    // Taken before FormShow so that the comparison below counts only the message processing of
    // this start-up: at least one round for each of the 40 waits.
    const int calls = fresh.desktop.processMessagesCalls;
    f.FormShow();
    EXPECT_EQ(f.Closed(), c.closed) << c.what;
    EXPECT_TRUE(fresh.desktop.windowVisible) << c.what;
    EXPECT_EQ(fresh.database.openConnections, 0) << c.what;
    EXPECT_TRUE(fresh.desktop.boxes.empty()) << c.what;
    EXPECT_EQ(clicks, 1) << c.what;
    EXPECT_EQ(refused, 1) << c.what;
    if (c.closed) {
      EXPECT_EQ(fresh.database.waits, c.closeAfterWaits) << "the close is seen at once";
      // Neither the cancelled version query nor the refused "select 1" is recorded as a statement,
      // so the list must be empty.
      EXPECT_EQ(fresh.database.Statements(), std::vector<std::string>{}) << "cancelled, nothing after it";
      EXPECT_EQ(fresh.database.events.back().what, "close") << c.what;
      EXPECT_EQ(fresh.database.connectionStrings.size(), 1u) << "no further connection";
      EXPECT_TRUE(fresh.network.requests.empty()) << c.what;  // no update check after the close
      EXPECT_EQ(f.SQLVersion.Major, 0) << c.what;
    } else {
      EXPECT_GE(fresh.desktop.processMessagesCalls - calls, 40) << c.what;
      EXPECT_EQ(f.SQLVersion.Major, 12) << c.what;
    }
  }
}

// Two pending answers cost 1000 ms, so the wait sleeps 500 ms after each one. Stopped and unknown
// services give false, and the last checks cover the plain state query.
TEST_F(SqlServerTest, CheckMSSQLRunningWaitsOutStartPending) {
  pc.services.SetSequence("MSSQLSERVER", {kServiceStartPending, kServiceStartPending, kServiceRunning});
  const uint64_t slept = pc.system.sleptMilliseconds;
  EXPECT_TRUE(form().CheckMSSQLRunning());
  EXPECT_EQ(pc.system.sleptMilliseconds - slept, 1000u);
  pc.services.Set("MSSQLSERVER", kServiceStopped);
  EXPECT_FALSE(form().CheckMSSQLRunning());
  pc.services.states.clear();
  EXPECT_FALSE(form().CheckMSSQLRunning());
  EXPECT_EQ(form().GetServiceState("MSSQLSERVER"), 0);
  pc.services.Set("MSSQLSERVER", 7);
  // The state was stored as MSSQLSERVER and is asked for in lower case: service names match
  // without regard to case, as they do in Windows.
  EXPECT_EQ(form().GetServiceState("mssqlserver"), 7);
  // The service still has state 7 here, but a service whose state cannot be read counts as 0, the
  // same as an unknown one.
  pc.services.unqueryable.insert("mssqlserver");
  EXPECT_EQ(form().GetServiceState("MSSQLSERVER"), 0);
}

// The numbers are read after the first " - " and need two points: "10.50.4000.0" gives major 10
// and minor 50, "9.00.5000.00" gives 9 and 0. In the 2019 row a second " - " follows, so searching
// from the end would find "Express". Parts that are no numbers become 0 and the call still
// succeeds.
TEST_F(SqlServerTest, VersionTextTable) {
  struct Case {
    const char* text;
    bool result;
    TVersionNumber version;
  } cases[] = {
      {"Microsoft SQL Server 2008 R2 (SP2) - 10.50.4000.0 (X64) \n\tJun 28 2012 08:36:30", true, {10, 50}},
      {"Microsoft SQL Server 2005 - 9.00.5000.00 (Intel X86)", true, {9, 0}},
      {"Microsoft SQL Server 2014 (SP3) (KB4022619) - 12.0.6024.0 (X64)", true, {12, 0}},
      {"Microsoft SQL Server  2000 - 8.00.2039 (Intel X86)", true, {8, 0}},
      {"Microsoft SQL Server 2019 - 15.0.2000.5 - Express", true, {15, 0}},
      {"Microsoft SQL Server 2014 12.0.6024.0", false, {7, 7}},  // no " - "
      {"Microsoft SQL Server - 12.0", false, {7, 7}},              // one point only
      {"Microsoft SQL Server - 12", false, {7, 7}},
      {"Microsoft SQL Server - x.y.z", true, {0, 0}},  // unreadable numbers
      {"", false, {7, 7}},
  };
  for (const Case& c : cases) {
    sim::SimPc fresh;
    fresh.registry.SetString(RegRoot::LocalMachine, std::string(kServices) + "\\MSSQLSERVER", "DisplayName",
                             "SQL Server (MSSQLSERVER)");
    fresh.services.Set("MSSQLSERVER", kServiceRunning);
    fresh.database.servers["pos-01"].answers["select @@VERSION"] = {{std::string(c.text)}};
    Platform platform = fresh.platform();
    TApplication application(platform);
    TSetupMainForm f(platform, application, DefaultSettings());
    // A start value that none of the texts contains. If the call fails, 7.7 must still be there,
    // so callers keep what they had.
    TVersionNumber version{7, 7};
    EXPECT_EQ(f.GetSqlServerVersion(true, version), c.result) << c.text;
    EXPECT_EQ(version.Major, c.version.Major) << c.text;
    EXPECT_EQ(version.Minor, c.version.Minor) << c.text;
    EXPECT_TRUE(fresh.desktop.boxes.empty());
    EXPECT_EQ(fresh.database.openConnections, 0) << "connection closed again";
    EXPECT_EQ(fresh.database.Statements(), std::vector<std::string>{"select @@VERSION"});
    // The version is asked of the master database with the Windows login, so no password and no
    // product database is needed at this point.
    EXPECT_EQ(fresh.database.connectionStrings.back(),
              "DRIVER={SQL Server};SERVER={POS-01};DATABASE={master};Trusted_Connection=Yes;");
  }
}

// The start-up version query has a short limit of its own; the statements
// after it get the generous one again.
TEST_F(SqlServerTest, TheVersionQueryHasTheShortTimeOut) {
  // Two different limits, so the recorded list tells which one each statement ran under: 3 for the
  // version query, 900 for the attach that follows on a new connection.
  pc.system.environment[kEnvVersionQueryTimeout] = "3";
  pc.system.environment[kEnvStatementTimeout] = "900";
  RunningServer("Microsoft SQL Server 2014 - 12.0.6024.0 (X64)");
  TVersionNumber version;
  auto& f = formWithFolder();
  EXPECT_TRUE(f.GetSqlServerVersion(true, version));
  ASSERT_TRUE(f.ConnectDB("T", false, true, "", "", ""));
  f.DBConnection.Execute("exec sp_attach_db 'x'");
  f.DisconnectDB("T");
  EXPECT_EQ(pc.database.statementTimeouts, (std::vector<uint32_t>{3, 900}));
  // A time-out is a database error like any other: logged, no version.
  pc.database.servers["pos-01"].failures["@@VERSION"] = "[Microsoft][ODBC SQL Server Driver]Query timeout expired";
  EXPECT_FALSE(f.GetSqlServerVersion(true, version));
  EXPECT_NE(pc.files.Get(kLogFile).find("Query timeout expired"), std::string::npos);
  // The second version query gets 3 again after a statement with 900, so the short limit is set
  // for each version query and not just for the first.
  EXPECT_EQ(pc.database.statementTimeouts.back(), 3u);
}

TEST_F(SqlServerTest, NullVersionAndFailingQueryGiveNoVersion) {
  RunningServer("");
  // Replaces the empty text with a database NULL, which has to be handled apart from text and must
  // give no version either.
  pc.database.servers["pos-01"].answers["select @@VERSION"] = {{std::nullopt}};
  TVersionNumber version{3, 3};
  EXPECT_FALSE(formWithFolder().GetSqlServerVersion(true, version));
  // The key is matched as a part of the statement, and the failure wins over the answer that is
  // still stored for the same query.
  pc.database.servers["pos-01"].failures["@@VERSION"] = "Connection reset";
  EXPECT_FALSE(form().GetSqlServerVersion(true, version));
  // The connection must be closed on the error path as well, or each failed attempt would leave
  // one open.
  EXPECT_EQ(pc.database.openConnections, 0);
  EXPECT_NE(pc.files.Get(kLogFile).find("Connection reset"), std::string::npos);
  EXPECT_EQ(version.Major, 3);
}

// The two states follow different rules. Another instance brings a box only when a report is asked
// for. A stopped default instance brings one even when quiet, unless MSDE is chosen and no report
// is wanted.
TEST_F(SqlServerTest, MessagesOfTheServiceStates) {
  struct Case {
    const char* what;
    const char* display;
    uint32_t state;
    bool report;
    bool msdeChosen;
    const char* message;  // nullptr: no box
  } cases[] = {
      {"other instance, report", "SQL Server (SQLEXPRESS)", kServiceRunning, true, false, kOtherInstanceMessage},
      {"other instance, quiet", "SQL Server (SQLEXPRESS)", kServiceRunning, false, false, nullptr},
      {"stopped, report", "SQL Server (MSSQLSERVER)", kServiceStopped, true, false, kRestartMessage},
      {"stopped, quiet", "SQL Server (MSSQLSERVER)", kServiceStopped, false, false, kRestartMessage},
      {"stopped, quiet, MSDE chosen", "SQL Server (MSSQLSERVER)", kServiceStopped, false, true, nullptr},
      {"stopped, report, MSDE chosen", "SQL Server (MSSQLSERVER)", kServiceStopped, true, true, kRestartMessage},
  };
  for (const Case& c : cases) {
    sim::SimPc fresh;
    // The service is named plain "Svc", so the rows show that the display name alone tells the
    // default instance from another.
    fresh.registry.SetString(RegRoot::LocalMachine, std::string(kServices) + "\\Svc", "DisplayName", c.display);
    fresh.services.Set("Svc", c.state);
    Platform platform = fresh.platform();
    TApplication application(platform);
    TSetupMainForm f(platform, application, DefaultSettings());
    fresh.desktop.AttachForm(f);
    f.SetupFolderEdit.SetText("C:\\CorvaltPOS\\Sauna\\");
    if (c.msdeChosen) {
      // The choice is made of three steps in this order: the item must exist before its index can
      // be selected, and the check box turns the selection on.
      f.SQLEngineComboBox.AddItem(kEngine2000);
      f.SQLEngineComboBox.SetItemIndex(0);
      f.SQLEngineCheckBox.SetChecked(true);
    }
    TVersionNumber version;
    EXPECT_FALSE(f.GetSqlServerVersion(c.report, version)) << c.what;
    if (c.message) {
      ASSERT_EQ(fresh.desktop.boxes.size(), 1u) << c.what;
      EXPECT_EQ(fresh.desktop.boxes[0].text, c.message);
      EXPECT_NE(fresh.files.Get(kLogFile).find("<GetSqlServerVersion-ErrBox"), std::string::npos);
    } else {
      EXPECT_TRUE(fresh.desktop.boxes.empty()) << c.what;
    }
    // In both states the method returns before it tries to connect, since no usable server is
    // running.
    EXPECT_TRUE(fresh.database.connectionStrings.empty()) << c.what;
  }
}

// The service runs, so the method goes on to connect and fails there. Such a failure goes to the
// log under the ConnectDB mark and shows no box, even with report set, and the caller's version
// stays 1.2.
TEST_F(SqlServerTest, UnreachableServerIsLoggedAndGivesNoVersion) {
  AddService("MSSQLSERVER", "SQL Server (MSSQLSERVER)", kServiceRunning);  // but nothing answers
  TVersionNumber version{1, 2};
  EXPECT_FALSE(formWithFolder().GetSqlServerVersion(true, version));
  EXPECT_TRUE(pc.desktop.boxes.empty());
  EXPECT_NE(pc.files.Get(kLogFile).find("<GetSqlServerVersion-ConnectDB"), std::string::npos);
  EXPECT_EQ(version.Major, 1);
}

}  // namespace
}  // namespace corvalt::testing
