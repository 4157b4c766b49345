/*
 * Plays a SQL Server reached over ODBC without running any SQL: servers, logins, answers and
 * failures are looked up in the tables of a SimDatabase. A connection picks its server from the
 * parsed connection string in Open, and statements then go through Check for a scripted failure
 * before Query looks up an answer by the statement's text. What happens is appended to the event
 * log in the SimDatabase, shared by its connections, and Statements() filters that log afterwards.
 * Open has to succeed before a statement or a transaction.
 */
#include <utility>

#include "platform/Unicode.h"
#include "platform/sim/SimPlatform.h"

namespace corvalt::sim {
namespace {

// Keeps a reference to its SimDatabase, which must outlive it: even the destructor lowers the
// count of open connections there. Destruction records no event, unlike Close.
class SimConnection : public IDatabaseConnection {
 public:
  explicit SimConnection(SimDatabase& db) : db_(db) {}
  ~SimConnection() override {
    if (open_) --db_.openConnections;
  }

  void Open(const std::string& connectionString, uint32_t loginTimeoutSeconds) override {
    RequireIdle();
    if (open_) Close();
    // Logged ahead of the checks, so an attempt that fails further down leaves its string and
    // time-out in the lists too.
    db_.connectionStrings.push_back(connectionString);
    db_.loginTimeouts.push_back(loginTimeoutSeconds);
    const auto attributes = SimDatabase::ParseConnectionString(connectionString);
    auto get = [&](const char* key) {
      auto it = attributes.find(key);
      return it == attributes.end() ? std::string() : it->second;
    };
    // The value is compared with its braces already stripped by ParseConnectionString, so
    // "driver={SQL Server}" passes. Letter case counts here, while the server name below is
    // lower-cased first.
    if (get("driver") != "SQL Server")
      throw DatabaseError("[Microsoft][ODBC Driver Manager] Data source name not found and no default driver specified",
                          "IM002");
    server_ = get("server");
    auto it = db_.servers.find(LowerCase(server_));
    if (it == db_.servers.end())
      throw DatabaseError("[Microsoft][ODBC SQL Server Driver][DBNETLIB]SQL Server does not exist or access denied.",
                          "08001");
    const SimDatabase::Server& server = it->second;
    const std::string trusted = LowerCase(get("trusted_connection"));
    if (trusted == "yes") {
      if (!server.windowsLogins)
        throw DatabaseError("[Microsoft][ODBC SQL Server Driver][SQL Server]Login failed for user ''.", "28000");
    } else {
      const std::string user = get("uid");
      auto login = server.logins.find(user);
      if (login == server.logins.end() || login->second != get("pwd"))
        throw DatabaseError("[Microsoft][ODBC SQL Server Driver][SQL Server]Login failed for user '" + user + "'.",
                            "28000");
    }
    database_ = get("database");
    if (database_.empty()) database_ = "master";
    // SQL Server compares names without their trailing blanks.
    std::string name = LowerCase(database_);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (!server.databases.count(name))
      throw DatabaseError("[Microsoft][ODBC SQL Server Driver][SQL Server]Cannot open database \"" + database_ +
                              "\" requested by the login. The login failed.",
                          "42000");
    // Set after the last check that can throw, so a refused login leaves the connection closed and
    // the shared count unchanged.
    open_ = true;
    ++db_.openConnections;
    Record("open");
  }

  bool IsOpen() const override { return open_; }

  void SetStatementTimeout(uint32_t seconds) override { timeout_ = seconds; }

  void Close() override {
    RequireIdle();
    if (!open_) return;
    if (inTransaction_) Record("rollback");
    inTransaction_ = false;
    open_ = false;
    --db_.openConnections;
    Record("close");
    // Raised when the connection is already marked closed and counted off, so a second Close after
    // this error simply returns.
    if (ServerData().failOnClose) throw DatabaseError("[Microsoft][ODBC SQL Server Driver]Communication link failure",
                                                      "08S01");
  }

  void Execute(const std::string& sql) override {
    db_.statementTimeouts.push_back(timeout_);
    Check(sql);
    Record("exec: " + sql);
  }

  std::vector<DbRow> Query(const std::string& sql) override {
    db_.statementTimeouts.push_back(timeout_);
    Check(sql);
    Record("query: " + sql);
    const auto& answers = ServerData().answers;
    // The whole text must match a scripted answer; a statement without one yields no rows rather
    // than an error.
    auto it = answers.find(sql);
    return it == answers.end() ? std::vector<DbRow>() : it->second;
  }

