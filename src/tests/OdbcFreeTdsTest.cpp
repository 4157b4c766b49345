// The ODBC client (the code of the Windows build, here on unixODBC) against
// the stand-in TDS server through FreeTDS registered as "SQL Server".
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "TestSupport.h"
#include "platform/odbc/OdbcDatabase.h"

namespace corvalt::testing {
namespace {

namespace fs = std::filesystem;

const char* const kTdsServer = CORVALT_SOURCE_DIR "/src/e2e/sqlstandin/tdsserver.py";

std::string FreeTdsDriver() {
  for (const char* path : {"/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so", "/usr/lib/aarch64-linux-gnu/odbc/libtdsodbc.so",
                           "/usr/lib/odbc/libtdsodbc.so"})
    if (fs::exists(path)) return path;
  return {};
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stand-in TDS server as a child process. It ends with its test however
// the test ends: TearDown ends it by its pid; a test binary that dies (killed
// for a hang or a time-out, a crash) takes it along, as the kernel kills it
// when its parent dies (PR_SET_PDEATHSIG) and the stand-in ends itself when
// its lifeline, a pipe whose only write end this process holds, closes. It
// holds no descriptor of the test's: its output goes to a file of its own,
// so that a reader of the test's output (ctest) sees the end of it when the
// test binary is gone.
class TdsServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    driver_ = FreeTdsDriver();
    ASSERT_FALSE(driver_.empty()) << "FreeTDS (tdsodbc) is missing: bash scripts/deps.sh installs it";
    dir_ = fs::temp_directory_path() / ("corvalt-tds-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "odbcinst.ini") << "[SQL Server]\nDriver=" << driver_ << "\n";
    std::ofstream(dir_ / "odbc.ini") << "";
    ::setenv("ODBCSYSINI", dir_.c_str(), 1);
    ::setenv("ODBCINI", (dir_ / "odbc.ini").c_str(), 1);
    Configure(R"({"databases": ["master", "CorvaltSauna"], "logins": {"sa": "s;a{pw", "vudore": "ruvokel"},
                  "errors": {"bad statement": "Incorrect syntax near 'bad'."}})");
    // The server takes a port the system gives it and names it: a port picked
    // here and bound later could be taken meanwhile by a parallel test's client.
    const std::string ready = (dir_ / "ready").string(), portFile = (dir_ / "port").string();
    const std::string config = (dir_ / "config.json").string(), record = (dir_ / "record.jsonl").string();
    const std::string output = (dir_ / "tdsserver.log").string();
    int lifeline[2];
    ASSERT_EQ(::pipe2(lifeline, O_CLOEXEC), 0) << std::strerror(errno);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls from here to exec.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(126);  // the test died before the line above
      const int keep = ::fcntl(lifeline[0], F_DUPFD, 10);  // a copy without close-on-exec, out of the way
      const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      const int log = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (keep < 0 || devNull < 0 || log < 0 || ::dup2(devNull, 0) < 0 || ::dup2(log, 1) < 0 ||
          ::dup2(log, 2) < 0 || ::dup2(keep, 3) < 0)  // dup2's copies are kept across exec
        ::_exit(126);
      ::close_range(4, ~0u, 0);  // nothing else of the test's: no pipe, no socket
      ::execlp("python3", "python3", kTdsServer, "--port", "0", "--port-file", portFile.c_str(), "--config",
               config.c_str(), "--record", record.c_str(), "--ready", ready.c_str(), "--lifeline", "3",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(lifeline[0]);
    lifeline_ = lifeline[1];
    ASSERT_GT(pid_, 0) << std::strerror(errno);
    for (int i = 0; i < 400 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(fs::exists(ready)) << "the TDS server did not start: " << ReadAll(output);
    port_ = std::stoi(ReadAll(portFile));
  }

  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (lifeline_ >= 0) ::close(lifeline_);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  void Configure(const std::string& json) { std::ofstream(dir_ / "config.json") << json; }
  std::string Record() { return ReadAll(dir_ / "record.jsonl"); }
  std::string Server() const { return "127.0.0.1," + std::to_string(port_); }
  std::string Sql(const std::string& user, const std::string& password, const std::string& database = "master") {
    return "DRIVER={SQL Server};SERVER=" + OdbcValue(Server()) + ";DATABASE=" + OdbcValue(database) +
           ";UID=" + OdbcValue(user) + ";PWD=" + OdbcValue(password) + ";";
  }

  OdbcDatabase odbc;
  std::string driver_;
  fs::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  int lifeline_ = -1;  // the write end of the stand-in's lifeline
};

TEST_F(TdsServerTest, LoginQueryBatchesAndTransaction) {
  auto c = odbc.NewConnection();
  c->Open(Sql("sa", "s;a{pw"), 2);
  ASSERT_TRUE(c->IsOpen());
  const auto rows = c->Query("select @@VERSION");
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_TRUE(rows[0][0].has_value());
  EXPECT_NE(rows[0][0]->find(" - 12.0.6024.0"), std::string::npos);
  c->Execute("create login x\r\nalter login x enable");
  c->BeginTransaction();
  c->Execute("update t set a = 1");
  c->Commit();
  c->Close();
  EXPECT_FALSE(c->IsOpen());
  const std::string record = Record();
  EXPECT_NE(record.find(R"("user": "sa", "database": "master")"), std::string::npos) << record;
  EXPECT_NE(record.find(R"("sql": "create login x\r\nalter login x enable")"), std::string::npos) << record;
  EXPECT_NE(record.find(R"("sql": "update t set a = 1")"), std::string::npos) << record;
  EXPECT_EQ(record.find("s;a{pw"), std::string::npos);
}

TEST_F(TdsServerTest, RefusedLoginsAndStatementErrorsCarryTheServersText) {
  struct Case {
    std::string connection;
    const char* text;
  } cases[] = {
      {Sql("sa", "wrong"), "Login failed for user 'sa'."},
      {Sql("vudore", "ruvokel", "Missing"), "Cannot open database \"Missing\""},
  };
  for (const Case& c : cases) {
    auto connection = odbc.NewConnection();
    try {
      connection->Open(c.connection, 2);
      ADD_FAILURE() << "opened: " << c.text;
    } catch (const DatabaseError& e) {
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
      EXPECT_FALSE(e.SqlState().empty());
    }
    EXPECT_FALSE(connection->IsOpen());
  }
  auto connection = odbc.NewConnection();
  connection->Open(Sql("vudore", "ruvokel", "CorvaltSauna"), 2);
  try {
    connection->Execute("a bad statement");
    ADD_FAILURE() << "no error";
  } catch (const DatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("Incorrect syntax near 'bad'."), std::string::npos) << e.what();
  }
  EXPECT_TRUE(connection->IsOpen());  // a failed statement leaves the connection usable
  EXPECT_TRUE(connection->Query("select 1").size() == 0);
}

// A batch or procedure may send row counts before its error: every result
// is read and the error raised, for statements and for queries.
TEST_F(TdsServerTest, AnErrorAfterARowCountIsRaised) {
  Configure(R"({"databases": ["master"], "logins": {"sa": "x"},
                "errors_after_count": {"sp_attach_db": "Unable to open the physical file \"D:\\x.mdf\".",
                                       "select late": "Arithmetic overflow error."},
                "answers": {"select 1": [["1"]], "select late": [["7"]]}})");
  auto connection = odbc.NewConnection();
  connection->Open(Sql("sa", "x"), 2);
  struct Case {
    const char* sql;
    bool query;
    const char* text;
  } cases[] = {
      {"exec sp_attach_db 'CorvaltSauna'", false, "Unable to open the physical file \"D:\\x.mdf\"."},
      {"exec sp_attach_db 'CorvaltSauna'", true, "Unable to open the physical file \"D:\\x.mdf\"."},
      {"select late", true, "Arithmetic overflow error."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    try {
      if (c.query)
        connection->Query(c.sql);
      else
        connection->Execute(c.sql);
      ADD_FAILURE() << "no error";
    } catch (const DatabaseError& e) {
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
    }
    // The connection stays usable: nothing of the failed batch is left unread.
    const auto rows = connection->Query("select 1");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], std::optional<std::string>("1"));
  }
}

// A statement the server never answers is cancelled after its time-out and
// fails like any other; the connection answers again afterwards.
TEST_F(TdsServerTest, AStatementThatIsNeverAnsweredTimesOut) {
  Configure(R"({"databases": ["master"], "logins": {"sa": "x"}, "silent_batches": true})");
  auto connection = odbc.NewConnection();
  connection->Open(Sql("sa", "x"), 2);
  connection->SetStatementTimeout(1);
  for (bool query : {true, false}) {
    const auto t0 = std::chrono::steady_clock::now();
    try {
      if (query)
        connection->Query("select @@VERSION");
      else
        connection->Execute("exec sp_attach_db 'x'");
      ADD_FAILURE() << "no time-out";
    } catch (const DatabaseError& e) {
      std::printf("%s: %s\n", query ? "query" : "statement", e.what());
      EXPECT_EQ(e.SqlState(), "HYT00") << e.what();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("an unanswered %s failed after %.2f s (time-out 1 s)\n", query ? "query" : "statement", seconds);
    EXPECT_LT(seconds, 10.0);
  }
}

// A query run while its caller keeps waiting: the answer arrives as from
// Query, and a caller that gives up cancels a statement the server never
// answers long before its time-out.
TEST_F(TdsServerTest, AWaitingCallerIsServedAndCanCancel) {
  auto connection = odbc.NewConnection();
  connection->Open(Sql("sa", "s;a{pw"), 2);
  connection->SetStatementTimeout(30);
  const auto rows = connection->QueryWaiting("select @@VERSION", [] { return true; });
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0][0].value_or("").find("Microsoft SQL Server 2014"), std::string::npos);
  connection->Close();

