// The window's database connection and ConnectDB / DisconnectDB.
#include "services/Database.h"

#include "app/SetupMainForm.h"
#include "platform/Unicode.h"

namespace corvalt {

// Doubling the closing brace is enough, because inside braces ODBC takes every other character
// literally: a}b;c becomes {a}}b;c}, and an empty value becomes {}.
std::string OdbcValue(const std::string& value) {
  std::string out = "{";
  for (char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  return out + "}";
}

// GO is a separator for client tools, not T-SQL, so the server would reject it if it were sent. A
// line such as "GO 5" does not match and stays in its batch.
std::vector<std::string> SplitBatches(const std::string& script) {
  std::vector<std::string> batches;
  std::string current;
  auto flush = [&] {
    if (!Trim(current).empty()) batches.push_back(current);
    current.clear();
  };
  size_t pos = 0;
  // The bound is inclusive so that an empty script or a final newline still yields one last empty
  // line. For "a\nGO", pos goes 0, 2, 5: the first pass stores "a\n", the second flushes it, and
  // the flush after the loop finds nothing to add.
  while (pos <= script.size()) {
    size_t end = script.find('\n', pos);
    if (end == std::string::npos) end = script.size();
    std::string line = script.substr(pos, end - pos);
    if (LowerCase(Trim(line)) == "go") {
      flush();
    } else {
      current += line;
      // Keeping the line break stops a "--" comment from swallowing the line that follows it.
      if (end < script.size()) current += '\n';
    }
    pos = end + 1;
  }
  flush();
  return batches;
}

// The setters call this before storing a new value, and return early on an equal one, so repeating
// the same settings leaves an open connection and its transaction alone.
void TDBConnection::SettingChanged() {
  if (!Connected()) return;
  try {
    connection_->Close();
  } catch (const DatabaseError&) {
    // The next Open reports whatever is wrong with the new settings.
  }
}

void TDBConnection::SetServer(const std::string& server) {
  if (server == server_) return;
  SettingChanged();
  server_ = server;
}

void TDBConnection::SetAuthentication(TAuthentication authentication) {
  if (authentication == authentication_) return;
  SettingChanged();
  authentication_ = authentication;
}

void TDBConnection::SetUserName(const std::string& user) {
  if (user == user_) return;
  SettingChanged();
  user_ = user;
}

void TDBConnection::SetPassword(const std::string& password) {
  if (password == password_) return;
  SettingChanged();
  password_ = password;
}

std::string TDBConnection::ConnectionString() const {
  // Every attribute ends in ";", also the last: FreeTDS keeps the closing
  // brace of a braced value at the very end of the string as part of it.
  std::string text = std::string("DRIVER=") + OdbcValue(kSqlServerDriver) + ";SERVER=" + OdbcValue(server_) +
                     ";DATABASE=" + OdbcValue(Database) + ";";
  // A stored user name and password are left out here, so they have no effect under Windows
  // authentication.
  if (authentication_ == TAuthentication::auWindows) {
    text += "Trusted_Connection=Yes;";
  } else {
    text += "UID=" + OdbcValue(user_) + ";PWD=" + OdbcValue(password_) + ";";
  }
  return text;
}

void TDBConnection::Open() {
  // The connection object is created on first use and kept after Close, so reopening reuses it.
  if (!connection_) connection_ = database_.NewConnection();
  connection_->Open(ConnectionString(), ConnectionTimeout);
}

void TDBConnection::Close() {
  if (Connected()) connection_->Close();
}

IDatabaseConnection& TDBConnection::Require() {
  if (!Connected()) throw DatabaseError("The database connection is not open");
  return *connection_;
}

// The time-out is set again before each use, so a changed StatementTimeout applies from the next
// call without reopening.
IDatabaseConnection& TDBConnection::Statement() {
  IDatabaseConnection& connection = Require();
  connection.SetStatementTimeout(StatementTimeout);
  return connection;
}

std::vector<DbRow> TDBConnection::Query(const std::string& sql) { return Statement().Query(sql); }

std::vector<DbRow> TDBConnection::Query(const std::string& sql, const std::function<bool()>& keepWaiting) {
  return Statement().QueryWaiting(sql, keepWaiting);
}

void TDBConnection::Execute(const std::string& sql) { Statement().Execute(sql); }

// Batches that ran before a failing one are not undone here; a caller that needs all or nothing
// must wrap the call in a transaction.
void TDBConnection::ExecuteScript(const std::string& script) {
  IDatabaseConnection& connection = Statement();
  for (const std::string& batch : SplitBatches(script)) connection.Execute(batch);
}

void TDBConnection::StartTransaction() { Require().BeginTransaction(); }
void TDBConnection::Commit() { Require().Commit(); }
void TDBConnection::Rollback() { Require().Rollback(); }

// ------------------------------------------------------------ the window's calls

bool TSetupMainForm::ConnectDB(const std::string& tag, bool showError, bool administrator,
                               const std::string& database, const std::string& server, const std::string& port) {
  try {
    if (server.empty()) {
      // Windows authentication to the default instance on this computer.
      DBConnection.SetServer(platform_.system.ComputerName());
      DBConnection.SetAuthentication(TAuthentication::auWindows);
    } else {
      // SQL Server takes the port after a comma: server db1 with port 5000 gives "db1,5000".
      DBConnection.SetServer(server + "," + (port.empty() ? SQLPort : port));
      DBConnection.SetAuthentication(TAuthentication::auServer);
      DBConnection.SetUserName(administrator ? kSaUser : kProductUser);
      DBConnection.SetPassword(administrator ? settings_.SaPassword : settings_.DatabasePassword);
    }
    const std::string name = !database.empty() ? database : administrator ? kMasterDatabase : kProductDatabase;
    // An open connection stays as it is, with its own database.
    if (!DBConnection.Connected()) {
      DBConnection.Database = name;
      DBConnection.Open();
    }
    return true;
  } catch (const std::exception& error) {
    WriteLog(tag + "-ConnectDB", error.what(), true);
    if (showError) ErrBox(std::string("데이터베이스에 접속하지 못했습니다.\r") + error.what(), "");
    return false;
  }
}

bool TSetupMainForm::DisconnectDB(const std::string& tag) {
  try {
    // Closing when nothing is open does nothing and still counts as success.
    DBConnection.Close();
    return true;
  } catch (const std::exception& error) {
    WriteLog(tag + "-DisconnectDB", error.what(), true);
    return false;
  }
}

}  // namespace corvalt
