// ODBC 3 through the wide-character functions. Texts cross as UTF-16 (on
// Windows SQLWCHAR is wchar_t, under unixODBC an unsigned short; both are
// UTF-16 code units).
#include "platform/odbc/OdbcDatabase.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32/WideText.h"
#endif

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Unicode.h"
#include "platform/Worker.h"

namespace corvalt {
namespace {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "SQLWCHAR is a UTF-16 code unit");

bool Ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

std::u16string Wide(const std::string& text) { return Utf8ToUtf16(text); }

SQLWCHAR* Sql(std::u16string& text) { return reinterpret_cast<SQLWCHAR*>(&text[0]); }

// Every diagnostic record of the handle, one per line, each with its SQLSTATE.
std::pair<std::string, std::string> Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::string text;
  std::string firstState;
  for (SQLSMALLINT record = 1; record <= 8; ++record) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLWCHAR message[1024] = {};
    SQLSMALLINT length = 0;
    const SQLRETURN rc = SQLGetDiagRecW(type, handle, record, state, &native, message,
                                        static_cast<SQLSMALLINT>(sizeof(message) / sizeof(message[0])), &length);
    if (!Ok(rc)) break;
    const size_t used = length < 0 ? 0 : std::min<size_t>(static_cast<size_t>(length), 1023);
    const std::string stateText = Utf16ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(state), 5));
    if (firstState.empty()) firstState = stateText;
    if (!text.empty()) text += "\r";
    text += Utf16ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(message), used)) + " (SQLSTATE " +
            stateText + ")";
  }
  return {text, firstState};
}

DatabaseError ErrorOf(SQLSMALLINT type, SQLHANDLE handle, const std::string& what) {
  auto [text, state] = handle != SQL_NULL_HANDLE ? Diagnostics(type, handle) : std::make_pair(std::string(), std::string());
  return DatabaseError(text.empty() ? what + " failed" : text, state);
}

[[noreturn]] void Raise(SQLSMALLINT type, SQLHANDLE handle, const std::string& what) { throw ErrorOf(type, handle, what); }

// Results read at most from one statement: a batch of the setup has a few;
// the bound only ends a driver that would never say SQL_NO_DATA.
constexpr int kMaxResults = 100000;

// How often at least a waiting caller is given its turn.
constexpr uint32_t kWaitStepMs = 50;

class OdbcConnection final : public IDatabaseConnection {
 public:
  ~OdbcConnection() override {
    try {
      Close();
    } catch (const DatabaseError&) {
      // Closing on the way out reports nothing.
    }
  }