  // Against a server that never answers: a caller that gives up, one that
  // fails while it is served, and one that waits until the time-out.
  Configure(R"({"databases": ["master"], "logins": {"sa": "x"}, "silent_batches": true})");
  struct Case {
    const char* what;
    uint32_t timeout;
    int lastTurn;  // the turn that gives up or fails; 0: never
    bool fails;
    const char* state;  // of the DatabaseError raised; "" for the caller's own
  } cases[] = {{"gives up", 30, 10, false, "HY008"},
               {"fails while served", 30, 10, true, ""},
               {"never gives up", 1, 0, false, "HYT00"}};
  for (const Case& c : cases) {
    connection->Open(Sql("sa", "x"), 2);
    connection->SetStatementTimeout(c.timeout);
    int turns = 0, refused = 0;
    std::string state = "none";
    const auto t0 = std::chrono::steady_clock::now();
    try {
      connection->QueryWaiting("select @@VERSION", [&] {
        if (++turns == 1) {
          // The connection refuses other calls while the worker uses it.
          for (bool close : {false, true}) {
            try {
              if (close)
                connection->Close();
              else
                connection->Query("select 1");
            } catch (const DatabaseError& e) {
              refused += e.SqlState() == "HY010";
            }
          }
        }
        if (turns == c.lastTurn && c.fails) throw std::runtime_error("the caller failed");
        return turns != c.lastTurn;
      });
    } catch (const DatabaseError& e) {
      std::printf("%s: %s\n", c.what, e.what());
      state = e.SqlState();
    } catch (const std::runtime_error&) {
      state = "";
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("a caller that %s: the wait ended after %.2f s and %d turns (time-out %u s)\n", c.what, seconds,
                turns, c.timeout);
    EXPECT_EQ(state, c.state) << c.what;
    EXPECT_EQ(refused, 2) << c.what;
    EXPECT_TRUE(connection->IsOpen()) << c.what;
    if (c.lastTurn) {
      EXPECT_EQ(turns, c.lastTurn) << c.what << ": not asked again once it gave up";
      EXPECT_LT(seconds, 5.0) << c.what;
    } else {
      EXPECT_GE(turns, 10) << c.what << ": served until the time-out";
      EXPECT_LT(seconds, 10.0) << c.what;
    }
    connection->Close();
  }
  EXPECT_NE(Record().find("\"batch\""), std::string::npos);
}

// A server that accepts and then never answers is left out: FreeTDS 1.3
// does not give up such a login (it keeps sending cancels), while the
// Windows driver ends it after the login time-out.
TEST_F(TdsServerTest, ServersThatCloseDuringTheLoginFailWithoutHanging) {
  struct Case {
    const char* mode;
    double atMostSeconds;
  } cases[] = {{"close-mid-login", 5}, {"close-after-prelogin", 5}};
  for (const Case& c : cases) {
    Configure(std::string(R"({"mode": ")") + c.mode + R"(", "logins": {"sa": "x"}})");
    auto connection = odbc.NewConnection();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_THROW(connection->Open(Sql("sa", "x"), 2), DatabaseError) << c.mode;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("login against a %s server failed after %.2f s\n", c.mode, seconds);
    EXPECT_LT(seconds, c.atMostSeconds) << c.mode;
    EXPECT_FALSE(connection->IsOpen());
  }
}

TEST_F(TdsServerTest, ConnectDBThroughTheRealDriver) {
  sim::SimPc pc;
  Platform platform{pc.registry, pc.files,   pc.system, pc.desktop,  pc.processes,
                    pc.network,  pc.shell,   pc.profiles, pc.services, odbc};
  TApplication application(platform);
  pc.system.environment["CORVALT_SA_PASSWORD"] = "s;a{pw";
  pc.system.environment["CORVALT_DB_PASSWORD"] = "pw-not-logged";  // the server expects another
  TSetupMainForm form(platform, application, LoadSettings(pc.registry, pc.system));
  pc.desktop.AttachForm(form);
  form.SetupFolderEdit.SetText("C:\\CorvaltPOS\\Sauna\\");
  form.SQLPort = std::to_string(port_);
  ASSERT_TRUE(form.ConnectDB("T", true, true, "", "127.0.0.1", ""));
  EXPECT_EQ(*form.DBConnection.Query("select @@VERSION").at(0).at(0),
            "Microsoft SQL Server 2014 (SP3) (KB4022619) - 12.0.6024.0 (X64) \n\tSep  7 2018 01:37:51 \n\tCopyright "
            "(c) Microsoft Corporation\n\tExpress Edition (64-bit) on Windows NT 6.3 <X64> (Build 9600: ) "
            "(Hypervisor)\n");
  form.DBConnection.ExecuteScript("create database X\nGO\nuse X\nGO\n");
  EXPECT_TRUE(form.DisconnectDB("T"));
  EXPECT_NE(Record().find(R"("sql": "create database X\n")"), std::string::npos);
  EXPECT_NE(Record().find(R"("sql": "use X\n")"), std::string::npos);

  // The product login with a wrong password: one logged line, one box.
  EXPECT_FALSE(form.ConnectDB("InstallConfig", true, false, "", "127.0.0.1", ""));
  ASSERT_EQ(pc.desktop.boxes.size(), 1u);
  EXPECT_NE(pc.desktop.boxes[0].text.find("데이터베이스에 접속하지 못했습니다.\r[FreeTDS]"), std::string::npos)
      << pc.desktop.boxes[0].text;
  const std::string log = pc.files.Get(kLogFile);
  EXPECT_NE(log.find("<InstallConfig-ConnectDB"), std::string::npos);
  EXPECT_NE(log.find("Login failed for user 'vudore'."), std::string::npos);
  EXPECT_EQ(log.find("pw-not-logged"), std::string::npos);
  EXPECT_EQ(log.find("s;a{pw"), std::string::npos);
}

// Not run by CTest: src/tests/tools/test_standin_ends_with_its_test.py runs
// it, kills this binary while the stand-in runs, and checks that the stand-in
// is gone and the binary's output pipe closed. The stand-in's pid goes to
// the file $CORVALT_STANDIN_PID_FILE names; then the test waits to be killed.
TEST_F(TdsServerTest, DISABLED_WaitsToBeKilled) {
  const char* pidFile = std::getenv("CORVALT_STANDIN_PID_FILE");
  ASSERT_NE(pidFile, nullptr) << "run by src/tests/tools/test_standin_ends_with_its_test.py";
  std::ofstream(std::string(pidFile) + ".new") << pid_ << "\n";
  fs::rename(std::string(pidFile) + ".new", pidFile);
  std::printf("stand-in %d runs; waiting to be killed\n", static_cast<int>(pid_));
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::minutes(2));
}

}  // namespace
}  // namespace corvalt::testing
