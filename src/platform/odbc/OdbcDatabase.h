// The database client on ODBC: Windows' own odbc32.dll in the Windows build,
// unixODBC in the native build. The ODBC API is the same on both, so the
// tests run this very code against a TDS server through FreeTDS.
#pragma once

#include "platform/Platform.h"

namespace corvalt {

class OdbcDatabase final : public IDatabase {
 public:
  std::unique_ptr<IDatabaseConnection> NewConnection() override;
};

}  // namespace corvalt