  // The number scripted for a slow query is how often keepWaiting is asked: with 3 it is called
  // three times, and if each call returns true the statement then runs through Query. A text
  // without an entry goes to Query at once.
  std::vector<DbRow> QueryWaiting(const std::string& sql, const std::function<bool()>& keepWaiting) override {
    RequireOpen();
    const auto& slow = ServerData().slowQueries;
    auto it = slow.find(sql);
    for (int wait = 0; it != slow.end() && wait < it->second; ++wait) {
      ++db_.waits;
      if (db_.onWait) db_.onWait(db_.waits);
      // While the callback runs, a call it makes on this connection meets RequireIdle and raises
      // HY010. The flag has to be down again before Query, which makes the same check.
      busy_ = true;
      const bool keep = keepWaiting();
      busy_ = false;
      if (!keep) {
        db_.statementTimeouts.push_back(timeout_);
        Record("cancelled: " + sql);
        throw DatabaseError("[Microsoft][ODBC SQL Server Driver]Operation canceled", "HY008");
      }
    }
    return Query(sql);
  }

  void BeginTransaction() override {
    RequireOpen();
    if (inTransaction_) throw DatabaseError("A transaction is already active");
    inTransaction_ = true;
    Record("begin");
  }
  void Commit() override { End("commit"); }
  void Rollback() override { End("rollback"); }
  bool InTransaction() const override { return inTransaction_; }

 private:
  const SimDatabase::Server& ServerData() const { return db_.servers.at(LowerCase(server_)); }
  // A call made while the caller of QueryWaiting is served (from its window
  // messages) would use the connection the worker is using.
  void RequireIdle() const {
    if (busy_) throw DatabaseError("The connection is busy with another statement", "HY010");
  }
  void RequireOpen() const {
    RequireIdle();
    if (!open_) throw DatabaseError("The connection is not open");
  }
  // A failure is keyed by a piece of the statement, and the first match in the table's order wins.
  // The attempt is recorded as "failed: ", a prefix Statements() does not collect.
  void Check(const std::string& sql) {
    RequireOpen();
    for (const auto& [part, error] : ServerData().failures) {
      if (Contains(sql, part)) {
        Record("failed: " + sql);
        throw DatabaseError(error, "42000");
      }
    }
  }
  void End(const char* what) {
    RequireOpen();
    if (!inTransaction_) throw DatabaseError(std::string(what) + " without a transaction");
    inTransaction_ = false;
    Record(what);
  }
  void Record(const std::string& what) { db_.events.push_back(SimDatabase::Event{server_, database_, what}); }

  SimDatabase& db_;
  std::string server_, database_;
  bool open_ = false;
  bool inTransaction_ = false;
  uint32_t timeout_ = 0;
  bool busy_ = false;  // the caller of QueryWaiting is being served
};

}  // namespace

std::unique_ptr<IDatabaseConnection> SimDatabase::NewConnection() { return std::make_unique<SimConnection>(*this); }

// Reads "key=value;" pairs, with keys trimmed and lower-cased. For "PWD={a}}b}x;uid=sa" the
// doubled brace becomes one, the next brace closes the value, "x" is skipped, and the result is
// pwd "a}b" and uid "sa". A rest without "=" is ignored.
std::map<std::string, std::string> SimDatabase::ParseConnectionString(const std::string& text) {
  std::map<std::string, std::string> attributes;
  size_t i = 0;
  while (i < text.size()) {
    const size_t eq = text.find('=', i);
    if (eq == std::string::npos) break;
    const std::string key = LowerCase(Trim(text.substr(i, eq - i)));
    i = eq + 1;
    std::string value;
    if (i < text.size() && text[i] == '{') {
      ++i;
      bool closed = false;
      while (i < text.size()) {
        if (text[i] == '}') {
          if (i + 1 < text.size() && text[i + 1] == '}') {
            value += '}';
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        value += text[i++];
      }
      if (!closed) throw DatabaseError("[Microsoft][ODBC Driver Manager] Invalid connection string attribute", "01S00");
      // Anything up to the next ";" after the closing brace is not part of the value.
      const size_t semi = text.find(';', i);
      i = semi == std::string::npos ? text.size() : semi + 1;
    } else {
      const size_t semi = text.find(';', i);
      value = text.substr(i, semi == std::string::npos ? std::string::npos : semi - i);
      i = semi == std::string::npos ? text.size() : semi + 1;
    }
    if (!key.empty() && !attributes.count(key)) attributes[key] = value;  // the first occurrence counts
  }
  return attributes;
}

// Returns the texts in the order they ran, cutting off the prefix: 6 characters for "exec: ", 7
// for "query: ".
std::vector<std::string> SimDatabase::Statements() const {
  std::vector<std::string> out;
  for (const Event& e : events) {
    if (StartsWith(e.what, "exec: ")) out.push_back(e.what.substr(6));
    if (StartsWith(e.what, "query: ")) out.push_back(e.what.substr(7));
  }
  return out;
}

}  // namespace corvalt::sim
