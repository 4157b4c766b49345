// The setup window's database connection: its settings, the ODBC connection
// string made from them, and the query, script and transaction operations
// on top of it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace corvalt {

// The product's database and the logins the setup uses.
inline constexpr const char* kProductDatabase = "CorvaltSauna";
inline constexpr const char* kMasterDatabase = "master";
inline constexpr const char* kSaUser = "sa";
inline constexpr const char* kProductUser = "vudore";
inline constexpr const char* kDefaultSqlPort = "4171";
// The ODBC driver every supported Windows ships.
inline constexpr const char* kSqlServerDriver = "SQL Server";
// Connection attempts give up after this many seconds.
inline constexpr uint32_t kConnectionTimeoutSeconds = 2;

enum class TAuthentication { auWindows, auServer };

// A value for an ODBC connection string: always braced, a "}" inside doubled,
// so that no text (a password holding ";" or "}") can end the value early or
// add attributes.
std::string OdbcValue(const std::string& value);

// Splits a script into its batches at lines that hold only "GO" (any case,
// blanks around it allowed); batches without statements are left out.
std::vector<std::string> SplitBatches(const std::string& script);

class TDBConnection {
 public:
  explicit TDBConnection(IDatabase& database) : database_(database) {}

  // A change of server, authentication, user name or password closes an
  // open connection; the settings stay after closing.
  void SetServer(const std::string& server);
  void SetAuthentication(TAuthentication authentication);
  void SetUserName(const std::string& user);
  void SetPassword(const std::string& password);
  const std::string& Server() const { return server_; }
  TAuthentication Authentication() const { return authentication_; }
  const std::string& UserName() const { return user_; }
  // The database opened by the next Open; an open connection keeps its own.
  std::string Database;
  uint32_t ConnectionTimeout = kConnectionTimeoutSeconds;
  // Seconds a statement may take before it is cancelled and fails; 0: no limit.
  uint32_t StatementTimeout = 0;

  bool Connected() const { return connection_ && connection_->IsOpen(); }
  // Opens with the current settings; raises DatabaseError.
  void Open();
  // Closes an open connection; raises DatabaseError when closing fails.
  void Close();
  // The connection string of the current settings (holds the password).
  std::string ConnectionString() const;

  // DBQuery: the rows of a query (all columns as text).
  std::vector<DbRow> Query(const std::string& sql);
  // The same while `keepWaiting` keeps the caller's window answering; its
  // false cancels the query (DatabaseError).
  std::vector<DbRow> Query(const std::string& sql, const std::function<bool()>& keepWaiting);
  // One statement batch.
  void Execute(const std::string& sql);
  // DBScript: every batch of a script, in order; the first failure stops it.
  void ExecuteScript(const std::string& script);
  // DBTransaction.
  void StartTransaction();
  void Commit();
  void Rollback();
  bool InTransaction() const { return connection_ && connection_->InTransaction(); }

 private:
  void SettingChanged();
  IDatabaseConnection& Require();
  // The open connection with the current statement time-out.
  IDatabaseConnection& Statement();

  IDatabase& database_;
  std::unique_ptr<IDatabaseConnection> connection_;
  std::string server_;
  TAuthentication authentication_ = TAuthentication::auServer;
  std::string user_;
  std::string password_;
};

}  // namespace corvalt
