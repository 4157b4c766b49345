// The statements that detach, attach and grant the product database, in the
// dialect of the installed engine. Every text put into a statement is a
// quoted literal or a bracketed identifier, so a folder or a password can
// hold any character.
#pragma once

#include <string>
#include <vector>

#include "services/TextRules.h"

namespace corvalt {

// 'text' with every quote doubled.
std::string SqlLiteral(const std::string& text);
// [name] with every "]" doubled.
std::string SqlIdentifier(const std::string& name);

// The package of database files for the installed engine: "DB2008.7z" for
// SQL Server 2008 R2 and later, "DB.7z" for older engines.
std::string DatabasePackage(const TVersionNumber& sqlVersion);

// The engine's id of the database, NULL when the engine does not know it
// (an attached database has one whatever its state: offline, suspect, recovering).
std::string DatabaseIdQuery(const std::string& database);
std::vector<std::string> DetachStatements(const std::string& database);
std::vector<std::string> AttachStatements(const std::string& database, const std::string& dataFile,
                                          const std::string& logFile);
// The product's login, its user in the database, its roles and, from SQL
// Server 2005 on, sa disabled last.
std::vector<std::string> LoginStatements(const TVersionNumber& sqlVersion, const std::string& database,
                                         const std::string& login, const std::string& password);

}  // namespace corvalt
