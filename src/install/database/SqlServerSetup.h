// SQL Server Express: the engines the setup installs and the texts their
// setup programs are started with.
#pragma once

#include <string>
#include <vector>

#include "services/TextRules.h"

namespace corvalt {

enum class TSqlEngine { None, Sql2014, Sql2008R2, Sql2005, Sql2000 };

// The engine of an engine-list text (exact comparison); None for any other.
TSqlEngine SqlEngineOf(const std::string& engineText);
// The version the inventory must find once the engine is installed.
TVersionNumber SqlEngineTarget(TSqlEngine engine);

// The files the engine's step fetches from the common folder, in its order.
std::vector<std::string> EnginePackages(TSqlEngine engine, bool windows64);

// The unattended setup parameters of the engine. The password and the names
// are written so that the setup receives each as one value, whatever they hold.
std::string SqlSetupParameters(TSqlEngine engine, const std::string& saPassword, const std::string& computer,
                               const std::string& user);

// How a value appears in SqlSetupParameters, for masking it in the log.
std::string SqlSetupPasswordText(TSqlEngine engine, const std::string& saPassword);

// The port key of SQL Server 2008 to 2014 ("MSSQL10_50" etc.); empty for other versions.
std::string SqlInstanceKey(const TVersionNumber& installed);

}  // namespace corvalt
