/*
 * Builds SQL text and runs none of it: the functions return a query or a list of statements for
 * the caller to execute in order on one connection. Order matters, as a use statement sets the
 * database for those after it. Names and values passed in go through SqlLiteral or SqlIdentifier,
 * both resting on Doubled, so that a delimiter inside them cannot end them early.
 */
#include "install/database/DatabaseStatements.h"

namespace corvalt {
namespace {

std::string Doubled(const std::string& text, char c) {
  std::string out;
  for (char ch : text) {
    out += ch;
    // a]b becomes a]]b, which the engine reads back as a]b inside brackets.
    if (ch == c) out += ch;
  }
  return out;
}

const char* const kRoles[] = {"db_accessadmin", "db_backupoperator", "db_datareader",
                              "db_datawriter",  "db_ddladmin",       "db_owner"};

}  // namespace

std::string SqlLiteral(const std::string& text) { return "'" + Doubled(text, '\'') + "'"; }

std::string SqlIdentifier(const std::string& name) { return "[" + Doubled(name, ']') + "]"; }

std::string DatabasePackage(const TVersionNumber& v) {
  // SQL Server 2008 R2 is 10.50, so a minor of 5 or more tells it from 2008: 10.0 gives DB.7z,
  // 10.50 and 11.0 give DB2008.7z.
  const bool r2Format = (v.Major == 10 && v.Minor >= 5) || v.Major > 10;
  return r2Format ? "DB2008.7z" : "DB.7z";
}

std::string DatabaseIdQuery(const std::string& database) { return "select DB_ID(N" + SqlLiteral(database) + ")"; }

std::vector<std::string> DetachStatements(const std::string& database) {
  return {"use " + SqlIdentifier("master"), "exec sp_detach_db " + SqlLiteral(database)};
}

std::vector<std::string> AttachStatements(const std::string& database, const std::string& dataFile,
                                          const std::string& logFile) {
  return {"use " + SqlIdentifier("master"), "exec sp_attach_db " + SqlLiteral(database) + ", " +
                                                SqlLiteral(dataFile) + ", " + SqlLiteral(logFile)};
}

std::vector<std::string> LoginStatements(const TVersionNumber& v, const std::string& database,
                                         const std::string& login, const std::string& password) {
  // Version 8 has no create LOGIN, create USER or sys catalog views, hence the stored procedures
  // and older system tables in its branches.
  const bool sql2000 = v.Major == 8;
  const std::string name = SqlLiteral(login);
  std::vector<std::string> out;
  out.push_back("use " + SqlIdentifier("master"));
  if (sql2000) {
    out.push_back("if not exists (select * from master.dbo.syslogins where name = " + name +
                  ")   exec sp_addlogin " + name + ", " + SqlLiteral(password) + ", " + SqlLiteral(database));
  } else {
    out.push_back("if not exists (select * from sys.server_principals where name = N" + name + ")   create LOGIN " +
                  SqlIdentifier(login) + " with PASSWORD=N" + SqlLiteral(password) +
                  ", DEFAULT_DATABASE=" + SqlIdentifier(database) +
                  ", DEFAULT_LANGUAGE=[한국어], CHECK_EXPIRATION=OFF, CHECK_POLICY=OFF");
  }
  // The user and the database roles belong to the product database, while the login above belongs
  // to the server.
  out.push_back("use " + SqlIdentifier(database));
  if (sql2000) {
    out.push_back("if not exists (select * from dbo.sysusers where name = " + name + ")   exec sp_adduser " + name +
                  ", " + name);
  } else {
    out.push_back("if not exists (select * from sys.database_principals where name = N" + name + ")   create USER " +
                  SqlIdentifier(login) + " for LOGIN " + SqlIdentifier(login) + " with DEFAULT_SCHEMA=[dbo]");
  }
  for (const char* role : kRoles) out.push_back(std::string("exec sp_addrolemember N'") + role + "', N" + name);
  out.push_back("exec sp_addsrvrolemember " + name + ",'sysadmin'");
  // The caller stops at the first statement that fails, so sa stays usable unless the product's
  // login has been created and given its roles.
  if (!sql2000) out.push_back("alter login [sa] disable");
  return out;
}

}  // namespace corvalt