  void Open(const std::string& connectionString, uint32_t loginTimeoutSeconds) override {
    RequireIdle();
    if (open_) Close();
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    if (!Ok(rc)) {
      env_ = SQL_NULL_HANDLE;
      throw DatabaseError("The ODBC environment cannot be created");
    }
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    rc = SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    if (!Ok(rc)) {
      dbc_ = SQL_NULL_HANDLE;
      FreeHandles();
      throw DatabaseError("The ODBC connection cannot be created");
    }
    SQLSetConnectAttrW(dbc_, SQL_ATTR_LOGIN_TIMEOUT,
                       reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(loginTimeoutSeconds)), 0);
    std::u16string text = Wide(connectionString);
    SQLWCHAR out[1024];
    SQLSMALLINT outLength = 0;
    rc = SQLDriverConnectW(dbc_, nullptr, Sql(text), static_cast<SQLSMALLINT>(text.size()), out,
                           static_cast<SQLSMALLINT>(sizeof(out) / sizeof(out[0])), &outLength, SQL_DRIVER_NOPROMPT);
    if (!Ok(rc)) {
      auto [message, state] = Diagnostics(SQL_HANDLE_DBC, dbc_);
      FreeHandles();
      throw DatabaseError(message.empty() ? std::string("The connection could not be opened") : message, state);
    }
    open_ = true;
  }

  bool IsOpen() const override { return open_; }

  void SetStatementTimeout(uint32_t seconds) override { statementTimeout_ = seconds; }

  void Close() override {
    RequireIdle();
    if (!open_) {
      FreeHandles();
      return;
    }
    open_ = false;
    if (inTransaction_) {
      SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
      inTransaction_ = false;
    }
    const SQLRETURN rc = SQLDisconnect(dbc_);
    std::pair<std::string, std::string> failure;
    if (!Ok(rc)) failure = Diagnostics(SQL_HANDLE_DBC, dbc_);
    FreeHandles();
    if (!Ok(rc)) throw DatabaseError(failure.first.empty() ? "Closing the connection failed" : failure.first,
                                     failure.second);
  }

  // Every result of the batch is read until SQL_NO_DATA: a batch or a
  // procedure may send row counts before its error, and the first error of
  // any result is raised once all are read.
  void Execute(const std::string& sql) override {
    Statement statement(*this);
    statement.Run(sql);
    statement.ReadAllResults();
    statement.RaiseFirstError();
  }

  std::vector<DbRow> Query(const std::string& sql) override {
    Statement statement(*this);
    return ReadQuery(statement, sql);
  }

  // The statement runs on a worker thread while this thread serves the
  // caller; a false from the caller cancels it (SQLCancel from another thread
  // is how ODBC ends a running statement), and the worker is always waited
  // for, so the statement handle outlives every use of it.
  std::vector<DbRow> QueryWaiting(const std::string& sql, const std::function<bool()>& keepWaiting) override {
    Statement statement(*this);
    std::vector<DbRow> rows;
    std::exception_ptr failure;
    bool cancelled = false;
    {
      // Other calls are refused until the worker is done (the statement
      // handle is the only one it touches).
      busy_ = true;
      struct Idle {
        bool& busy;
        ~Idle() { busy = false; }
      } idle{busy_};
      std::unique_ptr<Worker> worker;
      try {
        worker = std::make_unique<Worker>([&] {
          try {
            rows = ReadQuery(statement, sql);
          } catch (...) {
            failure = std::current_exception();
          }
        });
      } catch (const PlatformError&) {
        throw DatabaseError("The query cannot be started: no thread");
      }
      try {
        while (!worker->Wait(kWaitStepMs, !cancelled)) {
          if (!cancelled && !keepWaiting()) {
            SQLCancel(statement.handle);
            cancelled = true;
          }
        }
      } catch (...) {
        // The caller failed while it was served: the statement ends too
        // (the worker is waited for on the way out).
        SQLCancel(statement.handle);
        throw;
      }
    }
    if (failure) std::rethrow_exception(failure);
    if (cancelled) throw DatabaseError("The query was cancelled", "HY008");
    return rows;
  }

  void BeginTransaction() override {
    RequireOpen();
    if (inTransaction_) throw DatabaseError("A transaction is already active");
    const SQLRETURN rc = SQLSetConnectAttrW(dbc_, SQL_ATTR_AUTOCOMMIT,
                                            reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_AUTOCOMMIT_OFF)), 0);
    if (!Ok(rc)) Raise(SQL_HANDLE_DBC, dbc_, "Starting the transaction");
    inTransaction_ = true;
  }

  void Commit() override { EndTransaction(SQL_COMMIT, "Commit"); }
  void Rollback() override { EndTransaction(SQL_ROLLBACK, "Rollback"); }
  bool InTransaction() const override { return inTransaction_; }

 private:
  struct Statement;
  // Sends a batch and reads the rows of its first result set, then every
  // other result; the first error of any is raised.
  static std::vector<DbRow> ReadQuery(Statement& statement, const std::string& sql) {
    statement.Run(sql);
    std::vector<DbRow> rows;
    // Row counts of statements before the query come first.
    bool more = !statement.failed;
    while (more) {
      SQLSMALLINT columns = 0;
      if (!Ok(SQLNumResultCols(statement.handle, &columns))) {
        statement.Failed("SQLNumResultCols");
        break;
      }
      if (columns > 0) {
        rows = statement.Rows(columns);
        break;
      }
      more = statement.NextResult();
    }
    statement.ReadAllResults();
    statement.RaiseFirstError();
    return rows;
  }

  // A statement handle for one call, freed on every way out.
  struct Statement {
    explicit Statement(OdbcConnection& connection) {
      connection.RequireOpen();
      if (!Ok(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc_, &handle))) {
        handle = SQL_NULL_HANDLE;
        Raise(SQL_HANDLE_DBC, connection.dbc_, "SQLAllocHandle");
      }
      // The driver cancels a statement that takes longer and reports it
      // (SQLSTATE HYT00) like any other error.
      if (!Ok(SQLSetStmtAttrW(handle, SQL_ATTR_QUERY_TIMEOUT,
                              reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(connection.statementTimeout_)), 0)))
        Raise(SQL_HANDLE_STMT, handle, "SQLSetStmtAttr");
    }
    ~Statement() {
      if (handle != SQL_NULL_HANDLE) SQLFreeHandle(SQL_HANDLE_STMT, handle);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    // Sends the batch; a failure of its first result is kept for later.
    void Run(const std::string& sql) {
      std::u16string text = Wide(sql);
      const SQLRETURN rc = SQLExecDirectW(handle, Sql(text), static_cast<SQLINTEGER>(text.size()));
      if (rc == SQL_INVALID_HANDLE) Raise(SQL_HANDLE_STMT, handle, "SQLExecDirect");
      if (!Ok(rc) && rc != SQL_NO_DATA) Failed("SQLExecDirect");
    }
    void Failed(const char* what) {
      if (!firstError) firstError = ErrorOf(SQL_HANDLE_STMT, handle, what);
      failed = true;
    }
    // Moves to the next result; false when there is none (or it cannot be read).
    bool NextResult() {
      const SQLRETURN rc = SQLMoreResults(handle);
      if (rc == SQL_NO_DATA || rc == SQL_INVALID_HANDLE) return false;
      if (!Ok(rc)) {
        const DatabaseError error = ErrorOf(SQL_HANDLE_STMT, handle, "SQLMoreResults");
        if (!firstError) firstError = error;
        failed = true;
        // A broken link or a driver out of step has no further results to give.
        const std::string& state = error.SqlState();
        return ++errors < kMaxResults && state != "08S01" && state != "HY010" && state != "08003";
      }
      return ++results < kMaxResults;
    }
    void ReadAllResults() {
      while (NextResult()) {
      }
    }
    void RaiseFirstError() {
      if (firstError) throw *firstError;
    }
    std::vector<DbRow> Rows(SQLSMALLINT columns) {
      std::vector<DbRow> rows;
      for (;;) {
        const SQLRETURN rc = SQLFetch(handle);
        if (rc == SQL_NO_DATA) break;
        if (!Ok(rc)) {
          Failed("SQLFetch");
          break;
        }
        DbRow row;
        for (SQLUSMALLINT column = 1; column <= static_cast<SQLUSMALLINT>(columns); ++column)
          row.push_back(ReadColumn(handle, column));
        rows.push_back(std::move(row));
      }
      return rows;
    }
    SQLHSTMT handle = SQL_NULL_HANDLE;
    std::optional<DatabaseError> firstError;
    bool failed = false;
    int results = 0, errors = 0;
  };

  static std::optional<std::string> ReadColumn(SQLHSTMT statement, SQLUSMALLINT column) {
    std::u16string value;
    SQLWCHAR buffer[2048];
    for (;;) {
      SQLLEN indicator = 0;
      const SQLRETURN rc = SQLGetData(statement, column, SQL_C_WCHAR, buffer, sizeof(buffer), &indicator);
      if (rc == SQL_NO_DATA) break;
      if (!Ok(rc)) Raise(SQL_HANDLE_STMT, statement, "SQLGetData");
      if (indicator == SQL_NULL_DATA) return std::nullopt;
      const size_t capacity = sizeof(buffer) / sizeof(buffer[0]) - 1;  // less the closing zero
      const bool partial = rc == SQL_SUCCESS_WITH_INFO &&
                           (indicator == SQL_NO_TOTAL || static_cast<size_t>(indicator) / sizeof(SQLWCHAR) > capacity);
      const size_t units = partial ? capacity : static_cast<size_t>(indicator) / sizeof(SQLWCHAR);
      value.append(reinterpret_cast<const char16_t*>(buffer), units);
      if (!partial) break;
    }
    return Utf16ToUtf8(value);
  }

  // A call made while the caller of QueryWaiting is served (from its window
  // messages) would use the connection the worker is using.
  void RequireIdle() const {
    if (busy_) throw DatabaseError("The connection is busy with another statement", "HY010");
  }
  void RequireOpen() const {
    RequireIdle();
    if (!open_) throw DatabaseError("The connection is not open");
  }

  void EndTransaction(SQLSMALLINT completion, const char* what) {
    RequireOpen();
    if (!inTransaction_) throw DatabaseError(std::string(what) + " without a transaction");
    const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_, completion);
    std::pair<std::string, std::string> failure;
    if (!Ok(rc)) failure = Diagnostics(SQL_HANDLE_DBC, dbc_);
    inTransaction_ = false;
    SQLSetConnectAttrW(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_AUTOCOMMIT_ON)),
                       0);
    if (!Ok(rc)) throw DatabaseError(failure.first.empty() ? std::string(what) + " failed" : failure.first,
                                     failure.second);
  }

  void FreeHandles() {
    if (dbc_ != SQL_NULL_HANDLE) SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    if (env_ != SQL_NULL_HANDLE) SQLFreeHandle(SQL_HANDLE_ENV, env_);
    dbc_ = SQL_NULL_HANDLE;
    env_ = SQL_NULL_HANDLE;
  }

  SQLHENV env_ = SQL_NULL_HANDLE;
  SQLHDBC dbc_ = SQL_NULL_HANDLE;
  bool open_ = false;
  bool inTransaction_ = false;
  uint32_t statementTimeout_ = 0;
  bool busy_ = false;  // a QueryWaiting is running
};

}  // namespace

std::unique_ptr<IDatabaseConnection> OdbcDatabase::NewConnection() { return std::make_unique<OdbcConnection>(); }

}  // namespace corvalt
